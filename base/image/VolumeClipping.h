#pragma once

#include <base/image/Region.h>

#include <base/numerics/FixedVector.h>

namespace plix
{

class TransformedVolumeAxes;

/// Clips transformed grid lines, planes and blocks against a box, so that the affine functionals visit only the
/// voxels that can land in the floating crop region.
///
/// Two kinds of answer:
/// - ClipX, ClipY and ClipZ give ranges of a line parameter: the line o + t * DeltaX, the rows o + t * DeltaY +
///   [0, 1] * DeltaX of a plane, the planes o + t * DeltaZ + [0, 1] * DeltaX + [0, 1] * DeltaY of a block. Rows and
///   planes are tested by their bounding boxes, so a range may hold a row that misses the box diagonally.
/// - ClipPlanes, ClipRows and ClipRun give index ranges over the tables of a TransformedVolumeAxes. The position
///   of voxel (i, j, k) is taken to be ((axes[2][k] + axes[1][j]) + axes[0][i]), summed in this order as the
///   functionals' loops sum it. Planes and rows are again bounding-box ranges, computed so that rounding never
///   drops a plane or row holding a voxel inside the box. A run is exact: it holds precisely the voxels whose
///   computed position lies in the box, the same voxels a loop testing every voxel finds, boundary voxels
///   included. The analytic estimate is corrected by testing the voxels at its ends, so a call costs a few
///   divisions and a few comparisons.
///
/// Both faces of the box belong to it; ClipX can open them for lines parallel to a face, ClipRun for any run.
/// The clip operations are const and allocate nothing: any number of tasks may clip at once, but the setters must
/// not run while another thread clips with the same object.
class VolumeClipping
{
public:
  typedef VolumeClipping Self;
  typedef FixedVector<3, double> SpaceVectorType;
  typedef Region<3, double> RegionType;

  /// An empty box at (0, 0, 0) and zero span vectors; callers set them before clipping.
  VolumeClipping();

  void SetClippingBoundaries( const RegionType& region ) { m_ClippingRegion = region; }
  const RegionType& GetClippingBoundaries() const { return m_ClippingRegion; }

  /// The span vectors of a row, of the rows of a plane and of the planes of the block: the line parameter runs
  /// from 0 to 1 across each.
  void SetDeltaX( const SpaceVectorType& deltaX ) { m_DeltaX = deltaX; }
  void SetDeltaY( const SpaceVectorType& deltaY ) { m_DeltaY = deltaY; }
  void SetDeltaZ( const SpaceVectorType& deltaZ ) { m_DeltaZ = deltaZ; }

  /// \name Parameter ranges. Each starts from [initFrom, initTo] and returns true when the narrowed range is not
  /// empty (from <= to). A line, row or plane parallel to the faces of an axis and outside the box on that axis
  /// gives from = to = 0 and false; otherwise an empty range keeps its computed ends.
  /// @{

  /// The line offset + t * DeltaX. Along an axis where the line is parallel to the faces, lowerOpen and upperOpen
  /// exclude a line lying exactly on the lower or upper face.
  bool ClipX( double& clipLower, double& clipUpper, const SpaceVectorType& offset, const double initFromX, const double initToX,
              const bool lowerOpen, const bool upperOpen ) const;

  /// The rows offset + t * DeltaY + [0, 1] * DeltaX whose bounding boxes meet the box.
  bool ClipY( double& clipLower, double& clipUpper, const SpaceVectorType& offset, const double initFromY, const double initToY ) const;

  /// The planes offset + t * DeltaZ + [0, 1] * DeltaX + [0, 1] * DeltaY whose bounding boxes meet the box.
  bool ClipZ( double& clipLower, double& clipUpper, const SpaceVectorType& offset, const double initFromZ, const double initToZ ) const;
  /// @}

  /// \name Index ranges [start, end) over the tables of a TransformedVolumeAxes; the span vectors come from the
  /// tables, not from the setters. Each returns true when start < end, and start = end = 0 otherwise.
  /// @{

  /// The planes k whose voxels can reach the box.
  bool ClipPlanes( long long& start, long long& end, const TransformedVolumeAxes& axes ) const;

  /// The rows j of the plane starting at planeStart (axes[2][k]) whose voxels can reach the box.
  bool ClipRows( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& planeStart ) const;

  /// Exactly the voxels i of the row starting at rowStart (axes[2][k] + axes[1][j]) whose position
  /// rowStart + axes[0][i] lies in the box; lowerOpen and upperOpen exclude the voxels lying on the lower or upper
  /// faces.
  bool ClipRun( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& rowStart, const bool lowerOpen,
                const bool upperOpen ) const;

  /// The same three ranges, further cut to an index region of the transformed grid (the crop region of the
  /// reference image): true when something is left.
  bool ClipPlanes( long long& start, long long& end, const TransformedVolumeAxes& axes, const Region<3, long long>& region ) const;
  bool ClipRows( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& planeStart,
                 const Region<3, long long>& region ) const;
  bool ClipRun( long long& start, long long& end, const TransformedVolumeAxes& axes, const SpaceVectorType& rowStart, const bool lowerOpen,
                const bool upperOpen, const Region<3, long long>& region ) const;
  /// @}

private:
  RegionType m_ClippingRegion;
  SpaceVectorType m_DeltaX;
  SpaceVectorType m_DeltaY;
  SpaceVectorType m_DeltaZ;
};

} // namespace plix

#pragma once

#include <base/image/ProbeInfo.h>
#include <base/image/Region.h>
#include <base/image/Volume.h>

#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>

#include <system/ThreadParameters.h>

#include <cstddef>
#include <map>
#include <string>

namespace plix
{

class VolumeGridToGridLookup;

/// Volume on a grid of uniform spacing: the image type passed between nearly all subsystems.
///
/// Two frames describe where its grid points lie:
/// - the grid frame: grid point (i, j, k) lies at m_Offset + (i * dx, j * dy, k * dz), axis-aligned. Probes,
///   interpolation, resampling, crop regions, centres of mass and the transformations of registration work here;
/// - the physical frame: grid point (i, j, k) lies at the row vector (i, j, k, 1) times m_IndexToPhysicalMatrix
///   (rows 0 to 2 the axis steps, row 3 the position of grid point (0, 0, 0)) in the anatomical space named
///   by the "SPACE" meta entry. File input and output, reorientation and changes of space work here.
/// Operations that derive a new grid set its offset for the grid frame and adjust the matrices for the physical
/// frame, so that derived grid points lie where the points they came from lay.
///
/// Const operations only read; probes and index functions run concurrently from many tasks on one volume.
class UniformVolume : public Volume
{
public:
  typedef UniformVolume Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef Matrix4x4<double> AffineMatrixType;
  typedef Region<3, double> CoordinateRegionType;

  /// Grid-point distance along x, y, z.
  CoordinateVectorType m_Delta;

  /// Maps a homogeneous index row vector to physical coordinates.
  AffineMatrixType m_IndexToPhysicalMatrix;

  /// Further index-to-physical matrices that an image file defines, keyed by a coordinate-system code.
  std::map<int, AffineMatrixType> m_AlternativeIndexToPhysicalMatrices;

  /// Spacing size / (dims - 1) on axes with at least two grid points and a positive size, 1 elsewhere; the
  /// default index-to-physical matrix.
  UniformVolume( const IndexType& dims, const CoordinateVectorType& size, const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() );

  /// The given spacings; size spacing * (dims - 1).
  UniformVolume( const IndexType& dims, const double deltaX, const double deltaY, const double deltaZ,
                 const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() );

  /// Deep copy with geometry, matrices, meta information and index crop region; no coordinate crop region.
  UniformVolume( const UniformVolume& other );

  ~UniformVolume() override = default;

  /// \name Copies. Clones start with the whole grid as crop region and no coordinate crop region.
  /// @{

  /// Same geometry, matrices and meta information, no data.
  virtual UniformVolume* CloneGridVirtual() const;

  /// With copyData a clone of the data, otherwise this volume's data shared.
  UniformVolume* CloneVirtual( const bool copyData ) override;
  UniformVolume* CloneVirtual() const override;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }
  SmartPtr Clone( const bool copyData ) { return SmartPtr( this->CloneVirtual( copyData ) ); }
  SmartPtr CloneGrid() const { return SmartPtr( this->CloneGridVirtual() ); }
  /// @}

  /// \name Geometry.
  /// @{
  CoordinateVectorType& Deltas() { return m_Delta; }
  const CoordinateVectorType& Deltas() const { return m_Delta; }
  virtual double GetDelta( const int axis ) const { return m_Delta[axis]; }
  virtual double GetMinDelta() const { return m_Delta.MinValue(); }
  virtual double GetMaxDelta() const { return m_Delta.MaxValue(); }

  /// Equal dims, and spacings and offsets each within 1e-5.
  bool GridMatches( const UniformVolume& other ) const;
  using DataGrid::GridMatches;

  virtual double GetPlaneCoord( const int axis, const long long plane ) const { return m_Offset[axis] + plane * m_Delta[axis]; }

  virtual CoordinateVectorType GetGridLocation( const long long i, const long long j, const long long k ) const
  {
    CoordinateVectorType location;
    location[0] = m_Offset[0] + i * m_Delta[0];
    location[1] = m_Offset[1] + j * m_Delta[1];
    location[2] = m_Offset[2] + k * m_Delta[2];
    return location;
  }

  /// Grid-frame location of a fractional index.
  virtual CoordinateVectorType GetGridLocation( const CoordinateVectorType& index ) const
  {
    return m_Offset + ComponentMultiply( index, m_Delta );
  }

  /// Grid-frame location of the grid point with a linear offset.
  virtual CoordinateVectorType GetGridLocation( const size_t offset ) const
  {
    long long i, j, k;
    this->GetIndexFromOffset( offset, i, j, k );
    return this->GetGridLocation( i, j, k );
  }

  /// Physical location of a fractional index.
  virtual CoordinateVectorType IndexToPhysical( const CoordinateVectorType& index ) const { return index * m_IndexToPhysicalMatrix; }

  /// Fractional index of a physical location; throws AffineMatrixType::SingularMatrixException for a
  /// singular index-to-physical matrix.
  virtual CoordinateVectorType PhysicalToIndex( const CoordinateVectorType& location ) const
  {
    return location * m_IndexToPhysicalMatrix.GetInverse();
  }
  /// @}

  /// \name Grid-frame coordinates to indices. The coordinate-index functions clamp to the grid; the grid-point
  /// functions, FindVoxel and FindVoxelByIndex report a location outside it.
  /// @{

  /// Truncated toward zero, then clamped to [0, dims - 1].
  virtual long long GetCoordIndex( const int axis, const double location ) const;
  virtual long long GetTruncCoordIndex( const int axis, const double location ) const { return this->GetCoordIndex( axis, location ); }

  /// Rounded (halves upward), then clamped to [0, dims - 1].
  virtual long long GetClosestCoordIndex( const int axis, const double location ) const;

  /// Nearest grid point; false at the first axis where it lies outside the grid (later components unchanged).
  virtual bool GetClosestGridPointIndex( const CoordinateVectorType& location, IndexType& index ) const;

  /// As GetClosestGridPointIndex with truncation toward zero.
  virtual bool GetTruncGridPointIndex( const CoordinateVectorType& location, IndexType& index ) const;

  /// Cells by which a location may lie below the first grid plane of an axis, or beyond the last, and still count
  /// as on it. A location computed onto a border plane of a grid that coincides with another (a transformation
  /// evaluated at grid points, summing control points or matrix terms) can come out a rounding error outside it,
  /// and would otherwise fall outside. Such errors stay near 1e-13 cells for grids of metres at sub-millimetre
  /// spacing; the tolerance is far above them yet far below any displacement a sampling resolves.
  static constexpr double FirstPlaneTolerance = 1e-10;

  /// Lowest corner of the cell that holds the location; false unless the whole cell lies inside the grid. A cell
  /// is found by its lower corner, so a location on the last grid plane of an axis lies in the last cell, at its
  /// upper face; one within FirstPlaneTolerance outside the first or the last plane lies on that plane.
  bool FindVoxel( const CoordinateVectorType& location, long long index[3] ) const;

  /// The same for a fractional index, with the fractions inside the cell. Inline: the registration functionals
  /// call it once per sample.
  bool FindVoxelByIndex( const CoordinateVectorType& fracIndex, long long index[3], double fraction[3] ) const
  {
    for ( int axis = 0; axis < 3; ++axis )
      if ( !FindCellOnAxis( fracIndex[axis], m_Dims[axis], index[axis], fraction[axis] ) )
        return false;
    return true;
  }

  /// One axis of FindVoxelByIndex: the cell and fraction of a fractional index on an axis of dims grid points;
  /// false before the first and beyond the last grid plane (and for not a number). An axis of one grid point
  /// has no cell.
  static bool FindCellOnAxis( const double fracIndex, const long long dims, long long& index, double& fraction )
  {
    if ( ( fracIndex >= 0 ) && ( fracIndex < dims - 1 ) )
      {
        index = static_cast<long long>( fracIndex );
        fraction = fracIndex - index;
        return true;
      }
    return ( dims > 1 ) && FindCellAtAxisEnd( fracIndex, dims, index, fraction );
  }

  /// The cell of a fractional index outside [0, dims - 1) that lies on the first plane of the axis (within
  /// FirstPlaneTolerance below it: the first cell, fraction 0) or on its last plane (up to FirstPlaneTolerance
  /// beyond it: the last cell, fraction 1); false for any other. Callers keep axes of one grid point to
  /// themselves: this finds a first "cell" on them too.
  static bool FindCellAtAxisEnd( const double fracIndex, const long long dims, long long& index, double& fraction )
  {
    if ( ( fracIndex >= -FirstPlaneTolerance ) && ( fracIndex < 0 ) )
      {
        index = 0;
        fraction = 0;
        return true;
      }
    const double last = static_cast<double>( dims - 1 );
    if ( ( dims > 1 ) && ( fracIndex >= last ) && ( fracIndex <= last + FirstPlaneTolerance ) )
      {
        index = dims - 2;
        fraction = 1;
        return true;
      }
    return false;
  }

  /// floor((location - offset) / spacing) per axis, without any test.
  void GetVoxelIndexNoBounds( const CoordinateVectorType& location, long long index[3] ) const;
  /// @}

  /// \name Crop regions. The coordinate crop region holds the grid-frame locations of the first and the last
  /// grid point inside it.
  /// @{

  /// Discards the coordinate crop region, then the normalised index crop region of the grid.
  void SetCropRegion( const RegionType& region ) override;

  /// Stores the region and derives the index crop region from it, clamped to the grid.
  void SetHighResCropRegion( const CoordinateRegionType& region );

  /// The stored coordinate crop region, or the locations of the first and last grid points of the index crop.
  CoordinateRegionType GetHighResCropRegion() const;

  CoordinateVectorType GetCenterCropRegion() const
  {
    const CoordinateRegionType region = this->GetHighResCropRegion();
    return 0.5 * ( region.From() + region.To() );
  }

  /// Index region of the grid points within a grid-frame region; the crop region is not changed.
  RegionType GetGridRange( const CoordinateRegionType& region ) const;
  /// @}

  /// \name Probes and centre of mass.
  /// @{

  /// Probe the cell holding a grid-frame location (found as FindVoxel finds it); false outside the cells of the
  /// grid or when a corner holds padding.
  bool ProbeNoXform( ProbeInfo& probe, const CoordinateVectorType& location ) const;

  /// Trilinear value of a raw buffer of the grid's layout at a grid-frame location; result 0 and false outside.
  template <class T> bool ProbeData( T& result, const T* data, const CoordinateVectorType& location ) const
  {
    result = 0;
    long long index[3];
    CoordinateVectorType relative;
    if ( !this->FindCellOfLocation( location, index, relative ) )
      return false;

    double from[3], to[3];
    this->GetCellCorners( index, from, to );
    result = this->TrilinearInterpolation( data, index[0], index[1], index[2], relative, from, to );
    return true;
  }

  /// Intensity-weighted centre in the grid frame.
  virtual CoordinateVectorType GetCenterOfMass() const;

  /// The same; the output receives the weighted mean absolute deviations, in grid-frame units.
  virtual CoordinateVectorType GetCenterOfMass( CoordinateVectorType& firstOrderMoments ) const;
  /// @}

  /// \name Physical frame and anatomical space.
  /// @{

  /// The diagonal matrix of the spacings with zero translation; the offset does not enter.
  virtual void CreateDefaultIndexToPhysicalMatrix();

  /// The index-to-physical matrix with each axis row divided by its (positive) spacing: it maps image
  /// coordinates (index times spacing) to physical coordinates.
  virtual AffineMatrixType GetImageToPhysicalMatrix() const;

  /// The index-to-physical matrix from an image-to-physical matrix.
  virtual void SetImageToPhysicalMatrix( const AffineMatrixType& matrix );

  /// Re-express all index-to-physical matrices in another anatomical space and record it in "SPACE". Without
  /// a valid current space a warning is written and nothing changes. Throws plix::Exception for an invalid
  /// new space.
  virtual void ChangeCoordinateSpace( const std::string& newSpace );

  /// Orientation code of the grid axes from the index-to-physical matrix in the volume's space.
  std::string GetOrientationFromDirections() const;

  /// New volume whose grid axes have the given orientation code (standard when null) and whose voxels keep
  /// their physical locations. An invalid current orientation counts as the standard one; an invalid new code
  /// throws plix::Exception.
  SmartPtr GetReoriented( const char* newOrientation = nullptr ) const;

  /// Set this volume's index-to-physical matrices to adjust (matrix) of the source's, the alternative ones
  /// under their keys.
  template <class TAdjust> void CopyIndexToPhysicalMatrices( const UniformVolume& source, TAdjust adjust )
  {
    m_IndexToPhysicalMatrix = adjust( source.m_IndexToPhysicalMatrix );
    m_AlternativeIndexToPhysicalMatrices.clear();
    for ( const auto& entry : source.m_AlternativeIndexToPhysicalMatrices )
      m_AlternativeIndexToPhysicalMatrices[entry.first] = adjust( entry.second );
  }
  /// @}

  /// \name Resampling onto a grid of the same extent and origin: each target point takes the overlap-weighted
  /// mean of the source points its box covers (grey data), or the label covering the largest part of it
  /// (label data). The work runs on the global thread pool; the result does not depend on the thread count.
  /// @{

  /// New volume of about the given spacing over the same extent, with the source's orientation, origin,
  /// coordinate crop region and meta information. Without upsampling no axis gets more grid points than it has.
  virtual UniformVolume* GetResampled( const double resolution, const bool allowUpsampling = false ) const;

  /// As GetResampled with the spacing exactly the resolution on every axis of more than one grid point, over
  /// the largest whole number of such steps within the extent.
  virtual UniformVolume* GetResampledExact( const double resolution ) const;

  /// The source's data resampled on this volume's grid, with the source's type, data class and padding value;
  /// target points without a value (padding under a grey point, no label under a label point) are padding.
  virtual TypedArray::SmartPtr Resample( const UniformVolume& source ) const;

  /// Parameter block of one resampling task; all tasks of a run get the same contents.
  class ResampleTaskInfo : public ThreadParameters<const UniformVolume>
  {
  public:
    double* m_Buffer = nullptr;
    const VolumeGridToGridLookup* m_GridLookup = nullptr;
    const UniformVolume* m_From = nullptr;
    const TypedArray* m_FromData = nullptr;
  };

  /// Pool tasks: task i of n computes the target planes i, i + n, i + 2n, ...
  static void ResampleThreadPoolExecuteGrey( void* arg, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                             const size_t threadCnt );
  static void ResampleThreadPoolExecuteLabels( void* arg, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                               const size_t threadCnt );
  /// @}

  /// \name Derived volumes. Each new volume gets the offset and matrices that put its grid points where the
  /// source points they came from lie; the caller owns the volumes returned as raw pointers.
  /// @{

  /// Each voxel the mean of the non-padding voxels of a block of factors[0] x factors[1] x factors[2]; the new
  /// grid points lie at the block centres.
  UniformVolume* GetDownsampledAndAveraged( const long long factors[3] ) const override;

  /// Every factors[i]-th voxel along each axis.
  UniformVolume* GetDownsampled( const long long factors[3] ) const override;

  /// The same with one factor, or, approximately isotropic, the factor on the finest axis and proportionally
  /// less (at least 1) on coarser ones.
  virtual UniformVolume* GetDownsampledAndAveraged( const long long factor, const bool approxIsotropic = false ) const;
  virtual UniformVolume* GetDownsampled( const long long factor, const bool approxIsotropic = false ) const;

  /// The slices phase, phase + factor, phase + 2 factor, ... along an axis (one interleaved acquisition pass).
  UniformVolume* GetInterleavedSubVolume( const int axis, const long long factor, const long long phase ) const;

  /// The same slices on the source's own grid, all other slices 0.
  UniformVolume* GetInterleavedPaddedSubVolume( const int axis, const long long factor, const long long phase ) const;

  /// The part inside an index region within the grid, with "IMAGE_ORIENTATION", "IMAGE_ORIENTATION_ORIGINAL"
  /// and "SPACE" of the meta information.
  SmartPtr GetCroppedVolume( const RegionType& region ) const;
  SmartPtr GetCroppedVolume() const { return this->GetCroppedVolume( m_CropRegion ); }

  /// One plane as a volume one grid point thick, placed like the cropped volume of that plane.
  SmartPtr ExtractSlice( const int axis, const long long plane ) const;

  /// One plane as a 2-D image with pixel size, slice position and directions of the grid frame; the in-plane
  /// components of its origin are 0.
  ScalarImage::SmartPtr GetOrthoSlice( const int axis, const long long plane ) const override;

  /// The slice of the plane GetCoordIndex gives for a location.
  virtual ScalarImage::SmartPtr GetNearestOrthoSlice( const int axis, const double location ) const
  {
    return this->GetOrthoSlice( axis, this->GetCoordIndex( axis, location ) );
  }

  /// A slice at any location, blended linearly from the two neighbouring planes (padding where either is).
  virtual ScalarImage::SmartPtr GetOrthoSliceInterp( const int axis, const double location ) const;

  /// Mirror data and crop region along an axis, in place; spacing, offset and matrices stay.
  virtual void Mirror( const int axis );

  /// Central-difference gradient in grid-frame units, padding read as 0; (i, j, k) at least one grid point
  /// inside every face.
  virtual CoordinateVectorType GetGradientAt( const long long i, const long long j, const long long k ) const;

  /// Finite-difference Hessian, padding read as 0; (i, j, k) at least two grid points inside every face.
  virtual Matrix3x3<double> GetHessianAt( const long long i, const long long j, const long long k ) const;

  /// Principal axes of the intensity distribution about its centre of mass: row r of directions is the unit
  /// axis of the r-th smallest moment of inertia, and the rows form a right-handed system.
  void GetPrincipalAxes( Matrix3x3<double>& directions, CoordinateVectorType& centerOfMass ) const;
  /// @}

protected:
  /// Crop region in grid-frame coordinates; null when not set.
  SmartPointer<CoordinateRegionType> m_HighResCropRegion;

  /// The cell of FindVoxel, and the location relative to the offset; a location within FirstPlaneTolerance
  /// outside the first or last plane of an axis is moved onto that plane, so that the probes weigh it alone.
  bool FindCellOfLocation( const CoordinateVectorType& location, long long index[3], CoordinateVectorType& relative ) const
  {
    relative = location - m_Offset;
    for ( int axis = 0; axis < 3; ++axis )
      {
        const double q = relative[axis] / m_Delta[axis];
        if ( ( q >= 0 ) && ( q < m_Dims[axis] - 1 ) )
          {
            index[axis] = static_cast<long long>( q );
            continue;
          }
        double fraction;
        if ( !FindCellAtAxisEnd( q, m_Dims[axis], index[axis], fraction ) )
          return false;
        relative[axis] = ( index[axis] + fraction ) * m_Delta[axis];
      }
    return true;
  }

  /// Lower and upper corner of the cell with the given lowest grid point, relative to the offset.
  void GetCellCorners( const long long index[3], double from[3], double to[3] ) const
  {
    for ( int axis = 0; axis < 3; ++axis )
      {
        from[axis] = index[axis] * m_Delta[axis];
        to[axis] = from[axis] + m_Delta[axis];
      }
  }
};

} // namespace plix

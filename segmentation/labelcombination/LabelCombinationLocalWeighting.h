#pragma once

#include <base/filter/ThreadPoolLoop.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/numerics/TypedArray.h>

#include <system/Exception.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace plix
{

/// Base of the multi-atlas label combinations that weight each atlas, voxel by voxel, by how well its intensity
/// image matches the target image in a small patch, measured by normalised cross-correlation (NCC).
///
/// It holds the target image, the atlas intensity images (all on the target grid), the patch geometry and the
/// search region of shifts, and can drop atlases whose whole-image NCC with the target is a low outlier. The patch
/// of a voxel at index p is the index box from p - r (inclusive) to p + r' (exclusive) clipped to the target's crop
/// region; SetPatchRadius centres it (r' = r + 1). Patch values that are padding, in the target or an atlas, leave
/// their pair out of the NCC; a patch without variance gives NaN, which never wins.
///
/// Calling order: construct with the target, set the geometry, add the atlases, optionally ExcludeGlobalOutliers,
/// then GetResult as often as wanted. The derived classes share the voxels of a region out over the global worker
/// pool by rows; each voxel is computed on its own, so results do not depend on the number of workers. One object
/// must not compute two results at once.
class LabelCombinationLocalWeighting
{
public:
  typedef UniformVolume::IndexType IndexType;
  typedef UniformVolume::RegionType RegionType;

  /// Throws plix::Exception for a null target or one without data. The patch starts with radius 1, the search
  /// region with the single shift 0.
  explicit LabelCombinationLocalWeighting( const UniformVolume::SmartConstPtr& targetImage );

  virtual ~LabelCombinationLocalWeighting() = default;

  /// Appends an atlas intensity image. One off the target grid (UniformVolume::GridMatches) ends the program: an
  /// error message and ExitException with code 1. Throws plix::Exception for a null image or one without data.
  void AddAtlasImage( const UniformVolume::SmartConstPtr& image );

  /// Removes the atlases whose whole-image NCC with the target lies below the lower quartile fence of all atlases'
  /// NCCs; there is no upper fence.
  void ExcludeGlobalOutliers();

  /// Removes the atlas at a list position; later atlases move down. Throws plix::Exception for a position
  /// beyond the list.
  virtual void DeleteAtlas( const size_t index );

  /// The combined labels: a new signed 16-bit label array on the target grid. Voxels outside the target's crop
  /// region, and voxels for which no label can be given, hold padding (-1).
  virtual TypedArray::SmartPtr GetResult() const = 0;

  /// A patch centred on the voxel: r = radius and r' = radius + 1 per axis. Throws plix::Exception for a
  /// negative radius.
  void SetPatchRadius( const IndexType& radius );

  /// The shifts searched by the shape-based variants: lower corner inclusive, upper corner exclusive.
  void SetSearchRegion( const RegionType& region ) { m_SearchRegion = region; }

  size_t GetNumberOfAtlases() const { return m_AtlasImages.size(); }

protected:
  UniformVolume::SmartConstPtr m_TargetImage;

  std::vector<UniformVolume::SmartConstPtr> m_AtlasImages;

  /// r: the patch reaches this far below the voxel.
  IndexType m_PatchRadius;

  /// r': the patch ends this far above the voxel (exclusive).
  IndexType m_PatchRadiusUpper;

  RegionType m_SearchRegion;

  /// What one worker reuses from voxel to voxel.
  class Scratch
  {
  public:
    std::vector<double> m_TargetPatch;
    std::vector<double> m_AtlasPatch;
    /// Per atlas.
    std::vector<char> m_Valid;
    std::vector<double> m_BestNCC;
    std::vector<long long> m_BestShift;
    std::vector<double> m_Values;
    /// Per atlas, one row of labels each.
    std::vector<short> m_Labels;
    /// Sums per label of the voxel, at most one entry per atlas.
    std::vector<std::pair<short, double>> m_LabelSums;
  };

  /// One scratch per worker, sized for the atlases and for rows of the given length.
  std::vector<Scratch> CreateScratch( const size_t rowLength ) const;

  /// Writes the message and throws ExitException (code 1) unless the volume lies on the target grid; throws
  /// plix::Exception for a null volume or one without data.
  void CheckGrid( const UniformVolume::SmartConstPtr& volume, const char* const message ) const;

  /// A new result array of signed 16-bit label data on the target grid, every element padding (-1).
  TypedArray::SmartPtr CreateResult() const;

  static IndexType MakeIndex( const long long x, const long long y, const long long z )
  {
    return FixedVectorStaticInitializer<3, long long>::Init( x, y, z );
  }

  /// The target's crop region, within the grid.
  RegionType GetCropRegion() const;

  /// Calls body(y, z, worker) for every row of a region on the worker pool. Throws plix::Exception for a region
  /// that is not inside the target's crop region, so that no patch or shift reaches beyond the grid.
  template <class TBody> void ForEachRow( const RegionType& region, const TBody& body ) const;

  /// The patch around a voxel, clipped to the crop region.
  RegionType GetPatch( const IndexType& index ) const;

  /// The values of a volume in a box (x fastest), NaN for padding; returns their number.
  static size_t GetPatchValues( const UniformVolume& volume, const RegionType& patch, double* const values );

  /// The NCC of two patches over the pairs where both values are present, with the formula of
  /// TypedArraySimilarity::GetCrossCorrelation.
  static double GetPatchCorrelation( const double* const x, const double* const y, const size_t count );

  /// Invalidates, at a voxel, the valid atlases whose distance value there lies outside the quartile fences of the
  /// valid atlases' values.
  void RemoveOutliers( const size_t offset, const std::vector<const float*>& distances, Scratch& scratch ) const;

  /// The shift search and the weighted sum of the shape-based variants at a voxel, over the atlases valid in the
  /// scratch: each atlas's best NCC over the shifts that keep the voxel inside the crop region (ties keep the
  /// earlier shift), the weights (NCC - lo) / (hi - lo) over the valid atlases (all 1 where hi = lo), and the sum
  /// of each weight times the atlas's distance value at the voxel moved by its best shift.
  double GetWeightedDistanceSum( const IndexType& index, const size_t offset, const std::vector<const float*>& distances,
                                 Scratch& scratch ) const;

  /// The smallest distance value of the valid atlases at the voxel and at every position the shift search may
  /// read. When it is not negative, the weighted sum cannot be smaller: every weight is at most 1, one is exactly
  /// 1, and a sum of terms that are not negative is at least its largest term.
  double GetSmallestReachableDistance( const IndexType& index, const size_t offset, const std::vector<const float*>& distances,
                                       const Scratch& scratch ) const;

  /// The signed squared distance map of the voxels that a mask volume (one byte per voxel) selects.
  static UniformVolume::SmartConstPtr GetSignedSquaredDistanceMap( const UniformVolume& mask );

  /// The float values of distance maps on the target grid; throws plix::Exception for any other map.
  std::vector<const float*> GetDistanceValues( const std::vector<UniformVolume::SmartConstPtr>& distanceMaps ) const;
};

template <class TBody>
void
LabelCombinationLocalWeighting::ForEachRow( const RegionType& region, const TBody& body ) const
{
  const RegionType crop = this->GetCropRegion();
  for ( int axis = 0; axis < 3; ++axis )
    if ( region.From()[axis] < region.To()[axis] && ( region.From()[axis] < crop.From()[axis] || region.To()[axis] > crop.To()[axis] ) )
      throw Exception( "LabelCombinationLocalWeighting: the region reaches beyond the target's crop region" );
  if ( !region.Size() )
    return;

  const long long rowsPerPlane = region.To()[1] - region.From()[1];
  const size_t numberOfRows = static_cast<size_t>( rowsPerPlane * ( region.To()[2] - region.From()[2] ) );
  ThreadPoolLoop::ForEach( numberOfRows, [&]( const size_t row, const size_t worker ) {
    body( region.From()[1] + static_cast<long long>( row ) % rowsPerPlane, region.From()[2] + static_cast<long long>( row ) / rowsPerPlane,
          worker );
  } );
}

} // namespace plix

#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/TypedArray.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Combines label maps of one grid (segmentations of one image, or atlases) by shape-based averaging: for every
/// label, the signed Euclidean distance of each voxel to that label's boundary (negative inside, in physical
/// units) is summed over all label maps, and each voxel gets the label with the smallest sum.
///
/// Optionally, per voxel and label, distances that are outliers among the label maps by the quartile rule (see
/// LabelCombinationLabels::GetQuartileFences) are left out of the sum.
///
/// Labels are 0 to the label count - 1; padding and values that are no label (see LabelCombinationLabels)
/// belong to no label. Labels that occur in no map are never processed and never win. Where two or more labels
/// share the smallest sum, the result holds the label count itself. Label 0 takes part like the others but is
/// never written: its sums start the running minimum, which starts at 0 when no map holds label 0.
///
/// The label maps are copied (as shared pointers) and only read. The distance maps and the per-voxel work run
/// on the global worker pool; each voxel's sums are added in label-map order, so the result does not depend on
/// the number of workers.
class LabelCombinationShapeBasedAveraging
{
public:
  typedef std::vector<UniformVolume::SmartConstPtr> LabelImageList;

  /// A label count of 0 means one more than the largest label in any map. Throws plix::Exception for an empty
  /// list, a map that is null or has no data, and maps off the grid of the first.
  LabelCombinationShapeBasedAveraging( const LabelImageList& labelImages, const unsigned short numberOfLabels = 0 );

  virtual ~LabelCombinationShapeBasedAveraging() = default;

  /// A new array of unsigned 16-bit label data, one element per voxel of the first map.
  TypedArray::SmartPtr GetResult( const bool detectOutliers = false ) const;

  /// Add, for one label, the distances of all label maps at every voxel to sums (one per voxel). Throws
  /// plix::Exception for sums of another size and for maps not of one voxel count with the result.
  void ProcessLabelIncludeOutliers( const int label, std::vector<float>& sums ) const;

  /// The same, leaving out at each voxel the distances outside the quartile fences of that voxel's distances.
  /// Holds the distance maps of all label maps at once.
  void ProcessLabelExcludeOutliers( const int label, std::vector<float>& sums ) const;

protected:
  /// With requireCommonGrid false the maps may lie on grids of their own (the interpolating variant).
  LabelCombinationShapeBasedAveraging( const LabelImageList& labelImages, const unsigned short numberOfLabels,
                                       const bool requireCommonGrid );

  unsigned short m_NumberOfLabels;

  LabelImageList m_LabelImages;

  /// Voxels of the result.
  size_t m_NumberOfPixels;

  /// Per label: whether it occurs in any label map.
  std::vector<bool> m_LabelFlags;

  /// A new result: unsigned 16-bit label data, all 0.
  TypedArray::SmartPtr CreateResult() const;

  /// With the sums of one label: label 0 starts the running minimum; any other label claims the voxels where
  /// its sum is below the running minimum and marks those where it equals it with the label count.
  void MergeLabel( const int label, const std::vector<float>& sums, std::vector<float>& runningMinimum, TypedArray& result ) const;

  /// The signed distance map of one label of one map.
  static UniformVolume::SmartPtr GetDistanceMap( const UniformVolume& labelImage, const int label );

private:
  /// A vector of sums not of one element per voxel.
  void CheckSums( const std::vector<float>& sums ) const;

  /// A map's voxel count differs from the result's (a map of the interpolating variant used directly).
  void CheckCommonGrid( const UniformVolume& labelImage ) const;
};

} // namespace plix

#pragma once

#include <segmentation/labelcombination/LabelCombinationLocalVoting.h>

#include <vector>

namespace plix
{

/// Multi-atlas label combination by locally weighted shape-based averaging, for any number of labels.
///
/// Labels are merged one after another in increasing order. For each label, every atlas contributes its signed
/// squared distance map of that label (negative inside); at every voxel each atlas is weighted by its best patch
/// NCC with the target over the search region of shifts, its distance is read at the voxel moved by its best
/// shift, and the label claims the voxel when the weighted sum lies below 1.0 and below every earlier label's sum
/// (an equal sum keeps the earlier label). Voxels no label claims stay padding (-1).
///
/// With SetDetectOutliers, atlases whose distance value at a voxel lies outside the quartile fences of all
/// atlases' values there are left out at that voxel.
class LabelCombinationLocalShapeBasedAveraging : public LabelCombinationLocalVoting
{
public:
  typedef LabelCombinationLocalVoting Superclass;

  explicit LabelCombinationLocalShapeBasedAveraging( const UniformVolume::SmartConstPtr& targetImage ) : Superclass( targetImage ) {}

  /// Labels above the value are ignored; a value below 1 means the largest label in any atlas label map.
  void SetMaxLabelValue( const int maxLabelValue ) { m_MaxLabelValue = maxLabelValue; }

  void SetDetectOutliers( const bool flag ) { m_DetectOutliers = flag; }

  TypedArray::SmartPtr GetResult() const override;

  /// Merges one label into a result (signed 16-bit, one element per target voxel) with the per-voxel best sums so
  /// far (one per target voxel), over a region inside the target's crop region, given the label's distance maps
  /// (float, on the target grid, one per atlas). Throws plix::Exception for arrays or maps of another kind.
  void ComputeResultForRegion( TypedArray& result, std::vector<float>& resultDistance, const int label, const RegionType& region,
                               const std::vector<UniformVolume::SmartConstPtr>& distanceMaps ) const;

private:
  int m_MaxLabelValue = 0;
  bool m_DetectOutliers = false;
};

} // namespace plix

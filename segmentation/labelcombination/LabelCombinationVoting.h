#pragma once

#include <base/numerics/TypedArray.h>

#include <vector>

namespace plix
{

/// Combines label maps of one voxel grid (the segmentations of several raters, or atlases reformatted onto one
/// image) by a per-voxel majority vote.
///
/// Element i of every array belongs to the same voxel. A voxel gets the label with strictly more votes than any
/// other; -1 where the largest count is shared and where nothing votes. Padding and values that are no label
/// (see LabelCombinationLabels) cast no vote; a fractional value votes for its integer part.
///
/// The whole vote runs in the constructor, over blocks of voxels on the global worker pool; each voxel is decided
/// on its own, so the result does not depend on the number of workers.
class LabelCombinationVoting
{
public:
  /// Votes over the first array's element count. Throws plix::Exception for an empty list, a null array or an
  /// array shorter than the first.
  explicit LabelCombinationVoting( const std::vector<TypedArray::SmartPtr>& data );

  /// Signed 16-bit label data, one element per voxel, without padding value; the same array on every call.
  TypedArray::SmartPtr& GetResult() { return m_Result; }

private:
  TypedArray::SmartPtr m_Result;
};

} // namespace plix

#pragma once

#include <segmentation/labelcombination/LabelCombinationShapeBasedAveraging.h>

#include <base/xform/XformUniformVolume.h>

#include <vector>

namespace plix
{

/// Shape-based averaging of label maps that lie on grids of their own: each map's distance maps are sampled,
/// with trilinear interpolation, at the locations to which a transformation maps the points of a target grid,
/// and the result is built on that grid. A target point that a transformation maps outside its label map (or
/// onto the last grid plane of an axis, where the interpolation stops) gets no contribution from that map.
///
/// There is no outlier option. Target rows are shared out over the global worker pool; each point's sums are
/// added in label-map order, so the result does not depend on the number of workers.
class LabelCombinationShapeBasedAveragingInterpolation : public LabelCombinationShapeBasedAveraging
{
public:
  typedef std::vector<XformUniformVolume::SmartConstPtr> XformList;

  /// Transformation k maps the target grid to label map k, so there must be one per label map: otherwise the
  /// constructor writes an error and throws ExitException with code 1. A label count of 0 means one more than the
  /// largest label in any map. Throws plix::Exception for a null target grid or transformation and for label maps
  /// that are null or have no data.
  LabelCombinationShapeBasedAveragingInterpolation( const LabelImageList& labelImages, const XformList& xformsToLabelImages,
                                                    const UniformVolume::SmartConstPtr& targetGrid,
                                                    const unsigned short numberOfLabels = 0 );

  /// A new array of unsigned 16-bit label data, one element per target grid point.
  TypedArray::SmartPtr GetResult() const;

private:
  UniformVolume::SmartConstPtr m_TargetGrid;
  XformList m_Transformations;
};

} // namespace plix

#pragma once

#include <registration/imagepair/ImagePairSimilarityMeasureMSD.h>
#include <registration/symmetry/ImageSymmetryPlaneFunctionalBase.h>

namespace plix
{

/// Symmetry of a volume with respect to a plane by the mean squared difference between every voxel and the volume
/// sampled at its mirror image, negated: 0 for a volume that is exactly symmetric about the plane. Voxels whose
/// mirror image falls outside the grid (or on its last plane along an axis) are left out; where none is left the
/// value is not a number.
class ImageSymmetryPlaneFunctional : public ImageSymmetryPlaneFunctionalBase
{
public:
  typedef ImageSymmetryPlaneFunctional Self;
  typedef ImageSymmetryPlaneFunctionalBase Superclass;
  typedef SmartPointer<Self> SmartPtr;

  explicit ImageSymmetryPlaneFunctional( const UniformVolume::SmartConstPtr& volume );

  ImageSymmetryPlaneFunctional( const UniformVolume::SmartConstPtr& volume, const Types::Range<double>& valueRange );

  ~ImageSymmetryPlaneFunctional() override = default;

  ReturnType Evaluate() override;

private:
  /// On the examined volume as reference and as floating image.
  SmartPointer<ImagePairSimilarityMeasureMSD> m_Metric;
};

} // namespace plix

#pragma once

#include <registration/imagepair/ImagePairSimilarityMeasureMSD.h>

#include <cmath>

namespace plix
{

/// Root mean squared difference, negated: 0 for identical images, -|c| for images that differ by a constant c.
class ImagePairSimilarityMeasureRMS : public ImagePairSimilarityMeasureMSD
{
public:
  typedef ImagePairSimilarityMeasureRMS Self;
  typedef ImagePairSimilarityMeasureMSD Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairSimilarityMeasureRMS( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                 const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC )
      : Superclass( refVolume, fltVolume, interpolation )
  {}

  ~ImagePairSimilarityMeasureRMS() override = default;

  double Get() const override { return -std::sqrt( -Superclass::Get() ); }
};

} // namespace plix

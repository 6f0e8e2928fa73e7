#pragma once

#include <registration/imagepair/ImagePairSimilarityJointHistogram.h>

namespace plix
{

/// Normalised mutual information (H(X) + H(Y)) / H(X,Y): 2 for images that determine each other, 1 for
/// independent ones; not a number without samples.
class ImagePairSimilarityMeasureNMI : public ImagePairSimilarityJointHistogram
{
public:
  typedef ImagePairSimilarityMeasureNMI Self;
  typedef ImagePairSimilarityJointHistogram Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairSimilarityMeasureNMI( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                 const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC )
      : Superclass( refVolume, fltVolume, interpolation )
  {}

  ~ImagePairSimilarityMeasureNMI() override = default;

  double Get() const override
  {
    double hX, hY, hXY;
    this->GetEntropies( hX, hY, hXY );
    return ( hX + hY ) / hXY;
  }
};

} // namespace plix

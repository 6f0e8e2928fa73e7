/*
 * Derives mutual information from the entropies that the joint histogram base class computes,
 * adding no accumulators of its own.
 */
#pragma once

#include <registration/imagepair/ImagePairSimilarityJointHistogram.h>

namespace plix
{

/// Mutual information H(X) + H(Y) - H(X,Y) (natural logarithm); 0 without samples.
class ImagePairSimilarityMeasureMI : public ImagePairSimilarityJointHistogram
{
public:
  typedef ImagePairSimilarityMeasureMI Self;
  typedef ImagePairSimilarityJointHistogram Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairSimilarityMeasureMI( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC )
      : Superclass( refVolume, fltVolume, interpolation )
  {}

  ~ImagePairSimilarityMeasureMI() override = default;

  double Get() const override
  {
    double hX, hY, hXY;
    this->GetEntropies( hX, hY, hXY );
    // Two equally frequent values that always pair up give ln 2 for all three entropies, so the
    // result is ln 2, about 0.693; independent images give 0.
    return hX + hY - hXY;
  }
};

} // namespace plix

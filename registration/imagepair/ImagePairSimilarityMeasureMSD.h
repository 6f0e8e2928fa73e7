#pragma once

#include <registration/imagepair/ImagePairSimilarityMeasure.h>

namespace plix
{

/// Mean squared difference of the raw values, negated: 0 for identical images, -c^2 for images that differ by a
/// constant c; not a number without samples.
class ImagePairSimilarityMeasureMSD : public ImagePairSimilarityMeasure
{
public:
  typedef ImagePairSimilarityMeasureMSD Self;
  typedef ImagePairSimilarityMeasure Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairSimilarityMeasureMSD( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                 const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC )
      : Superclass( refVolume, fltVolume, interpolation )
  {}

  ~ImagePairSimilarityMeasureMSD() override = default;

  void Reset() override
  {
    m_SumOfDifferences = 0;
    m_NumberOfSamples = 0;
  }

  void Increment( const double a, const double b )
  {
    ++m_NumberOfSamples;
    m_SumOfDifferences -= ( a - b ) * ( a - b );
  }

  void Decrement( const double a, const double b )
  {
    --m_NumberOfSamples;
    m_SumOfDifferences += ( a - b ) * ( a - b );
  }

  void Add( const Self& other )
  {
    m_SumOfDifferences += other.m_SumOfDifferences;
    m_NumberOfSamples += other.m_NumberOfSamples;
  }

  double Get() const override { return m_SumOfDifferences / m_NumberOfSamples; }

private:
  /// Minus the sum of squared differences.
  double m_SumOfDifferences = 0;

  long long m_NumberOfSamples = 0;
};

} // namespace plix

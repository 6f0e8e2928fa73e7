#pragma once

#include <registration/imagepair/ImagePairSimilarityMeasure.h>

#include <cstdint>

namespace plix
{

/// Normalised cross-correlation (Pearson's coefficient) of the raw values: 1 for a floating image that is a
/// positive linear function of the reference, -1 for a negative one; not a number for a constant image or
/// without samples.
class ImagePairSimilarityMeasureNCC : public ImagePairSimilarityMeasure
{
public:
  typedef ImagePairSimilarityMeasureNCC Self;
  typedef ImagePairSimilarityMeasure Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairSimilarityMeasureNCC( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                 const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC )
      : Superclass( refVolume, fltVolume, interpolation )
  {}

  ~ImagePairSimilarityMeasureNCC() override = default;

  void Reset() override
  {
    m_SumX = m_SumY = m_SumXY = m_SumSqX = m_SumSqY = 0;
    m_NumberOfSamples = 0;
  }

  void Increment( const double a, const double b )
  {
    ++m_NumberOfSamples;
    m_SumX += a;
    m_SumY += b;
    m_SumSqX += a * a;
    m_SumSqY += b * b;
    m_SumXY += a * b;
  }

  void Decrement( const double a, const double b )
  {
    --m_NumberOfSamples;
    m_SumX -= a;
    m_SumY -= b;
    m_SumSqX -= a * a;
    m_SumSqY -= b * b;
    m_SumXY -= a * b;
  }

  void Add( const Self& other )
  {
    m_NumberOfSamples += other.m_NumberOfSamples;
    m_SumX += other.m_SumX;
    m_SumY += other.m_SumY;
    m_SumSqX += other.m_SumSqX;
    m_SumSqY += other.m_SumSqY;
    m_SumXY += other.m_SumXY;
  }

  double Get() const override;

private:
  double m_SumX = 0;
  double m_SumY = 0;
  double m_SumXY = 0;
  double m_SumSqX = 0;
  double m_SumSqY = 0;
  uint64_t m_NumberOfSamples = 0;
};

} // namespace plix

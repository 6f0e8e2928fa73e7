#pragma once

#include <registration/imagepair/ImagePairSimilarityMeasure.h>

#include <base/numerics/Histogram.h>
#include <base/numerics/HistogramBase.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Correlation ratio in both directions, summed: for each image, one minus the count-weighted mean of the
/// variances of the other image's values within its value bins, divided by the other image's variance. 2 when each
/// image's value determines the other's. Works on raw values; the bins and the two variances are fixed at
/// construction from the whole data arrays.
class ImagePairSimilarityMeasureCR : public ImagePairSimilarityMeasure
{
public:
  typedef ImagePairSimilarityMeasureCR Self;
  typedef ImagePairSimilarityMeasure Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ImagePairSimilarityMeasureCR( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                                const Interpolators::InterpolationEnum interpolation = Interpolators::AUTOMATIC );

  ~ImagePairSimilarityMeasureCR() override = default;

  void Reset() override;

  void Increment( const double a, const double b )
  {
    const size_t binX = m_BinsX.Bin( a );
    m_HistogramX.Increment( binX );
    m_SumY[binX] += b;
    m_SumSqY[binX] += b * b;

    const size_t binY = m_BinsY.Bin( b );
    m_HistogramY.Increment( binY );
    m_SumX[binY] += a;
    m_SumSqX[binY] += a * a;
  }

  void Decrement( const double a, const double b )
  {
    const size_t binX = m_BinsX.Bin( a );
    m_HistogramX.Decrement( binX );
    m_SumY[binX] -= b;
    m_SumSqY[binX] -= b * b;

    const size_t binY = m_BinsY.Bin( b );
    m_HistogramY.Decrement( binY );
    m_SumX[binY] -= a;
    m_SumSqX[binY] -= a * a;
  }

  void Add( const Self& other );

  double Get() const override;

private:
  /// The value-to-bin rule of a histogram, kept by value so that the per-sample loop makes no virtual call.
  struct BinGeometry
  {
    double m_LowerBound = 0;
    double m_BinWidth = 1;
    size_t m_NumberOfBins = 1;

    size_t Bin( const double value ) const { return HistogramBase::ClampedBin( ( value - m_LowerBound ) / m_BinWidth, m_NumberOfBins ); }
  };

  /// Sizes one side: its histogram over the range of its image's data, the per-bin sums of the other image's
  /// values, and the bin geometry.
  static void InitSide( const TypedArray& data, Histogram<unsigned int>& histogram, std::vector<double>& sum, std::vector<double>& sumSq,
                        BinGeometry& bins );

  /// Count-weighted mean over the bins of one side of the variances of the other image's values, divided by
  /// the total count.
  static double MeanConditionalVariance( const Histogram<unsigned int>& histogram, const std::vector<double>& sum,
                                         const std::vector<double>& sumSq, const double sampleCount );

  /// Reference side: bins of reference values and, per bin, the sums of the floating values.
  Histogram<unsigned int> m_HistogramX;
  std::vector<double> m_SumY;
  std::vector<double> m_SumSqY;
  BinGeometry m_BinsX;
  double m_VarianceY = 0;
  double m_MeanY = 0;

  /// Floating side: bins of floating values and, per bin, the sums of the reference values.
  Histogram<unsigned int> m_HistogramY;
  std::vector<double> m_SumX;
  std::vector<double> m_SumSqX;
  BinGeometry m_BinsY;
  double m_VarianceX = 0;
  double m_MeanX = 0;
};

} // namespace plix

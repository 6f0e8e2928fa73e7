/*
 * Computes the correlation ratio from per-bin counts, sums and sums of squares, kept once with
 * reference bins and once with floating bins. Construction fixes the bins and overall variances;
 * samples then change only the accumulators, and evaluation turns these into the mean variance
 * left inside the bins. Copies filled separately can be added because they share the same bins.
 */
#include <registration/imagepair/ImagePairSimilarityMeasureCR.h>

#include <algorithm>

namespace plix
{

ImagePairSimilarityMeasureCR::ImagePairSimilarityMeasureCR( const UniformVolume::SmartConstPtr& refVolume,
                                                            const UniformVolume::SmartConstPtr& fltVolume,
                                                            const Interpolators::InterpolationEnum interpolation )
    : Superclass( refVolume, fltVolume, interpolation )
{
  // Each side bins one image but sums the other, so the variance that goes with the reference bins
  // is that of the floating data.
  InitSide( *m_ReferenceData, m_HistogramX, m_SumY, m_SumSqY, m_BinsX );
  m_FloatingData->GetStatistics( m_MeanY, m_VarianceY );

  InitSide( *m_FloatingData, m_HistogramY, m_SumX, m_SumSqX, m_BinsY );
  m_ReferenceData->GetStatistics( m_MeanX, m_VarianceX );
}

void
ImagePairSimilarityMeasureCR::InitSide( const TypedArray& data, Histogram<unsigned int>& histogram, std::vector<double>& sum,
                                        std::vector<double>& sumSq, BinGeometry& bins )
{
  // The bin count follows the data size within 8 to 128: 5 values give 8 bins, 100 give 100 and a
  // million give 128.
  const size_t numberOfBins = std::max<size_t>( 8, std::min<size_t>( 128, data.GetDataSize() ) );
  histogram.Resize( numberOfBins, true );
  histogram.SetRange( data.GetRange() );
  sum.assign( numberOfBins, 0.0 );
  sumSq.assign( numberOfBins, 0.0 );

  // Read back only after the histogram has its size and range, so that both use the same bins.
  bins.m_LowerBound = histogram.GetRange().m_LowerBound;
  bins.m_BinWidth = histogram.GetBinWidth();
  bins.m_NumberOfBins = numberOfBins;
}

void
ImagePairSimilarityMeasureCR::Reset()
{
  // Counts and sums must be cleared together, since each mean divides one by the other; bins and
  // variances stay.
  m_HistogramX.Reset();
  std::fill( m_SumY.begin(), m_SumY.end(), 0.0 );
  std::fill( m_SumSqY.begin(), m_SumSqY.end(), 0.0 );

  m_HistogramY.Reset();
  std::fill( m_SumX.begin(), m_SumX.end(), 0.0 );
  std::fill( m_SumSqX.begin(), m_SumSqX.end(), 0.0 );
}

void
ImagePairSimilarityMeasureCR::Add( const Self& other )
{
  // Bins are matched by index, so both objects need equal bin counts and ranges.
  m_HistogramX.AddHistogram( other.m_HistogramX );
  m_HistogramY.AddHistogram( other.m_HistogramY );
  for ( size_t bin = 0; bin < m_SumY.size(); ++bin )
    {
      m_SumY[bin] += other.m_SumY[bin];
      m_SumSqY[bin] += other.m_SumSqY[bin];
    }
  for ( size_t bin = 0; bin < m_SumX.size(); ++bin )
    {
      m_SumX[bin] += other.m_SumX[bin];
      m_SumSqX[bin] += other.m_SumSqX[bin];
    }
}

double
ImagePairSimilarityMeasureCR::MeanConditionalVariance( const Histogram<unsigned int>& histogram, const std::vector<double>& sum,
                                                       const std::vector<double>& sumSq, const double sampleCount )
{
  const double invSampleCount = 1.0 / sampleCount;
  double result = 0;
  for ( size_t bin = 0; bin < sum.size(); ++bin )
    {
      const double count = histogram[bin];
      // Skipping empty bins avoids dividing by zero.
      if ( count > 0 )
        {
          const double mean = sum[bin] / count;
          // The bracket is the bin's variance. For values 1 and 3, count 2, sum 4 and square sum
          // 10 give (8 - 16 + 10) / 2 = 1; among 4 samples the bin adds 0.5.
          result += invSampleCount * count * ( ( mean * mean * count - 2 * mean * sum[bin] + sumSq[bin] ) / count );
        }
    }
  return result;
}

double
ImagePairSimilarityMeasureCR::Get() const
{
  // Both directions are normalised by the number of samples counted on the reference side.
  const double sampleCount = m_HistogramX.SampleCount();
  const double conditionalY = MeanConditionalVariance( m_HistogramX, m_SumY, m_SumSqY, sampleCount );
  const double conditionalX = MeanConditionalVariance( m_HistogramY, m_SumX, m_SumSqX, sampleCount );
  // If binning leaves a quarter of each image's variance, the result is 0.75 + 0.75 = 1.5.
  return ( 1.0 - conditionalY / m_VarianceY ) + ( 1.0 - conditionalX / m_VarianceX );
}

} // namespace plix

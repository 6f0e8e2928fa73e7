#include <base/filter/HistogramOtsuThreshold.h>

#include <vector>

namespace plix
{

template <class THistogram> HistogramOtsuThreshold<THistogram>::HistogramOtsuThreshold( const HistogramType& histogram )
{
  const size_t nBins = histogram.GetNumberOfBins();

  size_t bestBin = 0;
  if ( nBins > 1 )
    {
      // With no samples the reciprocal is infinite and every share becomes NaN (0 times infinity), so that no
      // split is ever taken and bin 0 stays.
      const double invSampleCount = 1.0 / static_cast<double>( histogram.SampleCount() );

      // Cumulative shares and first moments over the bin index.
      std::vector<double> cumulativeShare( nBins ), cumulativeMoment( nBins );
      cumulativeShare[0] = static_cast<double>( histogram[0] ) * invSampleCount;
      cumulativeMoment[0] = 0;
      for ( size_t i = 1; i < nBins; ++i )
        {
          const double share = static_cast<double>( histogram[i] ) * invSampleCount;
          cumulativeShare[i] = cumulativeShare[i - 1] + share;
          cumulativeMoment[i] = cumulativeMoment[i - 1] + i * share;
        }

      const double totalMean = cumulativeMoment[nBins - 1];
      double bestVariance = 0;
      for ( size_t j = 0; j + 1 < nBins; ++j )
        {
          const double w0 = cumulativeShare[j];
          const double w1 = 1.0 - cumulativeShare[j];
          const double m0 = cumulativeMoment[j] / w0;
          const double m1 = ( totalMean - cumulativeMoment[j] ) / w1;
          const double variance = w0 * ( m0 - totalMean ) * ( m0 - totalMean ) + w1 * ( m1 - totalMean ) * ( m1 - totalMean );

          // Written so that NaN compares false and never replaces the best.
          if ( variance > bestVariance )
            {
              bestVariance = variance;
              bestBin = j;
            }
        }
    }

  m_Threshold = histogram.BinToValue( bestBin );
}

template class HistogramOtsuThreshold<Histogram<unsigned int>>;

} // namespace plix

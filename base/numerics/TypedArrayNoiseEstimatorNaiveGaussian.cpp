/*
 * Estimates noise from the low end of the histogram. The histogram only supplies the mode and a
 * cut-off; the deviation itself is then summed over the actual array values, not over bin counts.
 */
#include <base/numerics/TypedArrayNoiseEstimatorNaiveGaussian.h>

#include <base/numerics/TemplateArray.h>

#include <cmath>

namespace plix
{

TypedArrayNoiseEstimatorNaiveGaussian::TypedArrayNoiseEstimatorNaiveGaussian( const TypedArray& data, const size_t histogramBins )
{
  const Histogram<unsigned int>::SmartPtr histogram = data.GetHistogram( static_cast<unsigned int>( histogramBins ), false );
  const Histogram<unsigned int>& bins = *histogram;

  // Climb to the first peak: the mode of the noise.
  size_t bin = 0;
  // Equal neighbours are climbed but end the descent below. Counts 2, 5, 5, 3, 1, 4 give the mode
  // at bin 2 and the threshold at bin 4.
  while ( ( bin < histogramBins - 1 ) && ( bins[bin + 1] >= bins[bin] ) )
    ++bin;
  const double noiseMean = bins.BinToValue( bin );

  // Descend to the first minimum after it.
  while ( ( bin < histogramBins - 1 ) && ( bins[bin + 1] < bins[bin] ) )
    ++bin;
  const double threshold = bins.BinToValue( bin );

  size_t count = 0;
  double sumOfSquares = 0;
  VisitTemplateArray( data, [&]( const auto& typed ) {
    for ( size_t i = 0; i < typed.GetDataSize(); ++i )
      {
        const double value = static_cast<double>( *typed.GetDataPtrTemplate( i ) );
        if ( !typed.IsPaddingAt( i ) && !( value > threshold ) )
          {
            ++count;
            sumOfSquares += ( value - noiseMean ) * ( value - noiseMean );
          }
      }
  } );

  // With no value at or below the threshold, sigma is 0 instead of 0 / 0.
  m_NoiseLevelSigma = count ? std::sqrt( sumOfSquares / count ) : 0.0;
}

} // namespace plix

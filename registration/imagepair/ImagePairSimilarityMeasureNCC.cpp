/*
 * Evaluates the correlation from running sums alone, expanding the covariance and both squared
 * deviations around the means, so the samples need not be visited again.
 */
#include <registration/imagepair/ImagePairSimilarityMeasureNCC.h>

#include <cmath>

namespace plix
{

double
ImagePairSimilarityMeasureNCC::Get() const
{
  const double n = static_cast<double>( m_NumberOfSamples );
  const double meanX = m_SumX / n;
  const double meanY = m_SumY / n;
  return ( m_SumXY - meanY * m_SumX - meanX * m_SumY + n * meanX * meanY )
         / std::sqrt( ( m_SumSqX - 2 * meanX * m_SumX + n * meanX * meanX ) * ( m_SumSqY - 2 * meanY * m_SumY + n * meanY * meanY ) );
}

} // namespace plix

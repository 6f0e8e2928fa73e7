#include <base/numerics/TypedArrayFunctionHistogramEqualization.h>

namespace plix
{

TypedArrayFunctionHistogramEqualization::TypedArrayFunctionHistogramEqualization( const TypedArray& variableArray,
                                                                                  const size_t numberOfHistogramBins )
{
  m_Histogram = variableArray.GetHistogram( static_cast<unsigned int>( numberOfHistogramBins ), false );
  ( *m_Histogram )[0] = 0;
  m_Histogram->ConvertToCumulative();

  const Types::Range<double> range = variableArray.GetRange();
  const unsigned int total = ( *m_Histogram )[numberOfHistogramBins - 1];
  m_MinValue = range.m_LowerBound;
  m_ScaleFactor = total ? range.Width() / total : 0.0;
  m_Identity = ( total == 0 );
}

void
TypedArrayFunctionHistogramEqualization::ApplyToBlock( double* const values, const size_t count ) const
{
  // The histogram comes from GetHistogram and is linear, so the qualified call maps without a virtual call.
  for ( size_t i = 0; i < count; ++i )
    values[i] = this->Evaluate( m_Histogram->Histogram<unsigned int>::ValueToBin( values[i] ), values[i] );
}

} // namespace plix

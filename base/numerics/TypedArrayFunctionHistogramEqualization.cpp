#include <base/numerics/TypedArrayFunctionHistogramEqualization.h>

namespace plix
{

TypedArrayFunctionHistogramEqualization::TypedArrayFunctionHistogramEqualization( const TypedArray& variableArray,
                                                                                  const size_t numberOfHistogramBins )
{
  m_Histogram = variableArray.GetHistogram( static_cast<unsigned int>( numberOfHistogramBins ), false );
  ( *m_Histogram )[0] = 0;
  m_Histogram->ConvertToCumulative();

  // The uncentred histogram spans exactly the array's range; no second pass over the array is needed for it.
  const Types::Range<double> range = m_Histogram->GetRange();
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

/*
 * Maps values by way of a table with one output value per bin of the variable histogram. Both
 * constructors end in the same state: two cumulative histograms, then CreateLookup, which walks
 * them together to fill the table. After that, mapping a value is a bin search in the variable
 * histogram and a table read.
 */
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>

#include <base/numerics/HistogramMapping.h>

#include <system/InternalCheck.h>

namespace plix
{

TypedArrayFunctionHistogramMatching::TypedArrayFunctionHistogramMatching( const TypedArray& variableArray, const TypedArray& fixedArray,
                                                                          const size_t numberOfHistogramBins )
{
  m_FixedArrayHistogram = fixedArray.GetHistogram( static_cast<unsigned int>( numberOfHistogramBins ), true );
  m_FixedArrayHistogram->ConvertToCumulative();

  m_VariableArrayHistogram = variableArray.GetHistogram( static_cast<unsigned int>( numberOfHistogramBins ), true );
  m_VariableArrayHistogram->ConvertToCumulative();

  this->CreateLookup();
}

TypedArrayFunctionHistogramMatching::TypedArrayFunctionHistogramMatching( const HistogramType& variableHistogram,
                                                                          const HistogramType& fixedHistogram )
{
  // The clones are needed because ConvertToCumulative changes a histogram in place, and the
  // caller's histograms must keep their counts.
  m_FixedArrayHistogram = fixedHistogram.Clone();
  m_FixedArrayHistogram->ConvertToCumulative();

  m_VariableArrayHistogram = variableHistogram.Clone();
  m_VariableArrayHistogram->ConvertToCumulative();

  this->CreateLookup();
}

void
TypedArrayFunctionHistogramMatching::CreateLookup()
{
  const HistogramType& variable = *m_VariableArrayHistogram;
  const HistogramType& fixed = *m_FixedArrayHistogram;
  const size_t variableBins = variable.GetNumberOfBins();
  const size_t fixedBins = fixed.GetNumberOfBins();

  std::vector<double> variableFraction( variableBins ), fixedFraction( fixedBins );
  for ( size_t i = 0; i < variableBins; ++i )
    variableFraction[i] = static_cast<double>( variable[i] ) / variable[variableBins - 1];
  for ( size_t j = 0; j < fixedBins; ++j )
    fixedFraction[j] = static_cast<double>( fixed[j] ) / fixed[fixedBins - 1];

  // Both cumulative fractions end at exactly 1 (an empty histogram gives NaN, which never advances the walk),
  // so the walk stops inside the fixed bins.
  m_LookupValue.resize( variableBins );
  // Variable bin 0 gets fixed bin 0 without a comparison; the walk starts at bin 1.
  m_LookupValue[0] = fixed.BinToValue( 0 );
  size_t fixedBin = 0;
  for ( size_t i = 1; i < variableBins; ++i )
    {
      // The fixed bin is not reset between variable bins, as cumulative fractions never fall. With
      // variable fractions 0.2, 0.5, 1 and fixed fractions 0.1, 0.5, 1, bin 1 stops at fixed bin 1
      // and bin 2 at fixed bin 2.
      while ( ( fixedBin < fixedBins ) && ( fixedFraction[fixedBin] < variableFraction[i] ) )
        ++fixedBin;
      PLIX_INTERNAL_CHECK( fixedBin < fixedBins );
      m_LookupValue[i] = fixed.BinToValue( fixedBin );
    }
}

void
TypedArrayFunctionHistogramMatching::ApplyToBlock( double* const values, const size_t count ) const
{
  VisitHistogramMapping( *m_VariableArrayHistogram, [&]( const auto& variableMapping ) {
    for ( size_t i = 0; i < count; ++i )
      values[i] = m_LookupValue[variableMapping.ValueToBin( values[i] )];
  } );
}

} // namespace plix

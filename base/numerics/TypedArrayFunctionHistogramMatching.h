#pragma once

#include <base/numerics/Histogram.h>
#include <base/numerics/TypedArray.h>
#include <base/numerics/TypedArrayFunction.h>

#include <vector>

namespace plix
{

/// Maps the values of one array (the variable array) so that their distribution matches another's (the fixed
/// array): each variable bin maps to the first fixed bin whose cumulative fraction reaches its own.
class TypedArrayFunctionHistogramMatching : public TypedArrayFunction
{
public:
  typedef Histogram<unsigned int> HistogramType;

  /// Centred histograms of both arrays with the given number of bins; padding is not counted.
  TypedArrayFunctionHistogramMatching( const TypedArray& variableArray, const TypedArray& fixedArray, const size_t numberOfHistogramBins );

  /// From given histograms, which are cloned.
  TypedArrayFunctionHistogramMatching( const HistogramType& variableHistogram, const HistogramType& fixedHistogram );

  /// Centre of the fixed bin that the value's variable bin maps to.
  double operator()( const double valueToMap ) const override { return m_LookupValue[m_VariableArrayHistogram->ValueToBin( valueToMap )]; }

  void ApplyToBlock( double* const values, const size_t count ) const override;

private:
  /// Map each variable bin to a fixed bin by the cumulative histograms, and store that bin's centre.
  void CreateLookup();

  HistogramType::SmartPtr m_FixedArrayHistogram;
  HistogramType::SmartPtr m_VariableArrayHistogram;

  /// Centre of the fixed bin that each variable bin maps to, so that mapping a value needs no further histogram call.
  std::vector<double> m_LookupValue;
};

} // namespace plix

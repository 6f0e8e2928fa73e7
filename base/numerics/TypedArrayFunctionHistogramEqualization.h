#pragma once

#include <base/numerics/Histogram.h>
#include <base/numerics/TypedArray.h>
#include <base/numerics/TypedArrayFunction.h>

namespace plix
{

/// Spreads the values of an array so that their cumulative distribution becomes linear over the array's range.
/// The first histogram bin (as a rule the background) takes no part.
class TypedArrayFunctionHistogramEqualization : public TypedArrayFunction
{
public:
  TypedArrayFunctionHistogramEqualization( const TypedArray& variableArray, const size_t numberOfHistogramBins );

  double operator()( const double valueToMap ) const override
  {
    return this->Evaluate( m_Histogram->Histogram<unsigned int>::ValueToBin( valueToMap ), valueToMap );
  }

  void ApplyToBlock( double* const values, const size_t count ) const override;

private:
  /// Minimum + scale * cumulative count of the bin. With no values outside the first bin there is nothing to
  /// spread, and values stay as they are.
  double Evaluate( const size_t bin, const double valueToMap ) const
  {
    return m_Identity ? valueToMap : m_MinValue + m_ScaleFactor * ( *m_Histogram )[bin];
  }

  Histogram<unsigned int>::SmartPtr m_Histogram;
  double m_ScaleFactor;
  double m_MinValue;
  bool m_Identity;
};

} // namespace plix

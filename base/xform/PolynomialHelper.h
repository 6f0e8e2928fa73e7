#pragma once

#include <system/Exception.h>

#include <cstddef>

namespace plix
{

/// Counting of the monomials of three variables that polynomial transformations and bias fields are built from.
class PolynomialHelper
{
public:
  /// A degree outside what the monomial tables cover.
  class DegreeUnsupported : public Exception
  {
  public:
    DegreeUnsupported() : Exception( "Supported degrees are 0 through 4" ) {}
  };

  /// Highest degree of the monomial tables.
  static constexpr int MaxDegree = 4;

  /// Monomials of degree up to the given one: 0 for degree -1 (none at all), then 1, 4, 10, 20, 35. The
  /// monomials of exactly degree d are those from GetNumberOfMonomials( d - 1 ) on. Other degrees throw
  /// DegreeUnsupported.
  static constexpr size_t GetNumberOfMonomials( const int degree )
  {
    if ( degree < -1 || degree > MaxDegree )
      throw DegreeUnsupported();
    return static_cast<size_t>( ( degree + 1 ) * ( degree + 2 ) * ( degree + 3 ) / 6 );
  }
};

} // namespace plix

#pragma once

namespace plix
{
namespace Testing
{

/// Central difference ( f( x + h ) - f( x - h ) ) / 2h of a function of one real variable. f may return a number
/// or any vector type that supports subtraction and scaling by a number from the left (FixedVector). Its error is
/// of order h^2 times the third derivative, so tolerances follow from h.
template <class TFunction>
auto
CentralDifference( TFunction&& f, const double x, const double h )
{
  return ( 0.5 / h ) * ( f( x + h ) - f( x - h ) );
}

/// The same for a parameter that lives inside an object: set( value ) installs a value, evaluate() reads the
/// quantity. The parameter is restored to x afterwards.
template <class TSet, class TEvaluate>
auto
CentralDifferenceOfParameter( TSet&& set, TEvaluate&& evaluate, const double x, const double h )
{
  const auto result = CentralDifference(
      [&]( const double value ) {
        set( value );
        return evaluate();
      },
      x, h );
  set( x );
  return result;
}

} // namespace Testing
} // namespace plix

#pragma once

#include <base/xform/PolynomialHelper.h>

#include <array>
#include <cstddef>

namespace plix
{

/// Monomials of three variables x, y, z up to a maximum degree, in one fixed numbering shared by polynomial
/// transformations and polynomial bias fields: graded by degree, and within a degree lexicographic with higher
/// powers of x, then y, first. So 0 is 1; 1 to 3 are x, y, z; 4 to 9 are x^2, xy, xz, y^2, yz, z^2; and so on
/// up to 34, z^4.
template <int NDegree = PolynomialHelper::MaxDegree, class T = double> class Polynomial
{
public:
  static_assert( NDegree >= 0 && NDegree <= PolynomialHelper::MaxDegree, "monomial tables cover degrees 0 through 4" );

  /// Monomials of degree up to NDegree.
  static constexpr size_t NumberOfMonomials = PolynomialHelper::GetNumberOfMonomials( NDegree );

  /// Monomial idx at (x, y, z); 0 for an index beyond the table.
  static T EvaluateMonomialAt( const size_t idx, const T x, const T y, const T z )
  {
    if ( idx >= NumberOfMonomials )
      return 0;
    const T point[3] = { x, y, z };
    T value = 1;
    for ( int axis = 0; axis < 3; ++axis )
      for ( int power = 0; power < Table[idx].Power[axis]; ++power )
        value *= point[axis];
    return value;
  }

  /// Partial derivatives of monomial idx at (x, y, z); 0 for an index beyond the table.
  static T EvaluateMonomialDXAt( const size_t idx, const T x, const T y, const T z ) { return Derivative( 0, idx, x, y, z ); }
  static T EvaluateMonomialDYAt( const size_t idx, const T x, const T y, const T z ) { return Derivative( 1, idx, x, y, z ); }
  static T EvaluateMonomialDZAt( const size_t idx, const T x, const T y, const T z ) { return Derivative( 2, idx, x, y, z ); }

  /// All NumberOfMonomials monomials at (x, y, z), in table order.
  static void EvaluateAllMonomials( T* const values, const T x, const T y, const T z )
  {
    EvaluateMonomials( values, NumberOfMonomials, x, y, z );
  }

  /// The first count monomials (at most NumberOfMonomials) at (x, y, z), in table order. Each is a monomial of
  /// lower degree, already evaluated, times one variable.
  static void EvaluateMonomials( T* const values, const size_t count, const T x, const T y, const T z )
  {
    const T point[3] = { x, y, z };
    if ( count )
      values[0] = 1;
    for ( size_t idx = 1; idx < count; ++idx )
      {
        const int axis = Table[idx].FirstAxis;
        values[idx] = values[Table[idx].Lower[axis]] * point[axis];
      }
  }

  /// The gradients of the first count monomials (at most NumberOfMonomials) at (x, y, z): the derivative of
  /// monomial idx by axis a goes to gradients[idx][a].
  static void EvaluateMonomialGradients( T ( *const gradients )[3], const size_t count, const T x, const T y, const T z )
  {
    // A derivative is the power times the monomial one degree lower, which always comes earlier in the table.
    std::array<T, NumberOfMonomials> values;
    EvaluateMonomials( values.data(), count, x, y, z );
    for ( size_t idx = 0; idx < count; ++idx )
      for ( int axis = 0; axis < 3; ++axis )
        gradients[idx][axis] = Table[idx].Power[axis] ? Table[idx].Power[axis] * values[Table[idx].Lower[axis]] : T( 0 );
  }

private:
  struct Monomial
  {
    /// Exponents of x, y and z.
    int Power[3];
    /// Per axis with a positive exponent, the index of the monomial with that exponent lowered by one.
    size_t Lower[3];
    /// The first axis with a positive exponent; none for the constant.
    int FirstAxis;
  };

  /// Index of x^a y^b z^c: the monomials of lower total degree come first; within the degree d, every larger
  /// power of x contributes its d - a' + 1 monomials, then larger powers of y one each.
  static constexpr size_t IndexOf( const int a, const int b, const int c )
  {
    const int degree = a + b + c;
    size_t idx = PolynomialHelper::GetNumberOfMonomials( degree - 1 );
    for ( int higherA = degree; higherA > a; --higherA )
      idx += degree - higherA + 1;
    return idx + ( degree - a - b );
  }

  static constexpr std::array<Monomial, NumberOfMonomials> MakeTable()
  {
    std::array<Monomial, NumberOfMonomials> table{};
    for ( int degree = 0; degree <= NDegree; ++degree )
      for ( int a = degree; a >= 0; --a )
        for ( int b = degree - a; b >= 0; --b )
          {
            const int c = degree - a - b;
            Monomial& monomial = table[IndexOf( a, b, c )];
            monomial = Monomial{ { a, b, c }, { 0, 0, 0 }, -1 };
            if ( a )
              monomial.Lower[0] = IndexOf( a - 1, b, c );
            if ( b )
              monomial.Lower[1] = IndexOf( a, b - 1, c );
            if ( c )
              monomial.Lower[2] = IndexOf( a, b, c - 1 );
            monomial.FirstAxis = a ? 0 : ( b ? 1 : ( c ? 2 : -1 ) );
          }
    return table;
  }

  static constexpr std::array<Monomial, NumberOfMonomials> Table = MakeTable();

  static T Derivative( const int axis, const size_t idx, const T x, const T y, const T z )
  {
    if ( idx >= NumberOfMonomials || !Table[idx].Power[axis] )
      return 0;
    return Table[idx].Power[axis] * EvaluateMonomialAt( Table[idx].Lower[axis], x, y, z );
  }
};

} // namespace plix

/*
 * A table pairs each wrapper with an input and a result known from its formula, and one loop
 * checks them all through a common function pointer type.
 */
#include <system/Wrappers.h>

#include <gtest/gtest.h>

#include <cmath>

TEST( WrappersTest, EachFunctionMatchesItsFormula )
{
  typedef double ( *Function )( const double );
  struct Case
  {
    const char* m_Name;
    Function m_Function;
    double m_X;
    double m_Expected;
  };
  // Logit of 0.75 is log(0.75 / 0.25) = log(3), and Logistic leads back to 0.75. Trunc of -2.7
  // gives -2, where rounding down would give -3.
  const Case cases[] = {
    { "Log", plix::Wrappers::Log, std::exp( 2.0 ), 2.0 }, { "Exp", plix::Wrappers::Exp, std::log( 3.0 ), 3.0 },
    { "Sqrt", plix::Wrappers::Sqrt, 6.25, 2.5 },          { "Abs", plix::Wrappers::Abs, -1.5, 1.5 },
    { "Trunc", plix::Wrappers::Trunc, -2.7, -2.0 },       { "Trunc", plix::Wrappers::Trunc, 2.7, 2.0 },
    { "Square", plix::Wrappers::Square, -3.0, 9.0 },      { "Logit", plix::Wrappers::Logit, 0.75, std::log( 3.0 ) },
    { "Logit", plix::Wrappers::Logit, 0.5, 0.0 },         { "Logistic", plix::Wrappers::Logistic, std::log( 3.0 ), 0.75 },
    { "Logistic", plix::Wrappers::Logistic, 0.0, 0.5 },
  };
  for ( const Case& c : cases )
    EXPECT_NEAR( c.m_Expected, c.m_Function( c.m_X ), 1e-14 ) << c.m_Name << "(" << c.m_X << ")";
}

// Since -0.0 equals 0.0 in a comparison, only the sign bit can tell them apart.
TEST( WrappersTest, AbsClearsTheSignOfNegativeZero ) { EXPECT_FALSE( std::signbit( plix::Wrappers::Abs( -0.0 ) ) ); }

#pragma once

#include <base/numerics/TypedArray.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// A float array of the values, not-a-number entries stored as padding.
inline TypedArray::SmartPtr
MakePaddedFloatArray( const std::vector<double>& values )
{
  TypedArray::SmartPtr array = TypedArray::Create( TYPE_FLOAT, values.size() );
  array->SetPaddingValue( -1e30 );
  for ( size_t i = 0; i < values.size(); ++i )
    {
      if ( std::isnan( values[i] ) )
        array->SetPaddingAt( i );
      else
        array->Set( values[i], i );
    }
  return array;
}

/// Every pixel of a float map against its expected value in double precision: not-a-number expects padding,
/// anything else a value that is the expected one rounded to float, allowing the expectation a relative error of
/// relativeTolerance before rounding. Returns the number of pixels that held values, so that callers can tell a
/// comparison that checked something from a vacuous one.
inline size_t
ExpectFloatMapMatches( const TypedArray& map, const std::vector<double>& expected, const double relativeTolerance, const std::string& what )
{
  EXPECT_EQ( TYPE_FLOAT, map.GetType() ) << what;
  EXPECT_EQ( expected.size(), map.GetDataSize() ) << what;
  size_t values = 0;
  for ( size_t pixel = 0; pixel < std::min( expected.size(), map.GetDataSize() ); ++pixel )
    {
      double value;
      const bool present = map.Get( value, pixel );
      if ( std::isnan( expected[pixel] ) )
        {
          EXPECT_FALSE( present ) << what << " at pixel " << pixel << " holds " << value << ", expected padding";
          continue;
        }

      ++values;
      EXPECT_TRUE( present ) << what << " at pixel " << pixel << " is padding, expected " << expected[pixel];
      const float magnitude = std::fabs( static_cast<float>( expected[pixel] ) );
      const double halfUlp = 0.5 * ( std::nextafter( magnitude, HUGE_VALF ) - magnitude );
      EXPECT_NEAR( expected[pixel], value, relativeTolerance * std::fabs( expected[pixel] ) + halfUlp ) << what << " at pixel " << pixel;
    }
  return values;
}

} // namespace Testing
} // namespace plix

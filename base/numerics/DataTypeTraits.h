#pragma once

#include <base/numerics/MathUtil.h>
#include <base/numerics/ScalarDataType.h>

#include <cmath>
#include <limits>
#include <type_traits>

namespace plix
{

/// Constants and conversions of one element type. Every value written into a typed array passes through Convert,
/// so its rounding, saturation and handling of non-finite values hold for every filter, reader and output alike.
template <class T> class DataTypeTraits
{
  static_assert( std::is_arithmetic_v<T> );

public:
  /// Code of the element type.
  static constexpr ScalarDataType DataTypeID = std::is_same_v<T, unsigned char>    ? TYPE_BYTE
                                               : std::is_same_v<T, signed char>    ? TYPE_CHAR
                                               : std::is_same_v<T, short>          ? TYPE_SHORT
                                               : std::is_same_v<T, unsigned short> ? TYPE_USHORT
                                               : std::is_same_v<T, int>            ? TYPE_INT
                                               : std::is_same_v<T, unsigned int>   ? TYPE_UINT
                                               : std::is_same_v<T, float>          ? TYPE_FLOAT
                                               : std::is_same_v<T, double>         ? TYPE_DOUBLE
                                                                                   : TYPE_NONE;
  static_assert( DataTypeID != TYPE_NONE, "not an element type" );

  /// Value that marks missing data when an array has no padding value of its own: the largest unsigned value,
  /// -1 for signed integers, positive infinity for floating types.
  static constexpr T ChoosePaddingValue()
  {
    if constexpr ( std::is_floating_point_v<T> )
      return std::numeric_limits<T>::infinity();
    else if constexpr ( std::is_signed_v<T> )
      return static_cast<T>( -1 );
    else
      return std::numeric_limits<T>::max();
  }

  /// Convert a value of any element type. Integer targets round halves up (floor of value + 0.5) and saturate at
  /// both ends; a non-finite value becomes the padding value when one is given, else the default padding value.
  /// Floating targets convert plainly and ignore the padding arguments.
  template <class S> static T Convert( const S value, const bool paddingFlag = false, const T paddingData = 0 )
  {
    if constexpr ( std::is_floating_point_v<T> )
      {
        return static_cast<T>( value );
      }
    else
      {
        if ( !MathUtil::IsFinite( value ) )
          return paddingFlag ? paddingData : ChoosePaddingValue();

        const double v = static_cast<double>( value );
        if ( v < static_cast<double>( std::numeric_limits<T>::min() ) )
          return std::numeric_limits<T>::min();
        if ( v + 0.5 > static_cast<double>( std::numeric_limits<T>::max() ) )
          return std::numeric_limits<T>::max();
        return static_cast<T>( std::floor( v + 0.5 ) );
      }
  }

  static constexpr T Zero() { return static_cast<T>( 0 ); }
  static constexpr T One() { return static_cast<T>( 1 ); }
};

/// Call f.template operator()<T>() with the element type of a code (all eight, TYPE_UINT included);
/// false for a code without a type.
template <class F>
bool
VisitScalarDataType( const ScalarDataType dtype, F&& f )
{
  switch ( dtype )
    {
    case TYPE_BYTE:
      f.template operator()<unsigned char>();
      return true;
    case TYPE_CHAR:
      f.template operator()<signed char>();
      return true;
    case TYPE_SHORT:
      f.template operator()<short>();
      return true;
    case TYPE_USHORT:
      f.template operator()<unsigned short>();
      return true;
    case TYPE_INT:
      f.template operator()<int>();
      return true;
    case TYPE_UINT:
      f.template operator()<unsigned int>();
      return true;
    case TYPE_FLOAT:
      f.template operator()<float>();
      return true;
    case TYPE_DOUBLE:
      f.template operator()<double>();
      return true;
    default:
      return false;
    }
}

} // namespace plix

/*
 * Checks the conversion, naming and lookup rules of the scalar element types. Tables pair a
 * runtime type code with expected results, and plix::VisitScalarDataType turns that code into a
 * compile-time type, so one loop covers all rows. Converted values are read back as double, which
 * holds each 32-bit integer and float exactly. Further tests cover integer type selection, signed
 * and unsigned counterparts, data class names and value ranges.
 */
#include <base/numerics/DataClass.h>
#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/ScalarDataType.h>
#include <base/numerics/Types.h>

#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

using plix::Testing::Inf;
using plix::Testing::NaN;

/// DataTypeTraits<T>::Convert of a double for the element type of a code, read back as double.
double
ConvertTo( const plix::ScalarDataType dtype, const double value, const bool paddingFlag, const double paddingValue )
{
  // A code without an element type fails the expectation and leaves 0 here. The padding value is
  // converted to T first, so Convert receives it in the target type.
  double result = 0;
  EXPECT_TRUE( plix::VisitScalarDataType( dtype, [&]<class T>() {
    const T padding = plix::DataTypeTraits<T>::Convert( paddingValue );
    result = static_cast<double>( plix::DataTypeTraits<T>::Convert( value, paddingFlag, padding ) );
  } ) );
  return result;
}

struct ConvertCase
{
  plix::ScalarDataType m_Type;
  double m_Value;
  bool m_PaddingFlag;
  // Passed on even when the flag is off; the cases then expect it to have no effect, as for NaN to
  // TYPE_BYTE, which gives 255 and not 0.
  double m_PaddingValue;
  double m_Expected;
};

} // namespace

// Finite values reach integer types as floor(x + 0.5), limited to the target range: 2.5 becomes 3,
// -2.5 becomes -2, and -128.6 rounds to -129 but is held at -128. NaN and infinities give padding
// instead, the supplied value if the flag is set and the default of the type if not, so even -Inf
// becomes 255 for bytes.
TEST( DataTypeTraitsTest, ConvertRoundsHalvesUpSaturatesAndPadsNonFiniteValues )
{
  // 1e300 is finite, so it saturates for integers, but it overflows to infinity for float.
  // Floating targets ignore the padding flag: TYPE_DOUBLE keeps Inf although 7 is supplied.
  const ConvertCase cases[] = {
    { plix::TYPE_BYTE, 254.5, false, 0, 255 },
    { plix::TYPE_BYTE, 254.4, false, 0, 254 },
    { plix::TYPE_BYTE, 255.7, false, 0, 255 },
    { plix::TYPE_BYTE, -0.4, false, 0, 0 },
    { plix::TYPE_BYTE, 1e300, false, 0, 255 },
    { plix::TYPE_BYTE, NaN, false, 0, 255 },
    { plix::TYPE_BYTE, NaN, true, 7, 7 },
    { plix::TYPE_BYTE, Inf, true, 7, 7 },
    { plix::TYPE_BYTE, -Inf, false, 0, 255 },
    { plix::TYPE_CHAR, -128.6, false, 0, -128 },
    { plix::TYPE_CHAR, 127.4, false, 0, 127 },
    { plix::TYPE_CHAR, -2.5, false, 0, -2 },
    { plix::TYPE_CHAR, -2.6, false, 0, -3 },
    { plix::TYPE_CHAR, 2.5, false, 0, 3 },
    { plix::TYPE_CHAR, NaN, false, 0, -1 },
    { plix::TYPE_SHORT, -1e300, false, 0, -32768 },
    { plix::TYPE_SHORT, NaN, false, 0, -1 },
    { plix::TYPE_USHORT, 65534.5, false, 0, 65535 },
    { plix::TYPE_USHORT, 65535.6, false, 0, 65535 },
    { plix::TYPE_USHORT, -1, false, 0, 0 },
    { plix::TYPE_USHORT, NaN, false, 0, 65535 },
    { plix::TYPE_UINT, -3.7, false, 0, 0 },
    { plix::TYPE_UINT, 4294967295.4, false, 0, 4294967295.0 },
    { plix::TYPE_UINT, 1e300, false, 0, 4294967295.0 },
    { plix::TYPE_UINT, NaN, false, 0, 4294967295.0 },
    { plix::TYPE_INT, -2147483648.7, false, 0, -2147483648.0 },
    { plix::TYPE_INT, 2147483647.4, false, 0, 2147483647.0 },
    { plix::TYPE_INT, -1e300, false, 0, -2147483648.0 },
    { plix::TYPE_INT, NaN, false, 0, -1 },
    { plix::TYPE_FLOAT, 1e300, false, 0, Inf },
    { plix::TYPE_FLOAT, 0.1, false, 0, static_cast<double>( 0.1f ) },
    { plix::TYPE_FLOAT, 2.5, false, 0, 2.5 },
    { plix::TYPE_DOUBLE, -2.5, true, 7, -2.5 },
    { plix::TYPE_DOUBLE, Inf, true, 7, Inf },
  };
  for ( const ConvertCase& c : cases )
    EXPECT_EQ( c.m_Expected, ConvertTo( c.m_Type, c.m_Value, c.m_PaddingFlag, c.m_PaddingValue ) )
        << plix::DataTypeName[c.m_Type] << " from " << c.m_Value << " padding " << c.m_PaddingFlag;
}

// NaN compares unequal to itself, so these cases cannot go into the table above and need
// std::isnan.
TEST( DataTypeTraitsTest, FloatingTargetsKeepNotANumberEvenWithPadding )
{
  EXPECT_TRUE( std::isnan( ConvertTo( plix::TYPE_FLOAT, NaN, true, 7 ) ) );
  EXPECT_TRUE( std::isnan( ConvertTo( plix::TYPE_DOUBLE, NaN, true, 7 ) ) );
}

// Integer sources have no fraction and no NaN, so only the limits matter: -1 becomes 0 for
// unsigned targets instead of wrapping to a large value, and 40000 becomes 127 for signed char.
TEST( DataTypeTraitsTest, IntegerSourcesOnlySaturate )
{
  EXPECT_EQ( 0, plix::DataTypeTraits<unsigned short>::Convert( static_cast<signed char>( -1 ) ) );
  EXPECT_EQ( 0u, plix::DataTypeTraits<unsigned int>::Convert( -1 ) );
  EXPECT_EQ( 127, plix::DataTypeTraits<signed char>::Convert( 40000u ) );
  EXPECT_EQ( -32768, plix::DataTypeTraits<short>::Convert( std::numeric_limits<int>::min() ) );
  EXPECT_EQ( 4294967295.0, plix::DataTypeTraits<double>::Convert( std::numeric_limits<unsigned int>::max() ) );
}

// The default padding is the largest value for unsigned types, -1 for signed integers and infinity
// for floating types.
TEST( DataTypeTraitsTest, NamesSizesAndDefaultPaddingFollowTheTypeTable )
{
  struct Row
  {
    plix::ScalarDataType m_Type;
    const char* m_Name;
    size_t m_Size;
    double m_Padding;
  };
  const Row rows[] = {
    { plix::TYPE_BYTE, "byte (8bit unsigned)", 1, 255 }, { plix::TYPE_CHAR, "char (8bit signed)", 1, -1 },
    { plix::TYPE_SHORT, "short (16bit signed)", 2, -1 }, { plix::TYPE_USHORT, "ushort (16bit unsigned)", 2, 65535 },
    { plix::TYPE_INT, "int (32bit signed)", 4, -1 },     { plix::TYPE_UINT, "uint (32bit unsigned)", 4, 4294967295.0 },
    { plix::TYPE_FLOAT, "float (32bit)", 4, Inf },       { plix::TYPE_DOUBLE, "double (64bit)", 8, Inf },
  };
  for ( const Row& row : rows )
    {
      EXPECT_STREQ( row.m_Name, plix::DataTypeName[row.m_Type] );
      EXPECT_EQ( row.m_Size, plix::TypeItemSize( row.m_Type ) ) << row.m_Name;
      // The lambda runs with T as the element type of the row, which ties the code, DataTypeID and
      // sizeof( T ) together.
      plix::VisitScalarDataType( row.m_Type, [&]<class T>() {
        EXPECT_EQ( row.m_Padding, static_cast<double>( plix::DataTypeTraits<T>::ChoosePaddingValue() ) ) << row.m_Name;
        EXPECT_EQ( row.m_Type, plix::DataTypeTraits<T>::DataTypeID );
        EXPECT_EQ( sizeof( T ), row.m_Size );
      } );
    }
  EXPECT_EQ( 0u, plix::TypeItemSize( plix::TYPE_NONE ) );
  EXPECT_EQ( 0u, plix::TypeItemSize( static_cast<plix::ScalarDataType>( 9 ) ) );
  EXPECT_FALSE( plix::VisitScalarDataType( plix::TYPE_NONE, []<class T>() {} ) );
}

// Sizes are in bytes. The sign flag matters for sizes 1 and 2, while size 4 gives TYPE_INT either
// way. Sizes 3 and 8 have no integer type here and give TYPE_NONE.
TEST( DataTypeTraitsTest, IntegerTypeSelectionNeverYieldsUnsigned32Bit )
{
  EXPECT_EQ( plix::TYPE_CHAR, plix::SelectDataTypeInteger( 1, true ) );
  EXPECT_EQ( plix::TYPE_BYTE, plix::SelectDataTypeInteger( 1, false ) );
  EXPECT_EQ( plix::TYPE_SHORT, plix::SelectDataTypeInteger( 2, true ) );
  EXPECT_EQ( plix::TYPE_USHORT, plix::SelectDataTypeInteger( 2, false ) );
  EXPECT_EQ( plix::TYPE_INT, plix::SelectDataTypeInteger( 4, true ) );
  EXPECT_EQ( plix::TYPE_INT, plix::SelectDataTypeInteger( 4, false ) );
  EXPECT_EQ( plix::TYPE_NONE, plix::SelectDataTypeInteger( 3, true ) );
  EXPECT_EQ( plix::TYPE_NONE, plix::SelectDataTypeInteger( 8, false ) );
}

// Each row lists a code with both counterparts, so a code that already has the wanted sign must
// map to itself, as must float, double and TYPE_NONE.
TEST( DataTypeTraitsTest, SignedAndUnsignedCounterpartsLeaveOtherCodesAlone )
{
  const std::tuple<plix::ScalarDataType, plix::ScalarDataType, plix::ScalarDataType> rows[] = {
    // type, signed, unsigned
    { plix::TYPE_BYTE, plix::TYPE_CHAR, plix::TYPE_BYTE },     { plix::TYPE_CHAR, plix::TYPE_CHAR, plix::TYPE_BYTE },
    { plix::TYPE_SHORT, plix::TYPE_SHORT, plix::TYPE_USHORT }, { plix::TYPE_USHORT, plix::TYPE_SHORT, plix::TYPE_USHORT },
    { plix::TYPE_INT, plix::TYPE_INT, plix::TYPE_UINT },       { plix::TYPE_UINT, plix::TYPE_INT, plix::TYPE_UINT },
    { plix::TYPE_FLOAT, plix::TYPE_FLOAT, plix::TYPE_FLOAT },  { plix::TYPE_DOUBLE, plix::TYPE_DOUBLE, plix::TYPE_DOUBLE },
    { plix::TYPE_NONE, plix::TYPE_NONE, plix::TYPE_NONE },
  };
  for ( const auto& [type, signedType, unsignedType] : rows )
    {
      EXPECT_EQ( signedType, plix::GetSignedDataType( type ) ) << type;
      EXPECT_EQ( unsignedType, plix::GetUnsignedDataType( type ) ) << type;
    }
}

// Null, empty, miscased and longer strings give DATACLASS_UNKNOWN, just as the word unknown does,
// so a caller cannot tell a bad name from an explicit one.
TEST( DataTypeTraitsTest, DataClassNamesMatchExactlyAndCaseSensitively )
{
  EXPECT_EQ( plix::DATACLASS_GREY, plix::StringToDataClass( "grey" ) );
  EXPECT_EQ( plix::DATACLASS_LABEL, plix::StringToDataClass( "label" ) );
  EXPECT_EQ( plix::DATACLASS_UNKNOWN, plix::StringToDataClass( "unknown" ) );
  EXPECT_EQ( plix::DATACLASS_UNKNOWN, plix::StringToDataClass( "Grey" ) );
  EXPECT_EQ( plix::DATACLASS_UNKNOWN, plix::StringToDataClass( "" ) );
  EXPECT_EQ( plix::DATACLASS_UNKNOWN, plix::StringToDataClass( "labels" ) );
  EXPECT_EQ( plix::DATACLASS_UNKNOWN, plix::StringToDataClass( nullptr ) );

  EXPECT_STREQ( "grey", plix::DataClassToString( plix::DATACLASS_GREY ) );
  EXPECT_STREQ( "label", plix::DataClassToString( plix::DATACLASS_LABEL ) );
  EXPECT_STREQ( "unknown", plix::DataClassToString( plix::DATACLASS_UNKNOWN ) );
  EXPECT_STREQ( "unknown", plix::DataClassToString( static_cast<plix::DataClass>( 7 ) ) );
  // Entry 3 is null, so a walk through the table can stop there.
  EXPECT_EQ( nullptr, plix::DataClassString[3] );
}

// Width is the upper bound minus the lower, with no 1 added: the range from 3 to 3 has width 0,
// and -2.5 to 5 has 7.5.
TEST( DataTypeTraitsTest, RangesKeepTheirEndsAndWidenToDouble )
{
  EXPECT_EQ( 0, plix::Types::Range<int>( 3, 3 ).Width() );
  EXPECT_EQ( 7.5, plix::Types::Range<double>( -2.5, 5 ).Width() );

  const plix::Types::Range<double> widened( plix::Types::Range<unsigned char>( 10, 200 ) );
  EXPECT_EQ( 10.0, widened.m_LowerBound );
  EXPECT_EQ( 200.0, widened.m_UpperBound );
  EXPECT_EQ( 190.0, widened.Width() );
}

/*
 * Exercises the typed numeric arrays through their base class, which holds elements of one scalar
 * type and exchanges values as double. Most tests build an array with MakeArray, apply one or more
 * operations, and compare the contents read back by Values, with ExpectSameValues treating NaN as
 * equal to NaN. Two themes run through the expectations: how a double is rounded and saturated
 * into the element type, and how elements equal to the padding value are treated once the padding
 * flag is on. The ownership tests share the counter FreeCount, which has to be reset before each
 * array whose releases are counted.
 */
#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/TemplateArray.h>
#include <base/numerics/TypedArray.h>
#include <base/numerics/TypedArrayFunction.h>

#include "TypedArrayTestHelpers.h"
#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

using plix::Testing::MakeArray;
using plix::Testing::Values;

namespace
{

using plix::Testing::Inf;
using plix::Testing::NaN;

// Serves as both source and target list of the conversion test, so pairs of a type with itself are
// covered too.
const plix::ScalarDataType AllTypes[] = { plix::TYPE_BYTE, plix::TYPE_CHAR, plix::TYPE_SHORT, plix::TYPE_USHORT,
                                          plix::TYPE_INT,  plix::TYPE_UINT, plix::TYPE_FLOAT, plix::TYPE_DOUBLE };

/// Element-wise equality in which NaN equals NaN.
void
ExpectSameValues( const std::vector<double>& expected, const std::vector<double>& actual, const std::string& what )
{
  // A fatal assertion leaves only this helper, not the calling test. It is needed before the loop,
  // which indexes both vectors by the size of the first.
  ASSERT_EQ( expected.size(), actual.size() ) << what;
  for ( size_t i = 0; i < expected.size(); ++i )
    {
      // NaN compares unequal to itself, so EXPECT_EQ would fail even where both sides hold NaN.
      if ( std::isnan( expected[i] ) )
        EXPECT_TRUE( std::isnan( actual[i] ) ) << what << " element " << i;
      else
        EXPECT_EQ( expected[i], actual[i] ) << what << " element " << i;
    }
}

/// Element i of a raw buffer of the type, as double.
double
RawElement( const void* buffer, const plix::ScalarDataType dtype, const size_t i )
{
  double value = 0;
  // The visitor calls the lambda with the C++ type belonging to dtype as T, so the untyped buffer
  // is indexed in steps of the right element size.
  plix::VisitScalarDataType( dtype, [&]<class T>() { value = static_cast<double>( static_cast<const T*>( buffer )[i] ); } );
  return value;
}

// One row of the operation table: m_Input is stored in an array of m_Type, m_Operation changes it
// in place, and the whole content is then compared with m_Expected.
struct ValueOperationCase
{
  const char* m_Name;
  plix::ScalarDataType m_Type;
  std::vector<double> m_Input;
  // Empty leaves the padding flag off, which differs from 0.0: that turns the flag on and makes
  // zero elements padding.
  std::optional<double> m_Padding;
  // Takes the base class, so the generic lambdas of the table are instantiated for
  // plix::TypedArray and reach the concrete type through its interface.
  std::function<void( plix::TypedArray& )> m_Operation;
  std::vector<double> m_Expected;
};

} // namespace

TEST( TypedArrayTest, ValueOperationsRoundSaturateAndSkipPadding )
{
  // Some expected values worked out: RescaleAndShift( 1, 1, 2 ) gives ( 1 + 1 ) * 4 = 8 and ( -3 +
  // 1 ) * 4 = -8. Binarize( 127.5 ) compares with 128, so 128 itself yields 0 and 129 yields 1.
  // Gamma 2 takes the root of the position within the value range: 25 of 0 to 100 gives sqrt( 0.25
  // ) * 100 = 50, and 0 of -100 to 100 gives sqrt( 0.5 ) * 200 - 100 = 41.4, stored as 41.
  // BlockSet excludes its end index, while the second argument of BlockReverse is a length.
  const ValueOperationCase cases[] = {
    { "rescale rounds and saturates", plix::TYPE_BYTE, { 0, 100, 200 }, {}, []( auto& a ) { a.Rescale( 2, 0.6 ); }, { 1, 201, 255 } },
    { "rescale skips padding", plix::TYPE_BYTE, { 0, 100, 200 }, 0.0, []( auto& a ) { a.Rescale( 2, 0.6 ); }, { 0, 201, 255 } },
    { "rescale with bounds", plix::TYPE_SHORT, { 5, 15, 25 }, {}, []( auto& a ) { a.Rescale( 1, 0, 10, 20 ); }, { 10, 15, 20 } },
    { "rescale and shift", plix::TYPE_SHORT, { 1, 2, -3 }, {}, []( auto& a ) { a.RescaleAndShift( 1, 1, 2 ); }, { 8, 12, -8 } },
    { "rescale to range",
      plix::TYPE_BYTE,
      { 10, 20, 15 },
      {},
      []( auto& a ) {
        // The array's own range 10 to 20 is stretched to 0 to 100, a factor of 10, so 15 becomes (
        // 15 - 10 ) * 10 = 50.
        a.RescaleToRange( { 0, 100 } );
      },
      { 0, 100, 50 } },
    { "rescale to range of constant integers",
      plix::TYPE_BYTE,
      { 7, 7 },
      {},
      []( auto& a ) {
        // A constant array has a range of width zero, from which no scale factor can be formed;
        // its elements take the lower bound of the target range.
        a.RescaleToRange( { 3, 9 } );
      },
      { 3, 3 } },
    { "rescale to range of constant floats",
      plix::TYPE_FLOAT,
      { 5, 5 },
      {},
      []( auto& a ) {
        // Floating types follow the same rule as integers here: the lower bound, not a NaN from
        // dividing zero by zero.
        a.RescaleToRange( { -1, 1 } );
      },
      { -1, -1 } },
    { "threshold converts its ends first",
      plix::TYPE_BYTE,
      { 5, 10, 50, 100, 120 },
      {},
      []( auto& a ) {
        // The ends become 10 and 100 in the byte type, so 5 is raised to 10, 120 is lowered to
        // 100, and 100 stays although it lies above 99.6.
        a.Threshold( { 10.4, 99.6 } );
      },
      { 10, 10, 50, 100, 100 } },
    { "threshold to padding",
      plix::TYPE_SHORT,
      { 5, 50, 120 },
      -1.0,
      []( auto& a ) {
        // Values outside the range are replaced by the padding value -1 rather than moved to the
        // nearer end as Threshold does.
        a.ThresholdToPadding( { 10, 100 } );
      },
      { -1, 50, -1 } },
    { "binarize converts the threshold",
      plix::TYPE_BYTE,
      { 127, 128, 129, 0 },
      {},
      []( auto& a ) { a.Binarize( 127.5 ); },
      { 0, 0, 1, 0 } },
    { "binarize skips padding", plix::TYPE_FLOAT, { -1, 0.5, 3 }, 3.0, []( auto& a ) { a.Binarize( 0 ); }, { 0, 1, 3 } },
    { "gamma", plix::TYPE_BYTE, { 0, 25, 100 }, {}, []( auto& a ) { a.GammaCorrection( 2 ); }, { 0, 50, 100 } },
    { "gamma keeps ends of a wide signed range",
      plix::TYPE_CHAR,
      { -100, 0, 100 },
      {},
      []( auto& a ) { a.GammaCorrection( 2 ); },
      { -100, 41, 100 } },
    { "gamma zero", plix::TYPE_BYTE, { 0, 25, 100 }, {}, []( auto& a ) { a.GammaCorrection( 0 ); }, { 0, 25, 100 } },
    { "gamma negative", plix::TYPE_BYTE, { 0, 25, 100 }, {}, []( auto& a ) { a.GammaCorrection( -1 ); }, { 0, 25, 100 } },
    { "gamma NaN", plix::TYPE_BYTE, { 0, 25, 100 }, {}, []( auto& a ) { a.GammaCorrection( NaN ); }, { 0, 25, 100 } },
    { "absolute saturates", plix::TYPE_CHAR, { -128, -5, 5 }, {}, []( auto& a ) { a.MakeAbsolute(); }, { 127, 5, 5 } },
    { "absolute of floats", plix::TYPE_DOUBLE, { -2.5, 2.5, -Inf }, {}, []( auto& a ) { a.MakeAbsolute(); }, { 2.5, 2.5, Inf } },
    { "function of doubles",
      plix::TYPE_SHORT,
      { 4, 9, -1 },
      -1.0,
      []( auto& a ) { a.ApplyFunction( []( const double x ) { return std::sqrt( x ); } ); },
      { 2, 3, -1 } },
    { "function of floats",
      plix::TYPE_FLOAT,
      { 0.25, 2 },
      {},
      []( auto& a ) { a.ApplyFunction( []( const float x ) { return x * x; } ); },
      { 0.0625, 4 } },
    { "non-finite result without padding",
      plix::TYPE_BYTE,
      { 0, 4 },
      {},
      []( auto& a ) { a.ApplyFunction( []( const double x ) { return std::log( x ) / 0.0 * 0.0; } ); },
      { 255, 255 } },
    { "non-finite result ignores the own padding value",
      plix::TYPE_BYTE,
      { 4 },
      7.0,
      []( auto& a ) { a.ApplyFunction( []( const double ) { return NaN; } ); },
      { 255 } },
    { "non-finite result in a float array", plix::TYPE_FLOAT, { 4 }, {}, []( auto& a ) { a.Rescale( Inf, 0 ); }, { Inf } },
    { "set NaN with padding", plix::TYPE_BYTE, { 1 }, 7.0, []( auto& a ) { a.Set( NaN, 0 ); }, { 7 } },
    { "set NaN without padding", plix::TYPE_BYTE, { 1 }, {}, []( auto& a ) { a.Set( NaN, 0 ); }, { 255 } },
    { "set NaN into floats", plix::TYPE_FLOAT, { 1 }, 7.0, []( auto& a ) { a.Set( NaN, 0 ); }, { NaN } },
    { "set data",
      plix::TYPE_USHORT,
      { 0, 0, 0 },
      9.0,
      []( auto& a ) {
        // Covers three conversions into unsigned short: -3 saturates to 0, 70000 to 65535, and NaN
        // becomes the padding value 9.
        const double data[] = { -3, 70000, NaN };
        // No length is passed, so the buffer has to supply a value for each element of the array.
        a.SetData( data );
      },
      { 0, 65535, 9 } },
    { "block set writes padding elements too",
      plix::TYPE_SHORT,
      { 1, -1, 3, 4 },
      -1.0,
      []( auto& a ) { a.BlockSet( 2.5, 1, 3 ); },
      { 1, 3, 3, 4 } },
    { "fill", plix::TYPE_INT, { 1, 2, 3 }, {}, []( auto& a ) { a.Fill( -7.5 ); }, { -7, -7, -7 } },
    { "replace padding", plix::TYPE_BYTE, { 7, 1, 7 }, 7.0, []( auto& a ) { a.ReplacePaddingData( 300 ); }, { 255, 1, 255 } },
    { "replace padding without flag", plix::TYPE_BYTE, { 0, 1 }, {}, []( auto& a ) { a.ReplacePaddingData( 5 ); }, { 0, 1 } },
    { "clear to padding", plix::TYPE_FLOAT, { 1, 2 }, Inf, []( auto& a ) { a.ClearArray( true ); }, { Inf, Inf } },
    { "clear to zero", plix::TYPE_FLOAT, { 1, 2 }, Inf, []( auto& a ) { a.ClearArray( false ); }, { 0, 0 } },
    { "clear without padding flag", plix::TYPE_SHORT, { 1, 2 }, {}, []( auto& a ) { a.ClearArray( true ); }, { 0, 0 } },
    { "endianness", plix::TYPE_SHORT, { 0x0102, 0x7f00 }, {}, []( auto& a ) { a.ChangeEndianness(); }, { 0x0201, 0x007f } },
    { "endianness of bytes", plix::TYPE_BYTE, { 1, 2 }, {}, []( auto& a ) { a.ChangeEndianness(); }, { 1, 2 } },
    { "block reverse",
      plix::TYPE_DOUBLE,
      { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 },
      {},
      []( auto& a ) { a.BlockReverse( 2, 5 ); },
      { 0, 1, 6, 5, 4, 3, 2, 7, 8, 9 } },
    { "block reverse of one", plix::TYPE_DOUBLE, { 0, 1 }, {}, []( auto& a ) { a.BlockReverse( 1, 1 ); }, { 0, 1 } },
  };

  for ( const ValueOperationCase& c : cases )
    {
      plix::TypedArray::SmartPtr array = MakeArray( c.m_Type, c.m_Input );
      // Set after the input is stored, so an input equal to the padding value counts as padding
      // when the operation runs.
      if ( c.m_Padding )
        array->SetPaddingValue( *c.m_Padding );
      c.m_Operation( *array );
      // The row's name goes into the failure message, since the rows share this one check.
      ExpectSameValues( c.m_Expected, Values( *array ), c.m_Name );
    }
}

TEST( TypedArrayTest, CreationMapsUnsigned32BitToIntAndRejectsUnknownCodes )
{
  const plix::TypedArray::SmartPtr array = plix::TypedArray::Create( plix::TYPE_UINT, 10 );
  EXPECT_EQ( plix::TYPE_INT, array->GetType() );
  // Int has the same 4-byte size as the requested type, so 10 elements still take 40 bytes.
  EXPECT_EQ( 4u, array->GetItemSize() );
  EXPECT_EQ( 10u, array->GetDataSize() );
  EXPECT_EQ( 40u, array->GetDataSizeBytes() );
  EXPECT_EQ( plix::DATACLASS_GREY, array->GetDataClass() );
  EXPECT_FALSE( array->GetPaddingFlag() );

  std::ostringstream captured;
  // The error messages go to std::cerr, which is redirected here so that their text can be
  // compared.
  std::streambuf* const original = std::cerr.rdbuf( captured.rdbuf() );
  const plix::TypedArray::SmartPtr unknown = plix::TypedArray::Create( static_cast<plix::ScalarDataType>( 9 ), 10 );
  const plix::TypedArray::SmartPtr unknownConversion = array->Convert( plix::TYPE_NONE );
  // Must happen before the local stream is destroyed, or std::cerr would keep a pointer to a dead
  // buffer.
  std::cerr.rdbuf( original );

  EXPECT_FALSE( unknown );
  EXPECT_FALSE( unknownConversion );
  // Both messages carry the name of Create, including the one caused by Convert, and they follow
  // each other without a line break.
  EXPECT_EQ( "TypedArray::Create - Data type 9 unknown.TypedArray::Create - Data type -1 unknown.", captured.str() );
}

TEST( TypedArrayTest, ConversionBetweenEveryPairOfTypesRoundsAndSaturates )
{
  // The values sit around the limits of the types: -129 is just below a signed byte, 127.5 rounds
  // to 128 just above it, 255.7 rounds past a byte and 65535.6 past an unsigned short, while 3e9
  // exceeds int but fits unsigned int.
  const std::vector<double> input = { -40000.5, -129, -2.5, -0.4, 0, 2.5, 127.5, 254.5, 255.7, 65535.6, 3e9, NaN, Inf };
  for ( const plix::ScalarDataType sourceType : AllTypes )
    {
      const plix::TypedArray::SmartPtr source = MakeArray( sourceType, input );
      // A class other than grey, so that the check below shows Convert does not carry the class
      // over.
      source->SetDataClass( plix::DATACLASS_LABEL );
      // Expectations start from what the source really holds, not from the input: 254.5 in a byte
      // array is already 255, and a second conversion works on that.
      const std::vector<double> stored = Values( *source );

      for ( const plix::ScalarDataType targetType : AllTypes )
        {
          const std::string what = std::string( plix::DataTypeName[sourceType] ) + " to " + plix::DataTypeName[targetType];

          std::vector<double> expected( stored.size() );
          // The conversion of single values serves as the reference, so the test demands that
          // whole-array conversion agrees with it for each pair of types.
          plix::VisitScalarDataType( targetType, [&]<class T>() {
            for ( size_t i = 0; i < stored.size(); ++i )
              expected[i] = static_cast<double>( plix::DataTypeTraits<T>::Convert( stored[i] ) );
          } );

          // The returned buffer belongs to the caller and is released at the end of the iteration.
          void* buffer = source->ConvertArray( targetType );
          std::vector<double> converted( stored.size() );
          for ( size_t i = 0; i < stored.size(); ++i )
            converted[i] = RawElement( buffer, targetType, i );
          ExpectSameValues( expected, converted, what );

          // The converted array holds the same bytes (an int array for unsigned 32-bit), grey and without padding.
          const plix::TypedArray::SmartPtr array = source->Convert( targetType );
          EXPECT_EQ( plix::DATACLASS_GREY, array->GetDataClass() ) << what;
          EXPECT_FALSE( array->GetPaddingFlag() ) << what;
          // Comparing bytes rather than values lets NaN elements match, and also covers the
          // unsigned 32-bit target, whose bits the array reads as int.
          EXPECT_EQ( 0, memcmp( array->GetDataPtr(), buffer, stored.size() * plix::TypeItemSize( targetType ) ) ) << what;
          plix::Memory::ArrayC::Delete( buffer );
        }
    }
}

TEST( TypedArrayTest, ConversionToUnsigned32BitYieldsAnIntArrayOverTheSameBits )
{
  // 3e9 has an exact float representation, so the expected value needs no tolerance.
  const plix::TypedArray::SmartPtr floats = MakeArray( plix::TYPE_FLOAT, { 3e9, -5 } );
  const plix::TypedArray::SmartPtr converted = floats->Convert( plix::TYPE_UINT );
  EXPECT_EQ( plix::TYPE_INT, converted->GetType() );
  // 3e9 fits unsigned int, but its bits read as int give 3e9 - 2^32 = -1294967296. The -5
  // saturates to 0 before the bits are reinterpreted.
  ExpectSameValues( { 3e9 - 4294967296.0, 0 }, Values( *converted ), "uint bits read as int" );
}

TEST( TypedArrayTest, ConversionCarriesThePaddingValueConvertedLikeAnyValue )
{
  const plix::TypedArray::SmartPtr shorts = MakeArray( plix::TYPE_SHORT, { -1, 300, 7 } );
  shorts->SetPaddingValue( -1 );
  shorts->SetDataClass( plix::DATACLASS_LABEL );

  // Element and padding value both go from -1 to 0, so the first element is still recognised as
  // padding.
  const plix::TypedArray::SmartPtr bytes = shorts->Convert( plix::TYPE_BYTE );
  ExpectSameValues( { 0, 255, 7 }, Values( *bytes ), "converted" );
  EXPECT_TRUE( bytes->GetPaddingFlag() );
  EXPECT_EQ( 0.0, bytes->GetPaddingValue() );
  EXPECT_TRUE( bytes->IsPaddingAt( 0 ) );
  EXPECT_EQ( plix::DATACLASS_GREY, bytes->GetDataClass() );
}

TEST( TypedArrayTest, PaddingElementsReadAsAbsent )
{
  const plix::TypedArray::SmartPtr bytes = MakeArray( plix::TYPE_BYTE, { 0, 5 } );
  double value = -1;

  // Without the padding flag a zero is an ordinary value, even though the stored padding value may
  // be zero as well.
  EXPECT_TRUE( bytes->Get( value, 0 ) );
  EXPECT_EQ( 0.0, value );
  EXPECT_FALSE( bytes->IsPaddingAt( 0 ) );
  EXPECT_TRUE( bytes->IsPaddingOrZeroAt( 0 ) );
  EXPECT_EQ( 0.0, bytes->ValueAt( 0, -1 ) );

  bytes->SetPaddingValue( 0 );
  // Reset so that the 0.0 checked below can only come from Get, which writes to its output even
  // when it returns false.
  value = -1;
  EXPECT_FALSE( bytes->Get( value, 0 ) );
  EXPECT_EQ( 0.0, value );
  EXPECT_TRUE( bytes->PaddingDataAt( 0 ) );
  EXPECT_TRUE( bytes->IsPaddingOrZeroAt( 0 ) );
  // The second argument of ValueAt is the substitute returned for padding; above, with the flag
  // off, it was ignored.
  EXPECT_EQ( -1.0, bytes->ValueAt( 0, -1 ) );
  EXPECT_TRUE( bytes->Get( value, 1 ) );
  EXPECT_EQ( 5.0, value );
  EXPECT_FALSE( bytes->IsPaddingOrZeroAt( 1 ) );

  double sequence[2], sub[2];
  // For the padding element GetSequence delivers 0, whereas GetSubArray fills in the substitute
  // given by the caller.
  bytes->GetSequence( sequence, 0, 2 );
  bytes->GetSubArray( sub, 0, 2, -9 );
  EXPECT_EQ( 0.0, sequence[0] );
  EXPECT_EQ( 5.0, sequence[1] );
  EXPECT_EQ( -9.0, sub[0] );
  EXPECT_EQ( 5.0, sub[1] );

  // This overload takes start and length and allocates the result, which the caller has to
  // release.
  double* allocated = bytes->GetSubArray( 1, 1, -9 );
  EXPECT_EQ( 5.0, allocated[0] );
  plix::Memory::ArrayC::Delete( allocated );

  // Padding is a property of the values: clearing the flag keeps the value but nothing is padding any more.
  bytes->ClearPaddingFlag();
  EXPECT_FALSE( bytes->IsPaddingAt( 0 ) );
  EXPECT_EQ( 0.0, bytes->GetPaddingValue() );
}

TEST( TypedArrayTest, PaddingValuesAreSetThroughTheConversionRules )
{
  const plix::TypedArray::SmartPtr shorts = MakeArray( plix::TYPE_SHORT, { 5, 6 } );
  // On an array without padding this turns the flag on, takes -1 as the padding value and writes
  // it into the element.
  shorts->SetPaddingAt( 1 );
  EXPECT_TRUE( shorts->GetPaddingFlag() );
  EXPECT_EQ( -1.0, shorts->GetPaddingValue() );
  EXPECT_EQ( -1.0, Values( *shorts )[1] );

  shorts->SetPaddingValue( NaN );
  // NaN converts to -1 in a signed integer type, so the padding value does not change.
  EXPECT_EQ( -1.0, shorts->GetPaddingValue() );
  shorts->SetPaddingValue( 5.4 );
  // 5.4 is rounded to 5, which is what element 0 holds.
  EXPECT_TRUE( shorts->IsPaddingAt( 0 ) );

  const short paddingValue = 6;
  // The pointer is read as the array's element type, so it must point to a short here.
  shorts->SetPaddingPtr( &paddingValue );
  // Element 1 no longer holds 6: SetPaddingAt overwrote it with -1, which is not the padding value
  // any more.
  EXPECT_TRUE( shorts->IsPaddingAt( 1 ) == false );
  EXPECT_EQ( 6, *static_cast<const short*>( shorts->GetPaddingPtr() ) );

  // A NaN padding value in a floating array never matches, not even NaN elements.
  const plix::TypedArray::SmartPtr floats = MakeArray( plix::TYPE_FLOAT, { NaN } );
  floats->SetPaddingValue( NaN );
  EXPECT_TRUE( floats->GetPaddingFlag() );
  EXPECT_FALSE( floats->IsPaddingAt( 0 ) );
}

TEST( TypedArrayTest, ThresholdToPaddingWithoutFlagWritesTheStoredValueWithoutMakingPadding )
{
  const plix::TypedArray::SmartPtr bytes = MakeArray( plix::TYPE_BYTE, { 5, 50 } );
  bytes->ThresholdToPadding( { 10, 100 } );
  // 5 lies below the range and gets the stored padding value 0, which then reads as a plain zero
  // because the flag stays off.
  ExpectSameValues( { 0, 50 }, Values( *bytes ), "thresholded" );
  EXPECT_FALSE( bytes->GetPaddingFlag() );
  EXPECT_FALSE( bytes->IsPaddingAt( 0 ) );
}

namespace
{

// Shared by the ownership tests, which set it to zero before creating an array and read it after
// the release they expect.
int FreeCount = 0;

// Release function handed to arrays. It counts the call and then really frees the memory, so it
// suits only buffers from plix::Memory::ArrayC.
void
CountingFree( void* data )
{
  ++FreeCount;
  plix::Memory::ArrayC::DeleteWrapper( data );
}

} // namespace

TEST( TypedArrayTest, BorrowedBuffersAreNeverFreedAndOwnedOnesOnce )
{
  // A stack buffer: the sanitizer build reports any attempt to free it.
  float borrowed[3] = { 1, 2, 3 };
  {
    const plix::TypedArray::SmartPtr array = plix::TypedArray::Create( plix::TYPE_FLOAT, borrowed, 3 );
    // Writes through to the wrapped buffer, as the check of borrowed[1] after the scope confirms.
    array->Set( 9, 1 );
    // Replaces the borrowed buffer by one the array owns; the following Set therefore no longer
    // reaches borrowed.
    array->Alloc( 2 );
    array->Set( 4, 0 );
    EXPECT_EQ( 2u, array->GetDataSize() );
  }
  EXPECT_EQ( 9.0f, borrowed[1] );

  FreeCount = 0;
  {
    // The false and nullptr mean no padding; the last argument is the function the array uses to
    // release the buffer it takes over.
    const plix::TypedArray::SmartPtr array
        = plix::TypedArray::Create( plix::TYPE_SHORT, plix::Memory::ArrayC::Allocate<short>( 4 ), 4, false, nullptr, &CountingFree );
    array->Fill( 1 );
  }
  // Checked outside the inner scope, because the release happens when the last smart pointer lets
  // go of the array.
  EXPECT_EQ( 1, FreeCount );

  FreeCount = 0;
  {
    const plix::TypedArray::SmartPtr array
        = plix::TypedArray::Create( plix::TYPE_SHORT, plix::Memory::ArrayC::Allocate<short>( 4 ), 4, false, nullptr, &CountingFree );
    // Resizing to zero releases the old buffer at once, not only on destruction, and leaves a null
    // data pointer.
    array->Alloc( 0 );
    EXPECT_EQ( 1, FreeCount );
    EXPECT_EQ( 0u, array->GetDataSize() );
    EXPECT_EQ( nullptr, array->GetDataPtr() );
  }
  // Still one: destroying the emptied array must not release the buffer a second time.
  EXPECT_EQ( 1, FreeCount );

  // Array new with its matching release function.
  const plix::TypedArray::SmartPtr array
      = plix::TypedArray::Create( plix::TYPE_INT, new int[5](), 5, false, nullptr, &plix::Memory::ArrayCXX::DeleteWrapper<int> );
  // Memory from new[] has to go back through delete[], so this array is given the ArrayCXX wrapper
  // instead of the ArrayC one.
  array->Fill( 2 );
}

TEST( TypedArrayTest, FreedArrayIsEmptyAndReleasesNothingMore )
{
  FreeCount = 0;
  {
    const plix::TypedArray::SmartPtr array
        = plix::TypedArray::Create( plix::TYPE_SHORT, plix::Memory::ArrayC::Allocate<short>( 4 ), 4, false, nullptr, &CountingFree );
    array->Fill( 5 );
    array->FreeData();
    EXPECT_EQ( 1, FreeCount );
    // Fatal, because the operations below would write through a null pointer if the array still
    // reported its old size.
    ASSERT_EQ( 0u, array->GetDataSize() );
    EXPECT_EQ( 0u, array->GetDataSizeBytes() );
    EXPECT_EQ( nullptr, array->GetDataPtr() );

    // Whole-array operations find nothing to do instead of walking a buffer that is gone.
    array->Fill( 1 );
    // With no elements to look at, the range is reported as 0 to 0.
    const plix::Types::Range<double> range = array->GetRange();
    EXPECT_EQ( 0.0, range.m_LowerBound );
    EXPECT_EQ( 0.0, range.m_UpperBound );
    // A repeated call finds no buffer and leaves the count at one.
    array->FreeData();

    // A new buffer is the array's own, released through its own function.
    array->Alloc( 3 );
    EXPECT_EQ( 3u, array->GetDataSize() );
  }
  // The buffer from Alloc did not go through CountingFree, so only the original one has been
  // counted.
  EXPECT_EQ( 1, FreeCount );
}

TEST( TypedArrayTest, WrappedBufferTakesPaddingFromThePointer )
{
  short data[2] = { 3, -7 };
  const short padding = -7;
  // The array wraps a stack buffer, which must outlive it. The padding value is read through a
  // pointer to the element type.
  const plix::TypedArray::SmartPtr array = plix::TypedArray::Create( plix::TYPE_SHORT, data, 2, true, &padding );
  EXPECT_TRUE( array->IsPaddingAt( 1 ) );
  EXPECT_FALSE( array->IsPaddingAt( 0 ) );

  // A second array over the same buffer keeps its own padding state; given no pointer, its padding
  // value is 0.
  const plix::TypedArray::SmartPtr noPadding = plix::TypedArray::Create( plix::TYPE_SHORT, data, 2, false, nullptr );
  EXPECT_EQ( 0.0, noPadding->GetPaddingValue() );
}

TEST( TypedArrayTest, ImpossibleSizeGivesAnEmptyArray )
{
  // The element count itself fits size_t, but multiplied by the 8 bytes of a double it overflows.
  const plix::TypedArray::SmartPtr array = plix::TypedArray::Create( plix::TYPE_DOUBLE, std::numeric_limits<size_t>::max() / 2 );
  // The failure shows as size 0, not as a null pointer, so callers have to check the size.
  ASSERT_TRUE( array );
  EXPECT_EQ( 0u, array->GetDataSize() );
}

TEST( TypedArrayTest, CopyConvertsOrThrowsLeavingTheTargetUnchanged )
{
  const plix::TypedArray::SmartPtr target = MakeArray( plix::TYPE_BYTE, { 1, 2, 3 } );
  const plix::TypedArray::SmartPtr shortSource = MakeArray( plix::TYPE_FLOAT, { 9, 9 } );
  // The sizes 2 and 3 differ, and the exception has to come before the first element is written.
  EXPECT_THROW( target->Copy( *shortSource ), plix::TypedArray::SizeMismatchException );
  ExpectSameValues( { 1, 2, 3 }, Values( *target ), "after failed copy" );

  target->Copy( *MakeArray( plix::TYPE_FLOAT, { -4, 254.5, 1000 } ) );
  ExpectSameValues( { 0, 255, 255 }, Values( *target ), "after copy" );

  const plix::TypedArray::SmartPtr shorts = MakeArray( plix::TYPE_SHORT, { 0, 0, 0, 0 } );
  // The arguments after the target are target offset, source offset and length: source elements 1
  // and 2 go to positions 2 and 3, with -2.5 rounded up to -2.
  MakeArray( plix::TYPE_DOUBLE, { 1.5, -2.5, 7 } )->BlockCopy( *shorts, 2, 1, 2 );
  ExpectSameValues( { 0, 0, -2, 7 }, Values( *shorts ), "after block copy" );
}

TEST( TypedArrayTest, BlockSwapExchangesBlocksInChunks )
{
  // Large enough for blocks of 3000 bytes, with an untouched stretch from 3000 to 4999 between
  // them.
  const size_t size = 8000;
  const plix::TypedArray::SmartPtr bytes = plix::TypedArray::Create( plix::TYPE_BYTE, size );
  // 251 is prime and below 256, so the values fit a byte. The swap distance 5000 is no multiple of
  // it, so an element and its partner differ and a missed swap shows.
  for ( size_t i = 0; i < size; ++i )
    bytes->Set( static_cast<double>( i % 251 ), i );

  bytes->BlockSwap( 0, 5000, 3000 );
  const std::vector<double> values = Values( *bytes );
  for ( size_t i = 0; i < size; ++i )
    {
      // Position 10 must now hold what was at 5010, position 5010 what was at 10, and position
      // 4000 its own value.
      const size_t from = ( i < 3000 ) ? i + 5000 : ( ( i >= 5000 ) ? i - 5000 : i );
      ASSERT_EQ( static_cast<double>( from % 251 ), values[i] ) << i;
    }

  const plix::TypedArray::SmartPtr doubles = MakeArray( plix::TYPE_DOUBLE, { 1, 2, 3, 4, 5 } );
  // Here the first block lies behind the second, so the order of the offsets does not matter.
  doubles->BlockSwap( 3, 0, 2 );
  ExpectSameValues( { 4, 5, 3, 1, 2 }, Values( *doubles ), "double swap" );
}

TEST( TypedArrayTest, CloneIsIndependentAndKeepsPaddingAndClass )
{
  const plix::TypedArray::SmartPtr labels = MakeArray( plix::TYPE_USHORT, { 1, 2, 9 } );
  labels->SetDataClass( plix::DATACLASS_LABEL );
  labels->SetPaddingValue( 9 );

  const plix::TypedArray::SmartPtr clone = labels->Clone();
  EXPECT_EQ( plix::DATACLASS_LABEL, clone->GetDataClass() );
  EXPECT_TRUE( clone->IsPaddingAt( 2 ) );
  EXPECT_NE( labels->GetDataPtr(), clone->GetDataPtr() );

  // Writing to the clone and then reading both arrays shows that neither sees the other's changes.
  clone->Set( 5, 0 );
  EXPECT_EQ( 1.0, labels->ValueAt( 0 ) );
  EXPECT_EQ( 5.0, clone->ValueAt( 0 ) );
}

TEST( TypedArrayTest, ArrayCreatedLikeAnotherTakesItsTypePaddingAndClassButNotItsValues )
{
  const plix::TypedArray::SmartPtr labels = MakeArray( plix::TYPE_BYTE, { 1, 2, 0 } );
  labels->SetDataClass( plix::DATACLASS_LABEL );
  labels->SetPaddingValue( 0 );
  const plix::TypedArray::SmartPtr grey = MakeArray( plix::TYPE_FLOAT, { 1.5 } );
  // Holds type int after creation, and that is the type the new array is compared with.
  const plix::TypedArray::SmartPtr unsignedInts = plix::TypedArray::Create( plix::TYPE_UINT, 2 );
  unsignedInts->SetDataClass( plix::DATACLASS_UNKNOWN );

  // Plain pointers give the list one element type; the smart pointers above keep the arrays alive
  // during the loop.
  for ( const plix::TypedArray* other : { labels.GetConstPtr(), grey.GetConstPtr(), unsignedInts.GetConstPtr() } )
    {
      const plix::TypedArray::SmartPtr like = plix::TypedArray::CreateLike( *other, 7 );
      EXPECT_EQ( 7u, like->GetDataSize() );
      EXPECT_EQ( other->GetType(), like->GetType() );
      EXPECT_EQ( other->GetDataClass(), like->GetDataClass() );
      EXPECT_EQ( other->GetPaddingFlag(), like->GetPaddingFlag() );
      EXPECT_EQ( other->GetPaddingValue(), like->GetPaddingValue() );
      // Only the separate buffer is checked, since the contents of the new array are not promised.
      EXPECT_NE( other->GetDataPtr(), like->GetDataPtr() );
    }
}

TEST( TypedArrayTest, DataAccessorsExposeTheTypedBuffer )
{
  const plix::TypedArray::SmartPtr array = MakeArray( plix::TYPE_INT, { 10, 20, 30 } );
  // The offset counts elements, not bytes.
  EXPECT_EQ( 20, *static_cast<const int*>( array->GetDataPtr( 1 ) ) );

  // The downcast is valid because TYPE_INT is represented by IntArray.
  plix::IntArray& typed = static_cast<plix::IntArray&>( *array );
  EXPECT_EQ( 30, *typed.GetDataPtrTemplate( 2 ) );
  EXPECT_EQ( typed.GetDataPtrConcrete(), typed.GetDataPtrTemplate() );
  EXPECT_EQ( -1, typed.ConvertItem( NaN ) );
  typed.SetPaddingValueTemplate( 20 );
  EXPECT_TRUE( array->IsPaddingAt( 1 ) );
  // The single argument is the number of elements, not a value to store.
  EXPECT_EQ( 42, plix::IntArray::Create( 42 )->GetDataSize() );
}

TEST( TypedArrayTest, ApplyFunctionObjectMapsNonPaddingValuesInBlocks )
{
  class AddOne : public plix::TypedArrayFunction
  {
  public:
    double operator()( const double x ) const override { return x + 1; }
  };

  // Longer than one block of the function interface.
  const size_t size = 2500;
  const plix::TypedArray::SmartPtr array = plix::TypedArray::Create( plix::TYPE_SHORT, size );
  for ( size_t i = 0; i < size; ++i )
    array->Set( static_cast<double>( i % 7 ), i );
  // Set after filling, so the elements already holding 3 become padding and are to be skipped.
  array->SetPaddingValue( 3 );

  array->ApplyFunctionObject( AddOne() );
  const std::vector<double> values = Values( *array );
  for ( size_t i = 0; i < size; ++i )
    ASSERT_EQ( ( i % 7 == 3 ) ? 3.0 : static_cast<double>( i % 7 + 1 ), values[i] ) << i;
}

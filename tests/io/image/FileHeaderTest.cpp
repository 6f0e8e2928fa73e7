/*
 * Checks reading and writing of header fields at byte offsets in a caller's buffer, with optional
 * byte swapping. The expected values assume a little-endian machine, on which swapping gives
 * big-endian storage.
 */
#include <io/image/FileConstHeader.h>
#include <io/image/FileHeader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

TEST( FileConstHeader, SwapsMultiByteFieldsOnlyWhenAsked )
{
  const unsigned char bytes[] = { 0x00, 0x03, 0x41 };
  EXPECT_EQ( 3, plix::FileConstHeader( bytes, true ).GetField<short>( 0 ) );
  // This machine is little-endian: unswapped, 0x00 0x03 is 768.
  EXPECT_EQ( 768, plix::FileConstHeader( bytes, false ).GetField<short>( 0 ) );
  EXPECT_EQ( 'A', plix::FileConstHeader( bytes, true ).GetField<char>( 2 ) );
}

TEST( FileConstHeader, ReadsUnalignedArraysSwappingEachValueOnItsOwn )
{
  const float values[3] = { 1.5f, -2.25f, 1e-3f };
  char buffer[1 + sizeof( values )] = {};
  for ( int n = 0; n < 3; ++n )
    {
      unsigned char reversed[4];
      memcpy( reversed, &values[n], 4 );
      // Reverses each float separately and starts at offset 1, so the values are both swapped and
      // misaligned.
      for ( int b = 0; b < 4; ++b )
        buffer[1 + 4 * n + b] = static_cast<char>( reversed[3 - b] );
    }

  float read[3];
  plix::FileConstHeader( buffer, true ).GetArray( read, 1, 3 );
  for ( int n = 0; n < 3; ++n )
    EXPECT_EQ( values[n], read[n] ) << n;
}

TEST( FileHeader, StoresSwappedFieldsThatReadBackThroughTheSameView )
{
  char buffer[8] = {};
  plix::FileHeader header( buffer, true );
  // Swapped, the value is stored with its highest byte first: 01 at offset 1 and 04 at offset 4.
  header.StoreField<int>( 1, 0x01020304 );
  EXPECT_EQ( 0x01, buffer[1] );
  EXPECT_EQ( 0x04, buffer[4] );
  EXPECT_EQ( 0x01020304, header.GetField<int>( 1 ) );
}

TEST( FileHeader, FixedLengthStringFieldsAreNotTerminatedWhenFull )
{
  char buffer[300];
  memset( buffer, '#', sizeof( buffer ) );
  plix::FileHeader header( buffer, false );
  const std::string longText( 100, 'x' );
  header.StoreFieldString( 148, longText.c_str(), 80 );
  EXPECT_EQ( std::string( 80, 'x' ), std::string( buffer + 148, 80 ) );
  EXPECT_EQ( '#', buffer[228] ) << "exactly 80 bytes are written";

  header.StoreFieldString( 10, "abc", 8 );
  // The text is padded with zeros to 8 bytes, and the "#" behind them must survive.
  EXPECT_EQ( std::string( "abc\0\0\0\0\0#", 9 ), std::string( buffer + 10, 9 ) );

  char target[81];
  // A full field brings no terminator, so the caller supplies it.
  target[80] = 0;
  EXPECT_EQ( std::string( 80, 'x' ), header.GetFieldString( 148, target, 80 ) );
  // Length 0 is expected to read up to the terminating zero.
  EXPECT_EQ( "abc", std::string( header.GetFieldString( 10, target, 0 ) ) );
}

TEST( FileConstHeader, ComparesFieldBytesIncludingZeros )
{
  char buffer[350] = {};
  memcpy( buffer + 344, "VKD1", 4 );
  buffer[348] = 'z';
  const plix::FileConstHeader header( buffer, false );
  EXPECT_TRUE( header.CompareFieldStringN( 344, "VKD1", 4 ) );
  EXPECT_FALSE( header.CompareFieldStringN( 344, "VKD2", 4 ) );
  EXPECT_FALSE( header.CompareFieldStringN( 344, "VKD1\0", 5 ) );
  // A comparison that stopped at zeros would end at the first byte here.
  EXPECT_TRUE( header.CompareFieldStringN( 343, "\0VKD1", 5 ) );
}

} // namespace

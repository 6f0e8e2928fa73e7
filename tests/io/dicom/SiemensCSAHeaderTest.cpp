/*
 * Checks how SiemensCSAHeader turns a binary CSA block into a map from tag names to lists of item
 * strings. Small blocks from CSABlockBuilder fix the layout rules and the behaviour at the end of
 * the block, with duplicate tags and with huge counts and lengths. Real blocks are cut at many
 * lengths to test the bounds, and are compared with nibabel's reading of the same files. Many of
 * the tests go through one helper that parses an exact copy of the bytes, collects the warnings
 * and returns a plain map.
 */
#include <io/dicom/SiemensCSAHeader.h>

#include <system/CompressedStream.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/dicom/CSABlockBuilder.h>
#include <tests/io/dicom/DICOMTestFiles.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::SiemensCSAHeader;
using plix::Testing::CSABlockBuilder;

// A tag without items is still an entry, with an empty list, and so differs from a tag that was
// not read.
typedef std::map<std::string, std::vector<std::string>> TagMap;

/// Parsed from a buffer of exactly the block's size, so that the sanitizer sees any read beyond its end.
TagMap
Parse( const std::string& bytes, std::string* warnings = nullptr )
{
  // A std::string keeps a readable zero behind its last character, which would hide a read one
  // byte too far; a vector has no such byte. For an empty input data() may be null, with a size of
  // 0.
  const std::vector<char> exact( bytes.begin(), bytes.end() );
  // Must exist before the header is built, since parsing happens in the constructor. It captures
  // the warnings even if the caller doesn't ask for them.
  plix::Testing::StreamCapture errors( std::cerr );
  const SiemensCSAHeader header( exact.data(), exact.size() );
  if ( warnings )
    *warnings = errors.GetText();
  // Returned as a plain map, so that tests can compare it with a TagMap in one expression.
  return header;
}

std::string
Zeros( const size_t count )
{
  return std::string( count, '\0' );
}

// A block starts with 8 bytes, or 16 with the signature, and each tag record takes 84, which gives
// the 92 and 100 bytes of the first cases. An item takes 16 bytes plus its text padded to a
// multiple of 4: length 5 needs 16 + 8 = 24. A record or item that ends exactly at the end of the
// block does not count as read; one more byte must follow. An item that can't be read still keeps
// its place as an empty string.
TEST( SiemensCSAHeader, ReadsTheLayoutCasesOfTheFormat )
{
  const struct
  {
    const char* m_Case;
    // A std::string because blocks contain zero bytes. Literals with zeros inside are given with
    // their length, as they would otherwise end at the first zero.
    std::string m_Bytes;
    // The complete map, so a surplus tag or item fails as well as a missing one.
    TagMap m_Expected;
  } cases[] = {
    { "92 bytes without signature hold no whole tag record", CSABlockBuilder( false, 1 ).Tag( "A", 0 ).Bytes(), {} },
    { "one byte more holds it", CSABlockBuilder( false, 1 ).Tag( "A", 0 ).Append( Zeros( 1 ) ).Bytes(), { { "A", {} } } },
    { "100 bytes with signature hold no whole tag record", CSABlockBuilder( true, 1 ).Tag( "A", 0 ).Bytes(), {} },
    { "one byte more holds it", CSABlockBuilder( true, 1 ).Tag( "A", 0 ).Append( Zeros( 1 ) ).Bytes(), { { "A", {} } } },
    { "a tag count of 0", CSABlockBuilder( true, 0 ).Tag( "A", 0 ).Append( Zeros( 8 ) ).Bytes(), {} },
    { "fewer bytes than a count", "SV1", {} },
    { "an item of length 5 takes 24 bytes",
      CSABlockBuilder( true, 1 ).Tag( "A", 2 ).Item( "abcde" ).Item( "f" ).Append( Zeros( 4 ) ).Bytes(),
      { { "A", { "abcde", "f" } } } },
    { "an item of length 0 takes 16 bytes and stays empty",
      CSABlockBuilder( false, 1 ).Tag( "A", 2 ).Item( "" ).Item( "f" ).Append( Zeros( 4 ) ).Bytes(),
      { { "A", { "", "f" } } } },
    { "an item ending at the end of the block stays empty",
      CSABlockBuilder( true, 1 ).Tag( "A", 1 ).Item( "abcd" ).Bytes(),
      { { "A", { "" } } } },
    { "one byte more and it is read",
      CSABlockBuilder( true, 1 ).Tag( "A", 1 ).Item( "abcd" ).Append( Zeros( 1 ) ).Bytes(),
      { { "A", { "abcd" } } } },
    { "an item keeps its length, zero bytes after the text",
      CSABlockBuilder( true, 1 ).Tag( "A", 1 ).Item( std::string( "12\0x", 4 ) ).Append( Zeros( 4 ) ).Bytes(),
      { { "A", { std::string( "12\0\0", 4 ) } } } },
    { "three items of which two fit keep three",
      CSABlockBuilder( true, 1 ).Tag( "A", 3 ).Item( "abcd" ).Item( "efgh" ).Append( Zeros( 1 ) ).Bytes(),
      { { "A", { "abcd", "efgh", "" } } } },
    { "a name filling its 64 bytes",
      CSABlockBuilder( true, 1 ).Tag( std::string( 64, 'N' ), 0 ).Append( Zeros( 4 ) ).Bytes(),
      { { std::string( 64, 'N' ), {} } } },
    { "tags in name order, items of each in block order",
      CSABlockBuilder( true, 2 ).Tag( "Z", 1 ).Item( "1" ).Tag( "B", 2 ).Item( "2" ).Item( "3" ).Append( Zeros( 4 ) ).Bytes(),
      { { "B", { "2", "3" } }, { "Z", { "1" } } } },
  };
  // Nothing in the loop is fatal, so each case is run and reported even after another has failed.
  for ( const auto& c : cases )
    {
      std::string warnings;
      EXPECT_EQ( c.m_Expected, Parse( c.m_Bytes, &warnings ) ) << c.m_Case;
      // Blocks that end early are accepted silently: a cut tag or item yields no warning. The text
      // was filled by the call to Parse above, so the order of the two checks matters.
      EXPECT_EQ( "", warnings ) << c.m_Case;
    }
}

// The first tag wins and keeps its item "1000". Each repeat gives one warning, so three tags of
// the same name give two, and the third is reported although it has no items.
TEST( SiemensCSAHeader, KeepsTheFirstOfTwoTagsOfOneNameAndWarnsOnce )
{
  const std::string block = CSABlockBuilder( true, 3 )
                                .Tag( "B_value", 1 )
                                .Item( "1000" )
                                .Tag( "B_value", 1 )
                                .Item( "0" )
                                .Tag( "B_value", 0 )
                                .Append( Zeros( 4 ) )
                                .Bytes();
  std::string warnings;
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas. The
  // same is done in later tests.
  EXPECT_EQ( ( TagMap{ { "B_value", { "1000" } } } ), Parse( block, &warnings ) );
  EXPECT_EQ( "Warning: CSA tag named 'B_value' appears more than once.\n"
             "Warning: CSA tag named 'B_value' appears more than once.\n",
             warnings );
}

// The tags come out in name order, A before Echo, although the block has them the other way round.
// The number in brackets is the item's length with its zero bytes, here 4 for "12" and two zeros.
TEST( SiemensCSAHeader, PrintsEveryItemInFullWithItsLength )
{
  const std::string block
      = CSABlockBuilder( true, 2 ).Tag( "Echo", 1 ).Item( std::string( "12\0\0", 4 ) ).Tag( "A", 0 ).Append( Zeros( 4 ) ).Bytes();
  const std::vector<char> bytes( block.begin(), block.end() );
  const SiemensCSAHeader header( bytes.data(), bytes.size() );
  std::ostringstream printed;
  printed << header;
  // The three lines have 11, 14 and 12 characters, 37 in total. The length must be given because
  // the text contains zero bytes; it has to be adjusted when the text changes.
  EXPECT_EQ( std::string( "A nitems=0\nEcho nitems=1\n\t\"12\0\0\" [4]\n", 37 ), printed.str() );
  // Trailing zeros do no harm to a conversion, which stops at the first of them.
  EXPECT_EQ( 12, atof( header.find( "Echo" )->second[0].c_str() ) );
}

TEST( SiemensCSAHeader, RefusesHostileCountsAndLengthsWithoutLargeAllocations )
{
  // Huge tag and item counts: only what the block holds is read, and no item list longer than the items that
  // can start in the block is made.
  const std::string hugeCounts = CSABlockBuilder( true, 0xFFFFFFFFu ).Tag( "A", 0xFFFFFFFFu ).Item( "x" ).Append( Zeros( 4 ) ).Bytes();
  const TagMap counts = Parse( hugeCounts );
  ASSERT_EQ( 1u, counts.size() );
  // A reference into counts, valid as long as that map lives.
  const std::vector<std::string>& items = counts.at( "A" );
  // The first item takes 16 + 4 = 20 of the 24 bytes. The 4 left can't hold the 16 bytes before an
  // item's text, so the second entry is empty, and the list ends there despite the huge count.
  ASSERT_EQ( 2u, items.size() ) << "24 bytes after the record: one item and one that cannot start";
  EXPECT_EQ( "x", items[0] );

  // Item lengths near 2^32: with 32-bit positions the padded length of 2^32 - 3 would wrap to 0, and the next
  // item and tag would be read from the wrong place.
  for ( const uint32_t length : { 0xFFFFFFFFu, 0xFFFFFFFDu, 0xFFFFFFF0u } )
    {
      const std::string block = CSABlockBuilder( true, 2 )
                                    .Tag( "A", 2 )
                                    .ItemWithLength( length, "" )
                                    .Item( "x" )
                                    .Tag( "B", 1 )
                                    .Item( "y" )
                                    .Append( Zeros( 4 ) )
                                    .Bytes();
      // The first item reaches beyond the block, so nothing after it can be located: both items of
      // A stay empty, "x" is not picked up, and tag B does not appear.
      EXPECT_EQ( ( TagMap{ { "A", { "", "" } } } ), Parse( block ) ) << length;
    }

  // A name without terminator in a record that the block ends right after.
  const std::string unterminated = CSABlockBuilder( false, 1 ).Tag( std::string( 64, 'N' ), 1 ).Append( Zeros( 1 ) ).Bytes();
  // The name is limited to its 64 bytes even though no zero ends it. The single byte after the
  // record can't start an item, so the one announced stays empty.
  EXPECT_EQ( ( TagMap{ { std::string( 64, 'N' ), { "" } } } ), Parse( unterminated ) );
}

// A longer prefix can only add tags, so their number must not fall as the length grows. The exact
// copies made by Parse let a sanitizer notice a read beyond any of the cuts.
TEST( SiemensCSAHeader, ReadsEveryPrefixOfARealBlockWithinItsBounds )
{
  const std::string block = plix::Testing::ReadFile( plix::Testing::NibabelDicomData + "csa2_b1000.bin" );
  // Makes sure that the expected file was read; with an empty text the loop would not run at all.
  ASSERT_EQ( 11864u, block.size() );
  size_t previousTags = 0;
  // Each length up to 400 is tried, which covers the start of the block and its first tag records.
  // Steps of 61 then keep the number of runs small: 400 + 188 = 588 prefixes, the last of 11807
  // bytes.
  for ( size_t length = 0; length < block.size(); length += ( length < 400 ) ? 1 : 61 )
    {
      const size_t tags = Parse( block.substr( 0, length ) ).size();
      EXPECT_GE( tags, previousTags ) << length;
      previousTags = tags;
    }
  EXPECT_GE( Parse( block ).size(), previousTags );
  EXPECT_GT( previousTags, 50u ) << "the prefixes must reach far into the block";
}

/// nibabel's reading of CSA blocks: per tag its name and item count, then the items it lists (at most the tag's
/// value multiplicity), numbers as numbers.
const char* const NibabelCSAScript = R"PY(
import gzip, sys
from nibabel.nicom import csareader
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    if path.endswith('.gz'):
        data = gzip.decompress(data)
    tags = csareader.read(data)['tags']
    print('FILE', len(tags))
    for name, tag in tags.items():
        print('TAG', name.encode('latin-1').hex() or '-', tag['n_items'], len(tag['items']))
        for item in tag['items']:
            if isinstance(item, str):
                print('S', item.encode('latin-1').hex() or '-')
            else:
                print('N', repr(float(item)))
)PY";

// One child process reads all the files and prints its results as lines of words, which the loops
// below consume in step with our own parsing. The reads must therefore follow the script's print
// order exactly.
TEST( SiemensCSAHeader, AgreesWithNibabelOnRealBlocks )
{
  const std::vector<std::string> names = { "csa2_b0.bin", "csa2_b1000.bin", "csa_str_valid.bin", "csa2_zero_len.bin.gz" };
  std::vector<std::string> argv = { "/usr/bin/python3", "-c", NibabelCSAScript };
  for ( const std::string& name : names )
    argv.push_back( plix::Testing::NibabelDicomData + name );
  const plix::Testing::ChildResult oracle = plix::Testing::RunChild( argv );
  ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;

  // Names and texts travel as hexadecimal so that spaces or odd bytes can't upset reading by
  // words; "4563686f" becomes "Echo". A lone "-" stands for an empty text, which would otherwise
  // vanish from the line.
  const auto fromHex = []( const std::string& hex ) {
    std::string text;
    for ( size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2 )
      text += static_cast<char>( std::stoi( hex.substr( i, 2 ), nullptr, 16 ) );
    return text;
  };

  std::istringstream lines( oracle.m_StdOut );
  std::string key;
  size_t file = 0, comparedNumbers = 0, comparedTexts = 0;
  // Ends when the output does or when a word other than FILE turns up. The count of files is
  // checked after the loop, so an early end does not pass.
  for ( ; lines >> key && key == "FILE"; ++file )
    {
      ASSERT_LT( file, names.size() );
      // Plain and gzipped files are opened in the same way, with the name as listed.
      plix::CompressedStream stream( plix::Testing::NibabelDicomData + names[file] );
      // Room for 1048576 bytes, then cut to what was read; a longer block would be truncated.
      std::vector<char> bytes( 1 << 20 );
      bytes.resize( stream.Read( bytes.data(), 1, bytes.size() ) );
      const SiemensCSAHeader header( bytes.data(), bytes.size() );

      size_t tagCount;
      lines >> tagCount;
      EXPECT_EQ( tagCount, header.size() ) << names[file];
      for ( size_t tag = 0; tag < tagCount; ++tag )
        {
          std::string nameHex;
          size_t itemCount, listed;
          lines >> key >> nameHex >> itemCount >> listed;
          const std::string name = fromHex( nameHex );
          const auto entry = header.find( name );
          // Fatal, because the entry is dereferenced right after.
          ASSERT_NE( header.end(), entry ) << names[file] << " " << name;
          // The full item count is compared here, while the loop below covers just the items that
          // nibabel lists, which may be fewer.
          EXPECT_EQ( itemCount, entry->second.size() ) << names[file] << " " << name;
          for ( size_t k = 0; k < listed; ++k )
            {
              std::string kind, value;
              lines >> kind >> value;
              ASSERT_LT( k, entry->second.size() );
              const char* const ours = entry->second[k].c_str();
              if ( kind == "N" )
                {
                  // Exact equality is possible: repr prints enough digits to restore the same
                  // double, and both sides are converted from decimal text.
                  EXPECT_EQ( std::stod( value ), strtod( ours, nullptr ) ) << names[file] << " " << name << " item " << k;
                  ++comparedNumbers;
                }
              else
                {
                  // Building a string from the pointer stops at the first zero byte, so the
                  // padding that our items keep is left out of the comparison.
                  EXPECT_EQ( fromHex( value ), std::string( ours ) ) << names[file] << " " << name << " item " << k;
                  ++comparedTexts;
                }
            }
        }
    }
  EXPECT_EQ( names.size(), file );
  // Lower limits that keep the test from passing when hardly any items were compared.
  EXPECT_GT( comparedNumbers, 100u );
  EXPECT_GT( comparedTexts, 20u );
}

// nibabel refuses a tag with more than 1000 items. This block is therefore tested apart from the
// others, as an exception in the script would fail the comparison for all the files.
TEST( SiemensCSAHeader, KeepsMoreItemsThanNibabelAccepts )
{
  const std::string block = plix::Testing::ReadFile( plix::Testing::NibabelDicomData + "csa_str_1001n_items.bin" );
  const TagMap tags = Parse( block );
  ASSERT_EQ( 1u, tags.size() );
  EXPECT_EQ( 1001u, tags.at( "EchoLinePosition" ).size() );
}

} // namespace

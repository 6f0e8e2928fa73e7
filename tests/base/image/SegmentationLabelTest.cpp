/*
 * Checks segmentation labels, which join an integer value with a name and a colour, and the maps
 * that hold them. Label tables are read from text into a map, both from short strings that cover
 * the odd cases and from real atlas tables whose content a Python script reads independently.
 * ExpectSegmentationLabels compares a whole map with a list of expected entries. Further tests
 * cover who owns a label's name and the built-in table for the values 0 to 255.
 */
#include <base/image/SegmentationLabel.h>

#include <tests/common/ChildProcess.h>
#include <tests/io/image/NibabelOracle.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::SegmentationLabel;
typedef std::map<int, SegmentationLabel> SegmentationLabelTestMap;

/// What one entry of a label table should hold; a null name for a label without one.
struct SegmentationLabelTestEntry
{
  int m_Value;
  const char* m_Name;
  std::array<unsigned char, 3> m_RGB;
};

void
ExpectSegmentationLabels( const std::vector<SegmentationLabelTestEntry>& expected, const SegmentationLabelTestMap& map,
                          const std::string& context )
{
  // With equal sizes, finding every expected value below also proves that the map holds no others.
  // A failed assertion leaves only this function, so the calling test goes on to its next case.
  ASSERT_EQ( expected.size(), map.size() ) << context;
  for ( const SegmentationLabelTestEntry& entry : expected )
    {
      const auto found = map.find( entry.m_Value );
      ASSERT_NE( map.end(), found ) << context << ": value " << entry.m_Value;
      ASSERT_TRUE( found->second.GetName() ) << context << ": value " << entry.m_Value;
      EXPECT_EQ( std::string( entry.m_Name ), found->second.GetName() ) << context << ": value " << entry.m_Value;
      const unsigned char* rgb = found->second.GetRGB();
      EXPECT_EQ( entry.m_RGB, ( std::array<unsigned char, 3>{ rgb[0], rgb[1], rgb[2] } ) ) << context << ": value " << entry.m_Value;
    }
}

} // namespace

TEST( SegmentationLabel, ReadsLabelTableLines )
{
  // A line is a comment only when "#" is its first character. After a blank it counts as a label
  // line whose value is no number, which gives value 0 with an empty name, just as a line starting
  // with "Brain" does. Empty lines give no entry, also when they end in a carriage return.
  const struct
  {
    const char* m_Name;
    std::string m_Text;
    // Colours keep the low byte of the number read: 300 - 256 = 44, -1 becomes 255, and a word
    // such as "blue" gives 0. A number too large for a long is clamped to the largest long, whose
    // low byte is 255.
    std::vector<SegmentationLabelTestEntry> m_Entries;
  } cases[] = {
    { "CommentAlone", "#\n", {} },
    { "Empty", "\n", {} },
    { "CommentAfterBlankIsLabelZero", " #\n", { { 0, "", { 0, 0, 0 } } } },
    { "ValueAndNameOnly", "7 Brain\n", { { 7, "Brain", { 0, 0, 0 } } } },
    { "AllFieldsTabSeparated", "1\tBrain\t128\t128\t128\t0\n", { { 1, "Brain", { 128, 128, 128 } } } },
    { "RepeatedValueKeepsTheLast", "1 A 1 2 3 x\n1 B 4 5 6 x\n", { { 1, "B", { 4, 5, 6 } } } },
    { "ColoursKeepTheirLowByte", "3 Lesion 300 -1 blue x\n", { { 3, "Lesion", { 44, 255, 0 } } } },
    { "ColourBeyondLong", "3 Lesion 99999999999999999999999 0 0\n", { { 3, "Lesion", { 255, 0, 0 } } } },
    { "FirstWordNoNumber", "Brain 1 2 3\n", { { 0, "", { 0, 0, 0 } } } },
    { "CommentsBetweenLabels", "# table\n2 Left\n#3 Gone\n4 Right\n", { { 2, "Left", { 0, 0, 0 } }, { 4, "Right", { 0, 0, 0 } } } },
    { "DosLineEndsAndABlankLine", "2 a 1 2 3\r\n\r\n", { { 2, "a", { 1, 2, 3 } } } },
    { "LastLineWithoutLineEnd", "5 Last 9 8 7", { { 5, "Last", { 9, 8, 7 } } } },
  };

  for ( const auto& c : cases )
    {
      // The map must be new for each case, because reading adds to the entries already there.
      SegmentationLabelTestMap map;
      std::istringstream stream( c.m_Text );
      stream >> map;
      ExpectSegmentationLabels( c.m_Entries, map, c.m_Name );
    }
}

TEST( SegmentationLabel, ReadingAddsToAndOverwritesEntries )
{
  SegmentationLabelTestMap map;
  map[9].SetName( "kept" );
  map[1].SetName( "replaced" );
  std::istringstream stream( "1 Brain 10 20 30\n" );
  stream >> map;
  // Value 1 takes the name and colour from the text. Value 9 is not in the text and keeps its
  // name, with black as the colour of a label that was never given one.
  ExpectSegmentationLabels( { { 1, "Brain", { 10, 20, 30 } }, { 9, "kept", { 0, 0, 0 } } }, map, "merge" );
}

TEST( SegmentationLabel, SetNameKeepsAnEqualNameInPlaceAndNullRemovesIt )
{
  SegmentationLabel label;
  EXPECT_EQ( nullptr, label.GetName() );

  label.SetName( "Brain" );
  const char* const stored = label.GetName();
  // The argument is the label's own storage. Releasing the old name before looking at the new one
  // would read freed memory, so an equal name has to leave the pointer unchanged.
  label.SetName( stored );
  EXPECT_EQ( stored, label.GetName() );
  // The same text at another address must not replace the storage either.
  label.SetName( std::string( "Brain" ).c_str() );
  EXPECT_EQ( stored, label.GetName() );

  // The copy needs a name of its own, or renaming the original would change or invalidate it.
  SegmentationLabel copy = label;
  label.SetName( "Other" );
  EXPECT_STREQ( "Brain", copy.GetName() );

  label.SetName( nullptr );
  EXPECT_EQ( nullptr, label.GetName() );
  // An empty name is still a name: it gives a pointer to an empty string, not null.
  label.SetName( "" );
  ASSERT_NE( nullptr, label.GetName() );
  EXPECT_STREQ( "", label.GetName() );
}

TEST( SegmentationLabel, ReadsTheTablesOfMricronDataExactly )
{
  // Python's own split, which takes the carriage return for white space, names the pairs each table holds.
  const char* const script = "import sys\n"
                             "for line in open(sys.argv[1], newline=''):\n"
                             "    words = line.split()\n"
                             "    if words and not line.startswith('#'):\n"
                             "        print(words[0], words[1])\n";
  for ( const char* table : { "aal.nii.txt", "JHU-WhiteMatter-labels-1mm.nii.txt" } )
    {
      const std::string path = plix::Testing::MricronTemplates + table;
      const auto oracle = plix::Testing::RunChild( { "/usr/bin/python3", "-c", script, path } );
      ASSERT_EQ( 0, oracle.m_ExitCode ) << oracle.m_StdErr;

      std::map<int, std::string> expected;
      std::istringstream pairs( oracle.m_StdOut );
      int value;
      std::string name;
      // A repeated value overwrites the earlier name, the same rule that reading a table follows.
      while ( pairs >> value >> name )
        expected[value] = name;
      // Without this lower limit, empty output from the script and an empty map would compare as
      // equal.
      ASSERT_GT( expected.size(), 40u ) << table;

      SegmentationLabelTestMap map;
      std::ifstream stream( path );
      stream >> map;
      ASSERT_EQ( expected.size(), map.size() ) << table;
      for ( const auto& [v, n] : expected )
        {
          // Checked first because the subscript below would insert a missing label.
          ASSERT_TRUE( map.count( v ) ) << table << ": " << v;
          EXPECT_EQ( n, map[v].GetName() ) << table << ": " << v;
        }
    }

  // The atlas table gives its region code where the colour would be: 2001 keeps its low byte.
  SegmentationLabelTestMap aal;
  std::ifstream stream( plix::Testing::MricronTemplates + "aal.nii.txt" );
  stream >> aal;
  // A blank or malformed line taken as a label would show up here as value 0.
  EXPECT_FALSE( aal.count( 0 ) );
  // 2001 = 7 * 256 + 209, so red is 209.
  EXPECT_EQ( 2001 & 0xff, aal[1].GetRGB()[0] );
}

TEST( SegmentationLabel, TheBuiltInTableNamesAndColoursEveryByteValue )
{
  SegmentationLabelTestMap map;
  map[300].SetName( "beyond" );
  map[-1].SetName( "below" );
  map[7].SetName( "replaced" );
  plix::CreateSystemLabelColorMap( map );

  // The 256 byte values replace the entry for 7, while 300 and -1 lie outside that range and
  // remain: 256 + 2 = 258.
  EXPECT_EQ( 258u, map.size() );
  EXPECT_STREQ( "beyond", map[300].GetName() );
  EXPECT_STREQ( "below", map[-1].GetName() );
  EXPECT_STREQ( "label007", map[7].GetName() );
  EXPECT_STREQ( "label000", map[0].GetName() );
  EXPECT_STREQ( "label255", map[255].GetName() );

  const std::vector<SegmentationLabelTestEntry> examples = {
    { 0, "label000", { 0, 0, 0 } },        { 1, "label001", { 255, 128, 255 } },  { 2, "label002", { 177, 18, 255 } },
    { 3, "label003", { 45, 255, 47 } },    { 4, "label004", { 106, 209, 255 } },  { 5, "label005", { 122, 255, 158 } },
    { 10, "label010", { 255, 152, 0 } },   { 100, "label100", { 222, 255, 50 } }, { 200, "label200", { 146, 20, 255 } },
    { 255, "label255", { 255, 81, 194 } },
  };
  for ( const auto& example : examples )
    {
      const unsigned char* rgb = map[example.m_Value].GetRGB();
      EXPECT_EQ( example.m_RGB, ( std::array<unsigned char, 3>{ rgb[0], rgb[1], rgb[2] } ) ) << example.m_Value;
    }

  std::set<std::array<unsigned char, 3>> colours;
  for ( int value = 0; value < 256; ++value )
    {
      const unsigned char* rgb = map[value].GetRGB();
      colours.insert( { rgb[0], rgb[1], rgb[2] } );
      // Label 0 is black and therefore exempt; the others need at least one channel at 255.
      if ( value )
        {
          EXPECT_TRUE( rgb[0] == 255 || rgb[1] == 255 || rgb[2] == 255 ) << "colour of " << value << " is not bright";
        }
    }
  // A set drops duplicates, so a size of 256 means that no two labels share a colour.
  EXPECT_EQ( 256u, colours.size() );
}

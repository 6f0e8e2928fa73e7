/*
 * Checks how phantom detection results travel to XML and back. Two helpers build results with
 * known figures; the tests write them into a temporary directory, then compare the bytes with
 * golden files or read the document again and compare the landmark pairs. Failure shows in two
 * ways: Read returns a null pointer, and both Read and Write put a message on std::cerr, which the
 * tests catch with StreamCapture. xmllint gives a second opinion on the written text.
 */
#include <io/image/PhantomIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::DetectedPhantomMagphanEMR051;
using plix::PhantomIO;
using plix::Testing::V;

const std::string PhantomTestDataDir = std::string( PLIX_TEST_DATA_DIR ) + "/image/";

/// A detection result with figures that six decimals hold exactly, and three pairs.
DetectedPhantomMagphanEMR051
MakePhantomWithThreePairs()
{
  plix::AffineXform fit;
  // Unequal scales keep this fit away from the identity, so the test that reads the document back
  // can tell an identity fit from this one.
  fit.SetScales( 1.25, 0.5, 2.0 );
  DetectedPhantomMagphanEMR051 phantom( fit );
  phantom.SetEstimatedSNR( 112.5 );
  phantom.SetEstimatedCNR( { 1, 2, 3.5, -4 } );
  phantom.SetMaxDimming( 0.25 );
  phantom.SetEstimatedNonLinear( { 0.001, -0.002, 0 } );
  // The arguments are name, location, target location, precision and active flag. The three pairs
  // cover both flag states, a zero precision and negative coordinates.
  phantom.AddLandmarkPair( "sphere001", V( 0, 0, 0 ), V( 0.5, -0.25, 1 ), 0.125, true );
  phantom.AddLandmarkPair( "sphere002", V( -72, -48, -80 ), V( -71.5, -48.75, -79 ), 1.5, false );
  phantom.AddLandmarkPair( "sphere165", V( 72, 48, 80 ), V( 72.125, 47.875, 80.0625 ), 0, true );
  return phantom;
}

DetectedPhantomMagphanEMR051
MakePhantomWithBothFlags()
{
  // The inner parentheses are needed: without them the line would declare a function instead of an
  // object.
  DetectedPhantomMagphanEMR051 phantom( ( plix::AffineXform() ) );
  phantom.GetStatusFlags().m_FallbackOrientationCNR = true;
  phantom.GetStatusFlags().m_FallbackCentroidCNR = true;
  phantom.GetStatusFlags().m_Distance = 2.5;
  return phantom;
}

} // namespace

TEST( PhantomIO, WritesTheGoldenDocumentsByteForByteAndAnIndependentParserAcceptsThem )
{
  const struct
  {
    // Names both the golden file and the file written to the temporary directory.
    const char* m_Golden;
    DetectedPhantomMagphanEMR051 m_Phantom;
  } cases[] = {
    { "phantom-no-pairs-no-flags.xml", DetectedPhantomMagphanEMR051( ( plix::AffineXform() ) ) },
    { "phantom-both-flags-distance-2.5.xml", MakePhantomWithBothFlags() },
    { "phantom-three-pairs.xml", MakePhantomWithThreePairs() },
  };

  plix::Testing::TemporaryDirectory directory;
  for ( const auto& c : cases )
    {
      const std::string path = directory / c.m_Golden;
      // Created anew in each pass, so a message counts against the case that caused it.
      plix::Testing::StreamCapture errors( std::cerr );
      PhantomIO::Write( c.m_Phantom, path );
      EXPECT_EQ( "", errors.GetText() ) << c.m_Golden;

      const std::string golden = plix::Testing::ReadFile( PhantomTestDataDir + c.m_Golden );
      // Two empty strings would compare equal, so an empty golden text must stop the test before
      // the comparison.
      ASSERT_FALSE( golden.empty() ) << c.m_Golden;
      EXPECT_EQ( golden, plix::Testing::ReadFile( path ) ) << c.m_Golden;

      // With --noout xmllint parses the document without printing it, and exit code 0 means that
      // it is well-formed.
      const auto lint = plix::Testing::RunChild( { "/usr/bin/xmllint", "--noout", path } );
      EXPECT_EQ( 0, lint.m_ExitCode ) << c.m_Golden << ":\n" << lint.m_StdErr;
    }
}

TEST( PhantomIO, ReadingAWrittenDocumentGivesBackEveryPairWithAnIdentityFitAndNothingElse )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string path = directory / "phantom.xml";
  const DetectedPhantomMagphanEMR051 written = MakePhantomWithThreePairs();
  PhantomIO::Write( written, path );

  const DetectedPhantomMagphanEMR051::SmartPtr read = PhantomIO::Read( path );
  ASSERT_TRUE( read );

  const plix::LandmarkPairList& expected = written.LandmarkPairsList();
  const plix::LandmarkPairList& actual = read->LandmarkPairsList();
  // The loop tests only r for its end. It may advance w alongside because both lists are known to
  // hold three pairs by then.
  ASSERT_EQ( 3u, actual.size() );
  for ( auto w = expected.begin(), r = actual.begin(); r != actual.end(); ++w, ++r )
    {
      EXPECT_EQ( w->m_Name, r->m_Name );
      // Exact comparison works because the coordinates and precisions are short binary fractions
      // that decimal text holds in full, such as 80.0625 = 80 + 1/16.
      EXPECT_EQ( w->m_Location, r->m_Location ) << r->m_Name;
      EXPECT_EQ( w->m_TargetLocation, r->m_TargetLocation ) << r->m_Name;
      EXPECT_EQ( w->m_Precision, r->m_Precision ) << r->m_Name;
      EXPECT_EQ( w->m_Active, r->m_Active ) << r->m_Name;
    }

  const plix::AffineXform::MatrixType& fit = read->GetLinearFitXform().GetMatrix();
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_EQ( i == j ? 1.0 : 0.0, fit[i][j] ) << i << "," << j;
  // The written result had an SNR of 112.5, a dimming of 0.25 and first entries of 1 and 0.001 in
  // the two lists, so zeros show that Read does not restore these figures.
  EXPECT_EQ( 0, read->GetEstimatedSNR() );
  EXPECT_EQ( 0, read->GetMaxDimming() );
  EXPECT_EQ( 0, read->GetEstimatedCNR()[0] );
  EXPECT_EQ( 0, read->GetEstimatedNonLinear()[0] );
  EXPECT_FALSE( read->GetStatusFlags().m_FallbackCentroidCNR );
}

TEST( PhantomIO, NamesWithBlanksOrNoTextAtAllReadBackAsWritten )
{
  // Covers a single blank, no text, leading, trailing and doubled blanks, a tab with a line break,
  // and characters that XML must escape.
  const std::vector<std::string> names = { "two words", "", "  blanks  around  ", "tab\tand\nline", "a & b <c>" };
  DetectedPhantomMagphanEMR051 written( ( plix::AffineXform() ) );
  // The index runs through each pair's values, so a value that ends up under another name is
  // noticed: n = 3 gives location (3, 1, 2), target (3, 3, 4), precision 1.5 and an active pair.
  for ( size_t n = 0; n < names.size(); ++n )
    written.AddLandmarkPair( names[n], V( n, 1, 2 ), V( n, 3, 4 ), 0.5 * n, n % 2 );

  plix::Testing::TemporaryDirectory directory;
  const std::string path = directory / "phantom.xml";
  PhantomIO::Write( written, path );
  plix::Testing::StreamCapture errors( std::cerr );
  const DetectedPhantomMagphanEMR051::SmartPtr read = PhantomIO::Read( path );
  ASSERT_TRUE( read );
  EXPECT_EQ( "", errors.GetText() );

  const plix::LandmarkPairList& pairs = read->LandmarkPairsList();
  ASSERT_EQ( names.size(), pairs.size() );
  size_t n = 0;
  for ( const plix::LandmarkPair& pair : pairs )
    {
      EXPECT_EQ( names[n], pair.m_Name );
      EXPECT_EQ( V( n, 3, 4 ), pair.m_TargetLocation ) << names[n];
      EXPECT_EQ( 0.5 * n, pair.m_Precision ) << names[n];
      EXPECT_EQ( n % 2 == 1, pair.m_Active ) << names[n];
      ++n;
    }

  // An independent parser finds the same names in the file.
  const auto lint = plix::Testing::RunChild( { "/usr/bin/xmllint", "--xpath", "//landmark/name", path } );
  EXPECT_EQ( 0, lint.m_ExitCode ) << lint.m_StdErr;
  // The empty name becomes a self-closing element and the markup characters become entities, while
  // blanks, tab and line break stay as they are.
  EXPECT_EQ(
      "<name>two words</name>\n<name/>\n<name>  blanks  around  </name>\n<name>tab\tand\nline</name>\n<name>a &amp; b &lt;c&gt;</name>\n",
      lint.m_StdOut );
}

TEST( PhantomIO, ALandmarkLackingAnElementOrANumberAddsNothingAndTakesNothingFromTheNext )
{
  const DetectedPhantomMagphanEMR051::SmartPtr read = PhantomIO::Read( PhantomTestDataDir + "phantom-landmarks-lacking-elements.xml" );
  ASSERT_TRUE( read );

  const plix::LandmarkPairList& pairs = read->LandmarkPairsList();
  // Just one landmark may come through, and all its members are checked, since a value carried
  // over from an incomplete neighbour would show up in one of them.
  ASSERT_EQ( 1u, pairs.size() );
  EXPECT_EQ( "complete", pairs.front().m_Name );
  EXPECT_EQ( V( 4, 5, 6 ), pairs.front().m_Location );
  EXPECT_EQ( V( 7, 8, 9 ), pairs.front().m_TargetLocation );
  EXPECT_EQ( 0.25, pairs.front().m_Precision );
  EXPECT_FALSE( pairs.front().m_Active );
}

TEST( PhantomIO, ReportsFilesThatCannotBeUsed )
{
  plix::Testing::TemporaryDirectory directory;
  const std::string withoutList = PhantomTestDataDir + "phantom-without-landmark-list.xml";
  const std::string missing = directory / "missing.xml";
  // A file where a directory must be: nothing can be created below it, not even by the superuser.
  plix::Testing::WriteFile( directory / "blocker", "" );
  const std::string unwritable = directory / "blocker/phantom.xml";

  {
    // Each capture has its own block, so it ends before the next one starts and holds a single
    // message.
    plix::Testing::StreamCapture errors( std::cerr );
    EXPECT_FALSE( PhantomIO::Read( withoutList ) );
    EXPECT_EQ( "ERROR: could not file 'landmarks' XML element in file " + withoutList + "\n", errors.GetText() );
  }
  {
    plix::Testing::StreamCapture errors( std::cerr );
    EXPECT_FALSE( PhantomIO::Read( missing ) );
    EXPECT_EQ( "ERROR: could not open file " + missing + " for reading\n", errors.GetText() );
  }
  {
    plix::Testing::StreamCapture errors( std::cerr );
    PhantomIO::Write( MakePhantomWithBothFlags(), unwritable );
    EXPECT_EQ( "ERROR: could not open file " + unwritable + " for writing\n", errors.GetText() );
  }
  {
    // A full device accepts the open but not the document.
    plix::Testing::StreamCapture errors( std::cerr );
    // On Linux each write to /dev/full fails for lack of space. Buffered output may report that
    // only on flushing or closing, so a successful open proves nothing about the document.
    PhantomIO::Write( MakePhantomWithThreePairs(), "/dev/full" );
    EXPECT_EQ( "ERROR: could not write file /dev/full\n", errors.GetText() );
  }
}

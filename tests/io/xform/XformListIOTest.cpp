/*
 * Checks how a list of command-line words becomes a sequence of transformations, and how bad input
 * ends the program. A fixture first writes small affine, polynomial and warp archives into a
 * temporary directory, and the tests pass their paths, mixed with inverse markers, to the list
 * builder. The resulting entries are inspected directly or applied to points. Failures are
 * observed twice: inside the test process as an exception that carries the exit code, and in a
 * child process as a real exit code with its error output.
 */
#include <io/xform/XformListIO.h>

#include <io/xform/XformIO.h>

#include <base/xform/AffineXform.h>
#include <base/xform/PolynomialXform.h>

#include <system/ExitException.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::PolynomialXform;
using plix::XformIO;
using plix::XformList;
using plix::XformListIO;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::Vec3;

const std::string XformDataDir = std::string( PLIX_TEST_DATA_DIR ) + "/xform/";

/// Transformation files for the word lists: an affine and a polynomial archive.
class XformListWords : public ::testing::Test
{
protected:
  // Runs before each test, so every test reads freshly written files. A failed write ends the
  // set-up as a fatal failure, and the test body is then skipped.
  void SetUp() override
  {
    ASSERT_TRUE( XformIO::Write( m_Affine, m_A ) );
    // The first three parameters are 3.0 and the rest cycle through small values of both signs:
    // index 3 gets 0.002, index 4 gets 0.004, index 5 gets -0.004 and index 7 gets 0. The
    // polynomial is therefore not the identity, but stays close to a shift.
    for ( size_t i = 0; i < m_Polynomial->ParamVectorDim(); ++i )
      m_Polynomial->SetParameter( i, i < 3 ? 3.0 : 2e-3 * ( ( i % 5 ) - 2.0 ) );
    ASSERT_TRUE( XformIO::Write( m_Polynomial, m_B ) );
    ASSERT_TRUE( XformIO::Write( plix::Testing::RegisteredDeformedWarp(), m_W ) );
  }

  // Must stay the first member: the three paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  TemporaryDirectory m_Directory;
  const std::string m_A = m_Directory / "a.xform";
  const std::string m_B = m_Directory / "b.xform";
  const std::string m_W = m_Directory / "w.xform";
  AffineXform::SmartPtr m_Affine{ new AffineXform( plix::Testing::GeneralAffine() ) };
  PolynomialXform::SmartPtr m_Polynomial{ new PolynomialXform( 2 ) };
};

TEST_F( XformListWords, InverseMarkersFlagTheOneFollowingFile )
{
  const struct
  {
    std::vector<std::string> m_Words;
    /// Per entry: 'a' or 'b', upper case when inverted.
    std::string m_Entries;
  } cases[] = {
    { {}, "" },
    { { m_A }, "a" },
    { { m_A, "-i", m_B }, "aB" },
    { { "--inverse", m_A, m_B }, "Ab" },
    { { "-i", m_A, "--inverse", m_B, m_A }, "ABa" },
  };
  for ( const auto& c : cases )
    {
      const XformList list = XformListIO::MakeFromStringList( c.m_Words );
      // Fatal on a mismatch, because the loop below uses the same index for the expected letters
      // and the list.
      ASSERT_EQ( c.m_Entries.size(), list.size() ) << c.m_Entries;
      for ( size_t n = 0; n < list.size(); ++n )
        {
          const bool affine = ( std::tolower( c.m_Entries[n] ) == 'a' );
          EXPECT_EQ( affine, list[n].IsAffine() ) << c.m_Entries << " entry " << n;
          // isupper returns any non-zero number for true, so it is turned into a bool before the
          // comparison. In the case "ABa" the third entry is not inverted, which shows that a
          // marker does not carry over to later files.
          EXPECT_EQ( std::isupper( c.m_Entries[n] ) != 0, list[n].GetInverse() ) << c.m_Entries << " entry " << n;
          EXPECT_EQ( 1.0, list[n].GetGlobalScale() );
        }
    }
}

TEST_F( XformListWords, InvertedPolynomialsAndWarpsMapPointsBack )
{
  // With an inversion accuracy of 0 the iterative inverse would almost never succeed.
  const XformList list = XformListIO::MakeFromStringList( { m_B, "-i", m_B, m_W, "-i", m_W } );
  EXPECT_GT( list.GetEpsilon(), 0 );
  for ( const Vec3 x : { V( 10, 12, 13 ), V( 20, 15, 30 ), V( 40, 30, 5 ) } )
    {
      // ApplyInPlace overwrites its argument, so the start point is kept in x for the comparison.
      // Each file is followed by its own inverse, so the whole list should act as the identity.
      Vec3 v = x;
      ASSERT_TRUE( list.ApplyInPlace( v ) ) << x[0] << " " << x[1] << " " << x[2];
      EXPECT_LT( plix::Testing::Distance( x, v ), 1e-5 );
    }
}

TEST_F( XformListWords, EveryFailureEndsTheProgramWithItsMessage )
{
  const std::string empty = XformDataDir + "archive-without-transformation.xform";
  const std::string degreeSeven = XformDataDir + "polynomial-degree-seven.xform";
  const std::string zeroScale = XformDataDir + "affine-with-zero-scale.xform";
  const struct
  {
    // In the third case the second "-i" is taken as the name of the file that the first one
    // inverts, hence the message about a missing file.
    std::vector<std::string> m_Words;
    std::string m_Message;
  } cases[] = {
    { { m_A, "-i" }, "ERROR: '--inverse' / '-i' must be followed by at least one more transformation\n" },
    { { m_A, "--inverse" }, "ERROR: '--inverse' / '-i' must be followed by at least one more transformation\n" },
    { { "-i", "-i", m_A }, "The file/directory -i does not exist or cannot be read\n" },
    // The front end's reasons, which name the files, and nothing more.
    { { empty }, "ERROR: archive " + empty + " holds no transformation: Did not find 'registration' section in affine xform archive\n" },
    { { degreeSeven }, "ERROR: polynomial xform archive \"" + degreeSeven + "\" has degree 7; expected 0 to 4\n" },
    { { m_A, zeroScale }, "ERROR: singular matrix encountered reading transformation from " + zeroScale + "\n" },
  };
  for ( const auto& c : cases )
    {
      // Created anew in each round, so that the text of one case cannot satisfy the next.
      StreamCapture capture( std::cerr );
      try
        {
          XformListIO::MakeFromStringList( c.m_Words );
          ADD_FAILURE() << "no exit for " << c.m_Message;
        }
      catch ( const plix::ExitException& exit )
        {
          EXPECT_EQ( 1, exit.ExitCode() ) << c.m_Message;
        }
      const std::string errors = capture.GetText();
      // Guards the subtraction below: with a shorter text the unsigned difference would wrap
      // around and substr would throw. Only the end of the captured text is compared, so output
      // before the message is tolerated.
      ASSERT_GE( errors.size(), c.m_Message.size() ) << errors;
      EXPECT_EQ( c.m_Message, errors.substr( errors.size() - c.m_Message.size() ) ) << errors;
    }
}

TEST_F( XformListWords, ATrailingMarkerEndsAProgramWithExitCodeOne )
{
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_XFORMIO_PROBE, "list", m_A, "-i" } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "ERROR: '--inverse' / '-i' must be followed by at least one more transformation\n", result.m_StdErr );

  // The counterpart with a file after the marker shows that the exit code above comes from the
  // missing word and not from the probe or its "list" mode.
  const plix::Testing::ChildResult valid = plix::Testing::RunChild( { PLIX_XFORMIO_PROBE, "list", m_A, "-i", m_B } );
  EXPECT_EQ( 0, valid.m_ExitCode ) << valid.m_StdErr;
  EXPECT_EQ( "2\n", valid.m_StdOut );
}

} // namespace

/*
 * Checks that affine transformations survive the trip through a class stream archive, and that
 * older, incomplete and nested archives read as expected. Archives come from ClassStreamOutput,
 * from literal text or from stored files, and a new ClassStreamInput reads them. A writer lives in
 * an inner block so that it has ended before its file is opened again. Results are compared as 15
 * parameters, as mapped points or as matrices. The 15 parameters are three values each for
 * translation, rotation, scale, shear and centre, in that order.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/numerics/CompatibilityMatrix4x4.h>
#include <base/xform/AffineXform.h>

#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>
#include <tests/io/archive/ArchiveTestFiles.h>
#include <tests/io/archive/MissingSectionCheck.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::Testing::ArchiveDataDir;
using plix::Testing::ExpectMissingSectionThrowsOrGivesNull;
using plix::Testing::ReadFile;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::Vec3;
using plix::Testing::WriteFile;
using plix::Testing::WrittenDigitsTolerance;

// Builds a transformation from 15 parameters; the array copy reads 15 values, so a shorter vector
// must not be passed. With logScaleFactors on, values 6 to 8 are logarithms of the scales.
AffineXform
AffineFromParameters( const std::vector<double>& parameters, const bool logScaleFactors = false )
{
  AffineXform xform;
  // The flag is set before the vector, so that the scale values that follow are already in the
  // form it selects.
  xform.SetUseLogScaleFactors( logScaleFactors );
  plix::Vector<double> v( 15 );
  v.SetFromArray( parameters.data(), 15 );
  xform.SetParamVector( v );
  return xform;
}

std::vector<double>
Parameters( const AffineXform& xform )
{
  plix::Vector<double> v;
  xform.GetParamVector( v );
  return std::vector<double>( v.GetElements(), v.GetElements() + 15 );
}

// Compares parameter by parameter. The tolerance is relative for expected values above 1 in size
// and absolute below: with 1e-9, an expected 50 may be off by 5e-8 and an expected 0.05 by 1e-9. A
// tolerance of 0 demands equal values.
void
ExpectParametersNear( const std::vector<double>& expected, const AffineXform& xform, const double tolerance )
{
  const std::vector<double> actual = Parameters( xform );
  for ( size_t i = 0; i < 15; ++i )
    EXPECT_NEAR( expected[i], actual[i], tolerance * std::max( 1.0, std::fabs( expected[i] ) ) ) << "parameter " << i;
}

void
ExpectMapsNear( const Vec3& expected, const AffineXform& xform, const Vec3& point )
{
  const Vec3 mapped = xform.Apply( point );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( expected[axis], mapped[axis], 1e-9 ) << "axis " << axis;
}

// None of these values is 0 and no two are equal, so a lost or swapped parameter shows in the
// comparison.
const std::vector<double> GeneralParameters = { 3.25, -2.5, 5.125, 10, -15, 20, 1.1, 0.95, 1.05, 0.05, -0.03, 0.02, 40, 50, 30 };

struct AffineRoundTripCase
{
  bool LogScaleFactors;
  ClassStreamOutput::Mode Mode;
  // The key under which the scales must stand in the file.
  const char* ScaleKey;
};

// Readable, stable test names instead of the bytes of the case.
void
PrintTo( const AffineRoundTripCase& testCase, std::ostream* os )
{
  *os << testCase.ScaleKey << ( testCase.Mode == ClassStreamOutput::CREATE_GZIP ? " gzip" : " plain" );
}

class AffineRoundTrip : public ::testing::TestWithParam<AffineRoundTripCase>
{
};

TEST_P( AffineRoundTrip, ReadsBackParametersAndTheLogScaleFlag )
{
  const AffineRoundTripCase& testCase = GetParam();
  std::vector<double> parameters = GeneralParameters;
  if ( testCase.LogScaleFactors )
    {
      // Replaces the scales by their natural logarithms, so 1.1 becomes about 0.0953; both kinds
      // of case thus describe the same transformation.
      for ( int i = 6; i < 9; ++i )
        parameters[i] = std::log( parameters[i] );
    }
  const AffineXform written = AffineFromParameters( parameters, testCase.LogScaleFactors );

  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "affine", testCase.Mode );
    ASSERT_TRUE( stream.IsValid() );
    stream << written;
  }

  ClassStreamInput stream( directory / "affine" );
  ASSERT_TRUE( stream.IsValid() );
  AffineXform read;
  stream >> read;

  EXPECT_EQ( testCase.LogScaleFactors, read.GetUseLogScaleFactors() );
  ExpectParametersNear( parameters, read, WrittenDigitsTolerance );
  EXPECT_EQ( "RAS", read.GetMetaInfo( "SPACE" ) );

  // Reads the section again by hand, since equal parameters alone would not show under which key
  // the scales were written.
  stream.Rewind();
  EXPECT_TRUE( stream.Seek( "affine_xform" ) );
  double scales[3];
  EXPECT_TRUE( stream.ReadCoordinateArray( testCase.ScaleKey, scales, 3 ) ) << testCase.ScaleKey;
}

INSTANTIATE_TEST_SUITE_P( ScaleKinds, AffineRoundTrip,
                          ::testing::Values( AffineRoundTripCase{ false, ClassStreamOutput::CREATE_PLAIN, "scale" },
                                             AffineRoundTripCase{ true, ClassStreamOutput::CREATE_PLAIN, "log_scale" },
                                             AffineRoundTripCase{ true, ClassStreamOutput::CREATE_GZIP, "log_scale" } ) );

TEST( ClassStreamOutput, WritesTheFiveKeysOfAnAffineSectionInOrder )
{
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "affine", ClassStreamOutput::CREATE_PLAIN );
    stream.Begin( "registration" );
    stream << AffineFromParameters( { 1, 2, 3, 0, 0, 90, 2, 1, 0.5, 0.25, 0, 0, 10, 20, 30 } );
    stream.End();
  }
  // The whole file is compared, so the header, the tabs of each nesting level and the blank after
  // the last value of an array are all fixed here. The parameters map to the keys in groups of
  // three: values 3 to 5, which are 0 0 90, become the rotate line.
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n"
             "registration {\n"
             "\taffine_xform {\n"
             "\t\txlate 1 2 3 \n"
             "\t\trotate 0 0 90 \n"
             "\t\tscale 2 1 0.5 \n"
             "\t\tshear 0.25 0 0 \n"
             "\t\tcenter 10 20 30 \n"
             "\t}\n"
             "}\n",
             ReadFile( directory / "affine" ) );
}

struct MissingKeysCase
{
  const char* Name;
  const char* Section;
  // All 15 parameters after the read, with the defaults filled in: 1 for the scales and 0
  // elsewhere.
  std::vector<double> Expected;
  bool LogScaleFactors;
};

void
PrintTo( const MissingKeysCase& testCase, std::ostream* os )
{
  *os << testCase.Name;
}

class AffineMissingKeys : public ::testing::TestWithParam<MissingKeysCase>
{
};

TEST_P( AffineMissingKeys, TakeIdentityValues )
{
  const MissingKeysCase& testCase = GetParam();
  TemporaryDirectory directory;
  WriteFile( directory / "affine", std::string( "! TYPEDSTREAM 2.4\n\naffine_xform {\n" ) + testCase.Section + "}\n" );

  ClassStreamInput stream( directory / "affine" );
  AffineXform read;
  stream >> read;
  EXPECT_EQ( testCase.LogScaleFactors, read.GetUseLogScaleFactors() );
  ExpectParametersNear( testCase.Expected, read, 0 );
}

// If both scale keys are present, scale wins although log_scale stands first, and the flag stays
// off. If log_scale stands alone, its numbers are kept as they are, so 0.5 remains 0.5 and is not
// turned into a factor of about 1.65; the flag records what they mean.
INSTANTIATE_TEST_SUITE_P(
    Sections, AffineMissingKeys,
    ::testing::Values(
        MissingKeysCase{ "Empty", "", { 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, false },
        MissingKeysCase{ "NoScaleKey", "\txlate 1 2 3 \n\tcenter 4 5 6 \n", { 1, 2, 3, 0, 0, 0, 1, 1, 1, 0, 0, 0, 4, 5, 6 }, false },
        MissingKeysCase{ "BothScaleKeysReadScale",
                         "\tlog_scale 0.5 0.5 0.5 \n\tscale 2 3 4 \n",
                         { 0, 0, 0, 0, 0, 0, 2, 3, 4, 0, 0, 0, 0, 0, 0 },
                         false },
        MissingKeysCase{ "OnlyLogScale", "\tlog_scale 0.5 0 -0.5 \n", { 0, 0, 0, 0, 0, 0, 0.5, 0, -0.5, 0, 0, 0, 0, 0, 0 }, true } ),
    []( const ::testing::TestParamInfo<MissingKeysCase>& info ) { return info.param.Name; } );

TEST( ClassStreamInput, ConvertsAffineParametersOfVersionOneArchivesFromTheOlderCompositionOrder )
{
  // Under the older order the shear acts after the scale, above the diagonal: the linear part is
  // diag(2, 1, 1) times the unit matrix with 0.5 in row 0, column 1, applied about the centre.
  const std::string legacyPath = ArchiveDataDir + "affine-version-1.1-scale-and-shear.txt";
  ClassStreamInput legacy( legacyPath );
  ASSERT_TRUE( legacy.IsValid() ) << legacyPath;
  AffineXform converted;
  legacy >> converted;

  const Vec3 center = V( 10, 20, 30 ), xlate = V( 1, 2, 3 );
  // Points are row vectors here, so column j gives output axis j. For (0, 1, 0), d is (-10, -19,
  // -30), and the expected point is (11 - 20, 22 - 10 - 19, 33 - 30) = (-9, -7, 3).
  const double linear[3][3] = { { 2, 1, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
  for ( const Vec3& point : { V( 0, 0, 0 ), V( 1, 0, 0 ), V( 0, 1, 0 ), V( 0, 0, 1 ), V( -3, 7, 11 ) } )
    {
      const Vec3 d = point - center;
      Vec3 expected = center + xlate;
      for ( int j = 0; j < 3; ++j )
        for ( int i = 0; i < 3; ++i )
          expected[j] += d[i] * linear[i][j];
      ExpectMapsNear( expected, converted, point );
    }

  // The same section in a current archive is taken as it stands.
  TemporaryDirectory directory;
  std::string current = ReadFile( legacyPath );
  current.replace( 0, current.find( '\n' ), "! TYPEDSTREAM 2.4" );
  WriteFile( directory / "current", current );
  ClassStreamInput stream( directory / "current" );
  AffineXform unconverted;
  stream >> unconverted;
  ExpectParametersNear( { 1, 2, 3, 0, 0, 0, 2, 1, 1, 0.5, 0, 0, 10, 20, 30 }, unconverted, 0 );
  // Guards the test itself: if both orders mapped this point alike, the checks above could not
  // tell a conversion from none.
  EXPECT_GT( std::fabs( converted.Apply( V( 0, 1, 0 ) )[0] - unconverted.Apply( V( 0, 1, 0 ) )[0] ), 0.1 );
}

// Checks the conversion with all parameters in play. The archive is written in the current form
// and relabelled as version 1.0, and the matrix after reading must equal the one
// CompatibilityMatrix4x4 builds from the same numbers. Linear and logarithmic scales are both
// covered, and the flag must survive the conversion.
TEST( ClassStreamInput, ConvertedLegacyAffineKeepsTheOlderMatrixForGeneralParameters )
{
  for ( const bool logScaleFactors : { false, true } )
    {
      std::vector<double> parameters = GeneralParameters;
      if ( logScaleFactors )
        {
          for ( int i = 6; i < 9; ++i )
            parameters[i] = std::log( parameters[i] );
        }
      TemporaryDirectory directory;
      {
        ClassStreamOutput stream( directory / "affine", ClassStreamOutput::CREATE_PLAIN );
        stream << AffineFromParameters( parameters, logScaleFactors );
      }
      std::string text = ReadFile( directory / "affine" );
      text.replace( 0, text.find( '\n' ), "! TYPEDSTREAM 1.0" );
      WriteFile( directory / "affine", text );

      ClassStreamInput stream( directory / "affine" );
      AffineXform read;
      stream >> read;

      plix::Vector<double> v( 15 );
      v.SetFromArray( parameters.data(), 15 );
      const plix::CompatibilityMatrix4x4<double> legacy( v, logScaleFactors );
      for ( int i = 0; i < 4; ++i )
        for ( int j = 0; j < 4; ++j )
          EXPECT_NEAR( legacy[i][j], read.GetMatrix()[i][j], 1e-8 ) << i << "," << j << " log " << logScaleFactors;
      EXPECT_EQ( logScaleFactors, read.GetUseLogScaleFactors() );
    }
}

TEST( ClassStreamInput, AFailedEarlierReadDoesNotMakeACurrentArchiveLegacy )
{
  TemporaryDirectory directory;
  WriteFile( directory / "affine", "! TYPEDSTREAM 2.4\n\nbroken \"text\"\naffine_xform {\n\txlate 0 0 0 \n\trotate 0 0 0 \n\tscale 2 1 1 \n"
                                   "\tshear 0.5 0 0 \n\tcenter 1 2 3 \n}\n" );
  ClassStreamInput stream( directory / "affine" );
  // The value of broken is a quoted text, so the read returns the default and leaves an error
  // status. That status must not influence how the next section is taken: shear 0.5 has to come
  // back as stored.
  EXPECT_EQ( 0, stream.ReadInt( "broken", 0 ) );
  ASSERT_EQ( ClassStreamInput::STATUS_TYPE, stream.GetStatus() );

  AffineXform read;
  stream >> read;
  ExpectParametersNear( { 0, 0, 0, 0, 0, 0, 2, 1, 1, 0.5, 0, 0, 1, 2, 3 }, read, 0 );
}

TEST( ClassStreamInput, FindsAnAffineInsideARegistrationSectionAndNamesItsImages )
{
  ClassStreamInput stream( ArchiveDataDir + "affine-inside-registration-section.txt" );
  ASSERT_TRUE( stream.IsValid() );
  AffineXform::SmartPtr read;
  stream >> read;
  ASSERT_TRUE( read );
  ExpectParametersNear( { 4, -3, 2, 0, 0, 15, 1, 1, 1, 0, 0, 0, 0, 0, 0 }, *read, 0 );
  EXPECT_EQ( "/data/fixed.nii", read->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "/data/moving.nii", read->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
  EXPECT_EQ( "RAS", read->GetMetaInfo( "SPACE" ) );
}

// Covers both ways to miss: an archive with neither section, and a registration section that holds
// no affine_xform. Each has its own message.
TEST( ClassStreamInput, AMissingAffineSectionThrowsOrGivesNull )
{
  const auto make = [] { return new AffineXform; };
  ExpectMissingSectionThrowsOrGivesNull<AffineXform>( "spline_warp {\n}\n", "Did not find 'registration' section in affine xform archive",
                                                      make );
  ExpectMissingSectionThrowsOrGivesNull<AffineXform>( "registration {\n\treference_study \"a\"\n}\n",
                                                      "Did not find 'affine_xform' section in affine xform archive", make );
}

// The section ends after xlate, so its other keys are missing. The reader must still step out to
// outer, where tail is found; End then leaves outer, and after is found at the top level. The
// default -1 cannot be mistaken for 5 or 6.
TEST( ClassStreamInput, AnAffineReadLeavesItsSectionEvenWhenItsLastKeyIsMissing )
{
  TemporaryDirectory directory;
  WriteFile( directory / "archive", "! TYPEDSTREAM 2.4\n\nouter {\n\taffine_xform {\n\t\txlate 1 2 3 \n\t}\n\ttail 5\n}\nafter 6\n" );
  ClassStreamInput stream( directory / "archive" );
  ASSERT_TRUE( stream.Seek( "outer" ) );
  AffineXform read;
  stream >> read;
  EXPECT_EQ( 5, stream.ReadInt( "tail", -1, true ) );
  EXPECT_TRUE( stream.End() );
  EXPECT_EQ( 6, stream.ReadInt( "after", -1, true ) );
}

TEST( ClassStreamInput, ReadsRepeatedAffineSectionsInFileOrder )
{
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "archive", ClassStreamOutput::CREATE_GZIP );
    for ( int i = 0; i < 3; ++i )
      {
        stream.WriteString( "target", "image" + std::to_string( i ) );
        stream << AffineFromParameters( { double( i ), 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0 } );
      }
  }
  ClassStreamInput stream( directory / "archive" );
  for ( int i = 0; i < 3; ++i )
    {
      // The name target occurs three times, so each read has to continue behind the section just
      // read and not return image0 again.
      EXPECT_EQ( "image" + std::to_string( i ), stream.ReadStdString( "target", "", true ) );
      AffineXform::SmartPtr read;
      stream >> read;
      ASSERT_TRUE( read );
      EXPECT_EQ( i, read->RetXlate()[0] );
    }
}

} // namespace

/*
 * Checks that polynomial transformations of degree 0 to 4 keep their degree, centre and
 * coefficients in an archive, and that damaged sections are refused without side effects.
 * MakeManyDigitPolynomial supplies the data and ExpectSamePolynomial compares it after the read.
 * Reading into an object throws on failure, while reading into a smart pointer leaves it null.
 * After a read into an object the stream must stand behind the section, refused or not, which the
 * tests probe with a key placed there.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/PolynomialHelper.h>
#include <base/xform/PolynomialXform.h>

#include <system/Exception.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>
#include <tests/io/archive/ArchiveTestFiles.h>
#include <tests/io/archive/MissingSectionCheck.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>

namespace
{

using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::PolynomialHelper;
using plix::PolynomialXform;
using plix::Testing::ArchiveDataDir;
using plix::Testing::ExpectMissingSectionThrowsOrGivesNull;
using plix::Testing::ReadFile;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::WriteFile;
using plix::Testing::WrittenDigitsTolerance;

/// Coefficients of many digits and mixed magnitudes, none of them 0.
PolynomialXform
MakeManyDigitPolynomial( const int degree )
{
  PolynomialXform xform( degree );
  xform.SetCenter( V( 12.345678901, -0.25, 1e-3 ) );
  // The seed depends on the degree alone, so a failure can be repeated and each degree gets other
  // numbers.
  std::mt19937 random( 7 + degree );
  std::uniform_real_distribution<double> value( 0.1, 10 );
  // Signs alternate and the size falls through five decades: for i = 7 the value is negative and
  // scaled by 0.01. The cast to int comes before the minus, since negating the unsigned remainder
  // would wrap to a huge exponent.
  for ( size_t i = 0; i < xform.ParamVectorDim(); ++i )
    xform.SetParameter( i, ( i % 2 ? -1 : 1 ) * value( random ) * std::pow( 10.0, -static_cast<int>( i % 5 ) ) );
  return xform;
}

void
ExpectSamePolynomial( const PolynomialXform& expected, const PolynomialXform& actual )
{
  // Ends the comparison before the loop below could index past the smaller parameter set.
  ASSERT_EQ( expected.Degree(), actual.Degree() );
  ASSERT_EQ( expected.ParamVectorDim(), actual.ParamVectorDim() );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( expected.Center()[axis], actual.Center()[axis],
                 WrittenDigitsTolerance * std::max( 1.0, std::fabs( expected.Center()[axis] ) ) );
  // The tolerance is purely relative, without the floor of 1 used for the centre, so small
  // coefficients are checked as strictly as large ones. This suits coefficients that are not 0.
  for ( size_t i = 0; i < expected.ParamVectorDim(); ++i )
    {
      const double e = expected.GetParameter( i );
      EXPECT_NEAR( e, actual.GetParameter( i ), WrittenDigitsTolerance * std::fabs( e ) ) << "coefficient " << i;
    }
}

struct PolynomialRoundTripCase
{
  int Degree;
  ClassStreamOutput::Mode Mode;
};

// Readable, stable test names instead of the bytes of the case.
void
PrintTo( const PolynomialRoundTripCase& testCase, std::ostream* os )
{
  *os << "degree " << testCase.Degree << ( testCase.Mode == ClassStreamOutput::CREATE_GZIP ? " gzip" : " plain" );
}

class PolynomialRoundTrip : public ::testing::TestWithParam<PolynomialRoundTripCase>
{
};

TEST_P( PolynomialRoundTrip, KeepsDegreeCentreAndAllCoefficients )
{
  const PolynomialXform written = MakeManyDigitPolynomial( GetParam().Degree );
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "polynomial", GetParam().Mode );
    ASSERT_TRUE( stream.IsValid() );
    stream << written;
  }

  ClassStreamInput stream( directory / "polynomial" );
  ASSERT_TRUE( stream.IsValid() );
  // Starts with degree 0 and another space, so for higher degrees the read must resize the target,
  // and it must replace the space as well.
  PolynomialXform read( 0 );
  read.SetMetaInfo( "SPACE", "LPS" );
  stream >> read;
  ExpectSamePolynomial( written, read );
  EXPECT_EQ( "RAS", read.GetMetaInfo( "SPACE" ) );
  EXPECT_FALSE( read.MetaKeyExists( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( ClassStreamInput::STATUS_NONE, stream.GetStatus() );

  // A second check through the mapping itself; powers of the coordinates enlarge the rounding of
  // the coefficients, hence the wider tolerance of 1e-6.
  const plix::Xform::SpaceVectorType point = V( 3, -4, 5 ), before = written.Apply( point ), after = read.Apply( point );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( before[axis], after[axis], 1e-6 * std::max( 1.0, std::fabs( before[axis] ) ) );
}

INSTANTIATE_TEST_SUITE_P( DegreesZeroToFour, PolynomialRoundTrip,
                          ::testing::Values( PolynomialRoundTripCase{ 0, ClassStreamOutput::CREATE_PLAIN },
                                             PolynomialRoundTripCase{ 1, ClassStreamOutput::CREATE_PLAIN },
                                             PolynomialRoundTripCase{ 2, ClassStreamOutput::CREATE_GZIP },
                                             PolynomialRoundTripCase{ 3, ClassStreamOutput::CREATE_PLAIN },
                                             PolynomialRoundTripCase{ 4, ClassStreamOutput::CREATE_GZIP } ) );

// Degree 1 has 4 terms per axis, so 12 coefficients. The first ten share the line of the key, and
// the last two, 5 and 5.5, go to a line with one more tab.
TEST( ClassStreamOutput, WritesDegreeCentreAndTenCoefficientsPerLine )
{
  PolynomialXform xform( 1 );
  xform.SetCenter( V( 10, 20, 30.5 ) );
  for ( size_t i = 0; i < 12; ++i )
    xform.SetParameter( i, 0.5 * i );

  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "polynomial", ClassStreamOutput::CREATE_PLAIN );
    stream << xform;
  }
  EXPECT_EQ( "! TYPEDSTREAM 2.4\n\n"
             "polynomial_xform {\n"
             "\tdegree 1\n"
             "\tcenter 10 20 30.5 \n"
             "\tcoefficients 0 0.5 1 1.5 2 2.5 3 3.5 4 4.5 \n"
             "\t\t5 5.5 \n"
             "}\n",
             ReadFile( directory / "polynomial" ) );
}

TEST( ClassStreamInput, FindsAPolynomialInsideARegistrationSectionAndNamesItsImages )
{
  const PolynomialXform written = MakeManyDigitPolynomial( 2 );
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "registration", ClassStreamOutput::CREATE_PLAIN );
    stream.WriteInt( "before", 1 );
    stream.Begin( "registration" );
    // The reader turns these two keys of the enclosing section into the fixed and moving image
    // paths.
    stream.WriteString( "reference_study", "/data/fixed.nii" );
    stream.WriteString( "floating_study", "/data/moving.nii" );
    stream << written;
    stream.End();
  }
  ClassStreamInput stream( directory / "registration" );
  EXPECT_EQ( 1, stream.ReadInt( "before", 0, true ) );
  PolynomialXform::SmartPtr read;
  stream >> read;
  ASSERT_TRUE( read );
  ExpectSamePolynomial( written, *read );
  EXPECT_EQ( "/data/fixed.nii", read->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  EXPECT_EQ( "/data/moving.nii", read->GetMetaInfo( "XFORM_MOVING_IMAGE_PATH" ) );
  EXPECT_EQ( "RAS", read->GetMetaInfo( "SPACE" ) );
}

TEST( ClassStreamInput, ReadsRepeatedPolynomialSectionsInFileOrderAndLeavesEach )
{
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "archive", ClassStreamOutput::CREATE_PLAIN );
    stream.Begin( "outer" );
    for ( int degree = 0; degree < 3; ++degree )
      {
        stream << MakeManyDigitPolynomial( degree );
        stream.WriteInt( "after", degree );
      }
    stream.End();
    stream.WriteInt( "tail", 9 );
  }
  ClassStreamInput stream( directory / "archive" );
  ASSERT_TRUE( stream.Seek( "outer" ) );
  for ( int degree = 0; degree < 3; ++degree )
    {
      // Degree 4 is higher than any stored here, so the target has to shrink to 0, 1 and 2.
      PolynomialXform read( 4 );
      stream >> read;
      EXPECT_EQ( degree, read.Degree() );
      EXPECT_EQ( degree, stream.ReadInt( "after", -1, true ) );
    }
  EXPECT_TRUE( stream.End() );
  EXPECT_EQ( 9, stream.ReadInt( "tail", -1, true ) );
}

TEST( ClassStreamInput, AMissingPolynomialSectionThrowsOrGivesNull )
{
  const auto make = [] { return new PolynomialXform( 1 ); };
  ExpectMissingSectionThrowsOrGivesNull<PolynomialXform>( "affine_xform {\n}\n", "Did not find 'registration' section in archive", make );
  ExpectMissingSectionThrowsOrGivesNull<PolynomialXform>( "registration {\n\taffine_xform {\n\t}\n}\n",
                                                          "Did not find 'polynomial_xform' section in archive", make );
}

TEST( ClassStreamInput, RefusesDamagedPolynomialSectionsWithoutCrashingAndLeavesThem )
{
  const struct
  {
    const char* File;
    const char* Message;
    // True when the degree itself is out of range and the more specific exception is due; false
    // for the general one.
    bool DegreeUnsupported;
  } cases[] = {
    { "polynomial-degree-260-would-narrow-to-four.txt", "Supported degrees are 0 through 4", true },
    // Refused as read, not saturated to a degree it does not hold.
    { "polynomial-degree-beyond-int.txt", "Did not find 'degree' value in polynomial xform archive", false },
    { "polynomial-degree-negative.txt", "Supported degrees are 0 through 4", true },
    { "polynomial-degree-missing.txt", "Did not find 'degree' value in polynomial xform archive", false },
    { "polynomial-center-with-two-values.txt", "Could not read 'center' array from polynomial xform archive", false },
    { "polynomial-coefficients-too-few-for-degree-two.txt", "Could not read 'coeffients' array from polynomial xform archive", false },
    { "polynomial-coefficients-of-degree-two-under-degree-one.txt", "Could not read 'coeffients' array from polynomial xform archive",
      false },
  };
  for ( const auto& testCase : cases )
    {
      const std::string path = ArchiveDataDir + testCase.File;
      StreamCapture errors( std::cerr );

      ClassStreamInput stream( path );
      ASSERT_TRUE( stream.IsValid() ) << path;
      // The target holds a valid polynomial of degree 3, so that a half-finished read would show.
      PolynomialXform target = MakeManyDigitPolynomial( 3 );
      const double coefficient = target.GetParameter( 5 );
      // The specific exception is caught first, so each handler can check that the case expected
      // its type.
      try
        {
          stream >> target;
          ADD_FAILURE() << "no exception for " << testCase.File;
        }
      catch ( const PolynomialHelper::DegreeUnsupported& e )
        {
          EXPECT_TRUE( testCase.DegreeUnsupported ) << testCase.File;
          EXPECT_STREQ( testCase.Message, e.what() ) << testCase.File;
        }
      catch ( const plix::Exception& e )
        {
          EXPECT_FALSE( testCase.DegreeUnsupported ) << testCase.File;
          EXPECT_STREQ( testCase.Message, e.what() ) << testCase.File;
        }
      // A refused read must leave the target as it was; coefficient 5 stands in for the others.
      EXPECT_EQ( 3, target.Degree() ) << testCase.File;
      EXPECT_EQ( coefficient, target.GetParameter( 5 ) ) << testCase.File;
      // The exception must not leave the stream inside the section: after stands behind it and is
      // read with the same stream.
      EXPECT_EQ( 6, stream.ReadInt( "after", -1, true ) ) << testCase.File << ": the reader left the section";

      // The pointer form reports the same damage by null. It needs its own stream, since the first
      // has moved on, and the pointer starts filled so that null can come only from the read.
      ClassStreamInput again( path );
      PolynomialXform::SmartPtr pointer( new PolynomialXform( 1 ) );
      again >> pointer;
      EXPECT_FALSE( pointer ) << testCase.File;

      // The capture spans both reads, and its text must name the damaged archive.
      EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: " ) ) << testCase.File;
      EXPECT_NE( std::string::npos, errors.GetText().find( path ) ) << testCase.File;
    }
}

// Shows that the degree is the only thing wrong with the fixture. In 8 bits, 260 becomes 260 - 256
// = 4, and with degree 4 the rest of the section reads well, so a range check made after such
// narrowing would accept it.
TEST( ClassStreamInput, TheHostileDegreeFixtureWouldReadAsDegreeFourIfNarrowedFirst )
{
  TemporaryDirectory directory;
  std::string text = ReadFile( ArchiveDataDir + "polynomial-degree-260-would-narrow-to-four.txt" );
  const size_t degree = text.find( "degree 260" );
  ASSERT_NE( std::string::npos, degree );
  // 10 is the length of the text being replaced, degree 260.
  text.replace( degree, 10, "degree 4" );
  WriteFile( directory / "archive", text );

  ClassStreamInput stream( directory / "archive" );
  PolynomialXform::SmartPtr read;
  stream >> read;
  ASSERT_TRUE( read );
  EXPECT_EQ( 4, read->Degree() );
}

} // namespace

/*
 * Checks that spline warps survive the trip through an archive and that unusable grids are
 * refused. MakeNonCubicWarp builds warps, a ClassStreamOutput in an inner block writes them, and
 * ReadWarp or a ClassStreamInput reads them back as WarpXform pointers. ExpectSameWarp then
 * compares grid, coefficients, active flags and initial affine, in that order. Parameters come in
 * triples of x, y and z per control point, so index 3 * p + axis addresses one coordinate. A read
 * that finds no usable warp gives null, and the tests on damaged archives also check messages
 * captured from std::cerr.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/archive/ArchiveTestFiles.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

namespace
{

using plix::AffineXform;
using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::SplineWarpXform;
using plix::WarpXform;
using plix::Testing::ArchiveDataDir;
using plix::Testing::ControlPointDims;
using plix::Testing::ReadFile;
using plix::Testing::StreamCapture;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::WrittenDigitsTolerance;

// Allows a relative error for values above 1 in size and an absolute one below, where a relative
// bound would shrink towards 0. For 50 the limit is 5e-8, for 0.01 it is 1e-9. It is a plain
// predicate so that EXPECT_PRED2 can print both values.
bool
NearInWrittenDigits( const double expected, const double actual )
{
  return std::fabs( expected - actual ) <= WrittenDigitsTolerance * std::max( 1.0, std::fabs( expected ) );
}

/// A warp over a non-cubic domain, placed by a general affine transformation and then moved off it, with
/// only some parameters active.
SplineWarpXform::SmartPtr
MakeNonCubicWarp( const int dims, const bool withInitialAffine, const bool withActiveFlags )
{
  const AffineXform initial = plix::Testing::GeneralAffine();
  SplineWarpXform::SmartPtr warp( new SplineWarpXform( V( 40, 50, 60 ), ControlPointDims( dims, dims, dims ),
                                                       plix::Xform::ParameterVectorType::SmartPtr::Null(),
                                                       withInitialAffine ? &initial : nullptr ) );
  plix::Testing::Perturb( *warp, 7, 2.5 );
  if ( withActiveFlags )
    {
      // Leaves x and z active, then switches off index 3, the x of control point 1. The first two
      // triples are thus 1 0 1 and 0 0 1, so flags that are shifted or all alike would be noticed.
      warp->SetParametersActive( "xz" );
      warp->SetParameterInactive( 3 );
    }
  return warp;
}

/// The warp of an archive, searched from its top.
WarpXform::SmartPtr
ReadWarp( const std::string& path )
{
  ClassStreamInput stream( path );
  // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
  // void.
  EXPECT_TRUE( stream.IsValid() ) << path;
  WarpXform::SmartPtr warp;
  stream >> warp;
  return warp;
}

void
ExpectSameAffine( const AffineXform& expected, const AffineXform& actual )
{
  plix::Vector<double> e, a;
  expected.GetParamVector( e );
  actual.GetParamVector( a );
  for ( size_t i = 0; i < 15; ++i )
    EXPECT_PRED2( NearInWrittenDigits, e[i], a[i] ) << "affine parameter " << i;
}

void
ExpectSameWarp( const SplineWarpXform& expected, const WarpXform& actual )
{
  // A fatal failure here or below ends only this helper, not the calling test.
  ASSERT_TRUE( dynamic_cast<const SplineWarpXform*>( &actual ) );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( expected.m_Dims[axis], actual.m_Dims[axis] );
      EXPECT_PRED2( NearInWrittenDigits, expected.m_Domain[axis], actual.m_Domain[axis] );
    }
  ASSERT_EQ( expected.ParamVectorDim(), actual.ParamVectorDim() );
  for ( size_t i = 0; i < expected.ParamVectorDim(); ++i )
    EXPECT_PRED2( NearInWrittenDigits, expected.GetParameter( i ), actual.GetParameter( i ) ) << "coefficient " << i;

  // Negation turns each pointer into a yes or no, so this checks that both warps have flags or
  // both lack them.
  ASSERT_EQ( !expected.GetActiveFlags(), !actual.GetActiveFlags() );
  for ( size_t i = 0; i < expected.ParamVectorDim(); ++i )
    EXPECT_EQ( expected.GetParameterActive( i ), actual.GetParameterActive( i ) ) << "active flag " << i;

  // Must hold before the next lines dereference both pointers.
  ASSERT_EQ( !expected.GetInitialAffineXform(), !actual.GetInitialAffineXform() );
  if ( expected.GetInitialAffineXform() )
    ExpectSameAffine( *expected.GetInitialAffineXform(), *actual.GetInitialAffineXform() );
  EXPECT_EQ( "RAS", actual.GetMetaInfo( "SPACE" ) );
}

class WarpRoundTrip : public ::testing::TestWithParam<ClassStreamOutput::Mode>
{
};

TEST_P( WarpRoundTrip, KeepsGridCoefficientsInitialAffineAndActiveFlags )
{
  const SplineWarpXform::SmartPtr written = MakeNonCubicWarp( 5, true, true );
  ASSERT_GT( written->GetParameter( 0 ), -1e9 );
  // Makes sure that the written warp has a mixed pattern: index 1 is a y and off, index 5 a z and
  // on.
  ASSERT_FALSE( written->GetParameterActive( 1 ) );
  ASSERT_TRUE( written->GetParameterActive( 5 ) );

  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "warp", GetParam() );
    stream << *written;
  }
  const WarpXform::SmartPtr read = ReadWarp( directory / "warp" );
  ASSERT_TRUE( read );
  ExpectSameWarp( *written, *read );
}

INSTANTIATE_TEST_SUITE_P( PlainAndGzip, WarpRoundTrip,
                          ::testing::Values( ClassStreamOutput::CREATE_PLAIN, ClassStreamOutput::CREATE_GZIP ) );

TEST( ClassStreamInput, KeepsWhereTheBoxCoveredByAWarpStarts )
{
  // A warp fitted to a volume that does not start at (0, 0, 0) covers that volume; one over a box from (0, 0, 0)
  // reads back with its box there exactly, whatever the rounding of the written origin.
  const SplineWarpXform::SmartPtr moved = MakeNonCubicWarp( 5, true, false );
  moved->SetDomainOrigin( V( 30, -12.5, 4.25 ) );
  const SplineWarpXform::SmartPtr unmoved = MakeNonCubicWarp( 5, true, false );
  for ( const SplineWarpXform::SmartPtr& written : { moved, unmoved } )
    {
      TemporaryDirectory directory;
      {
        ClassStreamOutput stream( directory / "warp", ClassStreamOutput::CREATE_PLAIN );
        stream << *written;
      }
      const WarpXform::SmartPtr read = ReadWarp( directory / "warp" );
      ASSERT_TRUE( read );
      ExpectSameWarp( *written, *read );
      const SplineWarpXform& warp = dynamic_cast<const SplineWarpXform&>( *read );
      const plix::Testing::Vec3 origin = written->GetDomainOrigin();
      for ( int axis = 0; axis < 3; ++axis )
        {
          // The box that was not moved must start at exactly 0, since a tolerance would hide a
          // small rounding rest from the written origin.
          if ( written == unmoved )
            EXPECT_EQ( 0.0, warp.GetDomainOrigin()[axis] );
          else
            EXPECT_PRED2( NearInWrittenDigits, origin[axis], warp.GetDomainOrigin()[axis] );
        }
      // Lies inside the box of 40 by 50 by 60; for the moved warp it is (43, 14.5, 45.25).
      const plix::Testing::Vec3 p = origin + V( 13, 27, 41 );
      ASSERT_TRUE( warp.InDomain( p ) );
      EXPECT_LT( plix::Testing::Distance( written->Apply( p ), warp.Apply( p ) ), 1e-6 );
    }
}

TEST( ClassStreamOutput, WritesOneControlPointPerLineAndThirtyActiveBitsPerLine )
{
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "warp", ClassStreamOutput::CREATE_PLAIN );
    // The temporary warp lives until the end of this statement, so the pointer stays valid while
    // it is written.
    stream << MakeNonCubicWarp( 5, false, true ).GetPtr();
  }
  const std::string text = ReadFile( directory / "warp" );
  const size_t coefficients = text.find( "\tcoefficients " ), active = text.find( "\tactive " ), end = text.rfind( "}\n" );
  ASSERT_NE( std::string::npos, coefficients );
  ASSERT_NE( std::string::npos, active );
  // 5 x 5 x 5 control points give 125 lines of three numbers, the first on the line of the key.
  EXPECT_EQ( 125, std::count( text.begin() + coefficients, text.begin() + active, '\n' ) );
  // 375 flags at 30 per line need 13 lines, the last with 15.
  EXPECT_EQ( 13, std::count( text.begin() + active, text.begin() + end, '\n' ) );
}

TEST( ClassStreamOutput, WritesTheGoldenWarpSectionByteForByte )
{
  // An exact grid placed by a plain translation, with two control points moved and only y active.
  AffineXform initial;
  initial.SetXlate( 1, 2, 3 );
  SplineWarpXform warp( V( 30, 30, 30 ), ControlPointDims( 4, 4, 4 ), plix::Xform::ParameterVectorType::SmartPtr::Null(), &initial );
  // Index 0 is the x of control point 0, and 100 = 3 * 33 + 1 is the y of control point 33.
  warp.SetParameter( 0, warp.GetParameter( 0 ) + 0.5 );
  warp.SetParameter( 100, warp.GetParameter( 100 ) - 0.25 );
  warp.SetParametersActive( "y" );
  // Index 4 is the y of control point 1, so one flag differs within the active axis.
  warp.SetParameterInactive( 4 );

  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "warp", ClassStreamOutput::CREATE_PLAIN );
    stream << warp;
  }
  EXPECT_EQ( ReadFile( ArchiveDataDir + "spline-warp-with-initial-affine-and-active-flags.txt" ), ReadFile( directory / "warp" ) );
}

// Without an initial affine, the reader must not take the section that follows for one.
// ExpectSameWarp checks that the warp has none, and the second read shows that the section is
// still there to be found.
TEST( ClassStreamInput, ReadsAWarpWithoutInitialAffineAlsoBeforeAnotherAffineSection )
{
  const SplineWarpXform::SmartPtr written = MakeNonCubicWarp( 4, false, false );
  AffineXform following;
  following.SetXlate( 5, 6, 7 );

  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "warp", ClassStreamOutput::CREATE_PLAIN );
    stream << *written << following;
  }
  ClassStreamInput stream( directory / "warp" );
  WarpXform::SmartPtr read;
  stream >> read;
  ASSERT_TRUE( read );
  ExpectSameWarp( *written, *read );

  AffineXform::SmartPtr affine;
  stream >> affine;
  ASSERT_TRUE( affine );
  EXPECT_EQ( 5, affine->RetXlate()[0] );
}

TEST( ClassStreamInput, SuccessiveReadsReturnTheWarpsOfALevelInFileOrder )
{
  // As a groupwise archive holds them: a key naming each image, then its warp.
  const SplineWarpXform::SmartPtr first = MakeNonCubicWarp( 4, true, false );
  const SplineWarpXform::SmartPtr second = MakeNonCubicWarp( 5, false, true );
  for ( const ClassStreamOutput::Mode mode : { ClassStreamOutput::CREATE_PLAIN, ClassStreamOutput::CREATE_GZIP } )
    {
      TemporaryDirectory directory;
      {
        ClassStreamOutput stream( directory / "warps", mode );
        stream.WriteString( "target", "/data/first.nii" );
        stream << *first;
        stream.WriteString( "target", "/data/second.nii" );
        stream << *second;
      }
      ClassStreamInput stream( directory / "warps" );
      WarpXform::SmartPtr read[3];
      // The archive holds two warps, so the third read must give null and not return an earlier
      // one.
      stream >> read[0] >> read[1] >> read[2];
      ASSERT_TRUE( read[0] );
      ASSERT_TRUE( read[1] );
      ExpectSameWarp( *first, *read[0] );
      ExpectSameWarp( *second, *read[1] );
      EXPECT_FALSE( read[2] );
    }
}

TEST( ClassStreamInput, FindsAWarpInsideARegistrationSection )
{
  const SplineWarpXform::SmartPtr written = MakeNonCubicWarp( 4, true, false );
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "registration", ClassStreamOutput::CREATE_GZIP );
    stream.Begin( "registration" );
    stream.WriteString( "reference_study", "/data/fixed.nii" );
    stream << *written;
    stream.End();
  }
  const WarpXform::SmartPtr read = ReadWarp( directory / "registration" );
  ASSERT_TRUE( read );
  ExpectSameWarp( *written, *read );
}

TEST( ClassStreamInput, GivesTheWarpTheInverseOfAGivenInitialAffine )
{
  const SplineWarpXform::SmartPtr written = MakeNonCubicWarp( 4, false, false );
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "warp", ClassStreamOutput::CREATE_PLAIN );
    stream << *written;
  }
  const AffineXform given = plix::Testing::GeneralAffine();
  ClassStreamInput stream( directory / "warp" );
  WarpXform* read = nullptr;
  // Here the caller passes the affine, and the archive itself has none. The warp gets its inverse,
  // so applying given and then the initial affine leads back to the start.
  stream.Get( read, &given );
  ASSERT_TRUE( read );
  const WarpXform::SmartPtr owner( read );
  ASSERT_TRUE( read->GetInitialAffineXform() );
  const auto point = V( 3, -4, 5 );
  const auto back = read->GetInitialAffineXform()->Apply( given.Apply( point ) );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( point[axis], back[axis], 1e-9 );
}

TEST( ClassStreamInput, TurnsOffsetsOfARelativeWarpIntoPositions )
{
  const WarpXform::SmartPtr read = ReadWarp( ArchiveDataDir + "spline-warp-relative-with-extent.txt" );
  ASSERT_TRUE( read );
  // The spacing is the domain over the number of control points less 3, so on the y axis 40 over 5
  // - 3 gives cells of 20 mm.
  EXPECT_EQ( 30, read->m_Domain[0] );
  EXPECT_EQ( 40, read->m_Domain[1] );
  EXPECT_EQ( 10, read->m_Domain[2] );

  // Cells of 30, 20 and 10 mm from the origin (-30, -20, -10); the stored offsets follow a pattern.
  size_t n = 0;
  // The x index runs fastest: n = k + 4 * j + 20 * i. For n = 7, k is 3, j is 1 and i is 0, so the
  // point is (-30 + 90 + 0.25, -20 + 20 - 0.5, -10 + 0.25) = (60.25, -0.5, -9.75).
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 5; ++j )
      for ( int k = 0; k < 4; ++k, ++n )
        {
          const plix::Testing::Vec3 expected
              = V( -30 + 30.0 * k + 0.25 * ( n % 3 ), -20 + 20.0 * j - 0.5 * ( n % 2 ), -10 + 10.0 * i + 0.125 * ( n % 5 ) );
          const plix::Testing::Vec3 actual = read->GetShiftedControlPointPositionByOffset( n );
          for ( int axis = 0; axis < 3; ++axis )
            EXPECT_DOUBLE_EQ( expected[axis], actual[axis] ) << "control point " << k << "," << j << "," << i;
        }
  EXPECT_EQ( 80u, n );
}

TEST( ClassStreamInput, FindsNoWarpInLinearWarpsOrArchivesWithoutWarps )
{
  // An archive without a usable spline warp gives null through the smart pointer, without an
  // exception.
  EXPECT_FALSE( ReadWarp( ArchiveDataDir + "linear-warp-reads-as-no-warp.txt" ) );
  EXPECT_FALSE( ReadWarp( ArchiveDataDir + "affine-inside-registration-section.txt" ) );
}

TEST( ClassStreamInput, RefusesUnusableWarpGridsWithoutCrashingOrClaimingMemory )
{
  const struct
  {
    const char* File;
    // Whether an error naming the archive must be printed; false makes no demand on the output.
    bool Reported;
  } cases[] = { { "spline-warp-relative-dims-three-would-divide-by-zero.txt", true },
                { "spline-warp-negative-dims.txt", true },
                { "spline-warp-dims-overflowing-the-size-type.txt", true },
                { "spline-warp-dims-beyond-the-control-point-bound.txt", true },
                { "linear-warp-relative-dims-one-would-divide-by-zero.txt", true },
                { "spline-warp-two-dims-only.txt", false },
                { "spline-warp-without-domain.txt", true } };
  for ( const auto& testCase : cases )
    {
      StreamCapture errors( std::cerr );
      const std::string path = ArchiveDataDir + testCase.File;
      ClassStreamInput stream( path );
      ASSERT_TRUE( stream.IsValid() ) << path;
      WarpXform::SmartPtr read;
      stream >> read;
      EXPECT_FALSE( read ) << testCase.File;
      if ( testCase.Reported )
        {
          EXPECT_NE( std::string::npos, errors.GetText().find( "ERROR: " ) ) << testCase.File;
          EXPECT_NE( std::string::npos, errors.GetText().find( path ) ) << testCase.File;
        }
    }
}

TEST( ClassStreamInput, RefusesAWarpWhoseDomainIsNotAFinitePositiveExtentPerAxis )
{
  // Every point of such a warp would map to NaN: its control-point spacing is the domain over the cells.
  const std::string golden = ReadFile( ArchiveDataDir + "spline-warp-with-initial-affine-and-active-flags.txt" );
  const std::string domainLine = "\tdomain 30 30 30 \n";
  // Without this check, a changed golden file would make find return npos, and replace would throw
  // below.
  ASSERT_NE( std::string::npos, golden.find( domainLine ) );

  TemporaryDirectory directory;
  // The first case puts in the values already there and proves that the replacement itself does no
  // harm. 1e400 exceeds the largest double, about 1.8e308, so it counts as not finite.
  const struct
  {
    const char* m_Domain;
    bool m_Read;
    /// The refused token when it is not a finite number, which the value reader refuses naming the key.
    const char* m_NotFinite;
  } cases[]
      = { { "30 30 30", true, nullptr }, { "0 30 30", false, nullptr },   { "30 -30 30", false, nullptr },  { "30 30 nan", false, "nan" },
          { "inf 30 30", false, "inf" }, { "30 -inf 30", false, "-inf" }, { "30 1e400 30", false, "1e400" } };
  for ( const auto& c : cases )
    {
      std::string text = golden;
      text.replace( text.find( domainLine ), domainLine.size(), std::string( "\tdomain " ) + c.m_Domain + "\n" );
      const std::string path = directory / "warp";
      plix::Testing::WriteFile( path, text );

      StreamCapture errors( std::cerr );
      const WarpXform::SmartPtr read = ReadWarp( path );
      EXPECT_EQ( c.m_Read, static_cast<bool>( read ) ) << c.m_Domain;
      if ( c.m_Read )
        {
          // A good archive must be read silently.
          EXPECT_EQ( "", errors.GetText() );
          EXPECT_EQ( 30, read->m_Domain[1] );
        }
      else if ( c.m_NotFinite )
        {
          // The full text is compared: there must be exactly one message, and it names the key and
          // the refused token.
          EXPECT_EQ( "ERROR: archive \"" + path + "\" is damaged: '" + c.m_NotFinite + "' in 'domain' is not a finite number\n",
                     errors.GetText() );
        }
      else
        {
          // Finite extents of 0 or less get a message of their own; only its start is fixed here.
          EXPECT_EQ( 0u, errors.GetText().find( "ERROR: spline warp in archive \"" + path + "\" has domain " ) ) << errors.GetText();
        }
    }
}

} // namespace

/*
 * Checks how a parametric plane is stored in and read from an archive, where the reader hands out
 * a new plane through a raw pointer and the caller owns it. PlaneArchiveRead writes a literal
 * body, reads it and wraps the result, so that its callers see either an owned plane or null. The
 * round trip uses the writer as well, and compares the parameters exactly but the normal within a
 * tolerance.
 */
#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/numerics/ParametricPlane.h>

#include <tests/common/StreamCapture.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>
#include <tests/io/archive/ArchiveTestFiles.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

namespace
{

using plix::ClassStreamInput;
using plix::ClassStreamOutput;
using plix::ParametricPlane;
using plix::Testing::TemporaryDirectory;
using plix::Testing::V;
using plix::Testing::WriteFile;
using plix::Testing::WrittenDigitsTolerance;

/// Reads the plane of an archive body; null when the reader gives none.
std::unique_ptr<ParametricPlane>
PlaneArchiveRead( const TemporaryDirectory& directory, const std::string& body )
{
  WriteFile( directory / "plane", "! TYPEDSTREAM 2.4\n\n" + body );
  ClassStreamInput stream( directory / "plane" );
  // A plane the reader must not leave in the out pointer, however it fails.
  ParametricPlane stale;
  ParametricPlane* plane = &stale;
  stream >> plane;
  if ( plane == &stale )
    {
      ADD_FAILURE() << "the reader left the out pointer as it was";
      // Set to null because plane still points at a local object, which the returned unique_ptr
      // would otherwise delete.
      plane = nullptr;
    }
  return std::unique_ptr<ParametricPlane>( plane );
}

TEST( ClassStreamPlaneTest, PlaneRoundTripsAndItsNormalIsRecomputed )
{
  ParametricPlane written;
  written.SetOrigin( V( 12.5, -3.25, 40 ) );
  written.SetRho( 7.75 );
  written.SetTheta( plix::Units::Degrees( 33 ) );
  written.SetPhi( plix::Units::Degrees( 71.5 ) );

  for ( const ClassStreamOutput::Mode mode : { ClassStreamOutput::CREATE_PLAIN, ClassStreamOutput::CREATE_GZIP } )
    {
      TemporaryDirectory directory;
      {
        ClassStreamOutput stream( directory / "plane", mode );
        ASSERT_TRUE( stream.IsValid() );
        stream << written;
        stream.Close();
      }

      ClassStreamInput stream( directory / "plane" );
      ASSERT_TRUE( stream.IsValid() );
      ParametricPlane* plane = nullptr;
      stream >> plane;
      const std::unique_ptr<ParametricPlane> read( plane );
      ASSERT_TRUE( read ) << "mode " << mode;
      // The values written here have few digits and are exact in binary, so 10 written digits lose
      // nothing and equality can be demanded.
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_EQ( written.GetOrigin()[axis], read->GetOrigin()[axis] );
      EXPECT_EQ( 7.75, read->GetRho() );
      EXPECT_EQ( 33, read->GetTheta().Value() );
      EXPECT_EQ( 71.5, read->GetPhi().Value() );

      // The reader stays inside the section, where the written normal can be compared with the recomputed one.
      double normal[3];
      ASSERT_TRUE( stream.ReadCoordinateArray( "normal", normal, 3 ) );
      for ( int axis = 0; axis < 3; ++axis )
        {
          // The stored normal was rounded to 10 digits; the one computed from the exact angles
          // must match the original far more closely, which shows that it was not taken from the
          // file.
          EXPECT_NEAR( normal[axis], read->GetNormal()[axis], WrittenDigitsTolerance );
          EXPECT_NEAR( written.GetNormal()[axis], read->GetNormal()[axis], 1e-15 );
        }
    }
}

TEST( ClassStreamPlaneTest, ArchiveWithoutPlaneSectionGivesNull )
{
  TemporaryDirectory directory;
  // The rho outside a plane section must not be enough to produce a plane.
  EXPECT_FALSE( PlaneArchiveRead( directory, "affine_xform {\n\txlate 1 2 3\n}\nrho 5\n" ) );
}

TEST( ClassStreamPlaneTest, MissingKeysReadAsZeroAndMissingOriginKeepsTheDefault )
{
  TemporaryDirectory directory;
  const std::unique_ptr<ParametricPlane> plane = PlaneArchiveRead( directory, "plane {\n\tphi 90\n}\n" );
  ASSERT_TRUE( plane );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_EQ( 0, plane->GetOrigin()[axis] );
  EXPECT_EQ( 0, plane->GetRho() );
  EXPECT_EQ( 0, plane->GetTheta().Value() );
  // theta 0, phi 90 degrees: the normal is the x axis.
  EXPECT_NEAR( 1, plane->GetNormal()[0], 1e-15 );
  // Near and not equal, because 90 degrees in radians is rounded as a double.
  EXPECT_NEAR( 0, plane->GetNormal()[2], 1e-15 );
}

TEST( ClassStreamPlaneTest, AValueThatIsNotANumberGivesNullAfterOneErrorInsteadOfADefault )
{
  TemporaryDirectory directory;
  plix::Testing::StreamCapture errors( std::cerr );
  // Neither the leading 7 of 7,75 nor a default of 0 may be taken for the value. The whole
  // captured text is compared, so a second message would fail too.
  EXPECT_FALSE( PlaneArchiveRead( directory, "plane {\n\trho 7,75\n\ttheta 33\n}\n" ) );
  EXPECT_EQ( "ERROR: archive \"" + directory / "plane" + "\" is damaged: '7,75' in 'rho' is not a number\n", errors.GetText() );
}

TEST( ClassStreamPlaneTest, NullPlaneWritesNothing )
{
  TemporaryDirectory directory;
  {
    ClassStreamOutput stream( directory / "plane", ClassStreamOutput::CREATE_PLAIN );
    stream << static_cast<const ParametricPlane*>( nullptr );
  }
  EXPECT_EQ( std::string::npos, plix::Testing::ReadFile( directory / "plane" ).find( "plane" ) );
}

} // namespace

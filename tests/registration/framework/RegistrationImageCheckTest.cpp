/*
 * Checks which images and grids are rejected for registration and with what words. Tables of small
 * volumes go through the describing functions, where an empty string means usable and other text
 * gives the reason. The last test covers the requiring functions, which turn such a reason into an
 * error line and an exit exception. Grid faults and data faults are kept apart throughout: volumes
 * with bad data must still pass the grid check.
 */
#include <registration/framework/RegistrationImageCheck.h>

#include <system/ExitException.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <string>

namespace
{

using plix::RegistrationImageCheck;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::V;

const double RegistrationImageCheckNaN = std::numeric_limits<double>::quiet_NaN();

/// A 4 x 3 x 2 float volume of 1 mm voxels with value f(i, j, k); NaN is stored as NaN, not as padding.
UniformVolume::SmartPtr
RegistrationImageCheckVolume( const std::function<double( long long, long long, long long )>& f )
{
  return UniformVolume::SmartPtr(
      new UniformVolume( Dims( 4, 3, 2 ), 1, 1, 1, plix::Testing::MakeData( Dims( 4, 3, 2 ), plix::TYPE_FLOAT, f ) ) );
}

} // namespace

TEST( RegistrationImageCheckTest, ImagesNeedTwoDistinctFiniteValuesInsideTheirCropRegion )
{
  struct Case
  {
    const char* m_Name;
    UniformVolume::SmartPtr m_Volume;
    // The expected start of the reason, or empty when the image is usable.
    std::string m_Reason;
  };
  const UniformVolume::SmartPtr outsideCrop
      = RegistrationImageCheckVolume( []( long long i, long long, long long ) { return i == 3 ? 1 : 2; } );
  // The upper corner is exclusive, so the region covers i = 0 to 2. The only differing column, i =
  // 3, is left out and just the value 2 remains.
  outsideCrop->SetCropRegion( plix::DataGrid::RegionType( Dims( 0, 0, 0 ), Dims( 3, 3, 2 ) ) );
  const UniformVolume::SmartPtr insideCrop
      = RegistrationImageCheckVolume( []( long long i, long long, long long ) { return i == 2 ? 1 : 2; } );
  // The region starts at i = 2 and so holds that column with value 1 and column 3 with value 2. It
  // is the counterpart that must be accepted.
  insideCrop->SetCropRegion( plix::DataGrid::RegionType( Dims( 2, 2, 1 ), Dims( 4, 3, 2 ) ) );
  const UniformVolume::SmartPtr padded = plix::Testing::MakeFilledVolume(
      Dims( 4, 3, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
      []( long long i, long long j, long long ) { return ( i + j ) ? plix::Testing::Missing : 7; }, -1 );

  const Case cases[] = {
    { "two values", RegistrationImageCheckVolume( []( long long i, long long, long long k ) { return ( i == 3 ) && k ? 1 : 0; } ), "" },
    { "two values among non-finite ones", RegistrationImageCheckVolume( []( long long i, long long, long long ) {
        // Columns 0 and 1 are NaN and infinity, columns 2 and 3 hold 2 and 3, so two distinct
        // finite values are left.
        return i == 0 ? RegistrationImageCheckNaN : ( i == 1 ? std::numeric_limits<double>::infinity() : static_cast<double>( i ) );
      } ),
      "" },
    { "constant", RegistrationImageCheckVolume( []( long long, long long, long long ) { return 5; } ),
      "every finite voxel inside its crop region has the value 5" },
    { "constant among non-finite values",
      RegistrationImageCheckVolume( []( long long i, long long, long long ) { return i ? -3.0 : RegistrationImageCheckNaN; } ),
      "every finite voxel inside its crop region has the value -3" },
    { "all NaN", RegistrationImageCheckVolume( []( long long, long long, long long ) { return RegistrationImageCheckNaN; } ),
      "it has no finite voxel values inside its crop region" },
    { "one value besides padding", padded, "every finite voxel inside its crop region has the value 7" },
    { "second value outside the crop region", outsideCrop, "every finite voxel inside its crop region has the value 2" },
    { "both values inside the crop region", insideCrop, "" },
    { "no data", UniformVolume::SmartPtr( new UniformVolume( Dims( 4, 3, 2 ), 1, 1, 1 ) ), "it has no voxel data" },
  };
  for ( const Case& c : cases )
    {
      const std::string reason = RegistrationImageCheck::DescribeUnusable( *c.m_Volume );
      if ( c.m_Reason.empty() )
        EXPECT_EQ( "", reason ) << c.m_Name;
      else
        EXPECT_EQ( 0u, reason.find( c.m_Reason ) ) << c.m_Name << ": " << reason;
      // Holds for all rows, even the one without data, because their 4 x 3 x 2 grids with 1 mm
      // voxels are sound.
      EXPECT_EQ( "", RegistrationImageCheck::DescribeUnusableGrid( *c.m_Volume ) ) << c.m_Name;
    }
}

TEST( RegistrationImageCheckTest, GridsNeedTwoPointsAndAPositiveFiniteSpacingAlongEveryAxis )
{
  struct Case
  {
    plix::DataGrid::IndexType m_Dims;
    plix::Testing::Vec3 m_Deltas;
    std::string m_Reason;
  };
  // Each rejected row has one faulty axis, so the axis named in the message is unambiguous. The
  // wording also changes with the count: "1 grid point" but "0 grid points".
  const Case cases[] = {
    { Dims( 2, 2, 2 ), V( 1, 0.5, 3 ), "" },
    { Dims( 1, 5, 5 ), V( 1, 1, 1 ), "it has 1 grid point along x" },
    { Dims( 5, 5, 1 ), V( 1, 1, 1 ), "it has 1 grid point along z" },
    { Dims( 5, 0, 5 ), V( 1, 1, 1 ), "it has 0 grid points along y" },
    { Dims( 5, 5, 5 ), V( 1, 1, 0 ), "its voxel size along z is 0 mm" },
    { Dims( 5, 5, 5 ), V( 1, -2, 1 ), "its voxel size along y is -2 mm" },
    { Dims( 5, 5, 5 ), V( std::numeric_limits<double>::infinity(), 1, 1 ), "its voxel size along x is inf mm" },
    { Dims( 5, 5, 5 ), V( 1, RegistrationImageCheckNaN, 1 ), "its voxel size along y is nan mm" },
  };
  for ( const Case& c : cases )
    {
      // Structure in the data: only the grid can be at fault.
      const UniformVolume::SmartPtr volume( new UniformVolume(
          c.m_Dims, c.m_Deltas[0], c.m_Deltas[1], c.m_Deltas[2],
          plix::Testing::MakeData( c.m_Dims, plix::TYPE_FLOAT, []( long long i, long long j, long long k ) { return i + j + k; } ) ) );
      const std::string gridReason = RegistrationImageCheck::DescribeUnusableGrid( *volume );
      if ( c.m_Reason.empty() )
        EXPECT_EQ( "", gridReason );
      else
        EXPECT_EQ( 0u, gridReason.find( c.m_Reason ) ) << gridReason;
      // The full check must give the very same text as the grid check. For the row with 0 points
      // along y this means that the grid is blamed, not the lack of voxel values; for the sound
      // grid both are empty.
      EXPECT_EQ( gridReason, RegistrationImageCheck::DescribeUnusable( *volume ) );
    }
}

TEST( RegistrationImageCheckTest, RequireEndsTheProgramWithAnErrorLineNamingTheImage )
{
  const UniformVolume::SmartPtr constant = RegistrationImageCheckVolume( []( long long, long long, long long ) { return 0; } );
  {
    // The inner block ends this capture before the second one is set up on the same stream.
    const plix::Testing::StreamCapture errors( std::cerr );
    // The exception is caught by hand because its exit code is checked too, which EXPECT_THROW
    // alone would not do.
    try
      {
        RegistrationImageCheck::RequireUsable( *constant, "floating image /data/flt.nii" );
        // Reached only if nothing was thrown; without it an accepted image would show up merely as
        // a missing error line.
        ADD_FAILURE() << "a constant image was accepted";
      }
    catch ( const plix::ExitException& ex )
      {
        EXPECT_EQ( 1, ex.ExitCode() );
      }
    EXPECT_EQ( "ERROR: floating image /data/flt.nii cannot be registered: every finite voxel inside its crop region has the value 0, so "
               "there is no structure to register\n",
               errors.GetText() );
  }

  // A grid alone is not asked for data.
  const plix::Testing::StreamCapture errors( std::cerr );
  // This same constant volume was refused above for its data, yet its grid is good enough for a
  // template.
  EXPECT_NO_THROW( RegistrationImageCheck::RequireUsableGrid( *constant, "template image t.nii" ) );
  // A single slice has one point along z, too few for the grid check.
  const UniformVolume::SmartPtr slice( new UniformVolume( Dims( 4, 4, 1 ), 1, 1, 1 ) );
  EXPECT_THROW( RegistrationImageCheck::RequireUsableGrid( *slice, "template image t.nii" ), plix::ExitException );
  // The text has to come first in the captured output, which also shows that the accepted grid
  // before it printed nothing ahead of this error.
  EXPECT_EQ( 0u, errors.GetText().find( "ERROR: template image t.nii cannot be registered: it has 1 grid point along z" ) )
      << errors.GetText();
}

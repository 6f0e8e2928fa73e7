/*
 * Checks the grid arithmetic of UniformVolume: how spacing, offset and dimensions give locations,
 * how a location leads back to an index or a cell, and how probing, cropping, cloning and mass
 * calculations build on that. An axis of n points has n - 1 cells, each named by its lower corner,
 * and the last plane is the upper face of the last cell. Crops exist as index regions with an
 * exclusive end and as coordinate regions, and setting either one updates the other.
 */
#include <base/image/ImageTemplate.h>
#include <base/image/UniformVolume.h>

#include "ImageTestHelpers.h"

#include <base/numerics/JointHistogramBase.h>

#include <gtest/gtest.h>

#include <cmath>

using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::IndexCode;
using plix::Testing::MakeData;
using plix::Testing::V;

TEST( UniformVolumeTest, SpacingFromSizeIsOneOnSingleAndFlatAxes )
{
  // Spacing is size / (points - 1), so 10 / 2 = 5 on the first axis. The second would divide by 0
  // and the third would get spacing 0, so both fall back to 1.
  const UniformVolume fromSize( Dims( 3, 1, 5 ), V( 10, 7, 0 ) );
  EXPECT_TRUE( fromSize.Deltas() == V( 5, 1, 1 ) );
  EXPECT_TRUE( fromSize.CropRegion().To() == Dims( 3, 1, 5 ) );
  EXPECT_TRUE( fromSize.m_Offset == V( 0, 0, 0 ) );

  const UniformVolume fromDeltas( Dims( 3, 1, 5 ), 2, 2, 2 );
  EXPECT_TRUE( fromDeltas.m_Size == V( 4, 0, 8 ) );
  EXPECT_EQ( 2.0, fromDeltas.GetMinDelta() );
  EXPECT_EQ( 2.0, fromDeltas.GetMaxDelta() );
}

TEST( UniformVolumeTest, DefaultMatrixIgnoresTheOffsetWhileGridLocationsAddIt )
{
  UniformVolume volume( Dims( 4, 4, 4 ), 2, 3, 4 );
  volume.SetOffset( V( 10, 20, 30 ) );
  // The matrix path leaves the offset out, so results of IndexToPhysical and GetGridLocation
  // differ by the offset, here (10, 20, 30), and must not be mixed.
  EXPECT_TRUE( volume.IndexToPhysical( V( 1, 1, 1 ) ) == V( 2, 3, 4 ) );
  EXPECT_TRUE( volume.GetGridLocation( 1, 1, 1 ) == V( 12, 23, 34 ) );
  EXPECT_TRUE( volume.GetGridLocation( V( 0.5, 1, 1.5 ) ) == V( 11, 23, 36 ) );
  // Offsets count along x first, so 1 + 4 * 2 + 16 * 3 is index (1, 2, 3), located at 10 + 2, 20 +
  // 6, 30 + 12.
  EXPECT_TRUE( volume.GetGridLocation( size_t( 1 + 4 * 2 + 16 * 3 ) ) == V( 12, 26, 42 ) );
  EXPECT_TRUE( volume.PhysicalToIndex( V( 2, 6, 12 ) ) == V( 1, 2, 3 ) );
  EXPECT_EQ( 10 + 3 * 2.0, volume.GetPlaneCoord( 0, 3 ) );
  EXPECT_TRUE( volume.GetCenter() == V( 13, 24.5, 36 ) );
}

TEST( UniformVolumeTest, CoordinateToIndexRoundingAndClamping )
{
  const UniformVolume volume( Dims( 5, 5, 5 ), 1, 1, 1 );
  struct Case
  {
    double m_Location;
    long long m_Trunc, m_Closest;
  };
  // Indexes are held to 0 to 4. The tie 2.5 rounds up in the closest variant, and 1e300 has to be
  // limited while still a floating-point number, since converting it to an integer is undefined.
  const Case cases[] = { { -0.5, 0, 0 }, { 2.7, 2, 3 }, { 2.5, 2, 3 }, { 2.49, 2, 2 }, { -0.6, 0, 0 }, { 7.2, 4, 4 }, { 1e300, 4, 4 } };
  for ( const Case& c : cases )
    {
      EXPECT_EQ( c.m_Trunc, volume.GetCoordIndex( 1, c.m_Location ) ) << c.m_Location;
      EXPECT_EQ( c.m_Trunc, volume.GetTruncCoordIndex( 1, c.m_Location ) ) << c.m_Location;
      EXPECT_EQ( c.m_Closest, volume.GetClosestCoordIndex( 1, c.m_Location ) ) << c.m_Location;
    }

  UniformVolume::IndexType index = Dims( 7, 7, 7 );
  EXPECT_TRUE( volume.GetTruncGridPointIndex( V( -0.5, 0, 0 ), index ) );
  EXPECT_TRUE( index == Dims( 0, 0, 0 ) );
  EXPECT_FALSE( volume.GetClosestGridPointIndex( V( -0.6, 0, 0 ), index ) );
  EXPECT_TRUE( volume.GetClosestGridPointIndex( V( 3.5, 0.2, 4.4 ), index ) );
  EXPECT_TRUE( index == Dims( 4, 0, 4 ) );
  // 4.6 rounds to 5, past the last point 4. The call reports false but still leaves the clamped
  // index 4 behind.
  EXPECT_FALSE( volume.GetClosestGridPointIndex( V( 1, 1, 4.6 ), index ) );
  EXPECT_TRUE( index == Dims( 1, 1, 4 ) );

  long long cell[3];
  double fraction[3];
  EXPECT_TRUE( volume.FindVoxel( V( 3.9, 0, 2.5 ), cell ) );
  EXPECT_EQ( 3, cell[0] );
  // The last plane lies in the last cell.
  EXPECT_TRUE( volume.FindVoxel( V( 4.0, 0, 0 ), cell ) );
  EXPECT_EQ( 3, cell[0] );
  EXPECT_FALSE( volume.FindVoxel( V( 4.001, 0, 0 ), cell ) );
  EXPECT_FALSE( volume.FindVoxel( V( 1, -1e-9, 0 ), cell ) );
  EXPECT_TRUE( volume.FindVoxelByIndex( V( 1.25, 3.5, 0 ), cell, fraction ) );
  EXPECT_EQ( 3, cell[1] );
  EXPECT_EQ( 0.25, fraction[0] );
  EXPECT_TRUE( volume.FindVoxelByIndex( V( 1.25, 4, 0 ), cell, fraction ) );
  EXPECT_EQ( 3, cell[1] );
  EXPECT_EQ( 1.0, fraction[1] );
  EXPECT_FALSE( volume.FindVoxelByIndex( V( 1.25, 4.001, 0 ), cell, fraction ) );
  // Without bounds the index is rounded down, not towards zero, so -0.5 gives -1, and 6.5 gives 6
  // although the last point is 4.
  volume.GetVoxelIndexNoBounds( V( -0.5, 6.5, 2 ), cell );
  EXPECT_EQ( -1, cell[0] );
  EXPECT_EQ( 6, cell[1] );
}

TEST( UniformVolumeTest, CellsAreFoundByTheirLowerCornerFromTheFirstToTheLastPlaneWithinRounding )
{
  // One axis of 5 grid points, so 4 cells; an axis of a single grid point has none.
  struct Case
  {
    double m_Index;
    bool m_Found;
    long long m_Cell;
    double m_Fraction;
  };
  // The accepted margin lies between 1e-12 and 1e-9. Inside it the index counts as lying on the
  // plane, so 4 + 1e-12 gives cell 3 with a fraction of exactly 1. NaN has to fail too, although
  // it compares neither below nor above a limit.
  const Case cases[] = {
    { 0, true, 0, 0 },         { 2.5, true, 2, 0.5 },           { 3.75, true, 3, 0.75 }, { 4, true, 3, 1 },
    { 4 + 1e-12, true, 3, 1 }, { 4 + 1e-9, false, 0, 0 },       { -1e-12, true, 0, 0 },  { -1e-9, false, 0, 0 },
    { 5, false, 0, 0 },        { std::nan( "" ), false, 0, 0 }, { 1e300, false, 0, 0 },
  };
  for ( const Case& c : cases )
    {
      long long cell = -7;
      double fraction = -7;
      ASSERT_EQ( c.m_Found, UniformVolume::FindCellOnAxis( c.m_Index, 5, cell, fraction ) ) << c.m_Index;
      if ( c.m_Found )
        {
          EXPECT_EQ( c.m_Cell, cell ) << c.m_Index;
          EXPECT_EQ( c.m_Fraction, fraction ) << c.m_Index;
        }
      EXPECT_FALSE( UniformVolume::FindCellOnAxis( c.m_Index, 1, cell, fraction ) ) << c.m_Index;
    }

  // The location-based search follows the same rule, on an anisotropic grid that does not start at 0.
  UniformVolume volume( Dims( 5, 3, 1 ), 0.75, 2.5, 3 );
  volume.SetOffset( V( -4, 10, 7 ) );
  long long cell[3];
  for ( const Case& c : cases )
    {
      const bool found = volume.FindVoxel( V( -4 + 0.75 * c.m_Index, 12.5, 7 - 1e-12 ), cell );
      EXPECT_EQ( c.m_Found, found ) << c.m_Index;
      if ( found )
        {
          EXPECT_EQ( c.m_Cell, cell[0] ) << c.m_Index;
          EXPECT_EQ( 1, cell[1] ) << c.m_Index;
          EXPECT_EQ( 0, cell[2] ) << c.m_Index;
        }
    }
  // The single plane along z: a rounding error below it is found, as it always was; the plane itself is not.
  EXPECT_FALSE( volume.FindVoxel( V( -4, 12.5, 7 ), cell ) );
  // The last plane along y.
  ASSERT_TRUE( volume.FindVoxel( V( -4, 15, 7 - 1e-12 ), cell ) );
  // 15 is plane (15 - 10) / 2.5 = 2, the upper face of cell 1.
  EXPECT_EQ( 1, cell[1] );
}

TEST( UniformVolumeTest, ProbeFindsTheCellUpToTheLastPlaneAndFailsNextToPadding )
{
  // Trilinear interpolation reproduces a linear function, so the expected values between grid
  // points can be taken from the formula itself.
  const auto linear = []( double x, double y, double z ) { return 3 * x - y + 2 * z; };
  // The samples take x as the plain index but y as the index times its spacing 2. With the offset
  // -1, a probe at x therefore corresponds to linear( x + 1, y, z ).
  UniformVolume volume(
      Dims( 4, 4, 4 ), 1, 2, 1,
      MakeData( Dims( 4, 4, 4 ), plix::TYPE_FLOAT, [&]( long long i, long long j, long long k ) { return linear( i, 2 * j, k ); } ) );
  volume.SetOffset( V( -1, 0, 0 ) );

  plix::ProbeInfo probe;
  ASSERT_TRUE( volume.ProbeNoXform( probe, V( 1.5, 5, 2.5 ) ) );
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Location (1.5, 5, 2.5) is index 2.5 on the three axes, halfway through cell 2. Entries 0
      // to 2 weight the lower corner with 1 - fraction, entries 3 to 5 the upper one with the
      // fraction.
      EXPECT_DOUBLE_EQ( 0.5, probe.m_Offsets[axis] );
      EXPECT_DOUBLE_EQ( 0.5, probe.m_Offsets[3 + axis] );
    }
  EXPECT_DOUBLE_EQ( 0.125, probe.GetWeight( 0 ) );
  EXPECT_EQ( 0, probe.GetWeight( 8 ) );
  EXPECT_DOUBLE_EQ( linear( 2.5, 5, 2.5 ), probe.GetValueTrilinear() );
  EXPECT_DOUBLE_EQ( 0.5, probe.m_Deltas[1] );

  // The last plane of an axis, also a rounding error beyond it, is the upper face of the last cell.
  for ( const double x : { 2.0, 2 + 1e-14 } )
    {
      ASSERT_TRUE( volume.ProbeNoXform( probe, V( x, 1, 1 ) ) ) << x;
      EXPECT_EQ( 1.0, probe.m_Offsets[3] ) << x;
      EXPECT_EQ( 0.0, probe.m_Offsets[0] ) << x;
      EXPECT_NEAR( linear( 3, 1, 1 ), probe.GetValueTrilinear(), 1e-9 ) << x;
    }
  EXPECT_FALSE( volume.ProbeNoXform( probe, V( 2.001, 1, 1 ) ) );
  EXPECT_FALSE( volume.ProbeNoXform( probe, V( -1.001, 1, 1 ) ) );

  // A rounding error below the first plane, as a transformation evaluated at a coinciding grid leaves it, is on it.
  ASSERT_TRUE( volume.ProbeNoXform( probe, V( -1 - 1e-14, 1, 1 ) ) );
  EXPECT_EQ( 0.0, probe.m_Offsets[3] );
  EXPECT_NEAR( linear( 0, 1, 1 ), probe.GetValueTrilinear(), 1e-9 );
  // The raw probe reads through a typed pointer, so the element type here has to agree with the
  // TYPE_FLOAT data.
  float raw;
  ASSERT_TRUE( volume.ProbeData( raw, static_cast<const float*>( volume.GetData()->GetDataPtr() ), V( 1, -1e-14, 1 ) ) );
  EXPECT_NEAR( linear( 2, 0, 1 ), raw, 1e-5 );

  // One padding corner fails the probe even where its weight is 0.
  volume.GetData()->SetPaddingValue( linear( 1, 0, 1 ) );
  EXPECT_FALSE( volume.ProbeNoXform( probe, V( -1, 0, 0 ) ) );
}

TEST( UniformVolumeTest, RawProbeInterpolatesBytesAndResetsTheResultOutside )
{
  const UniformVolume volume( Dims( 2, 2, 2 ), 2, 2, 2 );
  // The values depend on x alone: 0 at location 0 and 100 at location 2. At 1.5 the fraction is
  // 0.75, which gives 75.
  const unsigned char bytes[8] = { 0, 100, 0, 100, 0, 100, 0, 100 };
  unsigned char result = 77;
  ASSERT_TRUE( volume.ProbeData( result, bytes, V( 1.5, 1, 1 ) ) );
  EXPECT_EQ( 75, result );
  ASSERT_TRUE( volume.ProbeData( result, bytes, V( 2, 1, 2 ) ) );
  EXPECT_EQ( 100, result );
  result = 77;
  EXPECT_FALSE( volume.ProbeData( result, bytes, V( 2.001, 1, 1 ) ) );
  EXPECT_EQ( 0, result );
}

TEST( UniformVolumeTest, CoordinateCropRegionIsStoredAndDerivesTheIndexCrop )
{
  UniformVolume volume( Dims( 10, 10, 10 ), 2, 2, 2 );
  volume.SetOffset( V( 1, 1, 1 ) );

  const UniformVolume::CoordinateRegionType region( V( -5, 4.5, 6 ), V( 100, 9, 7 ) );
  volume.SetHighResCropRegion( region );
  // Planes lie at 1, 3, 5 up to 19. The start is rounded down, so 4.5 gives 1.75 and index 1; the
  // end is rounded down plus one, so 9 gives 4 + 1 = 5. Both are clamped to the grid.
  EXPECT_TRUE( volume.CropRegion().From() == Dims( 0, 1, 2 ) );
  EXPECT_TRUE( volume.CropRegion().To() == Dims( 10, 5, 4 ) );
  EXPECT_TRUE( volume.GetHighResCropRegion().From() == region.From() );
  EXPECT_TRUE( volume.GetHighResCropRegion().To() == region.To() );
  EXPECT_TRUE( volume.GetCenterCropRegion() == V( 47.5, 6.75, 6.5 ) );

  const UniformVolume::RegionType range = volume.GetGridRange( region );
  EXPECT_TRUE( range.To() == Dims( 10, 6, 5 ) );

  // A copy derives its coordinate crop from the index crop.
  const UniformVolume copy( volume );
  // A copy loses the exact coordinates. Its crop runs from the first to the last included plane:
  // the exclusive end 5 on y means plane 4, at 1 + 4 * 2 = 9.
  EXPECT_TRUE( copy.GetHighResCropRegion().From() == V( 1, 3, 5 ) );
  EXPECT_TRUE( copy.GetHighResCropRegion().To() == V( 19, 9, 7 ) );

  volume.SetCropRegion( UniformVolume::RegionType( Dims( 1, 2, 3 ), Dims( 4, 5, 6 ) ) );
  EXPECT_TRUE( volume.GetHighResCropRegion().From() == V( 3, 5, 7 ) );
  EXPECT_TRUE( volume.GetHighResCropRegion().To() == V( 7, 9, 11 ) );
}

TEST( UniformVolumeTest, ClonesStartWithTheWholeGridAsCropAndCopyOrShareData )
{
  UniformVolume volume( Dims( 3, 2, 2 ), 1.5, 2, 2.5, MakeData( Dims( 3, 2, 2 ), plix::TYPE_SHORT, IndexCode ) );
  volume.SetOffset( V( 1, 2, 3 ) );
  volume.SetMetaInfo( "SPACE", "LPS" );
  volume.m_IndexToPhysicalMatrix[3][0] = 17;
  volume.m_AlternativeIndexToPhysicalMatrices[2] = UniformVolume::AffineMatrixType::Identity();
  volume.SetHighResCropRegion( UniformVolume::CoordinateRegionType( V( 2.5, 2, 3 ), V( 4, 4, 5.5 ) ) );
  // The source needs a crop smaller than the grid, or the whole-grid crop checked on the clones
  // would prove nothing.
  ASSERT_TRUE( volume.CropRegion().From() == Dims( 1, 0, 0 ) );

  const UniformVolume::SmartPtr grid = volume.CloneGrid();
  const UniformVolume::SmartPtr deep = volume.Clone();
  const UniformVolume::SmartPtr shallow = volume.Clone( false );
  for ( const UniformVolume* clone : { grid.GetPtr(), deep.GetPtr(), shallow.GetPtr() } )
    {
      EXPECT_TRUE( clone->Deltas() == volume.Deltas() );
      EXPECT_TRUE( clone->m_Offset == volume.m_Offset );
      EXPECT_EQ( "LPS", clone->GetMetaInfo( "SPACE" ) );
      EXPECT_EQ( 17, clone->m_IndexToPhysicalMatrix[3][0] );
      EXPECT_EQ( 1u, clone->m_AlternativeIndexToPhysicalMatrices.count( 2 ) );
      EXPECT_TRUE( clone->CropRegion().From() == Dims( 0, 0, 0 ) );
      EXPECT_TRUE( clone->GetHighResCropRegion().From() == V( 1, 2, 3 ) );
      EXPECT_TRUE( clone->GridMatches( volume ) );
    }
  EXPECT_FALSE( grid->GetData() );

  // Written after cloning: the shared array shows -4 in the shallow clone, while the deep clone
  // keeps the 0 it copied.
  volume.SetDataAt( -4, 0 );
  EXPECT_EQ( -4, shallow->GetDataAt( 0 ) );
  EXPECT_EQ( 0, deep->GetDataAt( 0 ) );
}

TEST( UniformVolumeTest, GridMatchToleratesTinyDifferencesOnly )
{
  const UniformVolume volume( Dims( 3, 3, 3 ), 1, 1, 1 );
  struct Case
  {
    double m_DeltaChange, m_OffsetChange;
    bool m_Matches;
  };
  // The limit lies between 5e-6 and 2e-5. Spacing and offset are changed one at a time, so neither
  // can hide the other.
  const Case cases[] = { { 5e-6, 0, true }, { 2e-5, 0, false }, { 0, 5e-6, true }, { 0, 2e-5, false } };
  for ( const Case& c : cases )
    {
      UniformVolume other( Dims( 3, 3, 3 ), 1, 1 + c.m_DeltaChange, 1 );
      other.SetOffset( V( 0, 0, c.m_OffsetChange ) );
      EXPECT_EQ( c.m_Matches, volume.GridMatches( other ) ) << c.m_DeltaChange << " " << c.m_OffsetChange;
    }
  EXPECT_FALSE( volume.GridMatches( UniformVolume( Dims( 3, 3, 4 ), 1, 1, 1 ) ) );
}

TEST( UniformVolumeTest, VolumesAndCenterOfMassInTheGridFrame )
{
  EXPECT_EQ( 1.0, UniformVolume( Dims( 11, 11, 11 ), V( 10, 10, 10 ) ).AverageVoxelVolume() );
  EXPECT_EQ( 1000.0, UniformVolume( Dims( 11, 11, 11 ), V( 10, 10, 10 ) ).TotalVolume() );
  // A single point gives 0 cells and a division by 0; callers have to expect a result that is not
  // finite.
  EXPECT_FALSE( std::isfinite( UniformVolume( Dims( 11, 1, 11 ), V( 10, 10, 10 ) ).AverageVoxelVolume() ) );

  UniformVolume volume( Dims( 5, 3, 2 ), 2, 3, 4 );
  volume.SetOffset( V( 1, 1, 1 ) );
  volume.CreateDataArray( plix::TYPE_FLOAT, true );
  volume.SetDataAt( 1, volume.GetOffsetFromIndex( 0, 2, 1 ) );
  volume.SetDataAt( 3, volume.GetOffsetFromIndex( 4, 2, 1 ) );

  UniformVolume::CoordinateVectorType moments;
  // Masses 1 and 3 at x indexes 0 and 4 average to index 3, at location 1 + 2 * 3 = 7. The moment
  // 3 equals the mean distance from there, (1 * 6 + 3 * 2) / 4; y and z do not vary.
  EXPECT_TRUE( volume.GetCenterOfMass( moments ) == V( 1 + 2 * 3, 1 + 3 * 2, 1 + 4 ) );
  EXPECT_TRUE( moments == V( 2 * 1.5, 0, 0 ) );
  EXPECT_TRUE( volume.GetCenterOfMass() == V( 7, 7, 5 ) );
}

TEST( UniformVolumeTest, HistogramBinRuleReadsCropSizeAndDataRange )
{
  UniformVolume volume( Dims( 20, 20, 20 ), 1, 1, 1,
                        MakeData( Dims( 20, 20, 20 ), plix::TYPE_FLOAT, []( long long i, long long, long long ) { return 10.0 * i; } ) );
  EXPECT_EQ( plix::JointHistogramBase::CalcNumBins( 8000, volume.GetData()->GetRange() ),
             plix::JointHistogramBase::CalcNumBins( &volume ) );

  // Restricted to 2 x 2 x 2 crop points, the rule's lower limit of 8 bins applies.
  volume.SetCropRegion( UniformVolume::RegionType( Dims( 0, 0, 0 ), Dims( 2, 2, 2 ) ) );
  const size_t cropped = plix::JointHistogramBase::CalcNumBins( &volume );
  EXPECT_EQ( plix::JointHistogramBase::CalcNumBins( 8, volume.GetData()->GetRange() ), cropped );
  // A clone is cropped to the whole grid again and so gets a different number of bins. The
  // temporary pointer lives until the end of the statement, long enough for the call.
  EXPECT_NE( plix::JointHistogramBase::CalcNumBins( &static_cast<const UniformVolume&>( *volume.Clone() ) ), cropped );
}

TEST( UniformVolumeTest, ImageTemplateHoldsOneElementPerGridPoint )
{
  plix::ImageTemplate<plix::FixedVector<3, double>> field( Dims( 2, 3, 4 ), V( 1, 2, 3 ) );
  field[23] = V( 1, 2, 3 );
  EXPECT_TRUE( field[23] == V( 1, 2, 3 ) );
  EXPECT_EQ( 1.0, field.Deltas()[2] );

  const UniformVolume volume( Dims( 2, 1, 1 ), 1, 1, 1, MakeData( Dims( 2, 1, 1 ), plix::TYPE_INT, IndexCode ) );
  const plix::ImageTemplate<int> copy( volume );
  // The volume's data is reachable through GetDataAt, but the template's own elements are not
  // filled from it, so the two accessors read different storage.
  EXPECT_EQ( 1, copy.GetDataAt( 1 ) );
  EXPECT_EQ( 0, copy[1] );
}

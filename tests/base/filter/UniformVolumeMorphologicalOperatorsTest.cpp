/*
 * Checks erosion and dilation by distance, and the Hausdorff distance between two masks, against
 * scipy and against small shapes with known answers. The scipy test writes two random volumes of
 * balls to an oracle script, runs the same operations here and compares the results voxel by
 * voxel. Its script and its C++ loop share a fixed layout of three outputs per radius, so the two
 * must be changed together. The other tests cover result types, volumes without data and
 * mismatched grids.
 */
#include <base/filter/HausdorffDistance.h>
#include <base/filter/UniformVolumeMorphologicalOperators.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::HausdorffDistance;
using plix::TypedArray;
using plix::UniformVolume;
using plix::UniformVolumeMorphologicalOperators;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;

/// A union of a few random balls (in millimetres) on a 20 x 14 x 10 grid of spacing (1, 2, 3), each ball with
/// the given value or a label of its own (1, 2, 3, ...).
UniformVolume::SmartPtr
DistanceBalls( const unsigned int seed, const bool labels )
{
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> x( 0, 19 ), y( 0, 26 ), z( 0, 27 ), r( 4, 8 );
  std::vector<std::vector<double>> balls;
  // The order inside the braces is guaranteed from left to right, so a seed always yields the same
  // sequence of centres and radii. Reordering the draws changes the fixture, and the checks on
  // surviving labels may then fail.
  for ( int n = 0; n < 4; ++n )
    balls.push_back( { x( random ), y( random ), z( random ), r( random ) } );
  return MakeFilledVolume( Dims( 20, 14, 10 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_SHORT, [&]( long long i, long long j, long long k ) {
    for ( size_t n = 0; n < balls.size(); ++n )
      {
        // Indices become millimetres through the factors 1, 2 and 3, which must match the spacing
        // passed above and the one in the script. Where balls overlap, the first one gives the
        // label.
        const double dx = i - balls[n][0], dy = 2 * j - balls[n][1], dz = 3 * k - balls[n][2];
        if ( dx * dx + dy * dy + dz * dz < balls[n][3] * balls[n][3] )
          return labels ? static_cast<double>( n + 1 ) : 1.0;
      }
    return 0.0;
  } );
}

/// For each radius: erosion and dilation of the mask (in0) and the erosion of every label of the label map
/// (in1) by thresholds of scipy's exact distance transform at radius + 0.5; then prints the Hausdorff distance
/// between the mask and the label map's non-zero voxels, in millimetres, as the larger directed distance.
const char* const ScipyDistanceScript = R"PY(
import sys
import numpy as np
from scipy import ndimage
from scipy.spatial.distance import directed_hausdorff
d = sys.argv[1]
dims = (20, 14, 10)
spacing = (1.0, 2.0, 3.0)
mask = np.fromfile(d + '/in0.f8', '<f8').reshape(dims, order='F') != 0
labels = np.fromfile(d + '/in1.f8', '<f8').reshape(dims, order='F')
radii = [float(v) for v in sys.argv[2:]]
out = 0
for r in radii:
    t = r + 0.5
    eroded = ndimage.distance_transform_edt(mask, sampling=spacing) > t
    dilated = ndimage.distance_transform_edt(~mask, sampling=spacing) <= t
    multi = np.zeros(dims)
    for label in np.unique(labels[labels > 0]):
        multi[ndimage.distance_transform_edt(labels == label, sampling=spacing) > t] = label
    for a in (eroded, dilated, multi):
        a.astype('<f8').ravel(order='F').tofile(d + '/out%d.f8' % out)
        out += 1
points0 = np.argwhere(mask) * spacing
points1 = np.argwhere(labels != 0) * spacing
print(repr(max(directed_hausdorff(points0, points1)[0], directed_hausdorff(points1, points0)[0])))
)PY";

// Used for the script's inputs as well as for the results compared with its outputs, so both sides
// have the same voxel order and number type.
std::vector<double>
DistanceValues( const TypedArray& data )
{
  return plix::Testing::ScipyOracle::Values( data );
}

} // namespace

TEST( UniformVolumeMorphologicalOperatorsTest, AgreesWithScipyDistanceTransformAndHausdorff )
{
  const UniformVolume::SmartPtr mask = DistanceBalls( 11, false );
  const UniformVolume::SmartPtr labels = DistanceBalls( 12, true );
  const std::vector<double> radii = { 0, 1.5, 2.5, 4 };
  std::vector<std::string> arguments;
  // Gives text such as "1.500000", which the script turns back into a number. Six decimals are
  // enough for these radii.
  for ( const double r : radii )
    arguments.push_back( std::to_string( r ) );
  // The mask becomes in0 and the label map in1. Four radii with three results each make 12
  // outputs.
  const plix::Testing::ScipyOracle scipy( ScipyDistanceScript, { DistanceValues( *mask->GetData() ), DistanceValues( *labels->GetData() ) },
                                          arguments, 3 * radii.size() );

  const UniformVolumeMorphologicalOperators maskMorphology( mask ), labelMorphology( labels );
  // Output 3n is the eroded mask, 3n + 1 the dilated mask and 3n + 2 the eroded labels for radius
  // n, in the order in which the script writes them.
  for ( size_t n = 0; n < radii.size(); ++n )
    {
      SCOPED_TRACE( "radius " + arguments[n] );
      const TypedArray::SmartPtr eroded = maskMorphology.GetErodedByDistance( radii[n] );
      const TypedArray::SmartPtr dilated = maskMorphology.GetDilatedByDistance( radii[n] );
      const TypedArray::SmartPtr multi = labelMorphology.GetErodedByDistanceMultiLabels( radii[n] );
      for ( const TypedArray* result : { eroded.GetConstPtr(), dilated.GetConstPtr(), multi.GetConstPtr() } )
        {
          EXPECT_EQ( plix::TYPE_BYTE, result->GetType() );
          EXPECT_EQ( plix::DATACLASS_LABEL, result->GetDataClass() );
        }
      // Compared without tolerance, since the values are labels or 0 and 1; one voxel on the wrong
      // side of the threshold fails the test.
      EXPECT_EQ( scipy.GetOutput( 3 * n ), DistanceValues( *eroded ) );
      EXPECT_EQ( scipy.GetOutput( 3 * n + 1 ), DistanceValues( *dilated ) );
      EXPECT_EQ( scipy.GetOutput( 3 * n + 2 ), DistanceValues( *multi ) );
    }
  // The fixture holds all four labels, and more than one survives a moderate erosion.
  for ( const double label : { 1, 2, 3, 4 } )
    EXPECT_NE( scipy.GetOutput( 2 ).end(), std::find( scipy.GetOutput( 2 ).begin(), scipy.GetOutput( 2 ).end(), label ) ) << label;
  // Output 5 is the label erosion at radius 1.5 (3 * 1 + 2). The set also contains the background
  // 0, so more than two different values means at least two labels.
  const std::vector<double>& eroded = scipy.GetOutput( 5 );
  EXPECT_GT( std::set<double>( eroded.begin(), eroded.end() ).size(), 2u );

  const double scipyHausdorff = std::stod( scipy.GetStdOut() );
  // Guards against a trivial fixture: the distance has to exceed the largest voxel spacing.
  EXPECT_GT( scipyHausdorff, 3 );
  EXPECT_NEAR( scipyHausdorff, HausdorffDistance( mask, labels ).GetBinary(), 1e-12 );
}

TEST( UniformVolumeMorphologicalOperatorsTest, ClosedFormsOfErosionAndDilation )
{
  // A cube of 7 voxels eroded by 1 mm keeps the central cube of 5 (distances 2 and more exceed 1.5).
  const UniformVolume::SmartPtr cube
      = MakeFilledVolume( Dims( 11, 11, 11 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, []( long long i, long long j, long long k ) {
          return ( i >= 2 && i <= 8 && j >= 2 && j <= 8 && k >= 2 && k <= 8 ) ? 1.0 : 0.0;
        } );
  const TypedArray::SmartPtr eroded = UniformVolumeMorphologicalOperators( cube ).GetErodedByDistance( 1 );
  for ( size_t n = 0; n < cube->GetNumberOfPixels(); ++n )
    {
      const UniformVolume::IndexType p = cube->GetIndexFromOffset( n );
      // Voxel 2 is 1 mm from the background and goes, while voxel 3 is 2 mm away and stays, and
      // likewise at the upper end. This leaves 3 to 7 on each axis.
      const bool inner = p[0] >= 3 && p[0] <= 7 && p[1] >= 3 && p[1] <= 7 && p[2] >= 3 && p[2] <= 7;
      EXPECT_EQ( inner ? 1 : 0, eroded->ValueAt( n ) ) << n;
    }

  // A single voxel dilated by 0 stays alone; by 1 mm it gains its 6 face and 12 edge neighbours, not the corners.
  const UniformVolume::SmartPtr voxel
      = MakeFilledVolume( Dims( 5, 5, 5 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                          []( long long i, long long j, long long k ) { return ( i == 2 && j == 2 && k == 2 ) ? 1.0 : 0.0; } );
  // The threshold is the radius plus 0.5. For 1 mm that is 1.5, which takes in face neighbours at
  // 1 and edge neighbours at 1.414 but not corners at 1.732: 1 + 6 + 12 = 19.
  for ( const auto& [radius, count] : { std::pair( 0.0, 1 ), std::pair( 1.0, 19 ) } )
    {
      const TypedArray::SmartPtr dilated = UniformVolumeMorphologicalOperators( voxel ).GetDilatedByDistance( radius );
      int voxels = 0;
      // Adding up the values counts the voxels, because set voxels hold 1.
      for ( size_t n = 0; n < dilated->GetDataSize(); ++n )
        voxels += static_cast<int>( dilated->ValueAt( n ) );
      EXPECT_EQ( count, voxels ) << radius;
    }
}

// The result uses a type that can hold the largest label: 255 still fits a byte, 300 needs 16
// bits, and 70000 exceeds the 65535 of an unsigned short.
TEST( UniformVolumeMorphologicalOperatorsTest, MultiLabelResultTypeFollowsLargestLabel )
{
  for ( const auto& [largest, type] :
        { std::pair( 255, plix::TYPE_BYTE ), std::pair( 300, plix::TYPE_USHORT ), std::pair( 70000, plix::TYPE_INT ) } )
    {
      SCOPED_TRACE( largest );
      // Two blocks of 3 x 3 x 3: label 7 and the largest label; a negative label, which no result type holds,
      // erodes to nothing.
      const UniformVolume::SmartPtr labels = MakeFilledVolume(
          Dims( 11, 5, 5 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_INT, [largest]( long long i, long long j, long long k ) -> double {
            if ( j < 1 || j > 3 || k < 1 || k > 3 )
              return 0;
            // The three blocks touch each other along x, so each label must treat its neighbour as
            // background. Voxel 3 of label 7, for instance, is only 1 mm from the -5 at x = 4 and
            // is removed.
            return ( i >= 1 && i <= 3 ) ? 7 : ( ( i >= 4 && i <= 6 ) ? -5 : ( ( i >= 7 && i <= 9 ) ? largest : 0 ) );
          } );
      const TypedArray::SmartPtr eroded = UniformVolumeMorphologicalOperators( labels ).GetErodedByDistanceMultiLabels( 1 );
      EXPECT_EQ( type, eroded->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, eroded->GetDataClass() );
      for ( size_t n = 0; n < eroded->GetDataSize(); ++n )
        {
          const UniformVolume::IndexType p = labels->GetIndexFromOffset( n );
          const bool centre = p[1] == 2 && p[2] == 2;
          // Only the centre of a 3 x 3 x 3 block is 2 mm from anything else, so one voxel is left
          // of each positive label, at x = 2 and x = 8. At x = 5, the centre of the negative
          // block, the result is 0.
          EXPECT_EQ( ( centre && p[0] == 2 ) ? 7 : ( ( centre && p[0] == 8 ) ? largest : 0 ), eroded->ValueAt( n ) ) << n;
        }
    }
}

// Without a data array there is nothing to work on, and the three operations return a null
// pointer. Callers have to test the result before using it.
TEST( UniformVolumeMorphologicalOperatorsTest, VolumeWithoutDataGivesNullResults )
{
  const UniformVolume::SmartPtr empty( new UniformVolume( Dims( 3, 3, 3 ), 1, 1, 1 ) );
  const UniformVolumeMorphologicalOperators morphology( empty );
  EXPECT_FALSE( morphology.GetErodedByDistance( 1 ) );
  EXPECT_FALSE( morphology.GetDilatedByDistance( 1 ) );
  EXPECT_FALSE( morphology.GetErodedByDistanceMultiLabels( 1 ) );
}

TEST( HausdorffDistanceTest, ClosedForms )
{
  // A mask with a single voxel at index x. An x outside the grid, such as -1, matches no voxel and
  // gives an empty mask.
  const auto voxelAt = []( const long long x ) {
    return MakeFilledVolume( Dims( 8, 3, 3 ), V( 2, 2, 2 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                             [x]( long long i, long long j, long long k ) { return ( i == x && j == 1 && k == 1 ) ? 1.0 : 0.0; } );
  };
  const UniformVolume::SmartPtr a = voxelAt( 1 ), b = voxelAt( 4 );
  EXPECT_EQ( 0, HausdorffDistance( a, a ).GetBinary() );
  // Indices 1 and 4 are 3 voxels apart at a spacing of 2 mm, which makes 6 mm.
  EXPECT_DOUBLE_EQ( 6, HausdorffDistance( a, b ).GetBinary() );

  const UniformVolume::SmartPtr none = voxelAt( -1 );
  // With one empty mask the result is a large finite number, not infinity or an error, and
  // swapping the arguments gives the same size. A caller has to recognise empty masks for itself.
  EXPECT_DOUBLE_EQ( std::sqrt( 2147329548.0 ), HausdorffDistance( a, none ).GetBinary() );
  EXPECT_NEAR( 46339.29, HausdorffDistance( none, a ).GetBinary(), 0.01 );
}

TEST( HausdorffDistanceTest, MismatchedGridsEndTheProgramWithCodeOne )
{
  // Run in a child process because the mismatch ends the whole program, which would take the test
  // runner with it. The exit code and the complete error text are checked from outside.
  const plix::Testing::ChildResult result = plix::Testing::RunChild(
      { PLIX_MORPHOLOGY_PROBE, "hausdorff-mismatch" }, { { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", std::nullopt } } );
  EXPECT_EQ( 1, result.m_ExitCode );
  EXPECT_EQ( "ERROR: the two image grids don't match.\n", result.m_StdErr );
}

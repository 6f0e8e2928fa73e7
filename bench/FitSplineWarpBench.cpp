// Cost of turning dense deformations into a B-spline warp: the multilevel approximation of a deformation field
// (one pass of 64 control points per field node and level), the sampling of a transformation list on a reference
// grid, and the landmark fit with its repeated updates.

#include <base/image/LandmarkPairList.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>
#include <base/xform/DeformationField.h>
#include <base/xform/FitSplineWarpToDeformationField.h>
#include <base/xform/FitSplineWarpToLandmarks.h>
#include <base/xform/FitSplineWarpToXformList.h>
#include <base/xform/SplineWarpXform.h>
#include <base/xform/XformList.h>

#include <benchmark/benchmark.h>

#include <random>

namespace
{

// Times three ways of fitting or sampling against one known warp, which FitBenchTruth builds
// identically on each call because its seed is fixed. The first benchmark samples that warp into a
// deformation field on the grid of FitBenchGrid, the second puts it into a transformation list,
// and the third evaluates it at random landmarks. All of this preparation happens before the timed
// loops.
typedef plix::FixedVector<3, double> FitBenchVec3;

// At the 2 mm spacing of FitBenchGrid, 64 nodes span 63 * 2 = 126 mm, the edge length written out
// in FitBenchTruth and in the landmark benchmark; changing one means changing the others.
constexpr long long FitBenchNodes = 64;

/// A smooth random warp over the 126 mm cube of the data, on top of a rotation.
plix::SplineWarpXform::SmartPtr
FitBenchTruth()
{
  plix::AffineXform rotation;
  const double angles[3] = { 5, -3, 8 };
  rotation.SetAngles( angles );
  // A spacing of 14 mm divides the 126 mm edge into 9 whole intervals.
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( FitBenchVec3( 126.0 ), 14.0, &rotation ) );
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> offset( -3, 3 );
  // Each offset is added to the parameter's current value, so the rotation given to the
  // constructor is kept beneath the random part.
  for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
    warp->SetParameter( i, warp->GetParameter( i ) + offset( random ) );
  return warp;
}

plix::UniformVolume
FitBenchGrid()
{
  return plix::UniformVolume( plix::DataGrid::IndexType( FitBenchNodes ), 2, 2, 2 );
}

void
BM_FitSplineWarpToDeformationField( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr truth = FitBenchTruth();
  const plix::UniformVolume grid = FitBenchGrid();
  const plix::DeformationField::SmartPtr field( new plix::DeformationField( grid ) );
  for ( size_t offset = 0; offset < grid.GetNumberOfPixels(); ++offset )
    {
      const FitBenchVec3 p = grid.GetGridLocation( offset );
      // The field stores displacements, not target positions, hence the subtraction of p.
      field->SetShiftedControlPointPositionByOffset( truth->Apply( p ) - p, offset );
    }

  plix::FitSplineWarpToDeformationField fit( field, true );
  plix::SplineWarpXform::ControlPointIndexType dims( 19 );
  for ( auto _ : state )
    benchmark::DoNotOptimize( fit.Fit( dims, 3 ) );
  // The factor 3 is the number of levels passed to Fit and must change with it: 3 * 64^3 = 786432
  // node visits per iteration.
  state.SetItemsProcessed( state.iterations() * 3 * grid.GetNumberOfPixels() );
}
BENCHMARK( BM_FitSplineWarpToDeformationField )->Unit( benchmark::kMillisecond );

void
BM_FitToXformListSampling( benchmark::State& state )
{
  plix::XformList list;
  list.Add( FitBenchTruth() );
  const plix::UniformVolume grid = FitBenchGrid();
  // The object is constructed anew in every iteration, which puts the sampling of the list inside
  // the timed loop.
  for ( auto _ : state )
    benchmark::DoNotOptimize( plix::FitSplineWarpToXformList( grid, list ).GetXformValidAt().size() );
  state.SetItemsProcessed( state.iterations() * grid.GetNumberOfPixels() );
}
BENCHMARK( BM_FitToXformListSampling )->Unit( benchmark::kMillisecond );

void
BM_FitSplineWarpToLandmarks( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr truth = FitBenchTruth();
  std::mt19937 random( 2 );
  // Coordinates are drawn between 0 and 126 mm, so each landmark starts inside the cube on which
  // the warp is defined.
  std::uniform_real_distribution<double> coordinate( 0, 126 );
  plix::LandmarkPairList pairs;
  for ( int i = 0; i < 1000; ++i )
    {
      const FitBenchVec3 p
          = plix::FixedVectorStaticInitializer<3, double>::Init( coordinate( random ), coordinate( random ), coordinate( random ) );
      // The target is the exact image of p under the warp, with no noise added.
      pairs.push_back( plix::LandmarkPair( "", p, truth->Apply( p ), 1, true ) );
    }

  plix::FitSplineWarpToLandmarks::Parameters parameters;
  parameters.m_Levels = 3;
  parameters.m_IterationsPerLevel = 10;
  parameters.m_ResidualThreshold = 0;
  plix::FitSplineWarpToLandmarks fit( pairs );
  for ( auto _ : state )
    benchmark::DoNotOptimize( fit.Fit( FitBenchVec3( 126.0 ), 9.0, nullptr, parameters ) );
  // Counts each of the 1000 landmarks once per fit, whatever the levels and iterations set above,
  // so rates are comparable only between runs with equal parameters.
  state.SetItemsProcessed( state.iterations() * pairs.size() );
}
BENCHMARK( BM_FitSplineWarpToLandmarks )->Unit( benchmark::kMillisecond );

} // namespace

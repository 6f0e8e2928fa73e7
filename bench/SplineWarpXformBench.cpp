// Per-voxel cost of mapping a reference grid through a B-spline warp: the inner loop of every nonrigid functional.

#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/SplineWarpXform.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

typedef plix::FixedVector<3, double> Vec3;

constexpr long long GridSize = 128;

/// A warp over a 128 mm cube with 10 mm control-point spacing, every control point moved at random, with a grid of
/// 1 mm voxels registered.
plix::SplineWarpXform::SmartPtr
MakeWarp()
{
  const Vec3 domain( double( GridSize - 1 ) );
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( domain, 10.0 ) );
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> offset( -2, 2 );
  for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
    warp->SetParameter( i, warp->GetParameter( i ) + offset( random ) );
  warp->RegisterVolumePoints( plix::SplineWarpGridTables::GridDimsType( GridSize ), Vec3( 1.0 ), Vec3( 0.0 ) );
  return warp;
}

void
BM_TransformedGridRows( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr warp = MakeWarp();
  std::vector<Vec3> row( GridSize );
  for ( auto _ : state )
    {
      for ( int z = 0; z < GridSize; ++z )
        for ( int y = 0; y < GridSize; ++y )
          warp->GetTransformedGridRow( GridSize, row.data(), 0, y, z );
      benchmark::DoNotOptimize( row.data() );
    }
  state.SetItemsProcessed( state.iterations() * GridSize * GridSize * GridSize );
}
BENCHMARK( BM_TransformedGridRows )->Unit( benchmark::kMillisecond );

void
BM_ApplyPerVoxel( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr warp = MakeWarp();
  std::vector<Vec3> row( GridSize );
  for ( auto _ : state )
    {
      for ( int z = 0; z < GridSize; ++z )
        for ( int y = 0; y < GridSize; ++y )
          for ( int x = 0; x < GridSize; ++x )
            row[x] = warp->Apply( plix::FixedVectorStaticInitializer<3, double>::Init( x, y, z ) );
      benchmark::DoNotOptimize( row.data() );
    }
  state.SetItemsProcessed( state.iterations() * GridSize * GridSize * GridSize );
}
BENCHMARK( BM_ApplyPerVoxel )->Unit( benchmark::kMillisecond );

} // namespace

// Regularisation terms over the same grid: the volume-preservation constraint (rows of determinants on the pool),
// the rigidity constraint (a QR factorisation per voxel) and the bending energy of the control points.
namespace
{

void
BM_JacobianConstraint( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr warp = MakeWarp();
  for ( auto _ : state )
    benchmark::DoNotOptimize( warp->GetJacobianConstraint() );
  state.SetItemsProcessed( state.iterations() * GridSize * GridSize * GridSize );
}
BENCHMARK( BM_JacobianConstraint )->Unit( benchmark::kMillisecond );

void
BM_RigidityConstraint( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr warp = MakeWarp();
  for ( auto _ : state )
    benchmark::DoNotOptimize( warp->GetRigidityConstraint() );
  state.SetItemsProcessed( state.iterations() * GridSize * GridSize * GridSize );
}
BENCHMARK( BM_RigidityConstraint )->Unit( benchmark::kMillisecond );

void
BM_GridEnergy( benchmark::State& state )
{
  const plix::SplineWarpXform::SmartPtr warp = MakeWarp();
  for ( auto _ : state )
    benchmark::DoNotOptimize( warp->GetGridEnergy() );
  state.SetItemsProcessed( state.iterations() * warp->GetNumberOfControlPoints() );
}
BENCHMARK( BM_GridEnergy )->Unit( benchmark::kMicrosecond );

} // namespace

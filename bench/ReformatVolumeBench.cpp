// Reformatting a 128^3 floating volume onto a 128^3 reference grid through a B-spline warp: the step that writes
// the result image of every nonrigid registration. One benchmark per interpolation method, and one for the
// affine path; all run on the global thread pool.

#include <base/filter/ReformatVolume.h>

#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <benchmark/benchmark.h>

#include <random>

namespace
{

typedef plix::FixedVector<3, double> Vec3;

constexpr long long GridSize = 128;

/// 128^3 voxels of 1 mm with smooth float data.
plix::UniformVolume::SmartPtr
MakeVolume()
{
  plix::UniformVolume::IndexType dims( GridSize );
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( dims, 1.0, 1.0, 1.0 ) );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_FLOAT );
  size_t n = 0;
  for ( long long k = 0; k < GridSize; ++k )
    for ( long long j = 0; j < GridSize; ++j )
      for ( long long i = 0; i < GridSize; ++i, ++n )
        data.Set( 100 + 50 * std::sin( 0.1 * i ) * std::cos( 0.07 * j ) + 0.3 * k, n );
  return volume;
}

/// A warp over the volume with 10 mm control-point spacing, every control point moved at random by up to 2 mm.
plix::SplineWarpXform::SmartPtr
MakeWarp()
{
  plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( Vec3( double( GridSize - 1 ) ), 10.0 ) );
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> offset( -2, 2 );
  for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
    warp->SetParameter( i, warp->GetParameter( i ) + offset( random ) );
  return warp;
}

void
BM_ReformatThroughSplineWarp( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = MakeVolume();
  plix::ReformatVolume reformat;
  reformat.SetInterpolation( static_cast<plix::Interpolators::InterpolationEnum>( state.range( 0 ) ) );
  reformat.SetReferenceVolume( volume );
  reformat.SetFloatingVolume( volume );
  reformat.SetWarpXform( MakeWarp() );
  for ( auto _ : state )
    benchmark::DoNotOptimize( reformat.PlainReformat() );
  state.SetItemsProcessed( state.iterations() * GridSize * GridSize * GridSize );
}
BENCHMARK( BM_ReformatThroughSplineWarp )
    ->ArgName( "interpolation" )
    ->Arg( plix::Interpolators::NEAREST_NEIGHBOR )
    ->Arg( plix::Interpolators::PARTIALVOLUME )
    ->Arg( plix::Interpolators::LINEAR )
    ->Arg( plix::Interpolators::CUBIC )
    ->Arg( plix::Interpolators::COSINE_SINC )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime();

void
BM_ReformatThroughAffine( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = MakeVolume();
  plix::AffineXform::SmartPtr affine( new plix::AffineXform );
  const double angles[3] = { 3, -2, 5 };
  affine->SetCenter( Vec3( 64.0 ) );
  affine->SetAngles( angles );
  affine->SetXlate( 1.5, -2.5, 0.5 );

  plix::ReformatVolume reformat;
  reformat.SetReferenceVolume( volume );
  reformat.SetFloatingVolume( volume );
  reformat.SetAffineXform( affine );
  for ( auto _ : state )
    benchmark::DoNotOptimize( reformat.PlainReformat() );
  state.SetItemsProcessed( state.iterations() * GridSize * GridSize * GridSize );
}
BENCHMARK( BM_ReformatThroughAffine )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

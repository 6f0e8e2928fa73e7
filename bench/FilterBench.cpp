// Gaussian smoothing, the Euclidean distance map and the median filter of a brain-sized volume (181 x 217 x 181
// voxels of 1 mm): registrations smooth every image at every resolution level, the label tools build distance
// maps, and the image preprocessor median-filters. Each runs on one thread ("threads:1") and on the whole global
// pool ("threads:0").

#include <base/filter/DataGridFilter.h>
#include <base/filter/ThreadPoolLoop.h>
#include <base/filter/UniformDistanceMap.h>
#include <base/filter/UniformVolumeGaussianFilter.h>

#include <base/numerics/TypedArray.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

namespace
{

const plix::UniformVolume::IndexType&
BrainDims()
{
  static plix::UniformVolume::IndexType dims;
  dims[0] = 181;
  dims[1] = 217;
  dims[2] = 181;
  return dims;
}

/// Smooth grey values inside an ellipsoid, 0 outside it: a stand-in for a skull-stripped head image.
plix::UniformVolume::SmartPtr
MakeBrainVolume()
{
  const plix::UniformVolume::IndexType& dims = BrainDims();
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( dims, 1.0, 1.0, 1.0 ) );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_FLOAT );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        {
          const double x = ( i - 90.0 ) / 70, y = ( j - 108.0 ) / 85, z = ( k - 90.0 ) / 65;
          const bool inside = x * x + y * y + z * z < 1;
          data.Set( inside ? 100 + 40 * std::sin( 0.2 * i ) * std::cos( 0.15 * j ) + 0.2 * k : 0.0, n );
        }
  return volume;
}

/// Run the work on the whole pool, or on a single thread: a run started inside a pool task executes its tasks in
/// that task, one after another.
template <class TWork>
void
RunOnThreads( const benchmark::State& state, const TWork& work )
{
  if ( state.range( 0 ) == 1 )
    plix::ThreadPoolLoop::ForEach( 1, [&]( const size_t, const size_t ) { work(); } );
  else
    work();
}

void
SetCounters( benchmark::State& state )
{
  const plix::UniformVolume::IndexType& dims = BrainDims();
  state.SetItemsProcessed( state.iterations() * dims[0] * dims[1] * dims[2] );
  state.SetLabel( "pool of " + std::to_string( plix::ThreadPoolLoop::GetNumberOfWorkers() ) );
}

void
BM_GaussianFilter( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = MakeBrainVolume();
  const plix::UniformVolumeGaussianFilter filter( volume );
  const plix::Units::GaussianSigma sigma( static_cast<double>( state.range( 1 ) ) );
  for ( auto _ : state )
    RunOnThreads( state, [&] { benchmark::DoNotOptimize( filter.GetFiltered3D( sigma, 0.01 ) ); } );
  SetCounters( state );
}
BENCHMARK( BM_GaussianFilter )
    ->ArgNames( { "threads", "sigma_mm" } )
    ->Args( { 1, 2 } )
    ->Args( { 0, 2 } )
    ->Args( { 1, 8 } )
    ->Args( { 0, 8 } )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime();

void
BM_DistanceMap( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = MakeBrainVolume();
  const unsigned char flags = static_cast<unsigned char>( state.range( 1 ) );
  for ( auto _ : state )
    RunOnThreads( state, [&] { benchmark::DoNotOptimize( plix::UniformDistanceMap<float>( *volume, flags ).Get() ); } );
  SetCounters( state );
}
BENCHMARK( BM_DistanceMap )
    ->ArgNames( { "threads", "flags" } )
    ->Args( { 1, 0 } )
    ->Args( { 0, 0 } )
    ->Args( { 1, plix::UniformDistanceMap<float>::DISTANCE_SIGNED } )
    ->Args( { 0, plix::UniformDistanceMap<float>::DISTANCE_SIGNED } )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime();

void
BM_MedianFilter( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = MakeBrainVolume();
  const plix::DataGridFilter filter( volume );
  for ( auto _ : state )
    RunOnThreads( state, [&] { benchmark::DoNotOptimize( filter.GetDataMedianFiltered( 1 ) ); } );
  SetCounters( state );
}
BENCHMARK( BM_MedianFilter )->ArgName( "threads" )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

// Cost of resampling a volume to a coarser grid, the step that builds every resolution level of a registration.

#include <base/image/UniformVolume.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{

// The fixed seed makes each call produce the same voxel values, so the two benchmarks differ only
// in the data class that the resampling sees.
plix::UniformVolume
RandomVolume( const plix::DataClass dataClass )
{
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = 192;
  dims[2] = 128;
  plix::UniformVolume volume( dims, 1.0, 1.0, 1.5 );
  plix::TypedArray& data = *volume.CreateDataArray( plix::TYPE_SHORT );
  data.SetDataClass( dataClass );

  // Values from 0 to 200 fit the short array without clipping.
  std::mt19937 random( 3 );
  std::uniform_int_distribution<int> value( 0, 200 );
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    data.Set( value( random ), n );
  return volume;
}

void
BM_ResampleGrey( benchmark::State& state )
{
  const plix::UniformVolume volume = RandomVolume( plix::DATACLASS_GREY );
  // The unique_ptr temporary owns the new volume and frees it within the iteration, so the time
  // includes allocation and release, and memory does not grow with the iteration count.
  for ( auto _ : state )
    benchmark::DoNotOptimize( std::unique_ptr<plix::UniformVolume>( volume.GetResampled( 2.5 ) ) );
  // Items are source voxels, 192 x 192 x 128 = 4718592 per iteration, not the fewer voxels of the
  // result.
  state.SetItemsProcessed( state.iterations() * volume.GetNumberOfPixels() );
}
BENCHMARK( BM_ResampleGrey )->Unit( benchmark::kMillisecond );

void
BM_ResampleLabels( benchmark::State& state )
{
  const plix::UniformVolume volume = RandomVolume( plix::DATACLASS_LABEL );
  for ( auto _ : state )
    benchmark::DoNotOptimize( std::unique_ptr<plix::UniformVolume>( volume.GetResampled( 2.5 ) ) );
  state.SetItemsProcessed( state.iterations() * volume.GetNumberOfPixels() );
}
BENCHMARK( BM_ResampleLabels )->Unit( benchmark::kMillisecond );

} // namespace

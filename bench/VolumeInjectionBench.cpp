// Volume injection of four interleaved passes of a 128 x 128 x 64 volume back onto its grid: the work of one
// splatrecon run. Anisotropic injection (the program's default) runs on the global thread pool, isotropic on
// the calling thread; both with the kernel radius of one pixel that a real reconstruction uses.

#include <recon/VolumeInjectionReconstruction.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

/// 128 x 128 x 64 voxels of 1 mm with smooth float data.
plix::UniformVolume::SmartPtr
VolumeInjectionBenchVolume()
{
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = 128;
  dims[2] = 64;
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( dims, 1.0, 1.0, 1.0 ) );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_FLOAT );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        data.Set( 100 + 50 * std::sin( 0.1 * i ) * std::cos( 0.07 * j ) + 0.3 * k, n );
  return volume;
}

void
BM_VolumeInjectionAnisotropic( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = VolumeInjectionBenchVolume();
  plix::VolumeInjectionReconstruction recon( volume, 4, 2 );
  for ( auto _ : state )
    recon.VolumeInjectionAnisotropic( 0.5, 1.0 );
  state.SetItemsProcessed( state.iterations() * volume->GetNumberOfPixels() );
}
BENCHMARK( BM_VolumeInjectionAnisotropic )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_VolumeInjectionIsotropic( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr volume = VolumeInjectionBenchVolume();
  plix::VolumeInjectionReconstruction recon( volume, 4, 2 );
  for ( auto _ : state )
    recon.VolumeInjectionIsotropic( 0.5, 1.0 );
  state.SetItemsProcessed( state.iterations() * volume->GetNumberOfPixels() );
}
BENCHMARK( BM_VolumeInjectionIsotropic )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

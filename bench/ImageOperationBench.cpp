// The per-voxel loops of the command-line image operations on a brain-sized volume (181 x 217 x 181 voxels of
// 16-bit values): value mapping, Otsu binarisation, masking and inversion. Each works in place; repeated on the
// same volume, each iteration does the same work again (the mapping swaps two values, the others leave a volume
// that costs as much to process as the first).

#include <io/image/VolumeIO.h>
#include <io/operations/ImageOperationApplyMask.h>
#include <io/operations/ImageOperationMapValues.h>
#include <io/operations/ImageOperationOtsuThreshold.h>
#include <io/operations/ImageOperationRevert.h>

#include <base/numerics/TypedArray.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

/// Grey values inside an ellipsoid, 0 outside it: a stand-in for a skull-stripped head image.
plix::UniformVolume::SmartPtr
MakeOperationBenchVolume()
{
  plix::UniformVolume::IndexType dims;
  dims[0] = 181;
  dims[1] = 217;
  dims[2] = 181;
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( dims, 1.0, 1.0, 1.0 ) );
  volume->SetMetaInfo( "SPACE", "RAS" );
  volume->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_SHORT );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        {
          const double x = ( i - 90.0 ) / 70, y = ( j - 108.0 ) / 85, z = ( k - 90.0 ) / 65;
          const bool inside = x * x + y * y + z * z < 1;
          data.Set( inside ? std::floor( 100 + 40 * std::sin( 0.2 * i ) * std::cos( 0.15 * j ) ) : 0.0, n );
        }
  return volume;
}

template <class TOperation>
void
RunOperationBench( benchmark::State& state, TOperation& operation )
{
  plix::UniformVolume::SmartPtr volume = MakeOperationBenchVolume();
  for ( auto _ : state )
    benchmark::DoNotOptimize( operation.Apply( volume ) );
  state.SetItemsProcessed( state.iterations() * volume->GetNumberOfPixels() );
}

void
BM_MapValues( benchmark::State& state )
{
  plix::ImageOperationMapValues operation( "100:120+120:100+0,1,2:0" );
  RunOperationBench( state, operation );
}
BENCHMARK( BM_MapValues )->Unit( benchmark::kMillisecond );

void
BM_OtsuThreshold( benchmark::State& state )
{
  plix::ImageOperationOtsuThreshold operation( 1024 );
  RunOperationBench( state, operation );
}
BENCHMARK( BM_OtsuThreshold )->Unit( benchmark::kMillisecond );

void
BM_Revert( benchmark::State& state )
{
  plix::ImageOperationRevert operation;
  RunOperationBench( state, operation );
}
BENCHMARK( BM_Revert )->Unit( benchmark::kMillisecond );

void
BM_ApplyMask( benchmark::State& state )
{
  // The mask goes through a file, as it does on a command line: the volume itself, binarised on reading.
  char directory[] = "/tmp/plix-bench-XXXXXX";
  if ( !mkdtemp( directory ) )
    {
      state.SkipWithError( "cannot create a temporary directory" );
      return;
    }
  const std::string path = std::string( directory ) + "/mask.nii";
  plix::VolumeIO::Write( *MakeOperationBenchVolume(), path );
  plix::ImageOperationApplyMask operation( plix::ImageOperationApplyMask::ReadMaskFile( path.c_str() ) );
  unlink( ( path + ".gz" ).c_str() );
  unlink( path.c_str() );
  rmdir( directory );

  RunOperationBench( state, operation );
}
BENCHMARK( BM_ApplyMask )->Unit( benchmark::kMillisecond );

} // namespace

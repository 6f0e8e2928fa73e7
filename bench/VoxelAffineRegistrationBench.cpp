// Affine voxel registration of a real 1 mm brain and its 2 mm copy moved by 5 degrees and (3, -2, 1) mm, with
// normalised mutual information and with normalised cross-correlation. Reports the time of a whole registration
// and the largest error at the corners of the brain's bounding box.
//
// The pool has the configured number of workers for the whole process: run once as it is (all processors) and
// once with PLIX_NUM_THREADS=1 to compare.

#include <registration/voxel/AffineRegistration.h>

#include <system/ThreadPoolGCD.h>

#include <tests/registration/voxel/VoxelRealDataPair.h>

#include <benchmark/benchmark.h>

namespace
{

const plix::Testing::VoxelRealDataPair&
VoxelBenchPair()
{
  static const plix::Testing::VoxelRealDataPair pair( 1 );
  return pair;
}

void
BM_AffineVoxelRegistrationBrain( benchmark::State& state )
{
  const plix::Testing::VoxelRealDataPair& pair = VoxelBenchPair();
  double error = 0;
  for ( auto _ : state )
    {
      plix::AffineRegistration registration;
      registration.SetVolume_1( pair.m_Reference );
      registration.SetVolume_2( pair.m_Floating );
      registration.SetMetric( static_cast<int>( state.range( 0 ) ) );
      registration.SetExploration( 8 );
      registration.SetAccuracy( 0.1 );
      registration.SetCallback( plix::RegistrationCallback::SmartPtr::Null() );
      registration.Register();
      error = pair.MaxCornerError( *registration.GetTransformation() );
    }
  state.counters["corner_error_mm"] = error;
  state.counters["threads"] = static_cast<double>( plix::ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() );
}

BENCHMARK( BM_AffineVoxelRegistrationBrain )
    ->Arg( 0 )
    ->Arg( 5 )
    ->ArgName( "metric" )
    ->Unit( benchmark::kSecond )
    ->UseRealTime()
    ->Iterations( 1 );

} // namespace

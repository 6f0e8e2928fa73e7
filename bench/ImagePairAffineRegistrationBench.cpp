// Affine image-pair registration of a real 1 mm brain and its 2 mm copy moved by 5 degrees and (3, -2, 1) mm, with
// normalised mutual information and with mean squared difference, at the settings of the affine command line
// (exploration 8 mm, accuracy 0.1 mm, sampling 1 mm, levels 8, 4 and 2 mm and the original data). Reports the time
// of a whole registration and the largest error at the corners of the brain's bounding box.
//
// The pool has the configured number of workers for the whole process: run once as it is (all processors) and
// once with PLIX_NUM_THREADS=1 to compare.

#include <registration/imagepair/ImagePairAffineRegistration.h>

#include <system/ThreadPoolGCD.h>

#include <tests/registration/voxel/VoxelRealDataPair.h>

#include <benchmark/benchmark.h>

namespace
{

/// The driver with the command line's default steps and the given metric, without a callback.
class ImagePairAffineBenchRegistration : public plix::ImagePairAffineRegistration
{
public:
  ImagePairAffineBenchRegistration( const plix::Testing::VoxelRealDataPair& pair, const int metric )
  {
    this->SetVolume_1( pair.m_Reference );
    this->SetVolume_2( pair.m_Floating );
    this->SetCallback( plix::RegistrationCallback::SmartPtr::Null() );
    m_Metric = metric;
    m_Exploration = 8;
    m_Accuracy = 0.1;
    m_Sampling = 1;
  }
};

const plix::Testing::VoxelRealDataPair&
ImagePairAffineBenchPair()
{
  static const plix::Testing::VoxelRealDataPair pair( 1 );
  return pair;
}

void
BM_ImagePairAffineRegistrationBrain( benchmark::State& state )
{
  const plix::Testing::VoxelRealDataPair& pair = ImagePairAffineBenchPair();
  double error = 0;
  for ( auto _ : state )
    {
      ImagePairAffineBenchRegistration registration( pair, static_cast<int>( state.range( 0 ) ) );
      registration.Register();
      error = pair.MaxCornerError( *registration.GetTransformation() );
    }
  state.counters["corner_error_mm"] = error;
  state.counters["threads"] = static_cast<double>( plix::ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() );
}

BENCHMARK( BM_ImagePairAffineRegistrationBrain )
    ->Arg( 0 )
    ->Arg( 4 )
    ->ArgName( "metric" )
    ->Unit( benchmark::kSecond )
    ->UseRealTime()
    ->Iterations( 1 );

} // namespace

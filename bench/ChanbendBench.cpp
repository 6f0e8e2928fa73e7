// Wall time of a multi-channel nonrigid registration of a real brain at 2 mm (the scenario of the end-to-end test,
// twice as fine), on one worker thread and on all cores, with the mean residual of each result.

#include <io/archive/ClassStreamInput.h>

#include <tests/apps/ChanbendBrainScenario.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace
{

/// The scenario's files, made once per process.
const std::string&
ChanbendBenchDirectory()
{
  static const plix::Testing::TemporaryDirectory directory;
  static const bool made = [] {
    std::string error;
    if ( !plix::Testing::ChanbendBrainScenario::Make( directory.GetPath(), 2, error ) )
      throw std::runtime_error( "cannot make the brain scenario: " + error );
    return true;
  }();
  (void)made;
  return directory.GetPath();
}

/// Argument 0 stands for all cores.
void
BM_ChanbendBrain2mm( benchmark::State& state )
{
  const std::string& directory = ChanbendBenchDirectory();
  const unsigned int threads = state.range( 0 ) ? static_cast<unsigned int>( state.range( 0 ) ) : std::thread::hardware_concurrency();

  for ( auto _ : state )
    {
      const plix::Testing::ChildResult result
          = plix::Testing::RunChild( { PLIX_CHANBEND, "-d", "2", "-D", "1", "--grid-spacing", "24", "--refine-grid", "1", "-o",
                                       directory + "/out", directory + "/in.arch" },
                                     { { "PLIX_NUM_THREADS", std::to_string( threads ) } }, 3600 );
      if ( result.m_ExitCode )
        {
          state.SkipWithError( result.m_StdErr.c_str() );
          return;
        }
    }

  plix::ClassStreamInput stream( directory + "/out" );
  plix::WarpXform::SmartPtr warp;
  stream >> warp;
  if ( !warp )
    {
      state.SkipWithError( "no warp in the result archive" );
      return;
    }
  state.counters["threads"] = threads;
  state.counters["residual_before_mm"] = plix::Testing::ChanbendBrainScenario::MeanResidual( directory, nullptr );
  state.counters["residual_mm"] = plix::Testing::ChanbendBrainScenario::MeanResidual( directory, warp );
}

BENCHMARK( BM_ChanbendBrain2mm )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kSecond )->UseRealTime()->Iterations( 1 );

} // namespace

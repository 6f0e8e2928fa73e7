// cohortfit on the brain population with a known truth, run as a program on one worker thread and on all cores:
// wall time and the mean composition error |w_i(Phi_i(y)) - y| of the result.

#include <tests/apps/CohortfitPopulation.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace
{

/// Made once for all runs: the population script takes seconds.
const plix::Testing::CohortfitPopulation&
CohortfitBenchPopulation()
{
  static plix::Testing::TemporaryDirectory directory;
  static const plix::Testing::CohortfitPopulation population( directory.GetPath(), PLIX_COHORTFIT_POPULATION_SCRIPT );
  return population;
}

void
CohortfitBenchRun( benchmark::State& state, const bool allCores )
{
  const plix::Testing::CohortfitPopulation& population = CohortfitBenchPopulation();
  const std::string threads = allCores ? std::to_string( std::thread::hardware_concurrency() ) : "1";
  plix::Testing::TemporaryDirectory out;
  double error = 0;
  for ( auto _ : state )
    {
      const auto start = std::chrono::steady_clock::now();
      const plix::Testing::ChildResult result
          = plix::Testing::RunChild( { PLIX_COHORTFIT, "-O", out.GetPath(), "-d", "2", "-D", "1", "--grid-spacing", "24", "-z",
                                       "--no-output-average", population.GetArchive() },
                                     { { "PLIX_NUM_THREADS", threads } }, 3600 );
      state.SetIterationTime( std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count() );
      if ( result.m_ExitCode != 0 )
        {
          state.SkipWithError( "cohortfit failed" );
          return;
        }
      error = population.CompositionError( plix::Testing::CohortfitReadWarps( out / "groupwise.xforms" ) );
    }
  state.counters["composition_error_mm"] = error;
  state.counters["threads"] = std::stod( threads );
}

void
BM_CohortfitPopulationOneThread( benchmark::State& state )
{
  CohortfitBenchRun( state, false );
}

void
BM_CohortfitPopulationAllCores( benchmark::State& state )
{
  CohortfitBenchRun( state, true );
}

} // namespace

BENCHMARK( BM_CohortfitPopulationOneThread )->UseManualTime()->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( BM_CohortfitPopulationAllCores )->UseManualTime()->Iterations( 1 )->Unit( benchmark::kSecond );

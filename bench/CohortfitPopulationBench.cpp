// cohortfit on the brain population with a known truth, run as a program: congealing on one worker thread and on
// all cores, and RMI on all cores. Besides the wall time, each run reports what its result leaves against the truth
// and against the initial affine transformations (a run with --disable-optimization): the mean composition error
// |w_i(Phi_i(y)) - y| over the brain, the sharpness of the average image (its mean gradient magnitude over the
// brain), the average's correlation with the undeformed brain and the mean variance over the brain of the targets
// reformatted onto the template.

#include <tests/apps/CohortfitPopulation.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

/// What one result directory of cohortfit leaves, measured against the truth.
struct CohortfitBenchMeasures
{
  bool m_Complete = false;
  double m_CompositionError = 0;
  double m_Gradient = 0;
  double m_Correlation = 0;
  double m_Variance = 0;
};

/// Runs cohortfit into the directory with the options of every run and the given ones; false when it fails.
bool
CohortfitBenchRegister( const std::string& out, const std::vector<std::string>& options, const std::string& threads )
{
  std::vector<std::string> argv = { PLIX_COHORTFIT, "-O", out, "-d", "2", "-D", "1", "--grid-spacing", "24", "-z" };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.push_back( CohortfitBenchPopulation().GetArchive() );
  return plix::Testing::RunChild( argv, { { "PLIX_NUM_THREADS", threads } }, 3600 ).m_ExitCode == 0;
}

CohortfitBenchMeasures
CohortfitBenchMeasure( const std::string& out )
{
  const plix::Testing::CohortfitPopulation& population = CohortfitBenchPopulation();
  CohortfitBenchMeasures measures;
  const std::vector<plix::WarpXform::SmartPtr> warps = plix::Testing::CohortfitReadWarps( out + "/groupwise.xforms" );
  const plix::UniformVolume::SmartPtr average = plix::VolumeIO::ReadOriented( out + "/average.nii" );
  if ( ( warps.size() != population.GetNumberOfTargets() ) || !average )
    return measures;
  measures.m_Complete = true;
  measures.m_CompositionError = population.CompositionError( warps );
  measures.m_Gradient = population.MeanGradient( *average );
  measures.m_Correlation = population.CorrelationWithTemplate( *average );
  measures.m_Variance = population.MeanVariance( warps );
  return measures;
}

/// The measures of the initial affine transformations, made once.
const CohortfitBenchMeasures&
CohortfitBenchInitial()
{
  static plix::Testing::TemporaryDirectory out;
  static const CohortfitBenchMeasures initial = CohortfitBenchRegister( out.GetPath(), { "--disable-optimization" }, "1" )
                                                    ? CohortfitBenchMeasure( out.GetPath() )
                                                    : CohortfitBenchMeasures();
  return initial;
}

void
CohortfitBenchRun( benchmark::State& state, const bool allCores, const std::vector<std::string>& options )
{
  const CohortfitBenchMeasures& initial = CohortfitBenchInitial();
  if ( !initial.m_Complete )
    {
      state.SkipWithError( "cohortfit --disable-optimization failed" );
      return;
    }
  const std::string threads = allCores ? std::to_string( std::thread::hardware_concurrency() ) : "1";
  plix::Testing::TemporaryDirectory out;
  CohortfitBenchMeasures measures;
  for ( auto _ : state )
    {
      const auto start = std::chrono::steady_clock::now();
      const bool registered = CohortfitBenchRegister( out.GetPath(), options, threads );
      state.SetIterationTime( std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count() );
      if ( registered )
        measures = CohortfitBenchMeasure( out.GetPath() );
      if ( !measures.m_Complete )
        {
          state.SkipWithError( "cohortfit failed" );
          return;
        }
    }
  state.counters["composition_error_mm"] = measures.m_CompositionError;
  state.counters["composition_error_initial_mm"] = initial.m_CompositionError;
  state.counters["average_gradient"] = measures.m_Gradient;
  state.counters["average_gradient_initial"] = initial.m_Gradient;
  state.counters["average_ncc"] = measures.m_Correlation;
  state.counters["average_ncc_initial"] = initial.m_Correlation;
  state.counters["variance"] = measures.m_Variance;
  state.counters["variance_initial"] = initial.m_Variance;
  state.counters["threads"] = std::stod( threads );
}

void
BM_CohortfitPopulationOneThread( benchmark::State& state )
{
  CohortfitBenchRun( state, false, {} );
}

void
BM_CohortfitPopulationAllCores( benchmark::State& state )
{
  CohortfitBenchRun( state, true, {} );
}

void
BM_CohortfitPopulationRMIAllCores( benchmark::State& state )
{
  CohortfitBenchRun( state, true, { "--rmi" } );
}

} // namespace

BENCHMARK( BM_CohortfitPopulationOneThread )->UseManualTime()->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( BM_CohortfitPopulationAllCores )->UseManualTime()->Iterations( 1 )->Unit( benchmark::kSecond );
BENCHMARK( BM_CohortfitPopulationRMIAllCores )->UseManualTime()->Iterations( 1 )->Unit( benchmark::kSecond );

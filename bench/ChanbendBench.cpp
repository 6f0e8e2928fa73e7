// Multi-channel nonrigid registrations of a real brain (the scenario of chanbend's brain-cube test, the whole brain):
// the wall time of the default metric at 2 mm on one worker thread and on all cores, and one row per metric option
// at 4 mm on all cores. Every row reports the mean residual and the normalised mutual information of r1 and f1 before
// and after registration.

#include <io/archive/ClassStreamInput.h>

#include <tests/apps/ChanbendBrainScenario.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <benchmark/benchmark.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

/// The scenario's files at a voxel size, made once per process.
const std::string&
ChanbendBenchDirectory( const int voxelSize )
{
  static std::map<int, plix::Testing::TemporaryDirectory> directories;
  const auto [entry, added] = directories.try_emplace( voxelSize );
  std::string error;
  if ( added && !plix::Testing::ChanbendBrainScenario::Make( entry->second.GetPath(), voxelSize, error ) )
    throw std::runtime_error( "cannot make the brain scenario: " + error );
  return entry->second.GetPath();
}

/// Registers the brain at the voxel size with the options on the given number of threads (0: all cores).
void
ChanbendBenchRun( benchmark::State& state, const int voxelSize, unsigned int threads, const std::vector<std::string>& options )
{
  const std::string& directory = ChanbendBenchDirectory( voxelSize );
  if ( !threads )
    threads = std::thread::hardware_concurrency();

  std::vector<std::string> argv
      = { PLIX_CHANBEND, "-d", "2", "-D", "1", "--grid-spacing", "24", "--refine-grid", "1", "-o", directory + "/out" };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.push_back( directory + "/in.arch" );
  for ( auto _ : state )
    {
      const plix::Testing::ChildResult result
          = plix::Testing::RunChild( argv, { { "PLIX_NUM_THREADS", std::to_string( threads ) } }, 3600 );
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
  typedef plix::Testing::ChanbendBrainScenario Scenario;
  state.counters["threads"] = threads;
  state.counters["residual_before_mm"] = Scenario::MeanResidual( directory, nullptr );
  state.counters["residual_mm"] = Scenario::MeanResidual( directory, warp );
  state.counters["nmi_before"] = Scenario::NormalisedMutualInformation( directory, nullptr );
  state.counters["nmi"] = Scenario::NormalisedMutualInformation( directory, warp );
}

/// Argument 0 stands for all cores.
void
BM_ChanbendBrain2mm( benchmark::State& state )
{
  ChanbendBenchRun( state, 2, static_cast<unsigned int>( state.range( 0 ) ), {} );
}

BENCHMARK( BM_ChanbendBrain2mm )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kSecond )->UseRealTime()->Iterations( 1 );

/// One row per option set. "--cubic --nmi" is what the README advises where "--cubic" alone reaches the plain
/// mutual information's degenerate maximum (background moved out of the floating images' field of view).
const bool ChanbendBenchOptionRows = [] {
  const std::vector<std::vector<std::string>> optionSets
      = { {}, { "-C" }, { "--nmi" }, { "--cubic" }, { "--cubic", "--nmi" }, { "-I" }, { "-I", "-C" } };
  for ( const std::vector<std::string>& options : optionSets )
    {
      std::string name = "BM_ChanbendBrain4mm/";
      for ( const std::string& option : options )
        name += ( &option == &options.front() ? "" : " " ) + option;
      if ( options.empty() )
        name += "defaults";
      benchmark::RegisterBenchmark( name.c_str(), [options]( benchmark::State& state ) { ChanbendBenchRun( state, 4, 0, options ); } )
          ->Unit( benchmark::kSecond )
          ->UseRealTime()
          ->Iterations( 1 );
    }
  return true;
}();

} // namespace

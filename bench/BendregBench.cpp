// The nonrigid registration program on a 1 mm brain pair with a known deformation (the brain template of
// mricron-data deformed by plix_brainpair), with one thread and with all threads: wall time, peak memory of the
// program, and the mean and 95th-percentile error of the recovered mapping inside the brain. See README.md.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

const char* const BendregBenchReference = "/usr/share/mricron/templates/ch2bet.nii.gz";

/// Runs a program with its output in a file; returns the exit code, and the child's peak resident memory in MB.
int
BendregBenchRun( const std::vector<std::string>& args, const std::string& outputPath, const std::string& threads, double& peakMB )
{
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init( &actions );
  posix_spawn_file_actions_addopen( &actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644 );
  posix_spawn_file_actions_adddup2( &actions, 1, 2 );
  std::vector<char*> argv;
  for ( const auto& a : args )
    argv.push_back( const_cast<char*>( a.c_str() ) );
  argv.push_back( nullptr );
  std::vector<std::string> environment;
  for ( char** e = environ; *e; ++e )
    if ( std::string( *e ).rfind( "PLIX_NUM_THREADS=", 0 ) != 0 )
      environment.push_back( *e );
  environment.push_back( "PLIX_NUM_THREADS=" + threads );
  std::vector<char*> envp;
  for ( auto& e : environment )
    envp.push_back( e.data() );
  envp.push_back( nullptr );

  pid_t pid;
  if ( posix_spawn( &pid, argv[0], &actions, nullptr, argv.data(), envp.data() ) != 0 )
    return -1;
  posix_spawn_file_actions_destroy( &actions );
  int status = 0;
  struct rusage usage;
  wait4( pid, &status, 0, &usage );
  peakMB = usage.ru_maxrss / 1024.0;
  return WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
}

/// "mean M mm, 95th percentile P mm ..." from the error tool's output file.
bool
BendregBenchReadError( const std::string& path, double& mean, double& p95 )
{
  FILE* file = fopen( path.c_str(), "r" );
  if ( !file )
    return false;
  const bool ok = fscanf( file, "mean %lf mm, 95th percentile %lf mm", &mean, &p95 ) == 2;
  fclose( file );
  return ok;
}

void
BendregBrainPair( benchmark::State& state )
{
  if ( !std::filesystem::exists( BendregBenchReference ) )
    {
      state.SkipWithError( "mricron-data is not installed" );
      return;
    }
  const std::string dir = std::filesystem::temp_directory_path() / "plix-bendreg-bench";
  std::filesystem::create_directories( dir );
  double peakMB = 0;
  if ( BendregBenchRun( { PLIX_BRAINPAIR, "make", BendregBenchReference, dir }, dir + "/make.log", "1", peakMB ) != 0 )
    {
      state.SkipWithError( "cannot make the brain pair" );
      return;
    }

  const std::string threads = std::to_string( state.range( 0 ) ? state.range( 0 ) : std::thread::hardware_concurrency() );
  for ( auto _ : state )
    {
      std::filesystem::remove_all( dir + "/result.list" );
      if ( BendregBenchRun( { PLIX_BENDREG, "--grid-spacing", "40", "--grid-refine", "1", "--sampling", "4", "--coarsest", "8",
                              "--max-stepsize", "8", "--min-stepsize", "0.25", "--omit-original-data", "-o", dir + "/result.list",
                              BendregBenchReference, dir + "/floating.nii" },
                            dir + "/bendreg.log", threads, peakMB )
           != 0 )
        {
          state.SkipWithError( "bendreg failed; see bendreg.log" );
          return;
        }
    }

  double unused = 0, mean = 0, p95 = 0;
  BendregBenchRun( { PLIX_BRAINPAIR, "error", BendregBenchReference, dir, dir + "/result.list" }, dir + "/error.log", "1", unused );
  BendregBenchReadError( dir + "/error.log", mean, p95 );
  state.counters["threads"] = std::stod( threads );
  state.counters["peak_MB"] = peakMB;
  state.counters["error_mean_mm"] = mean;
  state.counters["error_p95_mm"] = p95;
}

} // namespace

// 0 stands for all processors.
BENCHMARK( BendregBrainPair )->Arg( 1 )->Arg( 0 )->Iterations( 1 )->Unit( benchmark::kSecond )->UseRealTime();

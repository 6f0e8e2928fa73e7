// The nonrigid registration program on a 1 mm brain pair with a known deformation (the brain template of
// mricron-data deformed by plix_brainpair), with one thread and with all threads, and Debian's elastix on the same
// pair with an affine plus B-spline configuration: wall time, processor time and peak memory of the program, and the
// mean and 95th-percentile error of the recovered mapping inside the brain. See README.md.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

const char* const BendregBenchElastix = "/usr/bin/elastix";
const char* const BendregBenchTransformix = "/usr/bin/transformix";
const char* const BendregBenchPython = "/usr/bin/python3";

/// What a user would pick for a 1 mm brain pair: a 40 mm control-point grid refined twice (to about 11 mm), images
/// resampled to 8, 4 and 2 mm, steps from 8 mm down to 0.05 mm.
const std::vector<std::string> BendregBenchOptions
    = { "--grid-spacing", "40", "--grid-refine",  "2",    "--sampling",          "2", "--coarsest", "8",
        "--max-stepsize", "8",  "--min-stepsize", "0.05", "--omit-original-data" };

/// Wall time of bendreg with all threads in this run, for the ratio in the elastix row; 0 until measured.
double BendregBenchAllThreadsSeconds = 0;

/// Runs a program with its output in a file; returns the exit code, and the child's peak resident memory in MB and
/// its processor time (user and system) in seconds.
int
BendregBenchRun( const std::vector<std::string>& args, const std::string& outputPath, const std::string& threads, double& peakMB,
                 double& cpuSeconds )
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
  cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * ( usage.ru_utime.tv_usec + usage.ru_stime.tv_usec );
  return WIFEXITED( status ) ? WEXITSTATUS( status ) : -1;
}

int
BendregBenchRun( const std::vector<std::string>& args, const std::string& outputPath, const std::string& threads = "1" )
{
  double peakMB = 0, cpuSeconds = 0;
  return BendregBenchRun( args, outputPath, threads, peakMB, cpuSeconds );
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

/// The pair in a directory of its own, made once per process and checked against the independent measure.
bool
BendregBenchMakePair( benchmark::State& state, std::string& dir )
{
  dir = std::filesystem::temp_directory_path() / "plix-bendreg-bench";
  static int made = -1;
  if ( made < 0 )
    {
      if ( !std::filesystem::exists( BendregBenchReference ) )
        {
          state.SkipWithError( "mricron-data is not installed" );
          return false;
        }
      std::filesystem::create_directories( dir );
      made = ( BendregBenchRun( { PLIX_BRAINPAIR, "make", BendregBenchReference, dir }, dir + "/make.log" ) == 0 )
             && ( BendregBenchRun( { BendregBenchPython, PLIX_BRAINPAIR_ERROR, BendregBenchReference, dir, "check" }, dir + "/check.log" )
                  == 0 );
    }
  if ( !made )
    state.SkipWithError( "cannot make the brain pair, or it is not the reference deformed as it should be; see make.log and check.log" );
  return made;
}

void
BendregBenchSetCounters( benchmark::State& state, const double threads, const double peakMB, const double cpuSeconds,
                         const std::string& errorLog )
{
  double mean = 0, p95 = 0;
  BendregBenchReadError( errorLog, mean, p95 );
  state.counters["threads"] = threads;
  state.counters["cpu_s"] = cpuSeconds;
  state.counters["peak_MB"] = peakMB;
  state.counters["error_mean_mm"] = mean;
  state.counters["error_p95_mm"] = p95;
}

void
BendregBrainPair( benchmark::State& state )
{
  std::string dir;
  if ( !BendregBenchMakePair( state, dir ) )
    return;

  const bool allThreads = !state.range( 0 );
  const std::string threads = std::to_string( allThreads ? std::thread::hardware_concurrency() : state.range( 0 ) );
  double peakMB = 0, cpuSeconds = 0, seconds = 0;
  for ( auto _ : state )
    {
      std::filesystem::remove_all( dir + "/result.list" );
      std::vector<std::string> args = { PLIX_BENDREG };
      args.insert( args.end(), BendregBenchOptions.begin(), BendregBenchOptions.end() );
      args.insert( args.end(), { "-o", dir + "/result.list", BendregBenchReference, dir + "/floating.nii" } );
      const auto start = std::chrono::steady_clock::now();
      if ( BendregBenchRun( args, dir + "/bendreg.log", threads, peakMB, cpuSeconds ) != 0 )
        {
          state.SkipWithError( "bendreg failed; see bendreg.log" );
          return;
        }
      seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    }
  if ( allThreads )
    BendregBenchAllThreadsSeconds = seconds;

  BendregBenchRun( { PLIX_BRAINPAIR, "error", BendregBenchReference, dir, dir + "/result.list" }, dir + "/error.log" );
  BendregBenchSetCounters( state, std::stod( threads ), peakMB, cpuSeconds, dir + "/error.log" );
}

/// elastix's parameter files: an affine stage, then a B-spline stage on a 20 mm final grid, both on three smoothed
/// resolution levels with mutual information over randomly drawn samples.
void
BendregBenchWriteElastixParameters( const std::string& dir )
{
  const std::string common = "(FixedInternalImagePixelType \"float\")\n(MovingInternalImagePixelType \"float\")\n"
                             "(FixedImageDimension 3)\n(MovingImageDimension 3)\n(UseDirectionCosines \"true\")\n"
                             "(Registration \"MultiResolutionRegistration\")\n(Interpolator \"BSplineInterpolator\")\n"
                             "(BSplineInterpolationOrder 1)\n(ResampleInterpolator \"FinalBSplineInterpolator\")\n"
                             "(FinalBSplineInterpolationOrder 3)\n(Resampler \"DefaultResampler\")\n"
                             "(FixedImagePyramid \"FixedSmoothingImagePyramid\")\n(MovingImagePyramid \"MovingSmoothingImagePyramid\")\n"
                             "(Optimizer \"AdaptiveStochasticGradientDescent\")\n(Metric \"AdvancedMattesMutualInformation\")\n"
                             "(NumberOfHistogramBins 32)\n(NumberOfResolutions 3)\n(ImageSampler \"RandomCoordinate\")\n"
                             "(NumberOfSpatialSamples 2048)\n(NewSamplesEveryIteration \"true\")\n(HowToCombineTransforms \"Compose\")\n"
                             "(DefaultPixelValue 0)\n(WriteResultImage \"false\")\n(ResultImageFormat \"nii\")\n";
  std::ofstream( dir + "/elastix-affine.txt" ) << common
                                               << "(Transform \"AffineTransform\")\n(AutomaticScalesEstimation \"true\")\n"
                                                  "(AutomaticTransformInitialization \"true\")\n"
                                                  "(AutomaticTransformInitializationMethod \"CenterOfGravity\")\n"
                                                  "(MaximumNumberOfIterations 250)\n";
  std::ofstream( dir + "/elastix-bspline.txt" ) << common
                                                << "(Transform \"BSplineTransform\")\n(FinalGridSpacingInPhysicalUnits 20)\n"
                                                   "(GridSpacingSchedule 4 2 1)\n(MaximumNumberOfIterations 500)\n";
}

void
ElastixBrainPair( benchmark::State& state )
{
  if ( !std::filesystem::exists( BendregBenchElastix ) || !std::filesystem::exists( BendregBenchTransformix ) )
    {
      state.SkipWithError( "elastix is not installed (make bench installs it)" );
      return;
    }
  std::string dir;
  if ( !BendregBenchMakePair( state, dir ) )
    return;
  BendregBenchWriteElastixParameters( dir );

  const std::string threads = std::to_string( std::thread::hardware_concurrency() );
  const std::string out = dir + "/elastix", field = dir + "/transformix";
  double peakMB = 0, cpuSeconds = 0, seconds = 0;
  for ( auto _ : state )
    {
      std::filesystem::remove_all( out );
      std::filesystem::create_directories( out );
      const auto start = std::chrono::steady_clock::now();
      if ( BendregBenchRun( { BendregBenchElastix, "-f", BendregBenchReference, "-m", dir + "/floating.nii.gz", "-p",
                              dir + "/elastix-affine.txt", "-p", dir + "/elastix-bspline.txt", "-out", out, "-threads", threads },
                            dir + "/elastix.log", threads, peakMB, cpuSeconds )
           != 0 )
        {
          state.SkipWithError( "elastix failed; see elastix.log" );
          return;
        }
      seconds = std::chrono::duration<double>( std::chrono::steady_clock::now() - start ).count();
    }

  // The recovered mapping as a displacement field on the reference grid, from elastix's own transformix.
  std::filesystem::remove_all( field );
  std::filesystem::create_directories( field );
  if ( BendregBenchRun( { BendregBenchTransformix, "-def", "all", "-tp", out + "/TransformParameters.1.txt", "-out", field },
                        dir + "/transformix.log" )
       != 0 )
    {
      state.SkipWithError( "transformix failed; see transformix.log" );
      return;
    }
  BendregBenchRun( { BendregBenchPython, PLIX_BRAINPAIR_ERROR, BendregBenchReference, dir, "field", field + "/deformationField.nii" },
                   dir + "/elastix-error.log" );
  BendregBenchSetCounters( state, std::stod( threads ), peakMB, cpuSeconds, dir + "/elastix-error.log" );
  if ( BendregBenchAllThreadsSeconds > 0 )
    state.counters["time_ratio_elastix_to_bendreg"] = seconds / BendregBenchAllThreadsSeconds;
}

} // namespace

// 0 stands for all processors.
BENCHMARK( BendregBrainPair )->Arg( 1 )->Arg( 0 )->Iterations( 1 )->Unit( benchmark::kSecond )->UseRealTime();
// With all processors, after bendreg's rows: its time ratio divides by bendreg's time with all processors.
BENCHMARK( ElastixBrainPair )->Iterations( 1 )->Unit( benchmark::kSecond )->UseRealTime();

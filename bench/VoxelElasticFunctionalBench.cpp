// The inner loop of elastic voxel registration: gradients of the elastic voxel functional on a 3 mm brain pair (the
// skull-stripped ch2 template of mricron-data resampled to 3 mm, and a copy warped smoothly by a few millimetres),
// with normalised mutual information and mean squared difference, 10 mm control-point spacing. Beside it, the whole
// elastic registration of the template averaged down to 3 mm to its copy under a known smooth warp of up to 4 mm (the
// test runs it at 8 mm, on one level): 20 mm grid, levels at 12 and 6 mm; "error_before" and "error_after" are the mean
// distances in mm over the brain between the known warp and the identity or the result, "folded" the brain voxels
// where the result folds.
//
// The pool's size is fixed for a process, so the program runs itself once more on one thread: it prints that run's
// timings first, then its own on all processors, and ends with an error when the gradients of the two runs differ
// (normalised mutual information counts integers, so they must agree exactly; mean squared difference sums doubles
// in another order and must agree to 1e-12 relative).

#include <registration/voxel/ElasticRegistration.h>
#include <registration/voxel/VoxelMatchingElasticFunctional.h>

#include <base/filter/ReformatVolume.h>
#include <base/xform/SplineWarpXform.h>

#include <io/image/VolumeIO.h>

#include <system/ThreadPoolGCD.h>
#include <system/Threads.h>

#include <tests/common/ChildProcess.h>
#include <tests/registration/voxel/ElasticRealBrainDeformation.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct VoxelElasticBenchPair
{
  plix::UniformVolume::SmartPtr m_Reference;
  plix::UniformVolume::SmartPtr m_Floating;
};

/// The template at 3 mm and its copy through a warp of 20 mm control-point spacing, every control point moved at
/// random by up to 3 mm: read and made once per process.
const VoxelElasticBenchPair&
GetVoxelElasticBenchPair()
{
  static const VoxelElasticBenchPair pair = [] {
    VoxelElasticBenchPair result;
    const plix::UniformVolume::SmartPtr original = plix::VolumeIO::ReadOriented( "/usr/share/mricron/templates/ch2bet.nii.gz" );
    result.m_Reference = plix::UniformVolume::SmartPtr( original->GetResampled( 3.0 ) );
    plix::SplineWarpXform::SmartPtr warp( new plix::SplineWarpXform( result.m_Reference->m_Size, 20.0 ) );
    std::mt19937 random( 7 );
    std::uniform_real_distribution<double> offset( -3, 3 );
    for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
      warp->SetParameter( i, warp->GetParameter( i ) + offset( random ) );

    plix::ReformatVolume reformat;
    reformat.SetInterpolation( plix::Interpolators::LINEAR );
    reformat.SetReferenceVolume( result.m_Reference );
    reformat.SetFloatingVolume( result.m_Reference );
    reformat.SetWarpXform( warp );
    reformat.SetPaddingValue( 0 );
    reformat.SetUsePaddingValue( true );
    result.m_Floating = reformat.PlainReformat();
    result.m_Floating->GetData()->ReplacePaddingData( 0 );
    result.m_Floating->GetData()->ClearPaddingFlag();
    return result;
  }();
  return pair;
}

/// The functional of a metric with an identity warp of 10 mm spacing bound, adaptive fixing off.
std::unique_ptr<plix::VoxelMatchingElasticFunctional>
MakeVoxelElasticBenchFunctional( const int metric )
{
  const VoxelElasticBenchPair& pair = GetVoxelElasticBenchPair();
  std::unique_ptr<plix::VoxelMatchingElasticFunctional> functional(
      plix::CreateElasticFunctional( metric, pair.m_Reference, pair.m_Floating ) );
  functional->SetWarpXform( plix::SplineWarpXform::SmartPtr( new plix::SplineWarpXform( pair.m_Reference->m_Size, 10.0 ) ) );
  return functional;
}

/// The gradient of a metric's functional at the identity warp.
std::vector<double>
VoxelElasticBenchGradient( const int metric )
{
  const std::unique_ptr<plix::VoxelMatchingElasticFunctional> functional = MakeVoxelElasticBenchFunctional( metric );
  plix::Functional::ParameterVectorType v, g( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  functional->EvaluateWithGradient( v, g, 1.0 );
  return std::vector<double>( g.begin(), g.end() );
}

void
BM_VoxelElasticGradient( benchmark::State& state )
{
  const std::unique_ptr<plix::VoxelMatchingElasticFunctional> functional
      = MakeVoxelElasticBenchFunctional( static_cast<int>( state.range( 0 ) ) );
  plix::Functional::ParameterVectorType v, g( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional->EvaluateWithGradient( v, g, 1.0 ) );
  state.counters["gradients/s"] = benchmark::Counter( static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
  state.counters["parameters"] = static_cast<double>( functional->VariableParamVectorDim() );
  state.counters["threads"] = static_cast<double>( plix::ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() );
}
BENCHMARK( BM_VoxelElasticGradient )
    ->ArgName( "metric" )
    ->Arg( 0 )
    ->Arg( 4 )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime()
    ->Iterations( 2 );

void
BM_VoxelElasticRegistration( benchmark::State& state )
{
  static const plix::Testing::ElasticRealBrainDeformation brain( 3 );
  plix::SplineWarpXform::SmartPtr result;
  for ( auto _ : state )
    {
      plix::ElasticRegistration registration;
      brain.Configure( registration );
      registration.SetSampling( 6 );
      registration.SetCoarsestResolution( 12 );
      registration.SetUseOriginalData( false );
      if ( registration.Register() != plix::CALLBACK_CONTINUE )
        {
          state.SkipWithError( "the registration did not run" );
          return;
        }
      result = registration.GetTransformation();
    }
  const plix::Testing::ElasticRealBrainDeformation::Error error = brain.Measure( *result );
  state.counters["error_before"] = error.m_Before;
  state.counters["error_after"] = error.m_After;
  state.counters["folded"] = static_cast<double>( error.m_Folded );
  state.counters["threads"] = static_cast<double>( plix::ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() );
}
BENCHMARK( BM_VoxelElasticRegistration )->Unit( benchmark::kSecond )->UseRealTime()->Iterations( 1 );

const int VoxelElasticBenchMetrics[] = { 0, 4 };

/// The single-thread run: the gradients on standard error, one "gradient <metric> <value>" line per entry.
void
PrintVoxelElasticBenchGradients()
{
  for ( const int metric : VoxelElasticBenchMetrics )
    for ( const double value : VoxelElasticBenchGradient( metric ) )
      fprintf( stderr, "gradient %d %a\n", metric, value );
}

/// Compares the single-thread run's gradients with this process's; true when they agree.
bool
CompareVoxelElasticBenchGradients( const std::string& singleThreadOutput )
{
  std::istringstream lines( singleThreadOutput );
  std::vector<std::vector<double>> single( 5 );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      int metric;
      char text[64];
      if ( sscanf( line.c_str(), "gradient %d %63s", &metric, text ) == 2 && metric >= 0 && metric < 5 )
        single[metric].push_back( strtod( text, nullptr ) );
    }

  bool agree = true;
  for ( const int metric : VoxelElasticBenchMetrics )
    {
      const std::vector<double> several = VoxelElasticBenchGradient( metric );
      size_t differing = 0, nonZero = 0;
      for ( size_t i = 0; i < several.size(); ++i )
        {
          nonZero += ( several[i] != 0 ) ? 1 : 0;
          if ( i >= single[metric].size() )
            continue;
          const double tolerance = ( metric < 2 ) ? 0.0 : 1e-12 * std::abs( several[i] );
          differing += ( std::abs( several[i] - single[metric][i] ) > tolerance ) ? 1 : 0;
        }
      const bool ok = ( single[metric].size() == several.size() ) && !differing;
      printf( "%s: metric %d gradient of %zu parameters (%zu non-zero) on %zu threads %s the single-thread gradient (%zu entries differ)\n",
              ok ? "INFO" : "ERROR", metric, several.size(), nonZero, plix::ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads(),
              ok ? "agrees with" : "differs from", differing );
      agree = agree && ok;
    }
  return agree;
}

} // namespace

int
main( int argc, char** argv )
{
  const bool singleThread = ( argc > 1 ) && !strcmp( argv[1], "--single-thread" );
  if ( singleThread )
    {
      plix::Threads::SetNumberOfThreads( 1L );
      argv[1] = argv[0];
      --argc;
      ++argv;
    }

  benchmark::Initialize( &argc, argv );
  if ( benchmark::ReportUnrecognizedArguments( argc, argv ) )
    return 1;

  if ( singleThread )
    {
      PrintVoxelElasticBenchGradients();
      benchmark::RunSpecifiedBenchmarks();
      return 0;
    }

  std::vector<std::string> arguments = { "/proc/self/exe", "--single-thread" };
  for ( int i = 1; i < argc; ++i )
    arguments.push_back( argv[i] );
  const plix::Testing::ChildResult single = plix::Testing::RunChild( arguments, {}, 3600 );
  fputs( single.m_StdOut.c_str(), stdout );
  if ( single.m_ExitCode != 0 )
    {
      fprintf( stderr, "ERROR: the single-thread run failed (exit code %d)\n%s", single.m_ExitCode, single.m_StdErr.c_str() );
      return 1;
    }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return CompareVoxelElasticBenchGradients( single.m_StdErr ) ? 0 : 1;
}

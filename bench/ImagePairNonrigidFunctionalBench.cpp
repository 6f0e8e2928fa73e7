// The inner loop of nonrigid registration: complete evaluations and gradients of the nonrigid image-pair
// functional on a 1 mm brain pair (the skull-stripped ch2 template of mricron-data, 181 x 217 x 181, and a copy
// warped smoothly by a few millimetres), with the default settings of the nonrigid registration: normalised mutual
// information, linear interpolation, 10 mm control-point spacing, accurate mode.
//
// The pool has the configured number of workers for the whole process: run once as it is (all processors) and
// once with PLIX_NUM_THREADS=1 for the single-thread numbers.

#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>

#include <base/filter/ReformatVolume.h>
#include <base/xform/SplineWarpXform.h>

#include <io/image/VolumeIO.h>

#include <system/ThreadPoolGCD.h>

#include <benchmark/benchmark.h>

#include <random>

namespace
{

struct BrainPair
{
  plix::UniformVolume::SmartPtr m_Reference;
  plix::UniformVolume::SmartPtr m_Floating;
};

/// The template and its copy through a warp of 20 mm control-point spacing, every control point moved at random
/// by up to 3 mm: read and made once per process.
const BrainPair&
GetBrainPair()
{
  static const BrainPair pair = [] {
    BrainPair result;
    result.m_Reference = plix::VolumeIO::ReadOriented( "/usr/share/mricron/templates/ch2bet.nii.gz" );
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

/// The functional of a metric with an identity warp of 10 mm spacing bound.
plix::ImagePairNonrigidRegistrationFunctional::SmartPtr
MakeFunctional( const int metric, const bool adaptiveFix )
{
  const BrainPair& pair = GetBrainPair();
  plix::ImagePairNonrigidRegistrationFunctional::SmartPtr functional
      = plix::ImagePairNonrigidRegistrationFunctional::Create( metric, pair.m_Reference, pair.m_Floating, plix::Interpolators::LINEAR );
  functional->SetAdaptiveFixParameters( adaptiveFix );
  functional->SetWarpXform( plix::SplineWarpXform::SmartPtr( new plix::SplineWarpXform( pair.m_Reference->m_Size, 10.0 ) ) );
  return functional;
}

void
SetThreadCounter( benchmark::State& state )
{
  state.counters["threads"] = static_cast<double>( plix::ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() );
}

void
BM_CompleteEvaluation( benchmark::State& state )
{
  const plix::ImagePairNonrigidRegistrationFunctional::SmartPtr functional = MakeFunctional( static_cast<int>( state.range( 0 ) ), false );
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional->Evaluate() );
  state.counters["evaluations/s"] = benchmark::Counter( static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
  SetThreadCounter( state );
}
BENCHMARK( BM_CompleteEvaluation )->ArgName( "metric" )->Arg( 0 )->Arg( 4 )->Unit( benchmark::kMillisecond )->UseRealTime();

/// One gradient over all parameters (adaptive fixing off) or over those left after the fixing pass (on, the
/// default of the registration): the pass runs at the first gradient, before the timing starts.
void
BM_Gradient( benchmark::State& state )
{
  const bool adaptiveFix = state.range( 1 ) != 0;
  const plix::ImagePairNonrigidRegistrationFunctional::SmartPtr functional
      = MakeFunctional( static_cast<int>( state.range( 0 ) ), adaptiveFix );
  plix::Functional::ParameterVectorType v, g( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  functional->EvaluateWithGradient( v, g, 1.0 );

  for ( auto _ : state )
    benchmark::DoNotOptimize( functional->EvaluateWithGradient( v, g, 1.0 ) );
  state.counters["gradients/s"] = benchmark::Counter( static_cast<double>( state.iterations() ), benchmark::Counter::kIsRate );
  size_t active = 0;
  for ( size_t i = 0; i < functional->VariableParamVectorDim(); ++i )
    active += ( functional->GetStepScale( i ) > 0 ) ? 1 : 0;
  state.counters["parameters"] = static_cast<double>( active );
  SetThreadCounter( state );
}
BENCHMARK( BM_Gradient )
    ->ArgNames( { "metric", "adaptive_fix" } )
    ->Args( { 0, 1 } )
    ->Args( { 0, 0 } )
    ->Args( { 4, 1 } )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime()
    ->Iterations( 2 );

} // namespace

// Cost of the multi-channel functionals on two-channel images: a full evaluation of the affine functional, and the
// value with the incremental gradient of the B-spline functional, the step that decides how long a nonrigid
// multi-channel registration runs. Both run on the global pool with its default number of workers.

#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>
#include <registration/multichannel/SplineWarpMultiChannelRegistrationFunctional.h>

#include <base/numerics/FixedVectorStaticInitializer.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

// Times the two functionals on synthetic data, so no image files are needed.
// MultiChannelBenchImage builds a smooth volume for a channel, MultiChannelBenchAddChannels gives
// a functional two reference and two floating channels made from it, and the two benchmark
// templates then set parameters and time the evaluation. Channels go in before any parameter
// vector is sized or read. Each template is instantiated for a histogram metric and an RMI metric,
// so their costs can be compared on equal input.
typedef plix::FixedVector<3, double> MultiChannelBenchPoint;

/// A float volume of size^3 voxels of 1 mm with one of two unlike smooth contrasts, seen shifted by `shift` mm.
plix::UniformVolume::SmartPtr
MultiChannelBenchImage( const int channel, const long long size, const double shift )
{
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( plix::UniformVolume::IndexType( size ), 1, 1, 1 ) );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_FLOAT );
  const double centre = 0.5 * size;
  size_t offset = 0;
  for ( long long k = 0; k < size; ++k )
    for ( long long j = 0; j < size; ++j )
      for ( long long i = 0; i < size; ++i, ++offset )
        {
          // The shift moves the sampling point and not the grid: with shift 1.5, voxel (10, 10, k)
          // gets the value that the unshifted image has at x = 11.5, y = 9.25.
          const double x = i + shift, y = j - 0.5 * shift, z = k;
          // Dividing by size squared makes the blob scale with the volume. A corner voxel is half
          // the size away from the centre on each axis, so r2 is 0.75 there and the blob has
          // fallen to exp(-6), about 0.0025, whatever the size.
          const double r2
              = ( ( x - centre ) * ( x - centre ) + ( y - centre ) * ( y - centre ) + ( z - centre ) * ( z - centre ) ) / ( size * size );
          const double blob = std::exp( -8 * r2 );
          const double value = channel ? 50 + 20 * std::sin( 0.3 * x ) * std::cos( 0.25 * y ) - 30 * blob : 20 + 60 * blob + 0.5 * z;
          data.Set( value, offset );
        }
  return volume;
}

template <class TFunctional>
void
MultiChannelBenchAddChannels( TFunctional& functional, const long long size )
{
  // Reference and floating image of a channel share one contrast and differ by the 1.5 mm shift,
  // so the metrics are measured on images that are similar but not aligned.
  for ( int channel = 0; channel < 2; ++channel )
    {
      plix::UniformVolume::SmartPtr reference = MultiChannelBenchImage( channel, size, 0 );
      plix::UniformVolume::SmartPtr floating = MultiChannelBenchImage( channel, size, 1.5 );
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }
}

template <class TMetric>
void
BM_AffineMultiChannelEvaluate( benchmark::State& state )
{
  plix::AffineMultiChannelRegistrationFunctional<TMetric> functional;
  MultiChannelBenchAddChannels( functional, state.range( 0 ) );
  plix::Functional::ParameterVectorType v( functional.ParamVectorDim() );
  functional.GetParamVector( v );
  // Two parameters leave their initial values. Evaluate() takes no argument, so the vector must be
  // written back with SetParamVector before the loop for the change to count.
  v[0] = 0.7;
  v[5] = 4;
  functional.SetParamVector( v );

  for ( auto _ : state )
    benchmark::DoNotOptimize( functional.Evaluate() );
  state.SetItemsProcessed( state.iterations() * state.range( 0 ) * state.range( 0 ) * state.range( 0 ) );
}

template <class TMetric>
void
BM_SplineMultiChannelGradient( benchmark::State& state )
{
  plix::SplineWarpMultiChannelRegistrationFunctional<TMetric> functional;
  MultiChannelBenchAddChannels( functional, state.range( 0 ) );
  functional.SetAdaptiveFixThreshFactor( 0 );
  // Voxel centres 1 mm apart span one millimetre less than their number: 32 voxels give a domain
  // of 31 mm.
  const double extent = static_cast<double>( state.range( 0 ) - 1 );
  functional.InitTransformation( plix::FixedVectorStaticInitializer<3, double>::Init( extent, extent, extent ), 8, true );

  plix::Functional::ParameterVectorType v( functional.ParamVectorDim() ), g( functional.ParamVectorDim() );
  functional.GetParamVector( v );
  // The loop takes no step along g, so it repeats one gradient computation and does not run an
  // optimisation.
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional.EvaluateWithGradient( v, g, 1.0 ) );
  state.counters["parameters"] = static_cast<double>( v.Dim() );
}

BENCHMARK_TEMPLATE( BM_AffineMultiChannelEvaluate, plix::MultiChannelHistogramLinearMetric )->Arg( 64 )->Unit( benchmark::kMillisecond );
BENCHMARK_TEMPLATE( BM_AffineMultiChannelEvaluate, plix::MultiChannelRMILinearMetric )->Arg( 64 )->Unit( benchmark::kMillisecond );
BENCHMARK_TEMPLATE( BM_SplineMultiChannelGradient, plix::MultiChannelHistogramLinearMetric )->Arg( 32 )->Unit( benchmark::kMillisecond );
BENCHMARK_TEMPLATE( BM_SplineMultiChannelGradient, plix::MultiChannelRMILinearMetric )->Arg( 32 )->Unit( benchmark::kMillisecond );

} // namespace

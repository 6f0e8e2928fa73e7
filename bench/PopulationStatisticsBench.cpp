// Cost of the voxel-wise population statistics: per pixel, a gathering of every subject's value and a test.

#include <base/numerics/GeneralLinearModel.h>
#include <base/numerics/HypothesisTests.h>
#include <base/numerics/TypedArray.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

// Times voxel-wise statistics on synthetic subjects of 64 * 64 * 64 = 262144 pixels.
// PopulationStatisticsGroup makes one float array per subject from normally distributed values,
// and the benchmarks hand such groups to a t-test, a correlation and a linear model fit. The
// groups are built before the timed loops. Items are counted in pixels, not in pixels times
// subjects, so a rate covers the work on all subjects at one pixel.
constexpr size_t PopulationStatisticsPixels = 64 * 64 * 64;

std::vector<plix::TypedArray::SmartPtr>
PopulationStatisticsGroup( const size_t subjects, const double mean, const unsigned int seed )
{
  // One generator runs through all subjects, so they differ from each other while a seed still
  // gives the same group in every run. Groups to be compared need different seeds, or their noise
  // would be identical.
  std::mt19937 random( seed );
  std::normal_distribution<double> intensity( mean, 150 );
  std::vector<plix::TypedArray::SmartPtr> group;
  for ( size_t s = 0; s < subjects; ++s )
    {
      group.push_back( plix::TypedArray::Create( plix::TYPE_FLOAT, PopulationStatisticsPixels ) );
      for ( size_t n = 0; n < PopulationStatisticsPixels; ++n )
        group.back()->Set( intensity( random ), n );
    }
  return group;
}

void
BM_UnpairedTTest( benchmark::State& state )
{
  const std::vector<plix::TypedArray::SmartPtr> x = PopulationStatisticsGroup( 10, 500, 1 ), y = PopulationStatisticsGroup( 10, 520, 2 );
  for ( auto _ : state )
    {
      // Declared inside the loop so that each iteration starts with an empty pointer, and whatever
      // the test stored is released within the timed part.
      plix::TypedArray::SmartPtr t;
      benchmark::DoNotOptimize( plix::HypothesisTests::GetUnpairedTwoTailedTTest( x, y, &t, nullptr, nullptr ) );
    }
  state.SetItemsProcessed( state.iterations() * PopulationStatisticsPixels );
}
BENCHMARK( BM_UnpairedTTest )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_PairedCorrelation( benchmark::State& state )
{
  const std::vector<plix::TypedArray::SmartPtr> x = PopulationStatisticsGroup( 10, 500, 3 ), y = PopulationStatisticsGroup( 10, 520, 4 );
  for ( auto _ : state )
    {
      plix::TypedArray::SmartPtr p;
      benchmark::DoNotOptimize( plix::HypothesisTests::GetPairedCorrelation( x, y, &p ) );
    }
  state.SetItemsProcessed( state.iterations() * PopulationStatisticsPixels );
}
BENCHMARK( BM_PairedCorrelation )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_GeneralLinearModelFit( benchmark::State& state )
{
  const size_t observations = 20;
  std::mt19937 random( 5 );
  std::normal_distribution<double> normal( 0, 1 );
  // The design is stored row by row, one row per observation: a constant 1 followed by two random
  // regressors, so 20 observations give 60 values. The number of rows has to match the number of
  // arrays in y.
  std::vector<double> design;
  for ( size_t m = 0; m < observations; ++m )
    design.insert( design.end(), { 1.0, normal( random ), normal( random ) } );
  plix::GeneralLinearModel model( 3, observations, design.data() );
  const std::vector<plix::TypedArray::SmartPtr> y = PopulationStatisticsGroup( observations, 500, 6 );
  for ( auto _ : state )
    model.FitModel( y );
  state.SetItemsProcessed( state.iterations() * PopulationStatisticsPixels );
}
BENCHMARK( BM_GeneralLinearModelFit )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

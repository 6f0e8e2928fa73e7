// Per-voxel cost of the typed-array loops that every filter and similarity measure rests on.

#include <base/numerics/TypedArray.h>
#include <base/numerics/TypedArrayFunctionHistogramMatching.h>
#include <base/numerics/TypedArraySimilarity.h>

#include <benchmark/benchmark.h>

#include <random>

namespace
{

// Times loops over typed arrays of 128 * 128 * 128 = 2097152 values. RandomArray fills an array of
// the requested type with normally distributed intensities, and each benchmark creates its arrays
// before the loop. The two similarity measures compute a value from a pair of arrays, while
// rescaling and histogram matching write into the array they are given, so there each iteration
// works on the result of the one before.
constexpr size_t NumberOfVoxels = 128 * 128 * 128;

plix::TypedArray::SmartPtr
RandomArray( const plix::ScalarDataType dtype, const unsigned int seed )
{
  std::mt19937 random( seed );
  std::normal_distribution<double> intensity( 500, 150 );
  plix::TypedArray::SmartPtr array = plix::TypedArray::Create( dtype, NumberOfVoxels );
  for ( size_t i = 0; i < NumberOfVoxels; ++i )
    array->Set( intensity( random ), i );
  return array;
}

void
BM_MutualInformation( benchmark::State& state )
{
  const plix::TypedArray::SmartPtr x = RandomArray( plix::TYPE_SHORT, 1 );
  const plix::TypedArray::SmartPtr y = RandomArray( plix::TYPE_FLOAT, 2 );
  for ( auto _ : state )
    benchmark::DoNotOptimize( plix::TypedArraySimilarity::GetMutualInformation( x, y ) );
  state.SetItemsProcessed( state.iterations() * NumberOfVoxels );
}
BENCHMARK( BM_MutualInformation )->Unit( benchmark::kMillisecond );

void
BM_CrossCorrelation( benchmark::State& state )
{
  const plix::TypedArray::SmartPtr x = RandomArray( plix::TYPE_SHORT, 1 );
  const plix::TypedArray::SmartPtr y = RandomArray( plix::TYPE_SHORT, 2 );
  // Zero lies 3.3 standard deviations below the mean of 500, so nearly all voxels still hold data
  // although a padding value is set.
  y->SetPaddingValue( 0 );
  for ( auto _ : state )
    benchmark::DoNotOptimize( plix::TypedArraySimilarity::GetCrossCorrelation( x, y ) );
  state.SetItemsProcessed( state.iterations() * NumberOfVoxels );
}
BENCHMARK( BM_CrossCorrelation )->Unit( benchmark::kMillisecond );

void
BM_Rescale( benchmark::State& state )
{
  const plix::TypedArray::SmartPtr x = RandomArray( plix::TYPE_SHORT, 1 );
  x->SetPaddingValue( 0 );
  // The two numbers balance at the mean: 500 * 1.0001 - 0.05 = 500, and 800 becomes only 800.03.
  // One pass therefore hardly moves the values, which matters because the array is rescaled in
  // place again and again.
  for ( auto _ : state )
    x->Rescale( 1.0001, -0.05 );
  state.SetItemsProcessed( state.iterations() * NumberOfVoxels );
}
BENCHMARK( BM_Rescale )->Unit( benchmark::kMillisecond );

void
BM_HistogramMatching( benchmark::State& state )
{
  const plix::TypedArray::SmartPtr fixed = RandomArray( plix::TYPE_FLOAT, 1 );
  const plix::TypedArray::SmartPtr variable = RandomArray( plix::TYPE_FLOAT, 2 );
  // Built once from both arrays before the loop, so the time covers applying the mapping and not
  // deriving it.
  const plix::TypedArrayFunctionHistogramMatching matching( *variable, *fixed, 1024 );
  for ( auto _ : state )
    variable->ApplyFunctionObject( matching );
  state.SetItemsProcessed( state.iterations() * NumberOfVoxels );
}
BENCHMARK( BM_HistogramMatching )->Unit( benchmark::kMillisecond );

} // namespace

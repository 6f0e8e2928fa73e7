// One evaluation of the echo-planar unwarping objective with its gradient on an image of a typical EPI size
// (96 x 96 x 40 pixels), the unit of work the limited-memory BFGS minimiser repeats a few hundred times per
// smoothing level. It runs on the calling thread.

#include <registration/unwarp/EchoPlanarUnwarpFunctional.h>

#include <base/numerics/TypedArray.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

plix::UniformVolume::SmartConstPtr
EchoPlanarUnwarpBenchImage( const double shift )
{
  plix::UniformVolume::IndexType dims;
  dims[0] = 96;
  dims[1] = 96;
  dims[2] = 40;
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( dims, 2.5, 2.5, 3.0 ) );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_FLOAT );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        {
          const double x = ( i - 48.0 ) / 40, y = ( j - 48.0 - shift ) / 44, z = ( k - 20.0 ) / 18;
          const bool inside = x * x + y * y + z * z < 1;
          data.Set( inside ? 100 + 40 * std::sin( 0.3 * i ) * std::cos( 0.25 * ( j - shift ) ) : 0.0, n );
        }
  return volume;
}

void
EchoPlanarUnwarpBenchEvaluate( benchmark::State& state )
{
  plix::EchoPlanarUnwarpFunctional functional( EchoPlanarUnwarpBenchImage( 1.5 ), EchoPlanarUnwarpBenchImage( -1.5 ), 1, true );
  functional.SetSmoothnessConstraintWeight( 0.1 );
  functional.SetFoldingConstraintWeight( 0.1 );
  const size_t n = 96 * 96 * 40;
  plix::OneBasedArray<double> u( n ), g( n );
  for ( size_t i = 1; i <= n; ++i )
    u( i ) = 1.5 + 0.3 * std::sin( 0.01 * i );
  plix::EchoPlanarUnwarpFunctional::FunctionAndGradient objective( &functional );
  double f = 0;
  for ( auto _ : state )
    {
      objective.Evaluate( u, f, g );
      benchmark::DoNotOptimize( f );
    }
  state.SetItemsProcessed( state.iterations() * n );
}
BENCHMARK( EchoPlanarUnwarpBenchEvaluate )->Unit( benchmark::kMillisecond );

} // namespace

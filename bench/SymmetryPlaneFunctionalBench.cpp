// One evaluation of the symmetry-plane functionals on a brain-sized volume (181 x 217 x 181 voxels of 1 mm), a
// plane turned a little off the volume's middle plane: the unit of work the best-neighbour search repeats on the
// last resolution level. Both run on the calling thread.

#include <registration/symmetry/ImageSymmetryPlaneFunctional.h>
#include <registration/symmetry/SymmetryPlaneFunctional.h>

#include <base/numerics/TypedArray.h>

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

plix::UniformVolume::SmartPtr
SymmetryPlaneBenchVolume()
{
  plix::UniformVolume::IndexType dims;
  dims[0] = 181;
  dims[1] = 217;
  dims[2] = 181;
  plix::UniformVolume::SmartPtr volume( new plix::UniformVolume( dims, 1.0, 1.0, 1.0 ) );
  plix::TypedArray& data = *volume->CreateDataArray( plix::TYPE_SHORT );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        {
          const double x = ( i - 90.0 ) / 70, y = ( j - 108.0 ) / 85, z = ( k - 90.0 ) / 65;
          const bool inside = x * x + y * y + z * z < 1;
          data.Set( inside ? 100 + 40 * std::cos( 0.2 * ( i - 90.0 ) ) * std::cos( 0.15 * j ) + 0.2 * k : 0.0, n );
        }
  return volume;
}

plix::Functional::ParameterVectorType
SymmetryPlaneBenchPlane()
{
  plix::Functional::ParameterVectorType v( 6, 0.0 );
  v[0] = 0.7;
  v[1] = 2;
  v[2] = 89;
  v[3] = 90;
  v[4] = 108;
  v[5] = 90;
  return v;
}

template <class TFunctional>
void
SymmetryPlaneBenchEvaluate( benchmark::State& state )
{
  TFunctional functional( SymmetryPlaneBenchVolume() );
  plix::Functional::ParameterVectorType v = SymmetryPlaneBenchPlane();
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional.EvaluateAt( v ) );
  state.SetItemsProcessed( state.iterations() * 181 * 217 * 181 );
}
BENCHMARK_TEMPLATE( SymmetryPlaneBenchEvaluate, plix::ImageSymmetryPlaneFunctional )->Unit( benchmark::kMillisecond );
BENCHMARK_TEMPLATE( SymmetryPlaneBenchEvaluate, plix::SymmetryPlaneFunctional )->Unit( benchmark::kMillisecond );

} // namespace

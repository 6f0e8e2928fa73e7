// Cost of one interpolated lookup, the inner step of every similarity measure and of reformatting, per kernel.

#include <base/filter/Interpolators.h>
#include <base/filter/UniformVolumeInterpolator.h>
#include <base/filter/UniformVolumeInterpolatorPartialVolume.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

constexpr long long GridSize = 64;
// 65536 lookups make up one timed iteration, which keeps the loop's own overhead small.
constexpr size_t NumberOfLookups = 1 << 16;

// The fixed seed gives every kernel the same noise volume. Spacing differs per axis, so locations
// in millimetres do not coincide with grid indices.
plix::UniformVolume
RandomVolume()
{
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = dims[2] = GridSize;
  plix::UniformVolume volume( dims, 1.0, 1.2, 1.5 );
  plix::TypedArray& data = *volume.CreateDataArray( plix::TYPE_SHORT );
  std::mt19937 random( 11 );
  std::uniform_int_distribution<int> intensity( 0, 1000 );
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    data.Set( intensity( random ), n );
  return volume;
}

// Locations are physical coordinates, drawn uniformly from zero up to the volume's size on each
// axis. Their random order makes successive lookups jump through the volume instead of walking
// along neighbouring voxels.
std::vector<plix::UniformVolume::CoordinateVectorType>
RandomLocations( const plix::UniformVolume& volume )
{
  std::mt19937 random( 12 );
  std::uniform_real_distribution<double> unit( 0, 1 );
  std::vector<plix::UniformVolume::CoordinateVectorType> locations( NumberOfLookups );
  for ( auto& location : locations )
    for ( int axis = 0; axis < 3; ++axis )
      location[axis] = unit( random ) * volume.m_Size[axis];
  return locations;
}

template <class TInterpolator>
void
BM_GetDataAt( benchmark::State& state )
{
  const plix::UniformVolume volume = RandomVolume();
  // Drawing the locations up front keeps the random generator out of the timed loop.
  const std::vector<plix::UniformVolume::CoordinateVectorType> locations = RandomLocations( volume );
  const TInterpolator interpolator( volume );
  const plix::UniformVolumeInterpolatorBase& lookup = interpolator;
  for ( auto _ : state )
    {
      double sum = 0, value;
      // The value is uninitialised until a lookup succeeds, so it is added only when GetDataAt
      // returns true.
      for ( const auto& location : locations )
        if ( lookup.GetDataAt( location, value ) )
          sum += value;
      // Handing over the sum stops the compiler from discarding the lookups as unused.
      benchmark::DoNotOptimize( sum );
    }
  // Lookups that return false are counted as items too.
  state.SetItemsProcessed( state.iterations() * NumberOfLookups );
}

// The reported time is for a whole pass: 655 microseconds would mean about 10 nanoseconds per
// lookup.
BENCHMARK_TEMPLATE( BM_GetDataAt, plix::UniformVolumeInterpolator<plix::Interpolators::NearestNeighbor> )->Unit( benchmark::kMicrosecond );
BENCHMARK_TEMPLATE( BM_GetDataAt, plix::UniformVolumeInterpolator<plix::Interpolators::Linear> )->Unit( benchmark::kMicrosecond );
BENCHMARK_TEMPLATE( BM_GetDataAt, plix::UniformVolumeInterpolator<plix::Interpolators::Cubic> )->Unit( benchmark::kMicrosecond );
BENCHMARK_TEMPLATE( BM_GetDataAt, plix::UniformVolumeInterpolator<plix::Interpolators::CosineSinc<5>> )->Unit( benchmark::kMicrosecond );
BENCHMARK_TEMPLATE( BM_GetDataAt, plix::UniformVolumeInterpolatorPartialVolume )->Unit( benchmark::kMicrosecond );

} // namespace

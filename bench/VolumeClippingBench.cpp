// Cost of the clipping that the affine functionals run per plane and per row of the reference grid, against
// testing every voxel, and of building the transformed axes that each evaluation needs.

#include <base/image/TransformedVolumeAxes.h>
#include <base/image/UniformVolume.h>
#include <base/image/VolumeClipping.h>
#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>

#include <benchmark/benchmark.h>

namespace
{

typedef plix::VolumeClipping::SpaceVectorType ClipBenchPoint;

/// A 160 x 160 x 120 reference grid of 1.2 mm voxels.
plix::UniformVolume
ClipBenchReference()
{
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = 160;
  dims[2] = 120;
  return plix::UniformVolume( dims, 1.2, 1.2, 1.2 );
}

/// A rotation and shift that leaves part of the reference grid outside the floating crop region.
plix::AffineXform
ClipBenchXform()
{
  const double parameters[15] = { 12, -8, 5, 10, -7, 15, 1.05, 0.95, 1, 0.02, 0, -0.01, 96, 96, 72 };
  plix::Vector<double> v( 15 );
  v.SetFromArray( parameters );
  plix::AffineXform xform;
  xform.SetParamVector( v );
  return xform;
}

/// The floating crop region in fractional indices of a 1 mm grid.
plix::VolumeClipping
ClipBenchClipper()
{
  plix::VolumeClipping clipper;
  clipper.SetClippingBoundaries( plix::VolumeClipping::RegionType( plix::FixedVectorStaticInitializer<3, double>::Init( 10, 10, 10 ),
                                                                   plix::FixedVectorStaticInitializer<3, double>::Init( 170, 180, 120 ) ) );
  return clipper;
}

void
BM_TransformedVolumeAxes( benchmark::State& state )
{
  const plix::UniformVolume reference = ClipBenchReference();
  const plix::AffineXform xform = ClipBenchXform();
  const double deltas[3] = { 1, 1, 1 };
  for ( auto _ : state )
    {
      const plix::TransformedVolumeAxes axes( reference, &xform, deltas );
      benchmark::DoNotOptimize( axes[2][0] );
    }
}
BENCHMARK( BM_TransformedVolumeAxes );

/// Planes, rows and runs clipped as the functionals loop; items are rows.
void
BM_ClipEveryRow( benchmark::State& state )
{
  const plix::UniformVolume reference = ClipBenchReference();
  const plix::AffineXform xform = ClipBenchXform();
  const double deltas[3] = { 1, 1, 1 };
  const plix::TransformedVolumeAxes axes( reference, &xform, deltas );
  const plix::VolumeClipping clipper = ClipBenchClipper();

  long long rows = 0;
  for ( auto _ : state )
    {
      long long visited = 0;
      long long startZ, endZ;
      if ( clipper.ClipPlanes( startZ, endZ, axes ) )
        for ( long long z = startZ; z < endZ; ++z )
          {
            long long startY, endY;
            if ( !clipper.ClipRows( startY, endY, axes, axes[2][z] ) )
              continue;
            for ( long long y = startY; y < endY; ++y, ++rows )
              {
                const ClipBenchPoint rowStart = axes[2][z] + axes[1][y];
                long long startX, endX;
                if ( clipper.ClipRun( startX, endX, axes, rowStart, false, true ) )
                  visited += endX - startX;
              }
          }
      benchmark::DoNotOptimize( visited );
    }
  state.SetItemsProcessed( rows );
}
BENCHMARK( BM_ClipEveryRow )->Unit( benchmark::kMillisecond );

/// The reference path: every voxel summed and tested against the box; items are voxels.
void
BM_TestEveryVoxel( benchmark::State& state )
{
  const plix::UniformVolume reference = ClipBenchReference();
  const plix::AffineXform xform = ClipBenchXform();
  const double deltas[3] = { 1, 1, 1 };
  const plix::TransformedVolumeAxes axes( reference, &xform, deltas );
  const plix::VolumeClipping::RegionType box = ClipBenchClipper().GetClippingBoundaries();
  const plix::FixedVector<3, int>& dims = axes.GetDims();

  for ( auto _ : state )
    {
      long long visited = 0;
      for ( int z = 0; z < dims[2]; ++z )
        for ( int y = 0; y < dims[1]; ++y )
          {
            const ClipBenchPoint rowStart = axes[2][z] + axes[1][y];
            for ( int x = 0; x < dims[0]; ++x )
              {
                const ClipBenchPoint p = rowStart + axes[0][x];
                bool inside = true;
                for ( int axis = 0; axis < 3; ++axis )
                  inside = inside && p[axis] >= box.From()[axis] && p[axis] < box.To()[axis];
                visited += inside;
              }
          }
      benchmark::DoNotOptimize( visited );
    }
  state.SetItemsProcessed( state.iterations() * reference.GetNumberOfPixels() );
}
BENCHMARK( BM_TestEveryVoxel )->Unit( benchmark::kMillisecond );

} // namespace

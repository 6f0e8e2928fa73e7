// Cost of resampling one prepared image onto the template of a groupwise registration, which every evaluation
// repeats for every image and every gradient for every moved parameter: through an affine transformation (every
// pixel, or a sample of them) and through a B-spline warp.

#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

typedef plix::GroupwiseRegistrationFunctionalBase::ImageVectorType GroupwiseBenchImages;

/// A 160 x 160 x 120 target of 1.2 mm voxels holding a smooth pattern.
GroupwiseBenchImages
GroupwiseBenchTargets()
{
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = 160;
  dims[2] = 120;
  plix::UniformVolume::SmartPtr target( new plix::UniformVolume( dims, 1.2, 1.2, 1.2 ) );
  plix::TypedArray& data = *target->CreateDataArray( plix::TYPE_SHORT );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        data.Set( 1000 + 400 * std::sin( 0.1 * i ) * std::cos( 0.07 * j ) + 3 * k, n );
  return { target };
}

/// A rotation, scaling and shift that leaves part of the template outside the target.
plix::AffineXform::SmartPtr
GroupwiseBenchXform()
{
  const double parameters[15] = { 6, -4, 3, 8, -5, 12, 0.04, -0.03, 0.02, 0.02, 0, -0.01, 96, 96, 72 };
  plix::Vector<double> v( 15 );
  v.SetFromArray( parameters );
  plix::AffineXform::SmartPtr xform( new plix::AffineXform );
  xform->SetUseLogScaleFactors( true );
  xform->SetParamVector( v );
  return xform;
}

/// The affine functional on a 1.5 mm template of the target's extent; range(0) is the sample density in percent.
void
BM_GroupwiseAffineInterpolation( benchmark::State& state )
{
  plix::GroupwiseRegistrationFunctionalXformTemplate<plix::AffineXform> functional;
  const GroupwiseBenchImages targets = GroupwiseBenchTargets();
  functional.SetTargetImages( targets );
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = 128;
  dims[2] = 96;
  functional.CreateTemplateGrid( dims, targets[0]->m_Size );
  functional.SetXforms( { GroupwiseBenchXform() } );
  functional.SetProbabilisticSampleDensity( state.range( 0 ) / 100.0f );
  functional.AllocateStorage();
  functional.UpdateProbabilisticSamples();
  for ( auto _ : state )
    functional.InterpolateAllImages();
  state.SetItemsProcessed( state.iterations() * 128 * 128 * 96 * state.range( 0 ) / 100 );
}
BENCHMARK( BM_GroupwiseAffineInterpolation )->Arg( 100 )->Arg( 10 )->Unit( benchmark::kMillisecond )->UseRealTime();

/// The B-spline functional on the same template, warps of 12 mm control-point spacing from the same affine.
void
BM_GroupwiseSplineWarpInterpolation( benchmark::State& state )
{
  plix::GroupwiseRegistrationFunctionalXformTemplate<plix::SplineWarpXform> functional;
  const GroupwiseBenchImages targets = GroupwiseBenchTargets();
  functional.SetTargetImages( targets );
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = 128;
  dims[2] = 96;
  functional.CreateTemplateGrid( dims, targets[0]->m_Size );
  functional.InitializeXformsFromAffine( 12, { GroupwiseBenchXform() }, true );
  functional.AllocateStorage();
  for ( auto _ : state )
    functional.InterpolateAllImages();
  state.SetItemsProcessed( state.iterations() * 128 * 128 * 96 );
}
BENCHMARK( BM_GroupwiseSplineWarpInterpolation )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

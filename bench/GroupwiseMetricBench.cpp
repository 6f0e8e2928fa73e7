// Cost of the B-spline groupwise metrics that cohortfit optimises: one evaluation (every image resampled, every
// pixel stack scored) and one local gradient (every control point of every warp moved both ways), for the
// congealing and the covariance (RMI) metric.

#include <registration/groupwise/SplineWarpCongealingFunctional.h>
#include <registration/groupwise/SplineWarpGroupwiseRegistrationRMIFunctional.h>

#include <base/image/UniformVolume.h>
#include <base/xform/AffineXform.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

/// Template edge in pixels (1 mm), number of images and control-point spacing.
constexpr long long GroupwiseMetricBenchTemplatePixels = 32;
constexpr size_t GroupwiseMetricBenchImages = 4;
constexpr double GroupwiseMetricBenchSpacing = 5;

/// Four targets of a smooth pattern, each shifted a little along x, with a margin around the template.
template <class TFunctional>
void
GroupwiseMetricBenchSetUp( TFunctional& functional )
{
  // With a template edge of 32 and a margin of 8 on both sides, each target is 48 pixels wide per
  // axis.
  const long long margin = 8;
  const long long edge = GroupwiseMetricBenchTemplatePixels + 2 * margin;
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = dims[2] = edge;

  plix::GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  std::vector<plix::AffineXform::SmartPtr> affines;
  for ( size_t n = 0; n < GroupwiseMetricBenchImages; ++n )
    {
      plix::UniformVolume::SmartPtr target( new plix::UniformVolume( dims, 1, 1, 1 ) );
      // The negative offset moves pixel 8 of the target to the template's origin. Targets then
      // span -8 to 39 mm and the template 0 to 31 mm, so a warp that moves template points by a
      // few millimetres still finds image data.
      target->SetOffset( plix::UniformVolume::CoordinateVectorType( -static_cast<double>( margin ) ) );
      target->SetMetaInfo( "SPACE", "RAS" );
      target->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
      plix::TypedArray& data = *target->CreateDataArray( plix::TYPE_SHORT );
      size_t offset = 0;
      // The x index runs fastest, matching the running offset. Image n has its sine advanced by
      // n/2 pixels, so image 3 is 1.5 pixels away from image 0 and the metrics have a real
      // misalignment to score. Values stay between 600 and 1588, well within a short.
      for ( long long k = 0; k < edge; ++k )
        for ( long long j = 0; j < edge; ++j )
          for ( long long i = 0; i < edge; ++i, ++offset )
            data.Set( 1000 + 400 * std::sin( 0.15 * ( i + 0.5 * n ) ) * std::cos( 0.1 * j ) + 4 * k, offset );
      targets.push_back( target );
      // One affine is added per target, in the same order, because the warps are initialised from
      // this list.
      affines.push_back( plix::AffineXform::SmartPtr( new plix::AffineXform ) );
    }

  // The targets exist in memory alone, with no file from which they could be read again.
  functional.SetFreeAndRereadImages( false );
  functional.SetTargetImages( targets );
  plix::UniformVolume::IndexType templateDims;
  templateDims[0] = templateDims[1] = templateDims[2] = GroupwiseMetricBenchTemplatePixels;
  // The size is the distance between the first and last pixel centres, hence 32 - 1 = 31 mm for a
  // pixel spacing of 1 mm.
  functional.CreateTemplateGrid( templateDims, plix::UniformVolume::CoordinateVectorType( GroupwiseMetricBenchTemplatePixels - 1.0 ) );
  functional.InitializeXformsFromAffine( GroupwiseMetricBenchSpacing, affines, false );
  // Storage comes last, once the targets, the template grid and the warps it serves are set.
  functional.AllocateStorage();
}

template <class TFunctional>
void
BM_GroupwiseMetricEvaluate( benchmark::State& state )
{
  TFunctional functional;
  GroupwiseMetricBenchSetUp( functional );
  plix::Functional::ParameterVectorType v;
  // The parameters are those of the freshly initialised warps and are not changed later, so every
  // iteration evaluates the same point.
  functional.GetParamVector( v );
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional.EvaluateAt( v ) );
  state.SetItemsProcessed( state.iterations() * GroupwiseMetricBenchImages * GroupwiseMetricBenchTemplatePixels
                           * GroupwiseMetricBenchTemplatePixels * GroupwiseMetricBenchTemplatePixels );
}
// Real time is reported because the default CPU time covers the calling thread alone and would
// leave out work done by pool threads.
BENCHMARK_TEMPLATE( BM_GroupwiseMetricEvaluate, plix::SplineWarpCongealingFunctional )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK_TEMPLATE( BM_GroupwiseMetricEvaluate, plix::SplineWarpGroupwiseRegistrationRMIFunctional )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime();

/// Items are gradient components.
template <class TFunctional>
void
BM_GroupwiseMetricLocalGradient( benchmark::State& state )
{
  TFunctional functional;
  GroupwiseMetricBenchSetUp( functional );
  plix::Functional::ParameterVectorType v;
  functional.GetParamVector( v );
  // The gradient needs one component per parameter, so it is sized from the parameter vector
  // before the first call.
  plix::Functional::ParameterVectorType g( v.Dim() );
  // No step is taken along the gradient: v stays at its starting point, and each iteration repeats
  // the same work with a step of 0.5.
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional.EvaluateWithGradient( v, g, 0.5 ) );
  state.SetItemsProcessed( state.iterations() * v.Dim() );
}
BENCHMARK_TEMPLATE( BM_GroupwiseMetricLocalGradient, plix::SplineWarpCongealingFunctional )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK_TEMPLATE( BM_GroupwiseMetricLocalGradient, plix::SplineWarpGroupwiseRegistrationRMIFunctional )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime();

} // namespace

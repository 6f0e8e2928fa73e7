// Connected components of a noisy 256^3 mask (hundreds of thousands of components, whose provisional numbers meet
// millions of times), and the grey average of a population pushed into a reference's space through B-spline warps
// on the brain-extracted ch2 template of mricron-data, on one thread ("threads:1") and on all ("threads:0"). The
// average's counter "mad" is its mean absolute difference to the reference over the voxels both have: near 0,
// since the population is the reference itself seen through identity transformations.

#include <base/filter/DataGridMorphologicalOperators.h>
#include <base/filter/ReformatVolume.h>

#include <base/numerics/TemplateArray.h>
#include <base/xform/SplineWarpXform.h>

#include <io/image/VolumeIO.h>

#include <system/Threads.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{

void
BM_ConnectedComponentsOfNoisyMask( benchmark::State& state )
{
  plix::DataGrid::IndexType dims( 256LL );
  const plix::DataGrid::SmartPtr grid( new plix::DataGrid( dims ) );
  plix::ByteArray& mask = static_cast<plix::ByteArray&>( *grid->CreateDataArray( plix::TYPE_BYTE ) );
  std::mt19937 random( 7 );
  std::bernoulli_distribution foreground( state.range( 0 ) / 100.0 );
  for ( size_t n = 0; n < mask.GetDataSize(); ++n )
    mask.GetDataPtrConcrete()[n] = foreground( random );

  const plix::DataGridMorphologicalOperators morphology( grid );
  for ( auto _ : state )
    benchmark::DoNotOptimize( morphology.GetBinaryConnectedComponents() );
  state.SetItemsProcessed( state.iterations() * mask.GetDataSize() );
}
BENCHMARK( BM_ConnectedComponentsOfNoisyMask )->ArgName( "density%" )->Arg( 25 )->Arg( 50 )->Unit( benchmark::kMillisecond )->UseRealTime();

/// The brain at a third of its resolution (3 mm voxels, 61 x 73 x 61), as float data.
plix::UniformVolume::SmartPtr
ReadThirdResolutionBrain()
{
  const plix::UniformVolume::SmartPtr full = plix::VolumeIO::ReadOriented( "/usr/share/mricron/templates/ch2bet.nii.gz" );
  const plix::UniformVolume::SmartPtr third( full->GetDownsampledAndAveraged( 3 ) );
  third->SetData( third->GetData()->Convert( plix::TYPE_FLOAT ) );
  return third;
}

void
BM_TransformedReferenceGreyAverage( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr brain = ReadThirdResolutionBrain();
  plix::ReformatVolume reformat;
  reformat.SetReferenceVolume( brain );
  reformat.SetWarpXform( plix::SplineWarpXform::SmartPtr( new plix::SplineWarpXform( brain->m_Size, 20.0 ) ) );
  const plix::ReformatVolume::SplineWarpXformListType xforms
      = { plix::SplineWarpXform::SmartPtr( new plix::SplineWarpXform( brain->m_Size, 20.0 ) ),
          plix::SplineWarpXform::SmartPtr( new plix::SplineWarpXform( brain->m_Size, 40.0 ) ) };
  const plix::ReformatVolume::UniformVolumeListType volumes = { brain, brain };

  const int threads = plix::Threads::GetNumberOfThreads();
  plix::Threads::SetNumberOfThreads( static_cast<int>( state.range( 0 ) ), true );
  std::unique_ptr<plix::UniformVolume> average;
  for ( auto _ : state )
    average.reset( reformat.GetTransformedReference( &xforms, &volumes ) );
  plix::Threads::SetNumberOfThreads( threads, true );

  double sum = 0;
  size_t count = 0;
  for ( size_t n = 0; n < brain->GetNumberOfPixels(); ++n )
    {
      double value;
      if ( average->GetData()->Get( value, n ) )
        {
          sum += std::fabs( value - brain->GetData()->ValueAt( n ) );
          ++count;
        }
    }
  state.counters["mad"] = count ? sum / count : NAN;
  state.counters["voxels"] = static_cast<double>( count );
  state.SetItemsProcessed( state.iterations() * brain->GetNumberOfPixels() );
}
BENCHMARK( BM_TransformedReferenceGreyAverage )
    ->ArgName( "threads" )
    ->Arg( 1 )
    ->Arg( 0 )
    ->Unit( benchmark::kSecond )
    ->UseRealTime()
    ->Iterations( 1 );

} // namespace

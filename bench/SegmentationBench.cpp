// Bias-field correction and level-set segmentation on the skull-stripped ch2 brain of Debian's mricron-data at
// 2 mm (91 x 109 x 91 voxels): one entropy evaluation (fields and output over the foreground), one gradient, one
// least-squares fit and ten level-set iterations.

#include <segmentation/biasfield/EntropyMinimizationIntensityCorrectionFunctional.h>
#include <segmentation/biasfield/LeastSquaresPolynomialIntensityBiasField.h>
#include <segmentation/levelset/SimpleLevelset.h>

#include <io/image/VolumeIO.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// Times bias-field correction and level-set segmentation on one real brain volume that all
// benchmarks here share. SegmentationBenchFunctional wraps that volume in an entropy functional
// for the evaluation and gradient benchmarks, while the least-squares fit and the level set take
// the volume directly. The template file has to be installed at the path given below.
plix::UniformVolume::SmartPtr
SegmentationBenchBrain()
{
  // A function-local static, so the file is read and downsampled at the first call only. Later
  // calls return a pointer to the same volume, and a change to its data would reach every
  // benchmark that runs afterwards.
  static const plix::UniformVolume::SmartPtr brain(
      plix::VolumeIO::ReadOriented( "/usr/share/mricron/templates/ch2bet.nii.gz" )->GetDownsampledAndAveraged( 2 ) );
  return brain;
}

plix::EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
SegmentationBenchFunctional( const unsigned int degreeAdd, const unsigned int degreeMul )
{
  const plix::EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr functional
      = plix::CreateEntropyMinimizationIntensityCorrectionFunctional( degreeAdd, degreeMul );
  functional->SetInputImage( SegmentationBenchBrain() );
  // The brain volume serves as its own foreground mask.
  functional->SetForegroundMask( *SegmentationBenchBrain() );
  return functional;
}

void
BM_EntropyBiasEvaluate( benchmark::State& state )
{
  const auto functional
      = SegmentationBenchFunctional( static_cast<unsigned int>( state.range( 0 ) ), static_cast<unsigned int>( state.range( 1 ) ) );
  // Every coefficient is set to 0.5, so the fields are evaluated with nonzero terms and not at the
  // zero vector.
  plix::Functional::ParameterVectorType v( functional->ParamVectorDim(), 0.5 );
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional->EvaluateAt( v ) );
}
BENCHMARK( BM_EntropyBiasEvaluate )->Args( { 0, 2 } )->Args( { 2, 2 } )->Args( { 4, 4 } )->Unit( benchmark::kMillisecond );

void
BM_EntropyBiasGradient( benchmark::State& state )
{
  const auto functional = SegmentationBenchFunctional( 2, 2 );
  plix::Functional::ParameterVectorType v( functional->ParamVectorDim(), 0.5 ), g( functional->ParamVectorDim() );
  for ( auto _ : state )
    benchmark::DoNotOptimize( functional->EvaluateWithGradient( v, g, 1 ) );
}
BENCHMARK( BM_EntropyBiasGradient )->Unit( benchmark::kMillisecond );

void
BM_LeastSquaresBiasField( benchmark::State& state )
{
  const plix::UniformVolume::SmartPtr brain = SegmentationBenchBrain();
  std::vector<bool> mask( brain->GetNumberOfPixels() );
  // The mask has one entry per pixel, in the volume's own order, and holds the pixels with a value
  // above zero.
  for ( size_t i = 0; i < mask.size(); ++i )
    mask[i] = brain->GetDataAt( i ) > 0;
  for ( auto _ : state )
    {
      // The object is constructed inside the loop because the cost of the fit is wanted along with
      // that of the corrected array.
      plix::LeastSquaresPolynomialIntensityBiasField fit( *brain, mask, static_cast<int>( state.range( 0 ) ) );
      benchmark::DoNotOptimize( fit.GetCorrectedArray()->GetDataPtr() );
    }
}
BENCHMARK( BM_LeastSquaresBiasField )->Arg( 2 )->Arg( 4 )->Unit( benchmark::kMillisecond );

void
BM_SimpleLevelsetEvolve( benchmark::State& state )
{
  for ( auto _ : state )
    {
      // Evolving changes the level set, so each iteration builds a new one and starts again from
      // the centred sphere. Without this, later iterations would time ten further steps of an
      // already evolved contour. The setup is therefore part of the reported time.
      plix::SimpleLevelset levelset( SegmentationBenchBrain() );
      levelset.InitializeCenteredSphere();
      levelset.Evolve( 10, true );
      benchmark::DoNotOptimize( levelset.GetLevelset()->GetData()->GetDataPtr() );
    }
}
BENCHMARK( BM_SimpleLevelsetEvolve )->Unit( benchmark::kMillisecond );

} // namespace

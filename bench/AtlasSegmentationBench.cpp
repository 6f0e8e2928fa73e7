// One-atlas segmentation of the ch2 brain of Debian's mricron-data at 1 mm (181 x 217 x 181 voxels): the target is
// the brain moved by a small affine motion and a smooth wave of at most 4.85 mm, the atlas is the brain with its aal
// labels, and the settings are the ones the segmentation derives from the target (grid spacing 90 mm refined four
// times), in fast mode ("fast:1", as the test runs it at 2 mm) or with the full-resolution last levels ("fast:0").
// Each run registers affinely and nonrigidly and reformats the labels, on one thread ("threads:1") and on the whole
// global pool ("threads:0"); "dice" is the mean Dice over the labels of the
// result against the equally moved labels, "dice_affine" the same for the labels through the affine result alone.

#include <segmentation/atlas/AtlasSegmentation.h>

#include <base/filter/ThreadPoolLoop.h>

#include <tests/segmentation/atlas/AtlasSegmentationRealData.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <benchmark/benchmark.h>

#include <string>

namespace
{

const plix::Testing::AtlasSegmentationRealData&
AtlasSegmentationBenchData()
{
  static const plix::Testing::AtlasSegmentationRealData data( 1 );
  return data;
}

void
BM_AtlasSegmentation( benchmark::State& state )
{
  const plix::Testing::AtlasSegmentationRealData& data = AtlasSegmentationBenchData();
  plix::UniformVolume::SmartPtr labels, affineLabels;
  for ( auto _ : state )
    {
      const auto work = [&] {
        plix::AtlasSegmentation segmentation( data.m_Target, data.m_AtlasImage, data.m_AtlasLabels );
        segmentation.SetFast( state.range( 1 ) != 0 );
        labels = segmentation.GetLabelMap();
        affineLabels = data.ReformatLabelsAffine( segmentation.GetAffineXform() );
      };
      // A run started inside a pool task executes its tasks in that task, one after another.
      if ( state.range( 0 ) == 1 )
        plix::ThreadPoolLoop::ForEach( 1, [&]( const size_t, const size_t ) { work(); } );
      else
        work();
    }
  state.counters["dice"] = plix::Testing::MeanDiceOverLabels( *labels->GetData(), *data.m_Truth->GetData() );
  state.counters["dice_affine"] = plix::Testing::MeanDiceOverLabels( *affineLabels->GetData(), *data.m_Truth->GetData() );
  state.SetLabel( "pool of " + std::to_string( plix::ThreadPoolLoop::GetNumberOfWorkers() ) );
}
BENCHMARK( BM_AtlasSegmentation )
    ->ArgNames( { "threads", "fast" } )
    ->ArgsProduct( { { 1, 0 }, { 1, 0 } } )
    ->Iterations( 1 )
    ->Unit( benchmark::kSecond )
    ->UseRealTime();

} // namespace

// Label combination of five atlases on the ch2 brain and its aal labels from Debian's mricron-data at 2 mm: each
// atlas is the pair moved by a different shift of one voxel. Voting and the STAPLE estimations run on the whole
// brain (91 x 109 x 91 voxels), shape-based averaging and the local methods on a block of the left hemisphere
// (26 x 30 x 26 voxels, some forty labels). Each runs on one thread ("threads:1") and on the whole global pool
// ("threads:0"), except multi-class STAPLE (five iterations, over all voxels or the disputed ones only), which runs
// on the caller's thread; "dice" is the mean Dice over the labels of the result against the unshifted labels.

#include <segmentation/labelcombination/LabelCombinationLocalShapeBasedAveraging.h>
#include <segmentation/labelcombination/LabelCombinationLocalVoting.h>
#include <segmentation/labelcombination/LabelCombinationMultiClassSTAPLE.h>
#include <segmentation/labelcombination/LabelCombinationSTAPLE.h>
#include <segmentation/labelcombination/LabelCombinationShapeBasedAveraging.h>
#include <segmentation/labelcombination/LabelCombinationVoting.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/FixedVectorStaticInitializer.h>

#include <io/image/VolumeIO.h>

#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

typedef plix::UniformVolume::IndexType LabelCombinationBenchIndex;

LabelCombinationBenchIndex
LabelCombinationBenchMakeIndex( const long long x, const long long y, const long long z )
{
  return plix::FixedVectorStaticInitializer<3, long long>::Init( x, y, z );
}

/// A copy of a volume whose voxel p holds the value at p + shift, 0 beyond the grid.
plix::UniformVolume::SmartPtr
LabelCombinationBenchShifted( const plix::UniformVolume& volume, const LabelCombinationBenchIndex& shift )
{
  plix::UniformVolume::SmartPtr shifted = volume.CloneGrid();
  plix::TypedArray& data = *shifted->CreateDataArray( volume.GetData()->GetType() );
  const LabelCombinationBenchIndex& dims = volume.GetDims();
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x )
        {
          const long long xs = x + shift[0], ys = y + shift[1], zs = z + shift[2];
          const bool inside = xs >= 0 && ys >= 0 && zs >= 0 && xs < dims[0] && ys < dims[1] && zs < dims[2];
          data.Set( inside ? volume.GetDataAt( xs, ys, zs ) : 0.0, volume.GetOffsetFromIndex( x, y, z ) );
        }
  data.SetDataClass( volume.GetData()->GetDataClass() );
  return shifted;
}

/// The target image, its labels and the five atlases, on the whole brain or on the block.
struct LabelCombinationBenchProblem
{
  plix::UniformVolume::SmartPtr m_Image;
  plix::UniformVolume::SmartPtr m_Labels;
  std::vector<plix::UniformVolume::SmartPtr> m_AtlasImages;
  std::vector<plix::UniformVolume::SmartPtr> m_AtlasLabels;

  std::vector<plix::TypedArray::SmartPtr> GetLabelArrays() const
  {
    std::vector<plix::TypedArray::SmartPtr> arrays;
    for ( const plix::UniformVolume::SmartPtr& labels : m_AtlasLabels )
      arrays.push_back( labels->GetData() );
    return arrays;
  }
};

LabelCombinationBenchProblem
LabelCombinationBenchMakeProblem( const bool block )
{
  const std::string templates = "/usr/share/mricron/templates/";
  plix::UniformVolume::SmartPtr image( plix::VolumeIO::ReadOriented( templates + "ch2bet.nii.gz" )->GetDownsampled( 2 ) );
  plix::UniformVolume::SmartPtr labels( plix::VolumeIO::ReadOriented( templates + "aal.nii.gz" )->GetDownsampled( 2 ) );
  labels->GetData()->SetDataClass( plix::DATACLASS_LABEL );
  if ( block )
    {
      const plix::UniformVolume::RegionType region( LabelCombinationBenchMakeIndex( 22, 32, 30 ),
                                                    LabelCombinationBenchMakeIndex( 48, 62, 56 ) );
      image = image->GetCroppedVolume( region );
      labels = labels->GetCroppedVolume( region );
    }

  LabelCombinationBenchProblem problem{ image, labels, {}, {} };
  for ( const LabelCombinationBenchIndex& shift :
        { LabelCombinationBenchMakeIndex( 1, 0, 0 ), LabelCombinationBenchMakeIndex( 0, -1, 0 ), LabelCombinationBenchMakeIndex( 0, 0, 1 ),
          LabelCombinationBenchMakeIndex( -1, 1, 0 ), LabelCombinationBenchMakeIndex( 0, 1, -1 ) } )
    {
      problem.m_AtlasImages.push_back( LabelCombinationBenchShifted( *image, shift ) );
      problem.m_AtlasLabels.push_back( LabelCombinationBenchShifted( *labels, shift ) );
    }
  return problem;
}

const LabelCombinationBenchProblem&
LabelCombinationBenchBrain()
{
  static const LabelCombinationBenchProblem problem = LabelCombinationBenchMakeProblem( false );
  return problem;
}

const LabelCombinationBenchProblem&
LabelCombinationBenchBlock()
{
  static const LabelCombinationBenchProblem problem = LabelCombinationBenchMakeProblem( true );
  return problem;
}

/// Runs the work on the whole pool, or on one thread: a run started inside a pool task executes its tasks in that
/// task, one after another.
template <class TWork>
void
LabelCombinationBenchRun( const benchmark::State& state, const TWork& work )
{
  if ( state.range( 0 ) == 1 )
    plix::ThreadPoolLoop::ForEach( 1, [&]( const size_t, const size_t ) { work(); } );
  else
    work();
}

void
LabelCombinationBenchCounters( benchmark::State& state, const LabelCombinationBenchProblem& problem, const plix::TypedArray& result )
{
  state.counters["dice"] = plix::Testing::MeanDiceOverLabels( result, *problem.m_Labels->GetData() );
  state.SetItemsProcessed( state.iterations() * problem.m_Labels->GetNumberOfPixels() );
  state.SetLabel( "pool of " + std::to_string( plix::ThreadPoolLoop::GetNumberOfWorkers() ) );
}

void
BM_LabelVoting( benchmark::State& state )
{
  const LabelCombinationBenchProblem& problem = LabelCombinationBenchBrain();
  const std::vector<plix::TypedArray::SmartPtr> arrays = problem.GetLabelArrays();
  plix::TypedArray::SmartPtr result;
  for ( auto _ : state )
    LabelCombinationBenchRun( state, [&] { result = plix::LabelCombinationVoting( arrays ).GetResult(); } );
  LabelCombinationBenchCounters( state, problem, *result );
}
BENCHMARK( BM_LabelVoting )->ArgName( "threads" )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_BinarySTAPLE( benchmark::State& state )
{
  // The brain (any label) as the structure, ten iterations.
  const LabelCombinationBenchProblem& problem = LabelCombinationBenchBrain();
  std::vector<plix::TypedArray::SmartPtr> decisions;
  for ( const plix::TypedArray::SmartPtr& labels : problem.GetLabelArrays() )
    {
      decisions.push_back( labels->Clone() );
      decisions.back()->Binarize( 1 );
    }
  for ( auto _ : state )
    LabelCombinationBenchRun( state, [&] { benchmark::DoNotOptimize( plix::LabelCombinationSTAPLE( decisions, 10 ).GetResult() ); } );
  state.SetItemsProcessed( state.iterations() * problem.m_Labels->GetNumberOfPixels() );
}
BENCHMARK( BM_BinarySTAPLE )->ArgName( "threads" )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_MultiClassSTAPLE( benchmark::State& state )
{
  const LabelCombinationBenchProblem& problem = LabelCombinationBenchBrain();
  const std::vector<plix::TypedArray::SmartPtr> arrays = problem.GetLabelArrays();
  plix::TypedArray::SmartPtr result;
  for ( auto _ : state )
    result = plix::LabelCombinationMultiClassSTAPLE( arrays, 5, state.range( 0 ) != 0 ).GetResult();
  LabelCombinationBenchCounters( state, problem, *result );
}
BENCHMARK( BM_MultiClassSTAPLE )->ArgName( "disputedOnly" )->Arg( 0 )->Arg( 1 )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_ShapeBasedAveraging( benchmark::State& state )
{
  const LabelCombinationBenchProblem& problem = LabelCombinationBenchBlock();
  const plix::LabelCombinationShapeBasedAveraging sba( { problem.m_AtlasLabels.begin(), problem.m_AtlasLabels.end() } );
  plix::TypedArray::SmartPtr result;
  for ( auto _ : state )
    LabelCombinationBenchRun( state, [&] { result = sba.GetResult( state.range( 1 ) != 0 ); } );
  LabelCombinationBenchCounters( state, problem, *result );
}
BENCHMARK( BM_ShapeBasedAveraging )
    ->ArgNames( { "threads", "outliers" } )
    ->Args( { 1, 0 } )
    ->Args( { 0, 0 } )
    ->Args( { 1, 1 } )
    ->Args( { 0, 1 } )
    ->Unit( benchmark::kMillisecond )
    ->UseRealTime();

void
BM_LocalVoting( benchmark::State& state )
{
  const LabelCombinationBenchProblem& problem = LabelCombinationBenchBlock();
  plix::LabelCombinationLocalVoting voting( problem.m_Image );
  voting.SetPatchRadius( LabelCombinationBenchMakeIndex( 2, 2, 2 ) );
  for ( size_t k = 0; k < problem.m_AtlasImages.size(); ++k )
    voting.AddAtlas( problem.m_AtlasImages[k], problem.m_AtlasLabels[k] );
  plix::TypedArray::SmartPtr result;
  for ( auto _ : state )
    LabelCombinationBenchRun( state, [&] { result = voting.GetResult(); } );
  LabelCombinationBenchCounters( state, problem, *result );
}
BENCHMARK( BM_LocalVoting )->ArgName( "threads" )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kMillisecond )->UseRealTime();

void
BM_LocalShapeBasedAveraging( benchmark::State& state )
{
  // Shifts of one voxel in every direction.
  const LabelCombinationBenchProblem& problem = LabelCombinationBenchBlock();
  plix::LabelCombinationLocalShapeBasedAveraging sba( problem.m_Image );
  sba.SetSearchRegion(
      plix::UniformVolume::RegionType( LabelCombinationBenchMakeIndex( -1, -1, -1 ), LabelCombinationBenchMakeIndex( 2, 2, 2 ) ) );
  for ( size_t k = 0; k < problem.m_AtlasImages.size(); ++k )
    sba.AddAtlas( problem.m_AtlasImages[k], problem.m_AtlasLabels[k] );
  plix::TypedArray::SmartPtr result;
  for ( auto _ : state )
    LabelCombinationBenchRun( state, [&] { result = sba.GetResult(); } );
  LabelCombinationBenchCounters( state, problem, *result );
}
BENCHMARK( BM_LocalShapeBasedAveraging )->ArgName( "threads" )->Arg( 1 )->Arg( 0 )->Unit( benchmark::kSecond )->UseRealTime();

} // namespace

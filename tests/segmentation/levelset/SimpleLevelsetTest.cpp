#include <segmentation/levelset/SimpleLevelset.h>

#include <system/Progress.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/segmentation/SegmentationTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::SimpleLevelset;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;

/// Counts the ranges opened and closed and records the fraction done at every progress update.
class LevelsetTestProgress : public plix::Progress
{
public:
  int m_Begun = 0;
  int m_Done = 0;
  std::vector<double> m_Values;
  std::string m_TaskName;

protected:
  ResultCode UpdateProgress() override
  {
    m_Values.push_back( this->GetFractionComplete() );
    return 0;
  }

  void BeginVirtual( const double start, const double end, const double increment, const std::string& taskName ) override
  {
    ++m_Begun;
    m_TaskName = taskName;
    plix::Progress::BeginVirtual( start, end, increment, taskName );
  }

  void DoneVirtual() override
  {
    ++m_Done;
    plix::Progress::DoneVirtual();
  }
};

/// A bright ball of radius 12 about (28, 21, 25) in a 48^3 volume, with Gaussian noise of 15 % of the contrast;
/// true where the voxel belongs to the ball.
UniformVolume::SmartPtr
LevelsetTestNoisyBall( std::vector<bool>& ball )
{
  std::mt19937 random( 4242 );
  std::normal_distribution<double> noise( 0, 12 );
  const auto inside = []( long long x, long long y, long long z ) {
    return ( x - 28 ) * ( x - 28 ) + ( y - 21 ) * ( y - 21 ) + ( z - 25 ) * ( z - 25 ) <= 144;
  };
  ball.clear();
  return MakeFilledVolume( Dims( 48, 48, 48 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT, [&]( long long x, long long y, long long z ) {
    ball.push_back( inside( x, y, z ) );
    return ( inside( x, y, z ) ? 100.0 : 20.0 ) + noise( random );
  } );
}

/// A level set for the noisy ball, initialised. A ball of radius 12 voxels needs a narrow filter and a large step:
/// with the defaults (2 mm on 1 mm voxels, step 0.1) the smoothing dilates it by two to three voxels, and
/// noisy background voxels that look like the inside rise faster than the others sink while the inside is small.
SimpleLevelset
LevelsetTestForBall( const UniformVolume::SmartPtr& image )
{
  SimpleLevelset levelset( image );
  levelset.SetFilterSigma( plix::Units::GaussianSigma( 0.5 ) );
  levelset.SetTimeDelta( 1.0 );
  levelset.InitializeCenteredSphere();
  return levelset;
}

std::vector<bool>
LevelsetTestInside( const UniformVolume& levelset, const double threshold )
{
  std::vector<bool> inside( levelset.GetNumberOfPixels() );
  for ( size_t i = 0; i < inside.size(); ++i )
    inside[i] = levelset.GetDataAt( i ) > threshold;
  return inside;
}

} // namespace

TEST( SimpleLevelsetTest, InitialSphereIsCentredInGridIndices )
{
  // Unequal spacing: the ball is round in voxels, not in millimetres.
  const UniformVolume::SmartPtr image = MakeFilledVolume( Dims( 9, 7, 5 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                                                          []( long long, long long, long long ) { return 1.0; } );
  for ( const double scale : { 1.0, 0.5 } )
    {
      SimpleLevelset levelset( image );
      levelset.SetScaleInitialSphere( scale );
      levelset.InitializeCenteredSphere();
      const UniformVolume::SmartPtr function = levelset.GetLevelset();
      ASSERT_EQ( plix::TYPE_FLOAT, function->GetData()->GetType() );
      // Centre (4, 3, 2), radius (9 + 7 + 5) / 6 = 3 voxels times the scale.
      const double radius = 3 * scale;
      for ( long long z = 0; z < 5; ++z )
        for ( long long y = 0; y < 7; ++y )
          for ( long long x = 0; x < 9; ++x )
            {
              const bool inside = ( x - 4 ) * ( x - 4 ) + ( y - 3 ) * ( y - 3 ) + ( z - 2 ) * ( z - 2 ) <= radius * radius;
              EXPECT_EQ( inside ? 1.0 : -1.0, function->GetDataAt( x, y, z ) ) << x << " " << y << " " << z << " scale " << scale;
            }
    }
}

TEST( SimpleLevelsetTest, SegmentsANoisyBall )
{
  std::vector<bool> ball;
  const UniformVolume::SmartPtr image = LevelsetTestNoisyBall( ball );

  SimpleLevelset levelset = LevelsetTestForBall( image );
  LevelsetTestProgress progress;
  levelset.Evolve( 100 );
  EXPECT_EQ( 1, progress.m_Begun );
  EXPECT_EQ( 1, progress.m_Done );
  EXPECT_EQ( "Levelset Evolution", progress.m_TaskName );

  // The float function before binarisation; with threshold 0 the labels are 1 exactly where it is positive.
  const std::vector<bool> positive = LevelsetTestInside( *levelset.GetLevelset(), 0 );
  const UniformVolume::SmartPtr labels = levelset.GetLevelset( true, 0 );
  EXPECT_EQ( plix::TYPE_BYTE, labels->GetData()->GetType() );
  EXPECT_EQ( plix::DATACLASS_LABEL, labels->GetData()->GetDataClass() );
  const std::vector<bool> segmented = LevelsetTestInside( *labels, 0 );
  EXPECT_TRUE( segmented == positive );
  for ( size_t i = 0; i < segmented.size(); ++i )
    ASSERT_EQ( segmented[i] ? 1.0 : 0.0, labels->GetDataAt( i ) ) << i;

  const double dice = plix::Testing::DiceCoefficient( segmented, ball );
  printf( "INFO: Dice of the segmented noisy ball: %.4f\n", dice );
  EXPECT_GE( dice, 0.9 );
}

TEST( SimpleLevelsetTest, IterationCountFollowsForceAndConvergence )
{
  std::vector<bool> ball;
  const UniformVolume::SmartPtr image = LevelsetTestNoisyBall( ball );

  // Zero iterations open and close the range and change nothing.
  {
    SimpleLevelset levelset = LevelsetTestForBall( image );
    const std::vector<bool> initial = LevelsetTestInside( *levelset.GetLevelset(), 0 );
    LevelsetTestProgress progress;
    levelset.Evolve( 0, true );
    EXPECT_EQ( 1, progress.m_Begun );
    EXPECT_EQ( 1, progress.m_Done );
    EXPECT_TRUE( progress.m_Values.empty() );
    EXPECT_TRUE( initial == LevelsetTestInside( *levelset.GetLevelset(), 0 ) );
    EXPECT_EQ( 1.0, levelset.GetLevelset()->GetDataAt( 24, 24, 24 ) );
  }

  // Forced: exactly the given number of iterations, at progress 0, 1/n, 2/n, ...
  {
    SimpleLevelset levelset = LevelsetTestForBall( image );
    LevelsetTestProgress progress;
    levelset.Evolve( 7, true );
    ASSERT_EQ( 7u, progress.m_Values.size() );
    for ( size_t it = 0; it < 7; ++it )
      EXPECT_DOUBLE_EQ( it / 7.0, progress.m_Values[it] );
  }

  // Unforced: evolution stops at the first iteration whose inside count equals the one before.
  {
    SimpleLevelset levelset = LevelsetTestForBall( image );
    LevelsetTestProgress progress;
    levelset.Evolve( 1000 );
    EXPECT_LT( progress.m_Values.size(), 1000u );
    EXPECT_GT( progress.m_Values.size(), 2u );
  }
}

TEST( SimpleLevelsetTest, ConstantImageDegeneratesAndClosesTheProgressRange )
{
  const UniformVolume::SmartPtr image = MakeFilledVolume( Dims( 16, 16, 16 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                                                          []( long long, long long, long long ) { return 5.0; } );
  SimpleLevelset levelset( image );
  levelset.InitializeCenteredSphere();
  LevelsetTestProgress progress;
  EXPECT_THROW( levelset.Evolve( 1000, true ), SimpleLevelset::DegenerateLevelsetException );
  EXPECT_EQ( 1, progress.m_Begun );
  EXPECT_EQ( 1, progress.m_Done );
  EXPECT_TRUE( progress.GetCurrentTaskName().empty() );

  // Every voxel rose with every iteration until all were inside.
  const std::vector<bool> inside = LevelsetTestInside( *levelset.GetLevelset(), 0 );
  EXPECT_EQ( std::vector<bool>( inside.size(), true ), inside );
}

TEST( SimpleLevelsetTest, SegmentsTheBrainOfARealHead )
{
  const UniformVolume::SmartPtr brain = plix::Testing::ReadBrainAt2mm();
  SimpleLevelset levelset( brain );
  levelset.InitializeCenteredSphere();
  levelset.Evolve( 100 );
  const std::vector<bool> segmented = LevelsetTestInside( *levelset.GetLevelset( true, 0 ), 0 );

  std::vector<bool> nonZero( brain->GetNumberOfPixels() );
  for ( size_t i = 0; i < nonZero.size(); ++i )
    nonZero[i] = brain->GetDataAt( i ) != 0;
  const double dice = plix::Testing::DiceCoefficient( segmented, nonZero );
  printf( "INFO: Dice of the segmented ch2bet brain at 2 mm against its non-zero voxels: %.4f\n", dice );
  EXPECT_GE( dice, 0.9 );
}

/*
 * Tests the combination that lets each atlas vote for its label at a voxel, weighted by how well
 * its intensities correlate with the target around that voxel. Helpers build seeded noise targets,
 * atlases of a prescribed correlation and constant label maps, so that the winner of a vote or the
 * atlas to be excluded is known beforehand. The tests then add atlases, optionally exclude global
 * outliers or switch on global weights, and read labels, label counts, messages or errors. Atlases
 * have to be added before any of these steps, since all of them work on the stored list.
 */
#include <segmentation/labelcombination/LabelCombinationLocalVoting.h>

#include <base/numerics/TypedArraySimilarity.h>

#include <system/Exception.h>
#include <system/ExitException.h>

#include <tests/common/NonFiniteValues.h>
#include <tests/segmentation/labelcombination/LabelCombinationTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::LabelCombinationLocalVoting;
using plix::TypedArray;
using plix::UniformVolume;
using plix::Testing::ArrayValues;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::MakeLabelVolume;
using plix::Testing::V;

/// An intensity volume of unit spacing at the origin.
UniformVolume::SmartPtr
LocalVotingTestImage( const plix::DataGrid::IndexType& dims, const std::function<double( long long, long long, long long )>& f )
{
  // Doubles keep the intensities exact, which the correlation check to 1e-12 needs.
  return MakeFilledVolume( dims, V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_DOUBLE, f );
}

/// Seeded noise per voxel.
std::function<double( long long, long long, long long )>
LocalVotingTestNoise( const unsigned int seed )
{
  // Copies of the returned function share this generator, so each further call continues the
  // sequence, whichever copy makes it.
  auto random = std::make_shared<std::mt19937>( seed );
  return [random]( long long, long long, long long ) { return std::uniform_real_distribution<double>( 0, 100 )( *random ); };
}

/// A target of noise and atlases whose whole-image NCC with it is the given value: the centred target and a
/// centred noise component orthogonal to it, mixed.
std::vector<UniformVolume::SmartPtr>
LocalVotingTestCorrelatedAtlases( const UniformVolume::SmartPtr& target, const std::vector<double>& correlations )
{
  // The values come in offset order; the mixing below relies on that.
  const std::vector<double> t = ArrayValues( *target->GetData() );
  const size_t n = t.size();
  // Takes its argument by value, so the caller's vector stays as it is, and returns it with mean 0
  // and length 1. For two such vectors the plain dot product is their correlation. The input must
  // not be constant, or the division would be by a norm of zero.
  const auto centredUnit = []( std::vector<double> v ) {
    double mean = 0;
    for ( const double x : v )
      mean += x / v.size();
    // Needs the finished mean, as the squares are summed after centring.
    double norm = 0;
    for ( double& x : v )
      {
        x -= mean;
        norm += x * x;
      }
    for ( double& x : v )
      x /= std::sqrt( norm );
    return v;
  };
  const std::vector<double> unitT = centredUnit( t );

  std::vector<UniformVolume::SmartPtr> atlases;
  // One generator for all atlases gives each its own noise; the images therefore depend on the
  // order of the correlations.
  std::mt19937 random( 99 );
  for ( const double rho : correlations )
    {
      std::vector<double> e( n );
      for ( double& x : e )
        x = std::normal_distribution<double>()( random );
      // Centring comes before the dot product, so that removing the target's part below leaves the
      // mean at 0.
      e = centredUnit( e );
      double dot = 0;
      for ( size_t i = 0; i < n; ++i )
        dot += e[i] * unitT[i];
      // Subtracts the projection on the target, after which the noise has no correlation with it
      // at all.
      for ( size_t i = 0; i < n; ++i )
        e[i] -= dot * unitT[i];
      // The subtraction shortened the vector, so it is brought back to length 1.
      e = centredUnit( e );

      // Counts the calls of the function below, which ignores its indices. This works as long as
      // the volume is filled once per voxel in offset order, the order of both vectors.
      size_t i = 0;
      atlases.push_back( LocalVotingTestImage( target->GetDims(), [&]( long long, long long, long long ) {
        // The two parts are orthogonal unit vectors, so the mix has length rho^2 + (1 - rho^2) = 1
        // and its dot product with the target is exactly rho. For 0.2 the factors are 0.2 and
        // about 0.98. Scaling by 50 and adding 100 does not change a correlation. Values of rho
        // outside -1 to 1 would give the root of a negative number.
        const double value = 100 + 50 * ( rho * unitT[i] + std::sqrt( 1 - rho * rho ) * e[i] );
        ++i;
        return value;
      } ) );
    }
  return atlases;
}

/// Label maps holding label n + 1 everywhere for atlas n, so that label counts tell which atlases remain.
UniformVolume::SmartPtr
LocalVotingTestConstantLabels( const plix::DataGrid::IndexType& dims, const double label )
{
  // Atlas n contributes its label at every voxel, so the count of label n + 1 is the full volume
  // or zero.
  return MakeLabelVolume( dims, [=]( long long, long long, long long ) { return label; } );
}

TEST( LabelCombinationLocalVotingTest, ExcludesTheAtlasOfLowGlobalCorrelation )
{
  const UniformVolume::SmartPtr target = LocalVotingTestImage( Dims( 10, 10, 10 ), LocalVotingTestNoise( 5 ) );
  const std::vector<UniformVolume::SmartPtr> atlases = LocalVotingTestCorrelatedAtlases( target, { 0.9, 0.85, 0.88, 0.2 } );
  LabelCombinationLocalVoting voting( target );
  for ( size_t n = 0; n < atlases.size(); ++n )
    {
      // Checks the helper itself first: the quartiles and the threshold below hold only if these
      // correlations are met.
      EXPECT_NEAR( std::vector<double>( { 0.9, 0.85, 0.88, 0.2 } )[n],
                   plix::TypedArraySimilarity::GetCrossCorrelation( target->GetData(), atlases[n]->GetData() ), 1e-12 );
      voting.AddAtlas( atlases[n], LocalVotingTestConstantLabels( target->GetDims(), n + 1.0 ) );
    }

  // Q1 = 0.85, Q3 = 0.9, threshold 0.85 - 1.5 x 0.05.
  EXPECT_EQ( "INFO: atlas #3 excluded as outlier based on low NCC with target image (0.2, thresh=0.775)\n",
             plix::Testing::LabelCombinationOutputAtLevel( 2, [&] { voting.ExcludeGlobalOutliers(); } ) );
  // Label 4 belonged to the excluded atlas #3, as atlases count from 0 and labels from 1. Label 3
  // still fills all 10 x 10 x 10 voxels.
  EXPECT_EQ( 3u, voting.GetNumberOfAtlases() );
  EXPECT_EQ( 0u, voting.ComputeLabelNumberOfPixels( 4 ) );
  EXPECT_EQ( 1000u, voting.ComputeLabelNumberOfPixels( 3 ) );

  // Nothing more is an outlier, and the line needs level 2.
  EXPECT_EQ( "", plix::Testing::LabelCombinationOutputAtLevel( 9, [&] { voting.ExcludeGlobalOutliers(); } ) );
  EXPECT_EQ( 3u, voting.GetNumberOfAtlases() );
}

TEST( LabelCombinationLocalVotingTest, RemovesTwoOutliersInOneWalk )
{
  const UniformVolume::SmartPtr target = LocalVotingTestImage( Dims( 10, 10, 10 ), LocalVotingTestNoise( 6 ) );
  // Two low values, at positions 1 and 4, among six between 0.88 and 0.92.
  const std::vector<double> correlations = { 0.9, 0.1, 0.88, 0.92, 0.15, 0.91, 0.89, 0.9 };
  const std::vector<UniformVolume::SmartPtr> atlases = LocalVotingTestCorrelatedAtlases( target, correlations );
  LabelCombinationLocalVoting voting( target );
  for ( size_t n = 0; n < atlases.size(); ++n )
    voting.AddAtlas( atlases[n], LocalVotingTestConstantLabels( target->GetDims(), n + 1.0 ) );

  // Both messages have to name the positions the atlases had when they were added. Removing atlas
  // #1 moves the later ones down by one, so a number taken from the shortened list would read #3
  // instead of #4.
  const std::string text = plix::Testing::LabelCombinationOutputAtLevel( 2, [&] { voting.ExcludeGlobalOutliers(); } );
  EXPECT_NE( std::string::npos, text.find( "INFO: atlas #1 excluded" ) ) << text;
  EXPECT_NE( std::string::npos, text.find( "INFO: atlas #4 excluded" ) ) << text;
  EXPECT_EQ( 6u, voting.GetNumberOfAtlases() );
  // The label counts show that the right two were removed, not just two of them.
  for ( size_t n = 0; n < atlases.size(); ++n )
    EXPECT_EQ( ( n == 1 || n == 4 ) ? 0u : 1000u, voting.ComputeLabelNumberOfPixels( n + 1 ) ) << n;
}

/// Runs a call expected to end the program; returns what it wrote to the error stream.
std::string
LocalVotingTestExitText( const std::function<void()>& call )
{
  // Collects the error stream as long as it lives, so the text has to be read before the function
  // returns.
  plix::Testing::StreamCapture errors( std::cerr );
  try
    {
      call();
      // Reached only if the call returns normally. An exception of another type is not caught here
      // and fails the test by itself.
      ADD_FAILURE() << "no exit";
    }
  catch ( const plix::ExitException& e )
    {
      // The exit arrives as an exception carrying the exit code, which lets the test program go
      // on.
      EXPECT_EQ( 1, e.ExitCode() );
    }
  return errors.GetText();
}

TEST( LabelCombinationLocalVotingTest, RejectsAtlasesOffTheTargetGrid )
{
  const UniformVolume::SmartPtr target = LocalVotingTestImage( Dims( 6, 5, 4 ), LocalVotingTestNoise( 7 ) );
  const UniformVolume::SmartPtr labels = LocalVotingTestConstantLabels( target->GetDims(), 1 );
  UniformVolume::SmartPtr movedLabels = labels->Clone();
  // The shift of 1e-4 is ten times the tolerance of 1e-5; the spacing below is off by the same
  // amount.
  movedLabels->m_Offset[2] = 1e-4;
  UniformVolume::SmartPtr stretchedImage = target->Clone();
  stretchedImage->Deltas()[0] = 1.0001;

  LabelCombinationLocalVoting voting( target );
  // Each call pairs one bad volume with a good one, so the message shows which of the two was
  // refused.
  EXPECT_EQ( "Atlas label image grid does not match target image.\n",
             LocalVotingTestExitText( [&] { voting.AddAtlas( target, movedLabels ); } ) );
  EXPECT_EQ( "Atlas intensity image grid does not match target image.\n",
             LocalVotingTestExitText( [&] { voting.AddAtlas( stretchedImage, labels ); } ) );
  // A refused atlas must leave nothing behind: the number of atlases stays 0, and so does the
  // maximum label, although the labels held 1.
  EXPECT_EQ( 0u, voting.GetNumberOfAtlases() );
  EXPECT_EQ( 0, voting.ComputeMaximumLabelValue() );

  // Within 1e-5 is the same grid.
  UniformVolume::SmartPtr nearlyLabels = labels->Clone();
  // Half the tolerance.
  nearlyLabels->m_Offset[2] = 5e-6;
  voting.AddAtlas( target, nearlyLabels );
  EXPECT_EQ( 1u, voting.GetNumberOfAtlases() );

  // A null volume raises an ordinary exception, unlike a wrong grid, which ends the program.
  EXPECT_THROW( voting.AddAtlas( target, UniformVolume::SmartPtr::Null() ), plix::Exception );
  // One atlas is stored, so 0 is the only valid index.
  EXPECT_THROW( voting.DeleteAtlas( 1 ), plix::Exception );
  EXPECT_THROW( LabelCombinationLocalVoting{ UniformVolume::SmartPtr::Null() }, plix::Exception );
}

/// One voxel's situation, in the centre of a 5 x 5 x 5 volume: per atlas its intensities and its label there.
struct LocalVotingTestCase
{
  // Printed when the case fails.
  std::string m_Name;
  // One function per atlas; m_Labels has to be of the same length, as both are read with one
  // index.
  std::vector<std::function<double( long long, long long, long long )>> m_Images;
  std::vector<double> m_Labels;
  // NaN stands for padding.
  double m_Expected;
};

TEST( LabelCombinationLocalVotingTest, DecidesEachVoxelByItsLocalCorrelations )
{
  const auto target = LocalVotingTestNoise( 11 );
  const UniformVolume::SmartPtr targetImage = LocalVotingTestImage( Dims( 5, 5, 5 ), target );
  // Local correlation 1 with the target.
  const auto same = [targetImage]( long long x, long long y, long long z ) { return targetImage->GetDataAt( x, y, z ); };
  // Local correlation -1, a vote that counts against its label.
  const auto inverted = [targetImage]( long long x, long long y, long long z ) { return -targetImage->GetDataAt( x, y, z ); };
  // Has no variance, hence no usable correlation.
  const auto constant = []( long long, long long, long long ) { return 7.0; };
  // Noise of up to 50 on a target range of 100 leaves a correlation below 1. Copies share the
  // generator, so two noisy atlases in one case receive different noise.
  const auto noisy = [targetImage, noise = LocalVotingTestNoise( 12 )]( long long x, long long y, long long z ) {
    return targetImage->GetDataAt( x, y, z ) + 0.5 * noise( x, y, z );
  };
  const double pad = plix::Testing::NaN;

  // The weights of atlases with the same label add up, and the largest positive sum wins. With two
  // noisy atlases at roughly 0.9 each, label 3 collects about 1.8 against 1 for label 2. Two
  // inverted atlases give only negative sums, so the result is 0. A label of 1e12 does not count
  // as one, which leaves the vote to the noisy atlas although the other matches better.
  const std::vector<LocalVotingTestCase> cases = {
    { "agreeing atlases need no correlation", { constant, constant, constant }, { 5, 5, 5 }, 5 },
    { "no atlas has a label", { same, same }, { pad, pad }, pad },
    { "padding casts no vote", { constant, same }, { pad, 4 }, 4 },
    { "equal weights keep the smaller label", { same, same }, { 3, 2 }, 2 },
    { "no positive sum gives 0", { inverted, inverted }, { 2, 3 }, 0 },
    { "the better match wins", { noisy, same }, { 2, 3 }, 3 },
    { "the better match wins, other order", { same, noisy }, { 2, 3 }, 2 },
    { "two weak atlases outweigh one strong", { same, noisy, noisy }, { 2, 3, 3 }, 3 },
    { "hostile label values are no labels", { same, noisy }, { 1e12, 6 }, 6 },
  };
  for ( const LocalVotingTestCase& c : cases )
    {
      LabelCombinationLocalVoting voting( targetImage );
      // Outside the centre all atlases hold label 1, so the cases differ in one voxel only. The
      // labels are stored as doubles to hold 1e12 and NaN as given.
      for ( size_t n = 0; n < c.m_Images.size(); ++n )
        voting.AddAtlas( LocalVotingTestImage( Dims( 5, 5, 5 ), c.m_Images[n] ),
                         MakeLabelVolume(
                             Dims( 5, 5, 5 ),
                             [&]( long long x, long long y, long long z ) { return ( x == 2 && y == 2 && z == 2 ) ? c.m_Labels[n] : 1; },
                             plix::TYPE_DOUBLE ) );
      const TypedArray::SmartPtr result = voting.GetResult();
      EXPECT_EQ( plix::TYPE_SHORT, result->GetType() );
      EXPECT_EQ( plix::DATACLASS_LABEL, result->GetDataClass() );
      // The centre is the voxel whose surroundings reach two voxels in every direction without
      // leaving the volume.
      const double value = ArrayValues( *result )[targetImage->GetOffsetFromIndex( 2, 2, 2 )];
      if ( std::isnan( c.m_Expected ) )
        {
          EXPECT_TRUE( std::isnan( value ) ) << c.m_Name << ": " << value;
          // The result type short has no NaN; padding is stored as -1 and turned into NaN when the
          // values are read.
          EXPECT_EQ( -1, result->GetPaddingValue() );
        }
      else
        {
          EXPECT_EQ( c.m_Expected, value ) << c.m_Name;
        }
    }
}

TEST( LabelCombinationLocalVotingTest, GlobalWeightsDivideByTheWholeImageCorrelation )
{
  // Atlas A is the target with noise; atlas B is the target exactly in the centre's patch but its negative
  // everywhere else. Locally B matches better; globally it is anti-correlated, so its global weight is negative.
  const UniformVolume::SmartPtr target = LocalVotingTestImage( Dims( 9, 9, 9 ), LocalVotingTestNoise( 21 ) );
  // The 3 x 3 x 3 voxels around the centre (4, 4, 4), which are 27 of 729.
  const auto inPatch = []( long long x, long long y, long long z ) { return x >= 3 && x <= 5 && y >= 3 && y <= 5 && z >= 3 && z <= 5; };
  // The noise has the same range as the target, so A matches moderately, but with a positive
  // correlation both locally and over the whole image.
  const UniformVolume::SmartPtr a
      = LocalVotingTestImage( Dims( 9, 9, 9 ), [&, noise = LocalVotingTestNoise( 22 )]( long long x, long long y, long long z ) {
          return target->GetDataAt( x, y, z ) + noise( x, y, z );
        } );
  const UniformVolume::SmartPtr b = LocalVotingTestImage( Dims( 9, 9, 9 ), [&]( long long x, long long y, long long z ) {
    return inPatch( x, y, z ) ? target->GetDataAt( x, y, z ) : -target->GetDataAt( x, y, z );
  } );
  // Only the centre tells the atlases apart: 7 means A won, 8 means B won.
  const auto labelAt = []( const double centre ) {
    return MakeLabelVolume( Dims( 9, 9, 9 ),
                            [=]( long long x, long long y, long long z ) { return ( x == 4 && y == 4 && z == 4 ) ? centre : 1; } );
  };

  LabelCombinationLocalVoting voting( target );
  voting.AddAtlas( a, labelAt( 7 ) );
  voting.AddAtlas( b, labelAt( 8 ) );
  const size_t centre = target->GetOffsetFromIndex( 4, 4, 4 );
  EXPECT_EQ( 8, voting.GetResult()->ValueAt( centre ) );
  // Only this flag changes between the two results. The negative global weight turns B's perfect
  // local match against its label, so A wins with its weaker one.
  voting.SetUseGlobalAtlasWeights( true );
  EXPECT_EQ( 7, voting.GetResult()->ValueAt( centre ) );
}

TEST( LabelCombinationLocalVotingTest, LeavesVoxelsOutsideTheCropRegionPadding )
{
  UniformVolume::SmartPtr target = LocalVotingTestImage( Dims( 8, 7, 6 ), LocalVotingTestNoise( 31 ) );
  // The end is exclusive: x from 1 to 5, y from 2 to 4, z from 1 to 3.
  target->SetCropRegion( plix::UniformVolume::RegionType( Dims( 1, 2, 1 ), Dims( 6, 5, 4 ) ) );
  LabelCombinationLocalVoting voting( target );
  // Labels by x against labels by y agree at some voxels and differ at others, so both ways of
  // settling a voxel are checked against the crop region.
  voting.AddAtlas( target, MakeLabelVolume( target->GetDims(), []( long long x, long long, long long ) { return x % 3; } ) );
  voting.AddAtlas( LocalVotingTestImage( target->GetDims(), LocalVotingTestNoise( 32 ) ),
                   MakeLabelVolume( target->GetDims(), []( long long, long long y, long long ) { return y % 3; } ) );
  const std::vector<double> result = ArrayValues( *voting.GetResult() );
  size_t inside = 0;
  for ( long long z = 0; z < 6; ++z )
    for ( long long y = 0; y < 7; ++y )
      for ( long long x = 0; x < 8; ++x )
        {
          const bool inCrop = x >= 1 && x < 6 && y >= 2 && y < 5 && z >= 1 && z < 4;
          const double value = result[target->GetOffsetFromIndex( x, y, z )];
          // Label 0 is a valid result inside the region, so membership is read from NaN and not
          // from zero.
          EXPECT_EQ( inCrop, !std::isnan( value ) ) << x << " " << y << " " << z;
          inside += inCrop;
        }
  // 5 x 3 x 3 voxels, which confirms that the loop did meet the region.
  EXPECT_EQ( 45u, inside );
}

TEST( LabelCombinationLocalVotingTest, CountsLabelsOverAllAtlases )
{
  const UniformVolume::SmartPtr target = LocalVotingTestImage( Dims( 4, 4, 4 ), LocalVotingTestNoise( 41 ) );
  LabelCombinationLocalVoting voting( target );
  // Labels 0 to 3 with 16 voxels each.
  voting.AddAtlas( target, MakeLabelVolume( target->GetDims(), []( long long x, long long, long long ) { return x; } ) );
  // The plane y = 0 holds 16 voxels of label 300, a value beyond one byte. The other 48 share the
  // labels 0 to 3, 12 voxels each.
  voting.AddAtlas( target,
                   MakeLabelVolume( target->GetDims(), []( long long x, long long y, long long ) { return ( y == 0 ) ? 300.0 : x; } ) );
  EXPECT_EQ( 300, voting.ComputeMaximumLabelValue() );
  // 16 voxels from the first atlas and 12 from the second.
  EXPECT_EQ( 16u + 12u, voting.ComputeLabelNumberOfPixels( 0 ) );
  EXPECT_EQ( 16u, voting.ComputeLabelNumberOfPixels( 300 ) );
  // Absent and negative labels count as zero voxels instead of raising an error.
  EXPECT_EQ( 0u, voting.ComputeLabelNumberOfPixels( 4 ) );
  EXPECT_EQ( 0u, voting.ComputeLabelNumberOfPixels( -1 ) );
}

} // namespace

/*
 * Checks the congealing metric on grey-value buffers small enough to work out by hand. Several
 * tests let GroupwiseSetUpBufferPopulation allocate the storage, overwrite the buffers afterwards
 * and call Evaluate, which spreads each pixel's stack of values into a histogram with a kernel
 * chosen by the stack's standard deviation. Values start at the kernel margin, so with 64 bins
 * they run from 32 to 95, and 255 marks a missing value. The last test uses whole volumes to see
 * when the kernel widths are taken anew.
 */
#include <registration/groupwise/CongealingFunctional.h>

#include <system/Exception.h>

#include <tests/registration/groupwise/GroupwiseMetricTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::Testing::Dims;
using plix::Testing::GroupwiseCongealingAffine;
using plix::Testing::GroupwiseSetUpBufferPopulation;
using plix::Testing::GroupwiseTestPattern;
using plix::Testing::GroupwiseTestVolume;
using plix::Testing::V;

/// Entropy of a histogram given by its non-zero counts.
double
CongealingTestEntropy( const std::vector<double>& counts )
{
  double total = 0;
  for ( const double count : counts )
    total += count;
  double entropy = 0;
  // Only ratios to the total matter, so { 256, 512 } gives the same entropy as { 1, 2 }, about
  // 0.637 with the natural logarithm. A count of 0 would turn the sum into NaN.
  for ( const double count : counts )
    entropy -= count / total * std::log( count / total );
  return entropy;
}

TEST( CongealingFunctional, KernelsAreTruncatedFixedPointGaussians )
{
  GroupwiseCongealingAffine functional;
  ASSERT_EQ( 64u, functional.m_HistogramBins );
  ASSERT_EQ( 32u, functional.m_HistogramKernelRadiusMax );
  ASSERT_EQ( 33u, functional.m_HistogramKernel.size() );

  // Entry i of kernel s is 256 times the normal density of standard deviation s at distance i, cut
  // to an integer. For s = 1 that is 102.1 and 61.9, hence 102 and 61. The empty entry for s = 3
  // is skipped below.
  const std::vector<std::vector<unsigned int>> expected = { { 256 }, { 102, 61 }, { 51, 45, 30 }, {}, { 25, 24, 22, 19, 15 } };
  for ( size_t s = 0; s < expected.size(); ++s )
    if ( !expected[s].empty() )
      {
        EXPECT_EQ( expected[s], functional.m_HistogramKernel[s] ) << "s = " << s;
      }
  for ( size_t s = 0; s <= 32; ++s )
    {
      // Each kernel holds the centre and one side only, out to a distance of one standard
      // deviation.
      EXPECT_EQ( s + 1, functional.m_HistogramKernel[s].size() );
      EXPECT_EQ( s + 1, functional.m_HistogramKernelRadius[s] );
    }
  const std::vector<unsigned int>& widest = functional.m_HistogramKernel[32];
  EXPECT_EQ( 3u, widest.front() );
  EXPECT_EQ( ( std::vector<unsigned int>{ 2, 1, 1 } ), std::vector<unsigned int>( widest.end() - 3, widest.end() ) );

  // The working histograms leave room for the widest kernel on both sides of the 64 bins.
  GroupwiseSetUpBufferPopulation( functional, 2, 3 );
  for ( std::vector<unsigned char>& buffer : functional.m_Data )
    buffer.assign( 3, 40 );
  functional.Evaluate();
  ASSERT_FALSE( functional.m_ThreadHistograms.empty() );
  // 64 bins plus a margin of 32 on either side.
  EXPECT_EQ( 128u, functional.m_ThreadHistograms[0].GetNumberOfBins() );
}

TEST( CongealingFunctional, BinCountsSetTheKernelMarginAndMustStayBelowTheMissingValue )
{
  struct Case
  {
    size_t m_Bins;
    bool m_Accepted;
    size_t m_ExpectedRadius;
  };
  // The radius is half the bin count, rounded down, and values are offset by it. With 170 bins the
  // highest value is 85 + 169 = 254; with 171 it would be 85 + 170 = 255, the missing value. The
  // refused cases expect the radius 32 of the default 64 bins.
  for ( const Case& c : { Case{ 65, true, 32 }, Case{ 2, true, 1 }, Case{ 170, true, 85 }, Case{ 171, false, 32 }, Case{ 1, false, 32 } } )
    {
      GroupwiseCongealingAffine functional;
      if ( c.m_Accepted )
        functional.SetNumberOfHistogramBins( c.m_Bins );
      else
        EXPECT_THROW( functional.SetNumberOfHistogramBins( c.m_Bins ), plix::Exception ) << c.m_Bins;

      // A refused count leaves the functional as it was.
      EXPECT_EQ( c.m_Accepted ? c.m_Bins : 64, functional.m_HistogramBins ) << c.m_Bins;
      EXPECT_EQ( c.m_ExpectedRadius, functional.m_HistogramKernelRadiusMax ) << c.m_Bins;
      EXPECT_EQ( c.m_ExpectedRadius + 1, functional.m_HistogramKernel.size() ) << c.m_Bins;
    }
}

TEST( CongealingFunctional, ValueIsTheNegatedMeanEntropyOfTheCompleteStacks )
{
  GroupwiseCongealingAffine functional;
  GroupwiseSetUpBufferPopulation( functional, 3, 4 );
  // Stacks: all equal; 40, 41, 41 (kernel 0); 40, 43, 43 (kernel 1: 102, 61); 40, 44 and a missing value.
  functional.m_Data[0] = { 40, 40, 40, 40 };
  functional.m_Data[1] = { 40, 41, 43, 44 };
  // Standard deviations divide by n - 1 and are cut, not rounded, to the kernel index: 40, 41, 41
  // gives 0.58 and index 0, while 40, 43, 43 gives 1.73 and index 1.
  functional.m_Data[2] = { 40, 41, 43, 255 };

  const double spikes = CongealingTestEntropy( { 256, 512 } );
  // Bins 39 to 41 hold one kernel around 40, and bins 42 to 44 hold two around 43.
  const double kernels = CongealingTestEntropy( { 61, 102, 61, 122, 204, 122 } );
  // The sum is divided by the 3 complete stacks, not by the 4 pixels.
  EXPECT_NEAR( -( 0 + spikes + kernels ) / 3, functional.Evaluate(), 1e-12 );

  // The incomplete stack still has its kernel from its two values: standard deviation 2.83 bins.
  EXPECT_EQ( ( std::vector<unsigned char>{ 0, 0, 1, 2 } ), functional.m_StandardDeviationByPixel );
}

TEST( CongealingFunctional, SampledStacksTakeTheTemplateValueAtTheSampledPixel )
{
  GroupwiseCongealingAffine functional;
  functional.SetProbabilisticSampleDensity( 0.5f );
  GroupwiseSetUpBufferPopulation( functional, 2, 6 );
  // Half of the 6 pixels are sampled, so the image buffers have one entry per sample while the
  // template data keep one per pixel.
  ASSERT_EQ( 3u, functional.m_Data[0].size() );

  // The template takes part; its values sit at pixels 0 and 5, the samples are pixels 5, 0 and 5.
  functional.m_UseTemplateData = true;
  functional.m_TemplateData = { 40, 255, 255, 255, 255, 60 };
  functional.m_ProbabilisticSamples = { 5, 0, 5 };
  functional.m_Data[0] = { 60, 40, 61 };
  functional.m_Data[1] = { 60, 42, 255 };

  // Stacks 60, 60, 60 (kernel 0); 40, 40, 42 (standard deviation 1.15: kernel 102, 61); 60, 61 and a missing value.
  const double spread = CongealingTestEntropy( { 122, 204, 122 + 61, 102, 61 } );
  EXPECT_NEAR( -spread / 2, functional.Evaluate(), 1e-12 );
  EXPECT_EQ( ( std::vector<unsigned char>{ 0, 1, 0 } ), functional.m_StandardDeviationByPixel );
}

TEST( CongealingFunctional, IdenticalImagesScoreZeroAndNoCompleteStackScoresTheLowestValue )
{
  GroupwiseCongealingAffine functional;
  GroupwiseSetUpBufferPopulation( functional, 3, 5 );
  for ( std::vector<unsigned char>& buffer : functional.m_Data )
    buffer = { 32, 50, 60, 95, 70 };
  EXPECT_EQ( 0.0, functional.Evaluate() );

  // One image without values makes every stack incomplete. The result is then the lowest finite
  // float, so that any real score beats it.
  functional.m_Data[1] = { 255, 255, 255, 255, 255 };
  EXPECT_EQ( -3.4028234663852886e+38, functional.Evaluate() );
}

TEST( CongealingFunctional, KernelWidthsFollowTheTemplateAndWiggleButNotTheParameters )
{
  // A population of different images, so that the stacks' spreads depend on where the images are.
  const auto makeFunctional = [] {
    GroupwiseCongealingAffine* functional = new GroupwiseCongealingAffine;
    GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
    for ( long long n = 0; n < 3; ++n )
      targets.push_back( GroupwiseTestVolume(
          Dims( 23, 22, 21 ), [n]( long long i, long long j, long long k ) { return GroupwiseTestPattern( i + 2 * n, j, k ); } ) );
    functional->SetTargetImages( targets );
    functional->CreateTemplateGrid( Dims( 21, 21, 21 ), V( 20, 20, 20 ) );
    functional->SetXforms( std::vector<AffineXform::SmartPtr>( 3, AffineXform::SmartPtr( new AffineXform ) ) );
    functional->AllocateStorage();
    return plix::SmartPointer<GroupwiseCongealingAffine>( functional );
  };

  const plix::SmartPointer<GroupwiseCongealingAffine> functional = makeFunctional();
  plix::Functional::ParameterVectorType v;
  functional->GetParamVector( v );
  // The first evaluation computes the kernel widths, and later ones reuse them even though the
  // images have moved.
  functional->EvaluateAt( v );
  const std::vector<unsigned char> before = functional->m_StandardDeviationByPixel;

  plix::Functional::ParameterVectorType moved( v );
  moved[0] += 2;
  functional->EvaluateAt( moved );
  EXPECT_EQ( before, functional->m_StandardDeviationByPixel );

  // Fresh widths at the moved parameters differ: the check above is not vacuous.
  const plix::SmartPointer<GroupwiseCongealingAffine> fresh = makeFunctional();
  fresh->EvaluateAt( moved );
  ASSERT_NE( before, fresh->m_StandardDeviationByPixel );

  // A new template takes them again at the next evaluation.
  functional->SetTemplateGrid( functional->GetTemplateGrid() );
  functional->AllocateStorage();
  functional->EvaluateAt( moved );
  EXPECT_EQ( fresh->m_StandardDeviationByPixel, functional->m_StandardDeviationByPixel );

  // So does a wiggle that changed the functional, and only such a one.
  ASSERT_FALSE( functional->Wiggle() );
  EXPECT_FALSE( functional->m_NeedsUpdateStandardDeviationByPixel );
  // With repeated histogram matching switched on, Wiggle reports a change and raises the flag; the
  // next evaluation recomputes the widths and clears it.
  functional->SetRepeatIntensityHistogramMatching( true );
  ASSERT_TRUE( functional->Wiggle() );
  EXPECT_TRUE( functional->m_NeedsUpdateStandardDeviationByPixel );
  functional->EvaluateAt( moved );
  EXPECT_FALSE( functional->m_NeedsUpdateStandardDeviationByPixel );
}

} // namespace

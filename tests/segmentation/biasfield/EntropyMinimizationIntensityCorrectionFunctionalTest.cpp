/*
 * Checks a functional that corrects image intensities with an additive and a multiplicative
 * polynomial field, mostly on small seeded random images whose expected results the tests work out
 * themselves. The usual order is input image first, then foreground mask, then an evaluation at a
 * parameter vector, after which fields, steps or output are read. The foreground is read back
 * through an output image made with all parameters 0, which also resets the fields, so that
 * readback has to come before the evaluation under test or be followed by a new one. Process exit
 * and thread count are tested through a separate probe program, and the last test optimises the
 * parameters on a real brain.
 */
#include <segmentation/biasfield/EntropyMinimizationIntensityCorrectionFunctional.h>

#include <registration/framework/BestDirectionOptimizer.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/segmentation/SegmentationTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

using plix::CreateEntropyMinimizationIntensityCorrectionFunctional;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;
typedef plix::EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr BiasFunctionalPtr;
typedef plix::Functional::ParameterVectorType BiasParameterVector;

/// Random intensities in [10, 100] on a 9 x 8 x 7 grid; with padding, about one voxel in ten is padding.
UniformVolume::SmartPtr
BiasTestImage( const unsigned int seed, const bool withPadding )
{
  // The generator is drawn from once per voxel, padded or not, so one seed gives the same
  // intensities with and without padding.
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( 10, 100 );
  return MakeFilledVolume(
      Dims( 9, 8, 7 ), V( 1, 1.5, 2 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
      [&]( long long, long long, long long ) {
        // The cut at 19 takes the lowest tenth of the range: (19 - 10) / (100 - 10) = 0.1.
        // Not-a-number marks the voxel as padding, stored as -1, which no real intensity here can
        // equal.
        const double value = uniform( random );
        return ( withPadding && value < 19 ) ? std::nan( "" ) : value;
      },
      -1.0 );
}

/// A mask of the test image's grid with values -1, 0, 1 and 2 and some padding; positive is foreground.
UniformVolume::SmartPtr
BiasTestMask( const unsigned int seed )
{
  std::mt19937 random( seed );
  // Both bounds are inclusive: draws 0 to 3 become the values -1 to 2, and draw 4 becomes padding.
  // Two of the five outcomes are positive, so about 40 % of the voxels are foreground before image
  // padding is taken off.
  std::uniform_int_distribution<int> pick( 0, 4 );
  // The padding value 7 is itself positive, so code that compared raw mask values without asking
  // for padding would wrongly count these voxels as foreground.
  return MakeFilledVolume(
      Dims( 9, 8, 7 ), V( 1, 1.5, 2 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
      [&]( long long, long long, long long ) {
        const int value = pick( random );
        return ( value == 4 ) ? std::nan( "" ) : static_cast<double>( value - 1 );
      },
      7.0 );
}

/// The foreground as the voxels that a foreground-only update leaves with a value, with all parameters 0.
std::vector<bool>
BiasTestForeground( plix::EntropyMinimizationIntensityCorrectionFunctionalBase& functional )
{
  // With all parameters 0 the fields are neutral, so a voxel can lack a value only because it is
  // outside the foreground or is padding in the input. The call also leaves the functional at
  // these parameters: a caller that wants the fields of another vector must evaluate that vector
  // afterwards.
  BiasParameterVector zero( functional.ParamVectorDim(), 0.0 );
  const UniformVolume::SmartPtr output = functional.GetOutputImage( zero, true );
  std::vector<bool> foreground( output->GetNumberOfPixels() );
  for ( size_t i = 0; i < foreground.size(); ++i )
    foreground[i] = !output->GetData()->IsPaddingAt( i );
  return foreground;
}

BiasParameterVector
BiasTestRandomParameters( const size_t dim, const unsigned int seed, const double scale )
{
  // The range is symmetric about 0, so both signs occur. The fixed seed makes every run test the
  // same vector.
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( -scale, scale );
  BiasParameterVector v( dim );
  for ( size_t i = 0; i < dim; ++i )
    v[i] = uniform( random );
  return v;
}

} // namespace

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, OutputAndForegroundFollowInputMaskAndSamplingDensity )
{
  // The image and the mask use different seeds, so their padding falls on unrelated voxels and all
  // combinations of the two can occur.
  const UniformVolume::SmartPtr image = BiasTestImage( 1, true );
  const UniformVolume::SmartPtr mask = BiasTestMask( 2 );
  const size_t n = image->GetNumberOfPixels();

  // Fields 0 and 1 right after the input is set: the output is the input, and input padding stays padding.
  const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( 1, 1 );
  functional->SetInputImage( image );
  const UniformVolume::SmartPtr output = functional->GetOutputImage( true );
  size_t inputPadding = 0;
  for ( size_t i = 0; i < n; ++i )
    {
      // Get reports whether the voxel has a value and hands the value out through its first
      // argument, so this checks both the padding pattern and the intensities.
      double in, out;
      const bool inputHasValue = image->GetData()->Get( in, i );
      ASSERT_EQ( inputHasValue, output->GetData()->Get( out, i ) ) << i;
      EXPECT_EQ( in, out ) << i;
      inputPadding += !inputHasValue;
    }
  // Without any padded voxel the check that padding survives would pass while testing nothing.
  ASSERT_GT( inputPadding, 0u );

  std::vector<bool> expected( n );
  size_t expectedCount = 0;
  for ( size_t i = 0; i < n; ++i )
    {
      // Padding in the mask is read as 0 and so counts as background. A voxel that is padding in
      // the image is left out even where the mask is positive.
      expected[i] = ( mask->GetDataAt( i, 0.0 ) > 0 ) && !image->GetData()->IsPaddingAt( i );
      expectedCount += expected[i];
    }
  ASSERT_GT( expectedCount, n / 4 );

  // Densities outside the open interval (0, 1) keep every voxel of positive mask value.
  for ( const float density : { 1.0f, 0.0f, -1.0f, 2.0f } )
    {
      // The density has to be set before the mask, because the voxels are drawn while the mask is
      // being set.
      functional->SetSamplingDensity( density );
      functional->SetForegroundMask( *mask );
      EXPECT_TRUE( BiasTestForeground( *functional ) == expected ) << density;
    }

  // Half of them, drawn anew at every call.
  functional->SetSamplingDensity( 0.5f );
  // Both draws are kept: they are compared with each other below, and the second one also shows
  // that a refused mask changes nothing.
  std::vector<bool> draws[2];
  for ( std::vector<bool>& draw : draws )
    {
      functional->SetForegroundMask( *mask );
      draw = BiasTestForeground( *functional );
      size_t kept = 0, outside = 0;
      for ( size_t i = 0; i < n; ++i )
        {
          kept += draw[i];
          // Sampling may only remove voxels from the full foreground, never add one.
          outside += draw[i] && !expected[i];
        }
      EXPECT_EQ( 0u, outside );
      // With somewhat under 200 candidates the kept share has a standard deviation of roughly
      // 0.04, so a tolerance of 0.15 is wide enough for chance and still tells a half from all or
      // none.
      EXPECT_NEAR( 0.5, static_cast<double>( kept ) / expectedCount, 0.15 );
    }
  // Two independent draws over so many voxels practically never agree, so equality would mean that
  // the first selection had been reused.
  EXPECT_FALSE( draws[0] == draws[1] );

  // A mask of another size is refused with the exact message, and the foreground stays as it was.
  const UniformVolume::SmartPtr smallMask = MakeFilledVolume( Dims( 9, 8, 6 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                                                              []( long long, long long, long long ) { return 1.0; } );
  try
    {
      // The small mask has 9 * 8 * 6 = 432 voxels against 504 in the image. Were it accepted, the
      // failure on the next line would be recorded.
      functional->SetForegroundMask( *smallMask );
      ADD_FAILURE() << "mask of another size accepted";
    }
  catch ( const plix::Exception& e )
    {
      EXPECT_STREQ( "Number of mask pixels does not match number of input image pixels.", e.what() );
    }
  // Reading the foreground back draws no new sample, so it must equal the second draw exactly.
  EXPECT_TRUE( BiasTestForeground( *functional ) == draws[1] );

  // Before any input every non-empty mask is refused.
  EXPECT_THROW( CreateEntropyMinimizationIntensityCorrectionFunctional( 1, 1 )->SetForegroundMask( *mask ), plix::Exception );
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, NewInputOfAnotherSizeDropsTheMask )
{
  const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( 1, 1 );
  functional->SetInputImage( BiasTestImage( 1, false ) );
  functional->SetForegroundMask( *BiasTestMask( 2 ) );

  // The larger grid has 12 * 11 * 10 = 1320 voxels, so a mask kept from the 504-voxel image could
  // not cover it.
  const UniformVolume::SmartPtr larger = MakeFilledVolume( Dims( 12, 11, 10 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                                                           []( long long i, long long j, long long k ) { return 1.0 + i + j * k; } );
  functional->SetInputImage( larger );
  // Without a mask no voxel is foreground: the foreground stays empty until a mask for the new
  // input is set, and does not fall back to the whole image.
  const std::vector<bool> foreground = BiasTestForeground( *functional );
  EXPECT_EQ( larger->GetNumberOfPixels(), foreground.size() );
  EXPECT_EQ( std::vector<bool>( foreground.size(), false ), foreground );
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, BiasFieldVolumesShareTheLiveFields )
{
  const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( 2, 1 );
  functional->SetInputImage( BiasTestImage( 3, false ) );
  functional->SetForegroundMask( *BiasTestMask( 4 ) );

  // Both volumes are fetched once, before any evaluation, and never again. Every later check reads
  // through these two pointers, so it fails if the functional hands out copies or reallocates its
  // fields.
  const UniformVolume::SmartPtr add = functional->GetBiasFieldAdd();
  const UniformVolume::SmartPtr mul = functional->GetBiasFieldMul();
  EXPECT_EQ( 0.0, add->GetDataAt( 17 ) );
  EXPECT_EQ( 1.0, mul->GetDataAt( 17 ) );

  BiasParameterVector v = BiasTestRandomParameters( functional->ParamVectorDim(), 5, 1.0 );
  functional->EvaluateAt( v );
  // This readback evaluates at all zeros and so neutralises the fields. The second evaluation at v
  // restores them before they are inspected.
  const std::vector<bool> foreground = BiasTestForeground( *functional );
  functional->EvaluateAt( v );
  size_t changedAdd = 0, changedMul = 0, background = 0;
  for ( size_t i = 0; i < foreground.size(); ++i )
    {
      changedAdd += ( add->GetDataAt( i ) != 0.0 );
      changedMul += ( mul->GetDataAt( i ) != 1.0 );
      // An evaluation computes field values for the foreground only, so a background voxel still
      // holds the neutral 0 of the additive field.
      if ( !foreground[i] )
        {
          ++background;
          EXPECT_EQ( 0.0, add->GetDataAt( i ) ) << i;
        }
    }
  EXPECT_GT( changedAdd, 0u );
  EXPECT_GT( changedMul, 0u );
  ASSERT_GT( background, 0u );

  // With the update flag every voxel gets a computed value, background included.
  functional->GetBiasFieldAdd( true );
  // The background voxels that were 0 a moment ago must now show a value through the pointer
  // fetched at the start.
  for ( size_t i = 0; i < foreground.size(); ++i )
    EXPECT_NE( 0.0, add->GetDataAt( i ) ) << i;

  // Values set from an image are copied in; an image smaller than the input is refused.
  const UniformVolume::SmartPtr field
      = MakeFilledVolume( Dims( 9, 8, 7 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                          []( long long i, long long j, long long k ) { return static_cast<double>( i - j + k ); } );
  functional->SetBiasFieldMul( *field );
  // Offset 8 + 9 * 8 * 6 = 440 is the voxel i = 8, j = 0, k = 6, so the expected value is 8 - 0 +
  // 6 = 14. Reading it through the old pointer shows that the values went into the existing field.
  EXPECT_EQ( 8.0 - 0 + 6, mul->GetDataAt( 8 + 9 * 8 * 6 ) );
  const UniformVolume::SmartPtr small = MakeFilledVolume( Dims( 3, 3, 3 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                                                          []( long long, long long, long long ) { return 2.0; } );
  EXPECT_THROW( functional->SetBiasFieldAdd( *small ), plix::Exception );
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, FieldsAreNormalisedOverTheForegroundForAnyParameters )
{
  const UniformVolume::SmartPtr image = BiasTestImage( 6, false );
  const double width = image->GetData()->GetRange().Width();
  // The pairs are the additive and the multiplicative degree. Those with a 0 leave one field
  // without parameters, so it must stay neutral.
  const unsigned int degrees[][2] = { { 1, 1 }, { 2, 3 }, { 4, 4 }, { 0, 2 }, { 3, 0 } };
  for ( const auto& degree : degrees )
    {
      const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( degree[0], degree[1] );
      functional->SetInputImage( image );
      functional->SetForegroundMask( *BiasTestMask( 7 ) );
      // The foreground is read before the evaluation at v, so the fields inspected below are those
      // of v and not the neutral ones of the readback.
      const std::vector<bool> foreground = BiasTestForeground( *functional );

      BiasParameterVector v = BiasTestRandomParameters( functional->ParamVectorDim(), 8, 2.0 );
      functional->EvaluateAt( v );
      const UniformVolume::SmartPtr add = functional->GetBiasFieldAdd();
      const UniformVolume::SmartPtr mul = functional->GetBiasFieldMul();

      // The two fields are normalised differently: the additive one has mean 0 over the
      // foreground, while the multiplicative one keeps the intensity sum. Intensities 10 and 30
      // with factors 1.3 and 0.9 give 13 + 27 = 40, the same sum as before, although the plain
      // mean of the factors is 1.1.
      double count = 0, sumAdd = 0, sumIntensity = 0, sumWeightedMul = 0, spreadAdd = 0, spreadMul = 0;
      for ( size_t i = 0; i < foreground.size(); ++i )
        if ( foreground[i] )
          {
            const double intensity = image->GetDataAt( i );
            count += 1;
            sumAdd += add->GetDataAt( i );
            sumIntensity += intensity;
            sumWeightedMul += intensity * mul->GetDataAt( i );
            // Absolute deviations are summed because signed ones cancel by the very normalisation
            // under test.
            spreadAdd += std::abs( add->GetDataAt( i ) );
            spreadMul += std::abs( mul->GetDataAt( i ) - 1 );
          }
      EXPECT_NEAR( 0.0, sumAdd / count, 1e-5 ) << degree[0] << " " << degree[1];
      EXPECT_NEAR( 1.0, sumWeightedMul / sumIntensity, 1e-5 ) << degree[0] << " " << degree[1];
      // Guard against fields that are neutral anyway.
      EXPECT_EQ( degree[0] > 0, spreadAdd > 0 );
      // A field of degree 0 must be exactly neutral, and one of a higher degree must really vary.
      // Otherwise the two normalisation checks above would hold trivially.
      EXPECT_EQ( degree[1] > 0, spreadMul > 0 );

      // Every monomial spreads over this foreground and the image has no negative values: all step scales are 1.
      for ( size_t i = 0; i < functional->ParamVectorDim(); ++i )
        EXPECT_NEAR( width / 256, functional->GetParamStep( i ), 1e-12 * width ) << i;
    }
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, GradientEntriesAreDifferencesOfTrueEvaluations )
{
  const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( 2, 2 );
  functional->SetInputImage( BiasTestImage( 9, true ) );
  functional->SetForegroundMask( *BiasTestMask( 10 ) );
  // The bin count is changed after input and mask are set, and the input is then set again. The
  // new image has the same size, so the mask survives: with an empty foreground the value would be
  // not-a-number and could not equal itself in the comparison below.
  functional->SetNumberOfHistogramBins( 32 );
  functional->SetInputImage( BiasTestImage( 9, true ) );

  const size_t dim = functional->ParamVectorDim();
  // Degree 2 has 9 monomials without the constant, once for each field.
  ASSERT_EQ( 18u, dim );
  BiasParameterVector v = BiasTestRandomParameters( dim, 11, 3.0 );
  const BiasParameterVector original = v;

  // A large step changes every trial's histogram; a tiny one leaves many trials no better than v.
  size_t nonZero = 0, zero = 0;
  for ( const double step : { 4.0, 1e-3 } )
    {
      // The gradient starts at 99, so an entry that is never written shows up as a mismatch.
      BiasParameterVector g( dim, 99.0 );
      const double f0 = functional->EvaluateWithGradient( v, g, step );
      // The vector passed in must come back bit for bit. Adding a step and subtracting it again
      // could leave a rounding error, which this exact comparison would catch.
      for ( size_t i = 0; i < dim; ++i )
        ASSERT_EQ( original[i], v[i] );
      EXPECT_EQ( functional->EvaluateAt( v ), f0 );

      for ( size_t i = 0; i < dim; ++i )
        {
          // The step differs per parameter, so the trials must use the scaled step and not the raw
          // one.
          const double s = functional->GetParamStep( i, step );
          BiasParameterVector trial = v;
          trial[i] = v[i] + s;
          const double upper = functional->EvaluateAt( trial );
          trial[i] = v[i] - s;
          const double lower = functional->EvaluateAt( trial );
          // The entry is the plain difference, not divided by the step, and is 0 unless one side
          // improves on f0. With f0 = -3.0, values of -2.9 above and -3.2 below give 0.3, whereas
          // -3.1 and -3.2 give 0 although they differ.
          const double expected = ( upper > f0 || lower > f0 ) ? upper - lower : 0.0;
          EXPECT_EQ( expected, g[i] ) << i << " step " << step;
          // Both branches of the rule have to occur over the two step sizes, or one of them would
          // go untested.
          nonZero += ( g[i] != 0 );
          zero += ( g[i] == 0 );
        }
    }
  EXPECT_GT( nonZero, 0u );
  EXPECT_GT( zero, 0u );
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, MonomialConstantOverTheForegroundGetsNoStepAndNoNan )
{
  // A foreground within one plane z = 3: every monomial with z is constant there, or a multiple of another.
  const UniformVolume::SmartPtr image = BiasTestImage( 12, false );
  // Only the 72 voxels of one plane are foreground, yet z still varies over the rest of the image.
  const UniformVolume::SmartPtr mask = MakeFilledVolume( Dims( 9, 8, 7 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                                                         []( long long, long long, long long k ) { return k == 3 ? 1.0 : 0.0; } );
  const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( 1, 1 );
  functional->SetInputImage( image );
  functional->SetForegroundMask( *mask );

  // The parameters are x, y, z of the additive field and then x, y, z of the multiplicative one,
  // so indices 2 and 5 belong to z.
  BiasParameterVector v = BiasTestRandomParameters( 6, 13, 1.0 );
  BiasParameterVector g( 6, 99.0 );
  EXPECT_TRUE( std::isfinite( functional->EvaluateWithGradient( v, g, 8 ) ) );
  // A z term that is constant over the foreground cancels in the normalisation and cannot change
  // the result. A step of 0 takes it out of the search, and its gradient entry is 0 rather than a
  // leftover.
  EXPECT_EQ( 0.0, functional->GetParamStep( 2 ) );
  EXPECT_EQ( 0.0, functional->GetParamStep( 5 ) );
  EXPECT_EQ( 0.0, g[2] );
  EXPECT_EQ( 0.0, g[5] );

  // The update covers all voxels, including the planes where z is not constant. That is where a
  // division by the vanishing spread of the z term would show.
  functional->GetBiasFieldAdd( true );
  functional->GetBiasFieldMul( true );
  const UniformVolume::SmartPtr output = functional->GetOutputImage( v, false );
  for ( size_t i = 0; i < image->GetNumberOfPixels(); ++i )
    ASSERT_TRUE( std::isfinite( output->GetDataAt( i ) ) ) << i;

  // An empty foreground: nothing is normalised, nothing becomes not-a-number.
  const UniformVolume::SmartPtr empty = MakeFilledVolume( Dims( 9, 8, 7 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                                                          []( long long, long long, long long ) { return 0.0; } );
  functional->SetForegroundMask( *empty );
  // With no foreground voxel no monomial has any spread, so no parameter gets a step.
  for ( size_t i = 0; i < 6; ++i )
    EXPECT_EQ( 0.0, functional->GetParamStep( i ) );
  // There are no samples to take an entropy from, so the value itself is not-a-number, but the
  // output below must still equal the input at every voxel.
  EXPECT_TRUE( std::isnan( functional->EvaluateAt( v ) ) );
  const UniformVolume::SmartPtr all = functional->GetOutputImage( v, false );
  for ( size_t i = 0; i < image->GetNumberOfPixels(); ++i )
    ASSERT_EQ( image->GetDataAt( i ), all->GetDataAt( i ) ) << i;
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, SeedingCopiesTheParametersOfSharedMonomials )
{
  const BiasFunctionalPtr previous = CreateEntropyMinimizationIntensityCorrectionFunctional( 1, 1 );
  BiasParameterVector p( 6 );
  // The values 1.5 to 6.5 are all different and none is 0, so a misplaced parameter cannot be
  // mistaken for the right one or for an unseeded one.
  for ( size_t i = 0; i < 6; ++i )
    p[i] = 1.5 + i;
  previous->SetParamVector( p );

  // The additive degree 2 needs 9 parameters: x, y, z are copied and the six quadratic ones start
  // at 0. The multiplicative parameters therefore move from index 3 to index 9, and copying by
  // plain index would put 4.5 in the wrong place.
  const double expected[] = { 1.5, 2.5, 3.5, 0, 0, 0, 0, 0, 0, 4.5, 5.5, 6.5 };
  BiasParameterVector seeded;
  CreateEntropyMinimizationIntensityCorrectionFunctional( 2, 1, previous )->GetParamVector( seeded );
  ASSERT_EQ( 12u, seeded.Dim() );
  for ( size_t i = 0; i < 12; ++i )
    EXPECT_EQ( expected[i], seeded[i] ) << i;

  // Toward lower degrees only the shared monomials are copied; without a previous functional all start at 0.
  CreateEntropyMinimizationIntensityCorrectionFunctional( 0, 1, previous )->GetParamVector( seeded );
  // With an additive degree of 0 the vector holds only the multiplicative part, so the old
  // parameters 3 to 5 move to the front.
  ASSERT_EQ( 3u, seeded.Dim() );
  for ( size_t i = 0; i < 3; ++i )
    EXPECT_EQ( 4.5 + i, seeded[i] );
  CreateEntropyMinimizationIntensityCorrectionFunctional( 1, 2, BiasFunctionalPtr() )->GetParamVector( seeded );
  // The largest absolute value is 0 only if every parameter is 0.
  EXPECT_EQ( BiasParameterVector( 12, 0.0 ).MaxNorm(), seeded.MaxNorm() );
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, FactoryRefusesDegreesAboveFour )
{
  struct Case
  {
    const char* m_Add;
    const char* m_Mul;
    std::string m_Message;
  };
  const Case cases[] = { { "5", "0", "ERROR: combination of polynomial degrees 5 (add) and 0 (mul) not supported.\n" },
                         { "0", "5", "ERROR: polynomial degree 5 (mul) not supported.\n" } };
  for ( const Case& c : cases )
    {
      // The refusal ends the process with exit code 1, so it has to happen in a child. The
      // expected standard output is the pool line alone, which shows that nothing was printed
      // after the factory call.
      const plix::Testing::ChildResult result = plix::Testing::RunChild( { PLIX_BIASFIELD_PROBE, "1", "factory", c.m_Add, c.m_Mul } );
      EXPECT_EQ( 1, result.m_ExitCode ) << c.m_Add << c.m_Mul;
      EXPECT_EQ( c.m_Message, result.m_StdErr );
      EXPECT_EQ( "pool=1\n", result.m_StdOut );
    }
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, FieldsDoNotDependOnTheThreadCount )
{
  // Each thread count gets a process of its own, and the printed fields are compared as text.
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_BIASFIELD_PROBE, "1", "fields" } );
  const plix::Testing::ChildResult eight = plix::Testing::RunChild( { PLIX_BIASFIELD_PROBE, "8", "fields" } );
  ASSERT_EQ( 0, one.m_ExitCode ) << one.m_StdErr;
  ASSERT_EQ( 0, eight.m_ExitCode ) << eight.m_StdErr;
  EXPECT_NE( std::string::npos, eight.m_StdOut.find( "pool=8" ) );
  // Two empty or truncated outputs would also be equal, hence the minimum length.
  EXPECT_GT( one.m_StdOut.size(), 10000u );
  // The lines that report the thread count differ by design and are removed first. Comparing
  // inside EXPECT_TRUE keeps a failure from printing both long texts.
  EXPECT_TRUE( plix::Testing::WithoutThreadCounts( one.m_StdOut ) == plix::Testing::WithoutThreadCounts( eight.m_StdOut ) );
}

TEST( EntropyMinimizationIntensityCorrectionFunctionalTest, RemovesAKnownBiasFromARealBrain )
{
  const UniformVolume::SmartPtr brain = plix::Testing::ReadBrainAt2mm();
  const plix::DataGrid::IndexType dims = brain->GetDims();
  // Positions run from -1 at the first plane to just below 1 at the last, with 0 at plane n / 2.
  // For n = 10, plane 0 gives -1, plane 5 gives 0 and plane 9 gives 0.8.
  const auto normalized = [&dims]( const long long i, const int axis ) { return 2.0 * ( i - dims[axis] / 2 ) / dims[axis]; };

  // The brain times 1 + 0.2 X + 0.1 Y^2 - 0.1 Z^2 in the functional's own normalised coordinates.
  std::vector<double> bias( brain->GetNumberOfPixels() );
  const UniformVolume::SmartPtr biased
      = MakeFilledVolume( dims, brain->Deltas(), brain->m_Offset, plix::TYPE_FLOAT, [&]( long long x, long long y, long long z ) {
          // The factor stays between 0.7 (X = -1, Y = 0, Z = -1) and 1.3, so it is positive
          // everywhere. The fill function also records it in the bias array, which is later the
          // reference for the uncorrected spread.
          const double X = normalized( x, 0 ), Y = normalized( y, 1 ), Z = normalized( z, 2 );
          const size_t offset = x + dims[0] * ( y + dims[1] * z );
          bias[offset] = 1 + 0.2 * X + 0.1 * Y * Y - 0.1 * Z * Z;
          return brain->GetDataAt( offset ) * bias[offset];
        } );

  const BiasFunctionalPtr functional = CreateEntropyMinimizationIntensityCorrectionFunctional( 0, 2 );
  functional->SetInputImage( biased );
  // The brain serves as its own mask: its positive voxels are the foreground, and the zero
  // background stays out of the entropy.
  functional->SetForegroundMask( *brain );

  BiasParameterVector v( functional->ParamVectorDim(), 0.0 );
  // All parameters are 0 here, so this is the value of the uncorrected image. The functional
  // returns the negative entropy, so a larger value is better, and the sign is turned for
  // printing.
  const double before = functional->EvaluateAt( v );
  plix::BestDirectionOptimizer optimizer;
  optimizer.SetFunctional( functional );
  // The optimiser changes v in place, and the value and output below are taken at the result.
  optimizer.Optimize( v, 4, 1 );
  const double after = functional->EvaluateAt( v );
  printf( "INFO: entropy of the biased brain %.6f, after correction %.6f\n", -before, -after );
  EXPECT_GT( after, before );

  // Corrected and biased intensities relative to the true ones: the correction may leave a global factor but
  // must flatten the spatial variation.
  const UniformVolume::SmartPtr corrected = functional->GetOutputImage( v, false );
  // The standard deviation divided by the mean ignores a global factor: ratios 2 and 4 give 1 / 3,
  // and so do 4 and 8 with 2 / 6. Only voxels with a positive true intensity are visited, so the
  // callers may divide by it.
  const auto coefficientOfVariation = [&]( const auto& ratio ) {
    double n = 0, sum = 0, sumSquares = 0;
    for ( size_t i = 0; i < bias.size(); ++i )
      if ( brain->GetDataAt( i ) > 0 )
        {
          const double r = ratio( i );
          n += 1;
          sum += r;
          sumSquares += r * r;
        }
    const double mean = sum / n;
    return std::sqrt( sumSquares / n - mean * mean ) / mean;
  };
  const double spreadBiased = coefficientOfVariation( [&]( size_t i ) { return bias[i]; } );
  const double spreadCorrected = coefficientOfVariation( [&]( size_t i ) { return corrected->GetDataAt( i ) / brain->GetDataAt( i ); } );
  printf( "INFO: spread (std / mean) of biased / true %.5f, of corrected / true %.5f\n", spreadBiased, spreadCorrected );
  // Comparing with the spread of the applied bias makes the limit relative: at least half of the
  // variation has to be gone.
  EXPECT_LE( spreadCorrected, 0.5 * spreadBiased );
}

/*
 * Checks how the affine functional turns targets into byte bins and carries them onto the template
 * grid. Preparation stretches a target's value range over the bins, counted from the first bin,
 * and keeps byte 255 for missing data. The usual order is options, targets, template grid,
 * transformations, AllocateStorage and then interpolation, which fills m_Data from m_ImageVector.
 * The interpolated bytes are compared with a grid shifted by one pixel or with
 * GroupwiseBruteForceByte, which probes m_ImageVector pixel by pixel.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <system/Exception.h>

#include <tests/common/StreamCapture.h>
#include <tests/registration/groupwise/GroupwiseTestHelpers.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::GroupwiseAffineStub;
using plix::Testing::GroupwiseTestAffine;
using plix::Testing::GroupwiseTestPattern;
using plix::Testing::GroupwiseTestVolume;
using plix::Testing::V;

/// The affine stub whose first bin can be moved, as the congealing metric moves it.
class GroupwiseBinningStub : public GroupwiseAffineStub
{
public:
  // Writes the field directly, without a range check, so a first bin that is too large shows only
  // when the bin count is set or an image is prepared.
  void SetFirstBin( const size_t firstBin ) { m_HistogramKernelRadiusMax = firstBin; }
};

/// A target with values from 10 to 1010 along x.
UniformVolume::SmartPtr
GroupwiseRampTarget()
{
  return GroupwiseTestVolume( Dims( 11, 2, 2 ), []( long long i, long long, long long ) { return 10.0 + 100 * i; } );
}

// A value goes to first bin + round( ( value - minimum ) / range * 63 ) with the default 64 bins.
// The maximum, 1010, therefore lands in bin 63, or in 32 + 63 = 95 when the first bin is 32.
TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, ValuesAreBinnedFromTheFirstBin )
{
  for ( const auto& [firstBin, lowest] : { std::pair<size_t, int>{ 0, 0 }, std::pair<size_t, int>{ 32, 32 } } )
    {
      GroupwiseBinningStub functional;
      functional.SetFirstBin( firstBin );
      const UniformVolume::SmartPtr prepared = functional.PrepareSingleImage( GroupwiseRampTarget() );
      ASSERT_EQ( plix::TYPE_BYTE, prepared->GetData()->GetType() );
      EXPECT_EQ( lowest, prepared->GetDataAt( 0, 1, 1 ) );
      EXPECT_EQ( lowest + 63, prepared->GetDataAt( 10, 0, 1 ) );
      // 310 lies at 18.9 bins: rounded, not truncated.
      EXPECT_EQ( lowest + 19, prepared->GetDataAt( 3, 0, 0 ) );
    }
}

// At least 2 bins are needed, and first bin plus bins may not exceed 255, so that byte 255 stays
// free for missing data. 64 bins from 191 end at 254 and pass; from 192 they end at 255 and are
// refused.
TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, BinsThatReachTheNoDataValueAreRefused )
{
  struct BinsCase
  {
    size_t Bins;
    size_t FirstBin;
    bool Accepted;
  };
  for ( const BinsCase& testCase : { BinsCase{ 2, 0, true }, BinsCase{ 255, 0, true }, BinsCase{ 64, 191, true }, BinsCase{ 1, 0, false },
                                     BinsCase{ 0, 0, false }, BinsCase{ 256, 0, false }, BinsCase{ 64, 192, false } } )
    {
      GroupwiseBinningStub functional;
      functional.SetFirstBin( testCase.FirstBin );
      if ( testCase.Accepted )
        EXPECT_NO_THROW( functional.SetNumberOfHistogramBins( testCase.Bins ) ) << testCase.Bins << " from " << testCase.FirstBin;
      else
        EXPECT_THROW( functional.SetNumberOfHistogramBins( testCase.Bins ), plix::Exception )
            << testCase.Bins << " from " << testCase.FirstBin;
    }

  // A first bin moved past the bins is caught when images are prepared.
  GroupwiseBinningStub functional;
  // The last of the default 64 bins would be 200 + 63 = 263, which does not fit in a byte. The bin
  // count is not set again here, so preparation itself has to notice.
  functional.SetFirstBin( 200 );
  EXPECT_THROW( functional.PrepareSingleImage( GroupwiseRampTarget() ), plix::Exception );
}

// The brightest pixel lands in the last bin, so its byte is the bin count less one: 31 for 32
// bins, 15 for 16.
TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, NewBinCountPreparesTargetsAgainWithAWarning )
{
  GroupwiseAffineStub functional;
  {
    // Without targets there is nothing to prepare again, so the call has to be silent. The inner
    // scope ends this capture before the second one takes over std::cerr.
    plix::Testing::StreamCapture errors( std::cerr );
    functional.SetNumberOfHistogramBins( 32 );
    EXPECT_EQ( "", errors.GetText() );
  }
  functional.SetTargetImages( { GroupwiseRampTarget() } );
  functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );
  EXPECT_EQ( 31, functional.m_ImageVector[0]->GetDataAt( 10, 0, 0 ) );

  plix::Testing::StreamCapture errors( std::cerr );
  // Nothing else runs before m_ImageVector is read below, so the new bytes must come from this
  // call.
  functional.SetNumberOfHistogramBins( 16 );
  EXPECT_EQ( "WARNING: you called GroupwiseRegistrationFunctionalBase::SetNumberOfHistogramBins(),\n"
             "         but target images were already set. To be safe, I am re-generating\n"
             "         pre-scaled images.\n\n",
             errors.GetText() );
  EXPECT_EQ( 15, functional.m_ImageVector[0]->GetDataAt( 10, 0, 0 ) );
}

TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, BackgroundValueOutsideTheBinsIsRefused )
{
  GroupwiseAffineStub functional;
  functional.SetTargetImages( { GroupwiseRampTarget() } );
  // The background value is a bin number, so 0 to 63 are valid with 64 bins. The setter takes 64
  // without complaint; the check comes when the template grid is created, and the same functional
  // still works once the value is corrected.
  functional.SetUserBackgroundValue( 64 );
  EXPECT_THROW( functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) ), plix::Exception );
  functional.SetUserBackgroundValue( 63 );
  EXPECT_NO_THROW( functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) ) );
}

// The outside value is 255 without a background value, whatever the first bin, and otherwise first
// bin plus background value: 32 + 10 = 42.
TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, PixelsOutsideTheTargetGetTheOutsideValueAndThoseOnItsLastPlaneTheirOwn )
{
  struct OutsideCase
  {
    std::optional<unsigned char> Background;
    size_t FirstBin;
    unsigned char Outside;
  };
  for ( const OutsideCase& testCase :
        { OutsideCase{ std::nullopt, 0, 255 }, OutsideCase{ std::nullopt, 32, 255 }, OutsideCase{ 10, 32, 42 } } )
    {
      // The template is the target's own grid, shifted by one pixel along x: the last plane along x maps
      // outside, every other pixel onto a pixel of the target, those on the last planes along y and z included.
      GroupwiseBinningStub functional;
      functional.SetFirstBin( testCase.FirstBin );
      if ( testCase.Background )
        functional.SetUserBackgroundValue( *testCase.Background );
      const UniformVolume::SmartPtr target = GroupwiseTestVolume( Dims( 5, 4, 3 ), GroupwiseTestPattern );
      functional.SetTargetImages( { target } );
      functional.SetTemplateGrid( target );
      AffineXform::SmartPtr shift( new AffineXform );
      // A shift of exactly one spacing makes pixels meet pixels, so the expected bytes need no
      // interpolation between neighbours.
      shift->SetXlate( target->m_Delta[0], 0, 0 );
      functional.SetXforms( { shift } );
      functional.AllocateStorage();
      EXPECT_EQ( testCase.Outside, functional.GetOutsideValue() );
      functional.InterpolateAllImages();

      const std::vector<unsigned char>& buffer = functional.m_Data[0];
      const UniformVolume& prepared = *functional.m_ImageVector[0];
      size_t n = 0;
      for ( long long k = 0; k < 3; ++k )
        for ( long long j = 0; j < 4; ++j )
          for ( long long i = 0; i < 5; ++i, ++n )
            {
              // x runs fastest, so n + 1 is the neighbour on x that pixel n maps onto. At i = 4 it
              // would be the next row, or past the end at n = 59; the conditional then does not
              // read it.
              const bool outside = ( i == 4 );
              ASSERT_EQ( outside ? testCase.Outside : prepared.GetDataAt( n + 1 ), buffer[n] ) << i << " " << j << " " << k;
            }
    }
}

// 1000 / 12 is cut to 83 rows per task; eleven tasks take 913 and the last one the other 87.
// Comparing each start with the previous end shows that no row is skipped or handled twice.
TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, RowsAreSplitIntoEqualBlocksWithTheRemainderLast )
{
  // 3 workers make 12 interpolation tasks.
  size_t covered = 0;
  for ( size_t t = 0; t < 12; ++t )
    {
      const auto [from, to] = GroupwiseRegistrationFunctionalBase::GetTaskBlock( 1000, t, 12 );
      EXPECT_EQ( covered, from );
      EXPECT_EQ( ( t < 11 ) ? 83u : 87u, to - from ) << t;
      covered = to;
    }
  EXPECT_EQ( 1000u, covered );
}

/// Brute force: the template pixel's grid location through Apply, then a probe of the prepared target.
unsigned char
GroupwiseBruteForceByte( const GroupwiseAffineStub& functional, const size_t idx, const size_t pixel )
{
  // The prepared target is probed, not the original, so the values are already bins and compare
  // directly with m_Data. Returning 255 for a failed probe is right only while no background value
  // is set.
  const UniformVolume& target = *functional.m_ImageVector[idx];
  const UniformVolume::CoordinateVectorType location
      = functional.GetXformByIndex( idx )->Apply( functional.GetTemplateGrid()->GetGridLocation( pixel ) );
  unsigned char value;
  return target.ProbeData( value, static_cast<const unsigned char*>( target.GetData()->GetDataPtr() ), location ) ? value : 255;
}

/// Two targets of different grids under general affine transformations that move part of the template outside.
void
GroupwiseSetUpObliqueTargets( GroupwiseAffineStub& functional )
{
  GroupwiseRegistrationFunctionalBase::ImageVectorType targets;
  targets.push_back( GroupwiseTestVolume( Dims( 23, 19, 13 ), GroupwiseTestPattern ) );
  targets.push_back(
      plix::Testing::MakeFilledVolume( Dims( 17, 21, 11 ), V( 1.25, 0.9, 1.6 ), V( -3, 2, 1 ), plix::TYPE_SHORT, GroupwiseTestPattern ) );
  functional.SetTargetImages( targets );
  functional.CreateTemplateGrid( Dims( 21, 18, 12 ), V( 20, 17, 11 ) );
  // One transformation per target is required, so the targets have to be set first.
  functional.SetXforms( { GroupwiseTestAffine( { 1.3, -0.7, 0.45, 7, -4, 11, 0.05, -0.03, 0.02, 0.04, -0.02, 0.01, 10, 8, 5 } ),
                          GroupwiseTestAffine( { -2.1, 3.3, -1.2, -9, 6, 3.5, -0.04, 0.06, 0.01, 0, 0.03, -0.05, 9, 9, 6 } ) } );
}

TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, InterpolationEqualsTransformingAndProbingEveryPixel )
{
  GroupwiseAffineStub functional;
  GroupwiseSetUpObliqueTargets( functional );
  functional.AllocateStorage();
  functional.InterpolateAllImages();

  for ( size_t idx = 0; idx < 2; ++idx )
    {
      // Mismatches are counted and reported once per target, because a failure could otherwise
      // print a message for thousands of the 21 * 18 * 12 = 4536 pixels.
      size_t outside = 0, mismatches = 0;
      for ( size_t pixel = 0; pixel < functional.m_TemplateNumberOfPixels; ++pixel )
        {
          const unsigned char expected = GroupwiseBruteForceByte( functional, idx, pixel );
          outside += ( expected == 255 );
          mismatches += ( expected != functional.m_Data[idx][pixel] );
        }
      EXPECT_EQ( 0u, mismatches ) << "target " << idx;
      // Neither all inside nor all outside: the comparison covers both kinds of pixels.
      EXPECT_GT( outside, 100u );
      EXPECT_LT( outside, functional.m_TemplateNumberOfPixels / 2 );
    }
}

TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, SampledInterpolationEqualsTransformingAndProbingEverySample )
{
  GroupwiseAffineStub functional;
  GroupwiseSetUpObliqueTargets( functional );
  // Has to precede AllocateStorage, which sizes the buffers by the density: 0.3 of 4536 pixels is
  // about 1360 samples.
  functional.SetProbabilisticSampleDensity( 0.3f );
  functional.AllocateStorage();
  GroupwiseRegistrationFunctionalBase::ParameterVectorType v;
  // Evaluating at the parameters just read leaves the transformations in place, so the brute force
  // can use them afterwards. The metric's value is ignored; only the interpolated samples matter.
  functional.GetParamVector( v );
  functional.EvaluateAt( v );

  ASSERT_EQ( functional.m_TemplateNumberOfSamples, functional.m_ProbabilisticSamples.size() );
  ASSERT_GT( functional.m_TemplateNumberOfSamples, 1000u );
  for ( size_t idx = 0; idx < 2; ++idx )
    {
      size_t mismatches = 0;
      // With sampling, m_Data is indexed by sample number, and m_ProbabilisticSamples gives the
      // template pixel of that sample.
      for ( size_t s = 0; s < functional.m_TemplateNumberOfSamples; ++s )
        mismatches += ( GroupwiseBruteForceByte( functional, idx, functional.m_ProbabilisticSamples[s] ) != functional.m_Data[idx][s] );
      EXPECT_EQ( 0u, mismatches ) << "target " << idx;
    }
}

// SetXforms installs a copy with the functional's degrees of freedom, logarithmic scales and a new
// centre. Moving the centre of a rotation needs a matching change of the translation, or the
// mapping would shift.
TEST( GroupwiseRegistrationFunctionalAffineTemplateTest, InstalledTransformationsAreCentredCopiesThatMapAsBefore )
{
  GroupwiseAffineStub functional;
  // Has to come before SetXforms, which passes it to the copy. Six degrees of freedom do not drop
  // the scales 1.1, 0.9 and 1.05 from the mapping, as the points below show.
  functional.SetXformNumberDOFs( 6 );
  functional.SetTargetImages( { GroupwiseTestVolume( Dims( 9, 7, 5 ), GroupwiseTestPattern ) } );
  functional.CreateTemplateGrid( Dims( 3, 3, 3 ), V( 2, 2, 2 ) );

  const AffineXform::SmartPtr given = GroupwiseTestAffine( { 1, 2, 3, 10, 20, 30, 1.1, 0.9, 1.05, 0, 0, 0, 0, 0, 0 }, false );
  const std::vector<double> givenParameters = plix::Testing::GroupwiseTestParameters( *given );
  functional.SetXforms( { given } );

  const AffineXform& installed = *functional.GetXformByIndex( 0 );
  EXPECT_NE( given.GetPtr(), &installed );
  EXPECT_EQ( givenParameters, plix::Testing::GroupwiseTestParameters( *given ) );
  EXPECT_EQ( 6, installed.GetNumberDOFs() );
  EXPECT_TRUE( installed.GetUseLogScaleFactors() );
  // The target spans 8 x 6 x 4 mm, so this is its centre; that of the template would be (1, 1, 1).
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( V( 4, 3, 2 )[axis], installed.RetCenter()[axis], 1e-12 );
  for ( const auto& point : { V( 0, 0, 0 ), V( 10, -5, 3 ), V( -7, 8, 20 ) } )
    for ( int axis = 0; axis < 3; ++axis )
      EXPECT_NEAR( given->Apply( point )[axis], installed.Apply( point )[axis], 1e-9 );

  // One target is set, so an empty list has the wrong length; a null entry is refused too.
  EXPECT_THROW( functional.SetXforms( {} ), plix::Exception );
  EXPECT_THROW( functional.SetXforms( { AffineXform::SmartPtr::Null() } ), plix::Exception );
}

} // namespace

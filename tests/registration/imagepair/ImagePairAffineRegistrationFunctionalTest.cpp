/*
 * Tests the forward and the symmetric affine functional of an image pair against values found by
 * other means. A factory gets a metric number, two synthetic images and a transformation, and the
 * value of the functional is compared with a plain voxel loop, with shifted parameters or with a
 * second functional. The parameter vector holds translations at 0 to 2, rotations at 3 to 5,
 * scales at 6 to 8, shears at 9 to 11 and the centre at 12 to 14. A higher value means a better
 * match. The last test reads its values from a child process, run once with one thread and once
 * with eight.
 */
#include <registration/imagepair/ImagePairAffineRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMSD.h>
#include <registration/imagepair/ImagePairSymmetricAffineRegistrationFunctional.h>

#include <base/image/TransformedVolumeAxes.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

namespace
{

using plix::Testing::V;
typedef plix::Functional::ParameterVectorType ImagePairAffineTestParams;

plix::AffineXform::SmartPtr
ImagePairAffineTestXform( const double tx, const double ty, const double tz, const double rx, const double ry, const double rz )
{
  plix::AffineXform::SmartPtr xform( new plix::AffineXform );
  ImagePairAffineTestParams v;
  // Fetching the vector first gives it its length and the scales and shears of a new
  // transformation, which the assignments below leave alone.
  xform->GetParamVector( v );
  v[0] = tx, v[1] = ty, v[2] = tz, v[3] = rx, v[4] = ry, v[5] = rz;
  // The centre is the middle of the 13 x 12 x 11 reference at spacing 2, counted from its first
  // voxel: 12 * 2 / 2 = 12, 11 * 2 / 2 = 11 and 10 * 2 / 2 = 10. The random rotations then turn
  // the image about its middle and keep much of the overlap.
  v[12] = 12, v[13] = 11, v[14] = 10;
  xform->SetParamVector( v );
  return xform;
}

// Every reference voxel of the crop region tested one at a time, its position summed as the functional sums it.
double
ImagePairAffineBruteForceMSD( const plix::UniformVolume& reference, const plix::UniformVolume& floating, const plix::AffineXform& xform,
                              const plix::ImagePairSimilarityMeasureMSD& prototype )
{
  // The copy brings along the images and settings of the functional's own measure, so both sides
  // sample the same data. Reset drops sums that may have come with it.
  plix::ImagePairSimilarityMeasureMSD measure( prototype );
  measure.Reset();
  // With the floating spacing and offset passed in, the summed positions are in floating voxel
  // units, not in millimetres.
  const plix::TransformedVolumeAxes hash( reference, &xform, floating.Deltas().begin(), floating.m_Offset.begin() );
  const plix::UniformVolume::CoordinateRegionType box = floating.GetHighResCropRegion();
  const plix::DataGrid::RegionType crop = reference.CropRegion();
  long long idx[3];
  double frac[3];
  for ( long long z = crop.From()[2]; z < crop.To()[2]; ++z )
    for ( long long y = crop.From()[1]; y < crop.To()[1]; ++y )
      for ( long long x = crop.From()[0]; x < crop.To()[0]; ++x )
        {
          // Floating-point addition is not associative. Another order of the three terms could
          // change the last bit and put a voxel on the border of the box on the other side.
          const plix::TransformedVolumeAxes::SpaceVectorType p = ( hash[2][z] + hash[1][y] ) + hash[0][x];
          bool inside = true;
          for ( int a = 0; a < 3; ++a )
            {
              // The box is in millimetres and has to be divided by the spacing before it is
              // compared with p. For the crop used below, x runs from 2.2 / 2.2 = 1 to 22 / 2.2 =
              // 10, with the upper end excluded.
              const double from = box.From()[a] / floating.Deltas()[a], to = box.To()[a] / floating.Deltas()[a];
              inside = inside && ( p[a] >= from ) && ( p[a] < to );
            }
          double refValue;
          const size_t r = x + reference.m_Dims[0] * ( y + reference.m_Dims[1] * z );
          // The order of the conditions matters: refValue is meaningful once GetSampleX has
          // succeeded, and idx and frac once FindVoxelByIndex has. A voxel that fails any of the
          // three adds nothing to the sums.
          if ( inside && measure.GetSampleX( refValue, r ) && floating.FindVoxelByIndex( p, idx, frac ) )
            measure.Increment( refValue, measure.GetSampleY( idx, frac ) );
        }
  return measure.Get();
}

TEST( ImagePairAffineRegistrationFunctionalTest, EvaluationVisitsExactlyTheVoxelsABruteForceLoopFinds )
{
  const plix::UniformVolume::SmartPtr reference
      = plix::Testing::MakeImage( 13, 12, 11, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() );
  const plix::UniformVolume::SmartPtr floating
      = plix::Testing::MakeImage( 12, 13, 10, 2.2, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( V( 1, -1, 0.5 ) ) );
  // Crop both, so that the clipping box is interior and the reference ranges are limited.
  plix::UniformVolume::CoordinateRegionType fltCrop;
  fltCrop.From() = V( 2.2, 4.4, 2.2 );
  fltCrop.To() = V( 22, 22, 17.6 );
  floating->SetHighResCropRegion( fltCrop );
  plix::DataGrid::RegionType refCrop = reference->CropRegion();
  // The upper end is exclusive, so this leaves x = 1 to 12 and z = 0 to 9, without the first x
  // column and the last of the 11 z planes.
  refCrop.From()[0] = 1, refCrop.To()[2] = 10;
  reference->SetCropRegion( refCrop );

  // The fixed seed repeats the same transformations from run to run, so the sample number printed
  // on a failure is enough to find the case again.
  std::mt19937 random( 23 );
  std::uniform_real_distribution<double> shift( -6, 6 ), angle( -25, 25 );
  for ( int sample = 0; sample < 50; ++sample )
    {
      const plix::AffineXform::SmartPtr xform = ImagePairAffineTestXform( shift( random ), shift( random ), shift( random ),
                                                                          angle( random ), angle( random ), angle( random ) );
      std::unique_ptr<plix::ImagePairAffineRegistrationFunctional> functional(
          plix::ImagePairAffineRegistrationFunctional::Create( 4, reference, floating, plix::Interpolators::LINEAR, xform ) );
      // A static_cast checks nothing at run time. It relies on metric 4 being the one for which
      // Create builds the MSD measure, so the two must be changed together.
      const double expected = ImagePairAffineBruteForceMSD(
          *reference, *floating, *xform, static_cast<const plix::ImagePairSimilarityMeasureMSD&>( functional->GetMetric() ) );
      const double value = functional->Evaluate();
      // The bound is relative, since the size of the value depends on the intensities. It leaves
      // room for rounding when the sums are added in another order, but hardly for a voxel too
      // many or too few.
      ASSERT_NEAR( expected, value, 1e-12 * std::abs( expected ) ) << sample;
    }
}

TEST( ImagePairAffineRegistrationFunctionalTest, TrueTranslationScoresBestAndFactoriesRefuseUnknownMetrics )
{
  const plix::UniformVolume::SmartPtr reference
      = plix::Testing::MakeImage( 20, 17, 14, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() );
  const plix::UniformVolume::SmartPtr floating
      = plix::Testing::MakeImage( 20, 17, 14, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( V( 2, -2, 2 ) ) );
  // The shift (2, -2, 2) is one voxel along each axis at spacing 2, so at the true translation the
  // sample points fall on floating grid points.
  for ( const int metric : { 0, 4, 5 } )
    {
      const plix::AffineXform::SmartPtr xform = ImagePairAffineTestXform( 2, -2, 2, 0, 0, 0 );
      std::unique_ptr<plix::ImagePairAffineRegistrationFunctional> functional(
          plix::ImagePairAffineRegistrationFunctional::Create( metric, reference, floating, plix::Interpolators::LINEAR, xform ) );
      ImagePairAffineTestParams v;
      functional->GetParamVector( v );
      const double best = functional->EvaluateAt( v );
      for ( int axis = 0; axis < 3; ++axis )
        for ( const double delta : { -1.0, 1.0 } )
          {
            // Starting from a fresh copy moves one translation at a time, by half a voxel either
            // way.
            ImagePairAffineTestParams w = v;
            w[axis] += delta;
            EXPECT_LT( functional->EvaluateAt( w ), best ) << metric << " " << axis << " " << delta;
          }
    }
  const plix::AffineXform::SmartPtr xform( new plix::AffineXform );
  EXPECT_EQ( nullptr, plix::ImagePairAffineRegistrationFunctional::Create( 6, reference, floating, plix::Interpolators::LINEAR, xform ) );
  EXPECT_EQ( nullptr, plix::ImagePairAffineRegistrationFunctional::Create( -1, reference, floating, plix::Interpolators::LINEAR, xform ) );
  // Number 3 is refused here although the forward functional accepts it, while 6 is out of range
  // for both.
  for ( const int metric : { 3, 6 } )
    EXPECT_EQ( nullptr, plix::ImagePairSymmetricAffineRegistrationFunctional::Create( metric, reference, floating,
                                                                                      plix::Interpolators::LINEAR, xform ) );
}

TEST( ImagePairAffineRegistrationFunctionalTest, SymmetricValueAtIdentityOnIdenticalImagesIsTwiceTheForwardValue )
{
  const plix::UniformVolume::SmartPtr image = plix::Testing::MakeImage( 14, 12, 10, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() );
  // Metric 3 is left out because the symmetric factory returns null for it, and the pointer is
  // used without a check.
  for ( const int metric : { 0, 1, 2, 4, 5 } )
    {
      const plix::AffineXform::SmartPtr xform( new plix::AffineXform );
      std::unique_ptr<plix::ImagePairAffineRegistrationFunctional> forward(
          plix::ImagePairAffineRegistrationFunctional::Create( metric, image, image, plix::Interpolators::LINEAR, xform ) );
      std::unique_ptr<plix::ImagePairSymmetricAffineRegistrationFunctional> symmetric(
          plix::ImagePairSymmetricAffineRegistrationFunctional::Create( metric, image, image, plix::Interpolators::LINEAR, xform ) );
      ImagePairAffineTestParams v;
      symmetric->GetParamVector( v );
      // With one image on both sides and the identity between them, the forward and the backward
      // direction compare the same voxel pairs, so their sum is twice either one.
      EXPECT_NEAR( 2 * forward->Evaluate(), symmetric->EvaluateAt( v ), 1e-9 * std::abs( forward->Evaluate() ) ) << metric;
    }
}

TEST( ImagePairAffineRegistrationFunctionalTest, InPlaneRestrictionFreezesTheOutOfPlaneParameters )
{
  const plix::UniformVolume::SmartPtr image = plix::Testing::MakeImage( 10, 12, 14, 2.0, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() );
  const plix::AffineXform::SmartPtr xform( new plix::AffineXform );
  std::unique_ptr<plix::ImagePairAffineRegistrationFunctional> functional(
      plix::ImagePairAffineRegistrationFunctional::Create( 0, image, image, plix::Interpolators::LINEAR, xform ) );
  // The unrestricted steps are taken before the first restriction. They must be positive, or a
  // zero later on could not be told from a frozen parameter.
  double free[12];
  for ( size_t i = 0; i < 12; ++i )
    {
      free[i] = functional->GetParamStep( i, 0.5 );
      ASSERT_GT( free[i], 0 ) << i;
    }
  // For axis 0 the list holds the x translation, the rotations about y and z, the x scale and the
  // two shears that involve x. Six parameters stay free for each axis.
  const std::vector<std::vector<size_t>> frozen = { { 0, 4, 5, 6, 9, 10 }, { 1, 3, 5, 7, 9, 11 }, { 2, 3, 4, 8, 10, 11 } };
  for ( int axis = 0; axis < 3; ++axis )
    {
      // The same functional goes through all three axes, so a new restriction must also undo the
      // one before it: parameter 6 is frozen for axis 0 and has to get its full step back for axis
      // 1.
      functional->SetRestrictToInPlane( axis );
      for ( size_t i = 0; i < 12; ++i )
        {
          const bool isFrozen = std::find( frozen[axis].begin(), frozen[axis].end(), i ) != frozen[axis].end();
          EXPECT_EQ( isFrozen ? 0.0 : free[i], functional->GetParamStep( i, 0.5 ) ) << axis << " " << i;
        }
    }
}

TEST( ImagePairAffineRegistrationFunctionalTest, ValuesDoNotDependOnTheThreadCount )
{
  std::vector<std::vector<std::string>> runs;
  for ( const char* threads : { "1", "8" } )
    {
      const plix::Testing::ChildResult run = plix::Testing::RunChild( { PLIX_IMAGEPAIR_PROBE, "affine", threads } );
      // This has to stop the test, as output of a failed child would make the comparisons below
      // meaningless.
      ASSERT_EQ( 0, run.m_ExitCode ) << run.m_StdErr;
      std::istringstream lines( plix::Testing::WithoutThreadCounts( run.m_StdOut ) );
      std::vector<std::string> values;
      for ( std::string line; std::getline( lines, line ); )
        values.push_back( line );
      runs.push_back( values );
    }
  // Per metric: forward twice, then symmetric twice (none for metric 3).
  ASSERT_EQ( 22u, runs[0].size() );
  // The loop indexes both runs by the size of the first. The 22 lines are 6 forward metrics and 5
  // symmetric ones, two evaluations each.
  ASSERT_EQ( runs[0].size(), runs[1].size() );
  for ( size_t i = 0; i < runs[0].size(); i += 2 )
    {
      // Lines i and i + 1 are the same evaluation done twice, so within one process the printed
      // text must match exactly.
      EXPECT_EQ( runs[0][i], runs[0][i + 1] ) << "repeated evaluation " << runs[0][i];
      EXPECT_EQ( runs[1][i], runs[1][i + 1] ) << "repeated evaluation " << runs[1][i];
      const int metric = runs[0][i][0] - '0';
      // A line starts with a one-digit metric number and a separator, so the value begins at
      // character 2.
      const double one = strtod( runs[0][i].c_str() + 2, nullptr ), eight = strtod( runs[1][i].c_str() + 2, nullptr );
      // Needed for the histogram metrics, where two equal texts such as "nan" would pass the
      // comparison below.
      EXPECT_TRUE( std::isfinite( one ) ) << runs[0][i];
      // Integer histograms add up exactly in any order; sums of doubles up to rounding.
      if ( metric < 2 )
        EXPECT_EQ( runs[0][i], runs[1][i] );
      else
        EXPECT_NEAR( one, eight, 1e-12 * std::abs( one ) ) << runs[0][i];
    }
}

} // namespace

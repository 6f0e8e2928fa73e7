/*
 * Checks the gradient of the B-spline RMI functional and the order in which it visits control
 * points. The gradient test evaluates a population with all images active, then narrows the active
 * range and compares the functional's own gradient with that of its base class. The schedule test
 * checks that the control points are split into 64 phases, whose members lie a multiple of 4 apart
 * on the grid.
 */
#include <registration/groupwise/SplineWarpGroupwiseRegistrationRMIFunctional.h>

#include <tests/registration/groupwise/GroupwiseMetricTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::Functional;
using plix::GroupwiseRegistrationFunctionalBase;
using plix::Testing::GroupwiseMetricParameters;
using plix::Testing::GroupwiseRMISplineWarp;
using plix::Testing::GroupwiseSetUpMetricPopulation;
using plix::Testing::GroupwiseShiftedPattern;

TEST( SplineWarpGroupwiseRegistrationRMIFunctional, LocalGradientIsTheFiniteDifferenceGradientWhileNoValueTurnsMissing )
{
  struct Case
  {
    const char* m_Name;
    size_t m_Images;
    size_t m_From;
    size_t m_To;
    /// An inactive image moved far enough to leave part of the template without data; its buffer is kept from an
    /// evaluation of all images, so that counting it would change which pixels take part.
    size_t m_Outside;
  };
  // An m_Outside equal to the number of images, as in the first row, means that no image is moved
  // out.
  const Case cases[] = {
    { "all images", 3, 0, 3, 3 },
    { "normal subgroup", 4, 0, 3, 3 },
    { "range not starting at the first image", 4, 1, 4, 0 },
  };
  for ( const Case& c : cases )
    {
      // Only the first parameter, the translation along x, differs between the images; the last
      // three are the centre.
      std::vector<AffineXform::SmartPtr> affines;
      for ( size_t n = 0; n < c.m_Images; ++n )
        affines.push_back(
            plix::Testing::GroupwiseTestAffine( { n == c.m_Outside ? 8.0 : 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5 } ) );
      std::vector<plix::Testing::GroupwiseMetricImageFunction> images = plix::Testing::GroupwiseMisalignedPopulation();
      images.resize( c.m_Images, GroupwiseShiftedPattern( 1 ) );

      GroupwiseRMISplineWarp functional;
      // 8 x 4 x 4 control points: pairs of gradient tasks run at once.
      GroupwiseSetUpMetricPopulation( functional, images, plix::Testing::Dims( 6, 2, 2 ), 1, affines );
      Functional::ParameterVectorType v = GroupwiseMetricParameters( functional );
      // Has to run before the active range is narrowed, since it fills the buffer of the image
      // that is then left out.
      functional.EvaluateAt( v );
      functional.SetActiveImagesFromTo( c.m_From, c.m_To );
      functional.SetActiveXformsFromTo( c.m_From, c.m_To );
      if ( c.m_Outside < c.m_Images )
        {
          const std::vector<unsigned char>& stale = functional.m_Data[c.m_Outside];
          ASSERT_NE( stale.end(), std::find( stale.begin(), stale.end(), 255 ) ) << c.m_Name;
        }

      // Starts from ones, so that entries the call leaves unwritten do not pass as zeros.
      Functional::ParameterVectorType local( v.Dim(), 1.0 );
      const double value = functional.EvaluateWithGradient( v, local, 0.5 );
      // Two of the 8 x 4 x 4 control points share a phase, at x and x + 4; the other axes are too
      // short for points 4 apart.
      ASSERT_EQ( 2u, functional.m_ControlPointScheduleOverlapFreeMaxLength ) << c.m_Name;

      Functional::ParameterVectorType finite( v.Dim(), 1.0 );
      // The qualified name bypasses the override and runs the base class's gradient. Value and
      // gradient are compared exactly, without a tolerance for rounding.
      EXPECT_EQ( value, functional.GroupwiseRegistrationFunctionalBase::EvaluateWithGradient( v, finite, 0.5 ) ) << c.m_Name;

      // Guards against two gradients that agree only because they are zero nearly everywhere.
      size_t nonZero = 0;
      for ( size_t k = 0; k < v.Dim(); ++k )
        {
          ASSERT_EQ( finite[k], local[k] ) << c.m_Name << ", parameter " << k;
          nonZero += ( local[k] != 0 );
        }
      EXPECT_GT( nonZero, v.Dim() / 4 ) << c.m_Name;
    }
}

TEST( SplineWarpGroupwiseRegistrationRMIFunctional, ScheduleVisitsEveryControlPointOncePhaseByPhase )
{
  struct Case
  {
    long long m_TemplatePixels;
    double m_Spacing;
    int m_Dims;
    size_t m_Cap;
  };
  // The cap is the length of the shortest phase: 8 points per axis give 2 x 2 x 2 = 8. With 5
  // points, offset 0 has points 0 and 4 but offsets 1 to 3 have one each, so the cap is 1.
  for ( const Case& c : { Case{ 11, 2, 8, 8 }, Case{ 13, 12, 4, 1 }, Case{ 13, 6, 5, 1 } } )
    {
      GroupwiseRMISplineWarp functional;
      GroupwiseSetUpMetricPopulation( functional, plix::Testing::GroupwiseMisalignedPopulation(), c.m_TemplatePixels, c.m_Spacing );
      functional.UpdateControlPointSchedule();
      // Three transformations with three coordinates per control point; the schedule itself holds
      // the points of just one transformation.
      ASSERT_EQ( static_cast<size_t>( 3 * c.m_Dims * c.m_Dims * c.m_Dims ), functional.ParamVectorDim() / 3 ) << c.m_Dims;
      EXPECT_EQ( c.m_Cap, functional.m_ControlPointScheduleOverlapFreeMaxLength ) << c.m_Dims;

      std::vector<int> sorted = functional.m_ControlPointSchedule;
      std::sort( sorted.begin(), sorted.end() );
      for ( size_t i = 0; i < sorted.size(); ++i )
        ASSERT_EQ( static_cast<int>( i ), sorted[i] ) << c.m_Dims;
      ASSERT_EQ( static_cast<size_t>( c.m_Dims * c.m_Dims * c.m_Dims ), sorted.size() );

      // Within a phase any two control points lie a multiple of 4 apart on every axis, and no phase is shorter than
      // the cap.
      const std::vector<size_t>& starts = functional.m_ControlPointSchedulePhaseStarts;
      // The starts of 64 phases, and the end of the last one.
      ASSERT_EQ( 65u, starts.size() );
      for ( size_t phase = 0; phase < 64; ++phase )
        {
          EXPECT_LE( c.m_Cap, starts[phase + 1] - starts[phase] );
          // The offsets are the base-4 digits of the phase, x lowest: phase 27 is 3 + 2 * 4 + 1 *
          // 16, so (3, 2, 1).
          const int px = phase % 4, py = ( phase / 4 ) % 4, pz = static_cast<int>( phase / 16 );
          for ( size_t p = starts[phase]; p < starts[phase + 1]; ++p )
            {
              const int cp = functional.m_ControlPointSchedule[p];
              ASSERT_EQ( px, cp % c.m_Dims % 4 );
              ASSERT_EQ( py, cp / c.m_Dims % c.m_Dims % 4 );
              ASSERT_EQ( pz, cp / ( c.m_Dims * c.m_Dims ) % 4 );
            }
        }
    }

  // Phase (0, 0, 0) of 8 x 8 x 8 comes first, x fastest: (0,0,0), (4,0,0), (0,4,0), (4,4,0), (0,0,4), ...
  GroupwiseRMISplineWarp functional;
  GroupwiseSetUpMetricPopulation( functional, plix::Testing::GroupwiseMisalignedPopulation(), 11, 2 );
  functional.UpdateControlPointSchedule();
  EXPECT_EQ( ( std::vector<int>{ 0, 4, 32, 36, 256, 260, 288, 292, 1, 5 } ),
             std::vector<int>( functional.m_ControlPointSchedule.begin(), functional.m_ControlPointSchedule.begin() + 10 ) );
}

} // namespace

// What both B-spline metrics' local gradients must do: point uphill, switch off control points without
// information, and keep parameters fixed once the partial gradient has zeroed them.

#include <system/DebugOutput.h>

#include <tests/common/StreamCapture.h>
#include <tests/registration/groupwise/GroupwiseMetricTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using plix::Functional;
using plix::Testing::GroupwiseCongealingSplineWarp;
using plix::Testing::GroupwiseMetricImageFunction;
using plix::Testing::GroupwiseMetricParameters;
using plix::Testing::GroupwiseRMISplineWarp;
using plix::Testing::GroupwiseSetUpMetricPopulation;
using plix::Testing::GroupwiseShiftedPattern;

template <class TFunctional> class GroupwiseLocalGradientTest : public ::testing::Test
{
public:
  /// Images that carry no information for the metric anywhere in the template.
  static std::vector<GroupwiseMetricImageFunction> Uninformative();
};

/// Identical images: every stack has the same values, so every kernel index is 0.
template <>
std::vector<GroupwiseMetricImageFunction>
GroupwiseLocalGradientTest<GroupwiseCongealingSplineWarp>::Uninformative()
{
  return std::vector<GroupwiseMetricImageFunction>( 3, GroupwiseShiftedPattern( 0 ) );
}

/// Nearly flat images: one bright voxel far outside the template squeezes the gentle ramp inside it into a bin or two.
template <>
std::vector<GroupwiseMetricImageFunction>
GroupwiseLocalGradientTest<GroupwiseRMISplineWarp>::Uninformative()
{
  const GroupwiseMetricImageFunction flat
      = []( long long i, long long j, long long k ) { return ( i == -6 && j == -6 && k == -6 ) ? 1000.0 : 10 + 0.05 * ( i + j + k ); };
  return std::vector<GroupwiseMetricImageFunction>( 3, flat );
}

typedef ::testing::Types<GroupwiseCongealingSplineWarp, GroupwiseRMISplineWarp> GroupwiseLocalGradientTypes;
TYPED_TEST_SUITE( GroupwiseLocalGradientTest, GroupwiseLocalGradientTypes );

/// The largest absolute component of a gradient.
double
GroupwiseLocalGradientLargest( const Functional::ParameterVectorType& g )
{
  double largest = 0;
  for ( size_t k = 0; k < g.Dim(); ++k )
    largest = std::max( largest, std::fabs( g[k] ) );
  return largest;
}

TYPED_TEST( GroupwiseLocalGradientTest, StepAlongTheGradientRaisesTheMetric )
{
  TypeParam functional;
  GroupwiseSetUpMetricPopulation( functional, plix::Testing::GroupwiseMisalignedPopulation(), 5, 2 );
  Functional::ParameterVectorType v = GroupwiseMetricParameters( functional );
  Functional::ParameterVectorType g( v.Dim(), 0.0 );
  const double value = functional.EvaluateWithGradient( v, g, 0.5 );

  const double largest = GroupwiseLocalGradientLargest( g );
  ASSERT_GT( largest, 0 );
  for ( const double distance : { 0.1, 0.3 } )
    {
      Functional::ParameterVectorType moved( v );
      for ( size_t k = 0; k < v.Dim(); ++k )
        moved[k] += distance * g[k] / largest;
      EXPECT_GT( functional.EvaluateAt( moved ), value ) << distance << " mm";
    }
}

TYPED_TEST( GroupwiseLocalGradientTest, UninformativeControlPointsAreSwitchedOff )
{
  TypeParam functional;
  GroupwiseSetUpMetricPopulation( functional, TestFixture::Uninformative(), 5, 2 );
  functional.SetDeactivateUninformativeMode( true );
  Functional::ParameterVectorType v = GroupwiseMetricParameters( functional );
  Functional::ParameterVectorType g( v.Dim(), 1.0 );

  const int savedLevel = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( 2 );
  std::string text;
  {
    plix::Testing::StreamCapture output( std::cout );
    functional.EvaluateWithGradient( v, g, 0.5 );
    text = output.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( savedLevel );

  EXPECT_NE( std::string::npos, text.find( "Enabled 0/125 control points as informative.\n" ) ) << text;
  ASSERT_EQ( v.Dim(), functional.m_ParamStepArray.size() );
  for ( size_t k = 0; k < v.Dim(); ++k )
    {
      ASSERT_EQ( 0.0, functional.m_ParamStepArray[k] ) << k;
      ASSERT_EQ( 0.0, g[k] ) << k;
    }
}

TYPED_TEST( GroupwiseLocalGradientTest, PartialGradientFixesSmallComponentsForGood )
{
  TypeParam functional;
  GroupwiseSetUpMetricPopulation( functional, plix::Testing::GroupwiseMisalignedPopulation(), 5, 2 );
  Functional::ParameterVectorType v = GroupwiseMetricParameters( functional );
  Functional::ParameterVectorType full( v.Dim(), 0.0 );
  functional.EvaluateWithGradient( v, full, 0.5 );
  // The functional keeps the threshold fraction as a float.
  const double threshold = static_cast<double>( 0.3f ) * GroupwiseLocalGradientLargest( full );

  functional.SetPartialGradientMode( true, 0.3f );
  Functional::ParameterVectorType partial( v.Dim(), 0.0 );
  functional.EvaluateWithGradient( v, partial, 0.5 );

  size_t zeroed = 0, kept = 0;
  for ( size_t k = 0; k < v.Dim(); ++k )
    {
      if ( std::fabs( full[k] ) < threshold )
        {
          ASSERT_EQ( 0.0, partial[k] ) << k;
          ASSERT_EQ( 0.0, functional.m_ParamStepArray[k] ) << k;
          zeroed += ( full[k] != 0 );
        }
      else
        {
          ASSERT_EQ( full[k], partial[k] ) << k;
          ++kept;
        }
    }
  ASSERT_GT( zeroed, 0u );
  ASSERT_GT( kept, 0u );

  // The zeroed parameters stay fixed: their components are 0 in every later gradient.
  Functional::ParameterVectorType later( v.Dim(), 1.0 );
  functional.EvaluateWithGradient( v, later, 0.5 );
  for ( size_t k = 0; k < v.Dim(); ++k )
    if ( partial[k] == 0 )
      {
        ASSERT_EQ( 0.0, later[k] ) << k;
      }
}

TYPED_TEST( GroupwiseLocalGradientTest, ChangedTemplateGivesTheGradientOfAFreshFunctional )
{
  // The same 4 mm extent in pixels of half the width along x: longer rows in every volume of influence.
  const auto finerTemplate = [] {
    return plix::UniformVolume::SmartPtr( new plix::UniformVolume( plix::Testing::Dims( 9, 5, 5 ), plix::Testing::V( 4, 4, 4 ) ) );
  };

  TypeParam used;
  GroupwiseSetUpMetricPopulation( used, plix::Testing::GroupwiseMisalignedPopulation(), 5, 2 );
  Functional::ParameterVectorType v = GroupwiseMetricParameters( used );
  Functional::ParameterVectorType before( v.Dim(), 0.0 );
  used.EvaluateWithGradient( v, before, 0.5 );
  used.SetTemplateGrid( finerTemplate() );
  used.AllocateStorage();
  Functional::ParameterVectorType after( v.Dim(), 0.0 );
  const double value = used.EvaluateWithGradient( v, after, 0.5 );

  TypeParam fresh;
  GroupwiseSetUpMetricPopulation( fresh, plix::Testing::GroupwiseMisalignedPopulation(), 5, 2 );
  fresh.SetTemplateGrid( finerTemplate() );
  fresh.AllocateStorage();
  Functional::ParameterVectorType expected( v.Dim(), 0.0 );
  EXPECT_EQ( fresh.EvaluateWithGradient( v, expected, 0.5 ), value );

  size_t changed = 0;
  for ( size_t k = 0; k < v.Dim(); ++k )
    {
      ASSERT_EQ( expected[k], after[k] ) << k;
      changed += ( before[k] != after[k] );
    }
  // The finer template changes the gradient: the comparison is not of two stale copies.
  EXPECT_GT( changed, 0u );
}

} // namespace

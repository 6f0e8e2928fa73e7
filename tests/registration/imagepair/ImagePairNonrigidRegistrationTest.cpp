#include <registration/imagepair/ImagePairNonrigidRegistration.h>

#include <registration/framework/Optimizer.h>
#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::ImagePairNonrigidRegistration;
using plix::UniformVolume;
using plix::Testing::V;

/// What the driver handed the optimiser for one run of a level.
struct DriverTestRun
{
  int m_Level;
  int m_Total;
  double m_Resolution;
  double m_Exploration;
  double m_Accuracy;
  size_t m_Parameters;
  /// The grid energy weight of the functional, read back from its weighted total of a bent warp.
  double m_GridEnergyWeight;
};

/// An optimiser that records each run and leaves the parameters alone; it interrupts the run with the given
/// number (from 1) when asked to.
class DriverTestRecordingOptimizer : public plix::Optimizer
{
public:
  DriverTestRecordingOptimizer( std::vector<DriverTestRun>& runs, const int& level, const int& total, const double& resolution,
                                const int interruptAtRun )
      : m_Runs( runs ), m_Level( level ), m_Total( total ), m_Resolution( resolution ), m_InterruptAtRun( interruptAtRun )
  {}

  plix::CallbackResult Optimize( ParameterVectorType& v, const double exploration, const double accuracy ) override
  {
    double weight = -1;
    if ( const auto functional = plix::ImagePairNonrigidRegistrationFunctional::SmartPtr::DynamicCastFrom( m_Functional ) )
      {
        // Bend a copy of the warp: the weighted total of a measure value of 0 is minus the weighted grid energy.
        const plix::SplineWarpXform::SmartPtr bent = functional->GetWarpXform()->Clone();
        for ( size_t i = 0; i < bent->ParamVectorDim(); ++i )
          bent->SetParameter( i, bent->GetParameter( i ) + 0.3 * std::sin( 1.7 * i ) );
        weight = -functional->WeightedTotal( 0, *bent ) / bent->GetGridEnergy();
      }
    m_Runs.push_back( { m_Level, m_Total, m_Resolution, exploration, accuracy, v.Dim(), weight } );
    return ( static_cast<int>( m_Runs.size() ) == m_InterruptAtRun ) ? plix::CALLBACK_INTERRUPTED : plix::CALLBACK_CONTINUE;
  }

private:
  std::vector<DriverTestRun>& m_Runs;
  const int& m_Level;
  const int& m_Total;
  const double& m_Resolution;
  int m_InterruptAtRun;
};

/// The nonrigid driver with its settings open to the test and the optimiser replaced by a recording one.
class DriverTestNonrigid : public ImagePairNonrigidRegistration
{
public:
  using ImagePairNonrigidRegistration::m_Accuracy;
  using ImagePairNonrigidRegistration::m_AutoMultiLevels;
  using ImagePairNonrigidRegistration::m_CoarsestResolution;
  using ImagePairNonrigidRegistration::m_DelayRefineGrid;
  using ImagePairNonrigidRegistration::m_ExactGridSpacing;
  using ImagePairNonrigidRegistration::m_Exploration;
  using ImagePairNonrigidRegistration::m_GridEnergyWeight;
  using ImagePairNonrigidRegistration::m_GridSpacing;
  using ImagePairNonrigidRegistration::m_MatchFltToRefHistogram;
  using ImagePairNonrigidRegistration::m_RefineGrid;
  using ImagePairNonrigidRegistration::m_RelaxWeight;
  using ImagePairNonrigidRegistration::m_RepeatMatchFltToRefHistogram;
  using ImagePairNonrigidRegistration::m_Sampling;
  using ImagePairNonrigidRegistration::m_UseOriginalData;

  std::vector<DriverTestRun> m_Runs;
  int m_InterruptAtRun = 0;
  int m_OutputResult = -1;

  DriverTestNonrigid( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
  {
    this->SetVolume_1( reference );
    this->SetVolume_2( floating );
    this->SetInitialTransformation( plix::AffineXform::SmartPtr( new plix::AffineXform ) );
    m_Metric = 4;
    m_ExactGridSpacing = true;
  }

  int InitRegistration() override
  {
    const int result = ImagePairNonrigidRegistration::InitRegistration();
    m_Optimizer = plix::Optimizer::SmartPtr( new DriverTestRecordingOptimizer( m_Runs, m_Level, m_Total, m_Resolution, m_InterruptAtRun ) );
    return result;
  }

  plix::Functional::SmartPtr MakeFunctional( const int level, const plix::ImagePairRegistration::LevelParameters* parameters ) override
  {
    m_Resolution = dynamic_cast<const LevelParameters*>( parameters )->m_Resolution;
    return ImagePairNonrigidRegistration::MakeFunctional( level, parameters );
  }

  void EnterResolution( plix::Functional::ParameterVectorType::SmartPtr& v, plix::Functional::SmartPtr& f, const int level,
                        const int total ) override
  {
    m_Level = level;
    m_Total = total;
    ImagePairNonrigidRegistration::EnterResolution( v, f, level, total );
  }

  void OutputResult( const plix::Functional::ParameterVectorType*, const plix::CallbackResult result ) override { m_OutputResult = result; }

  /// The value of a new functional of the given level index on the original data, at the current warp.
  double EvaluateNewFunctional( const int level )
  {
    const LevelParameters original( -1 );
    const auto functional
        = plix::ImagePairNonrigidRegistrationFunctional::SmartPtr::DynamicCastFrom( this->MakeFunctional( level, &original ) );
    functional->SetWarpXform( this->GetTransformation() );
    return functional->Evaluate();
  }

private:
  int m_Level = 0;
  int m_Total = 0;
  double m_Resolution = 0;
};

UniformVolume::SmartPtr
DriverTestImage( const long long n, const double delta, const double deltaZ = 0 )
{
  UniformVolume::SmartPtr image = plix::Testing::MakeImage( n, n, n, delta, plix::TYPE_FLOAT, plix::Testing::SmoothPattern() );
  if ( deltaZ > 0 )
    {
      UniformVolume::IndexType dims = image->GetDims();
      image = UniformVolume::SmartPtr( new UniformVolume( dims, delta, delta, deltaZ, image->GetData() ) );
    }
  return image;
}

std::string
DriverTestSchedule( const std::vector<DriverTestRun>& runs )
{
  std::ostringstream text;
  for ( const DriverTestRun& run : runs )
    text << run.m_Level << "/" << run.m_Total << " res " << run.m_Resolution << " expl " << run.m_Exploration << " acc " << run.m_Accuracy
         << " params " << run.m_Parameters << " energy " << std::round( run.m_GridEnergyWeight * 1e6 ) / 1e6 + 0.0 << "\n";
  return text.str();
}

TEST( ImagePairNonrigidRegistration, DerivesTheLevelStackFromTheGridSpacingAndTheImages )
{
  // 1 mm images and an exact spacing of 10 mm: exploration and coarsest resolution 2.5 mm, so one resampled level
  // at 2 mm and then the original data; sampling 1 mm and accuracy 1/128 mm derived afterwards.
  DriverTestNonrigid driver( DriverTestImage( 21, 1.0 ), DriverTestImage( 21, 1.0 ) );
  EXPECT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
  EXPECT_EQ( 2.5, driver.m_Exploration );
  EXPECT_EQ( 2.5, driver.m_CoarsestResolution );
  EXPECT_EQ( 1.0, driver.m_Sampling );
  EXPECT_EQ( 1.0 / 128, driver.m_Accuracy );
  // A 20 mm extent at exactly 10 mm spacing: 6 control points per axis.
  EXPECT_EQ( "1/2 res 2 expl 2.5 acc 0.0078125 params 648 energy 0\n"
             "2/2 res -1 expl 1.25 acc 0.0078125 params 648 energy 0\n",
             DriverTestSchedule( driver.m_Runs ) );
  EXPECT_EQ( plix::CALLBACK_CONTINUE, driver.m_OutputResult );
}

TEST( ImagePairNonrigidRegistration, StepParametersFollowTheRulesOfTheDriver )
{
  struct Case
  {
    const char* m_Name;
    double m_FloatingDeltaZ;
    unsigned int m_AutoMultiLevels;
    double m_Exploration;
    double m_Accuracy;
    double m_Coarsest;
    bool m_UseOriginalData;
    double m_ExpectSampling, m_ExpectExploration, m_ExpectAccuracy;
    std::string m_Schedule;
  };
  const Case cases[] = {
    // The coarser floating spacing sets the sampling; the accuracy follows it.
    { "anisotropic floating", 2, 0, 0, 0, 0, true, 2, 2.5, 2.0 / 128,
      "1/2 res 2 expl 2.5 acc 0.015625 params 648 energy 0\n2/2 res -1 expl 1.25 acc 0.015625 params 648 energy 0\n" },
    // Automatic levels overwrite the derived steps after the stack was built.
    { "automatic levels", 2, 3, 0, 0, 0, true, 2, 8, 0.1,
      "1/2 res 2 expl 8 acc 0.1 params 648 energy 0\n2/2 res -1 expl 4 acc 0.1 params 648 energy 0\n" },
    // An explicit exploration is halved from level to level; the last level's accuracy is raised to 1/1024 of it.
    { "explicit exploration", 0, 0, 4, 0, 0, true, 1, 4, 1.0 / 128,
      "1/3 res 4 expl 4 acc 0.0078125 params 648 energy 0\n2/3 res 2 expl 2 acc 0.0078125 params 648 energy 0\n"
      "3/3 res -1 expl 1 acc 0.0078125 params 648 energy 0\n" },
    { "raised last accuracy", 0, 0, 4, 1e-4, 0, true, 1, 4, 1e-4,
      "1/3 res 4 expl 4 acc 0.0001 params 648 energy 0\n2/3 res 2 expl 2 acc 0.0001 params 648 energy 0\n"
      "3/3 res -1 expl 1 acc 0.000976562 params 648 energy 0\n" },
    // Without the original data, a coarsest resolution of 8 gives 8, 4 and 2 mm, coarsest first.
    { "without original data", 0, 0, 0, 0, 8, false, 1, 2.5, 1.0 / 128,
      "1/3 res 8 expl 2.5 acc 0.0078125 params 648 energy 0\n2/3 res 4 expl 1.25 acc 0.0078125 params 648 energy 0\n"
      "3/3 res 2 expl 0.625 acc 0.0078125 params 648 energy 0\n" },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      DriverTestNonrigid driver( DriverTestImage( 21, 1.0 ), DriverTestImage( 21, 1.0, c.m_FloatingDeltaZ ) );
      driver.m_AutoMultiLevels = c.m_AutoMultiLevels;
      driver.m_Exploration = c.m_Exploration;
      driver.m_Accuracy = c.m_Accuracy;
      driver.m_CoarsestResolution = c.m_Coarsest;
      driver.m_UseOriginalData = c.m_UseOriginalData;
      EXPECT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
      EXPECT_EQ( c.m_ExpectSampling, driver.m_Sampling );
      EXPECT_EQ( c.m_ExpectExploration, driver.m_Exploration );
      EXPECT_DOUBLE_EQ( c.m_ExpectAccuracy, driver.m_Accuracy );
      EXPECT_EQ( c.m_Schedule, DriverTestSchedule( driver.m_Runs ) );
    }
}

TEST( ImagePairNonrigidRegistration, RefinementAndRelaxationSchedules )
{
  struct Case
  {
    const char* m_Name;
    int m_RefineGrid;
    bool m_Delay;
    double m_Coarsest;
    float m_GridEnergyWeight;
    float m_RelaxWeight;
    std::string m_Schedule;
  };
  // 648 parameters are the 6^3 control points of a 20 mm extent at 10 mm; each refinement halves the spacing.
  const Case cases[] = {
    // Refined after the first level, then the last level runs, is refined again and runs once more.
    { "refine twice without delay", 2, false, 0, 0, -1,
      "1/2 res 2 expl 2.5 acc 0.0078125 params 648 energy 0\n2/2 res -1 expl 1.25 acc 0.0078125 params 2187 energy 0\n"
      "2/2 res -1 expl 1.25 acc 0.0078125 params 10125 energy 0\n" },
    // Nothing after level 1; level 2 runs, the grid is refined and level 2 runs again; level 3 runs once.
    { "refine once with delay over three levels", 1, true, 4, 0, -1,
      "1/3 res 4 expl 2.5 acc 0.0078125 params 648 energy 0\n2/3 res 2 expl 1.25 acc 0.0078125 params 648 energy 0\n"
      "2/3 res 2 expl 1.25 acc 0.0078125 params 2187 energy 0\n3/3 res -1 expl 0.625 acc 0.0078125 params 2187 energy 0\n" },
    // Every run of a level is a relaxed pass followed by a full pass.
    { "relaxation", 0, false, 0, 0.1f, 0.5f,
      "1/2 res 2 expl 2.5 acc 0.0078125 params 648 energy 0.05\n1/2 res 2 expl 2.5 acc 0.0078125 params 648 energy 0.1\n"
      "2/2 res -1 expl 1.25 acc 0.0078125 params 648 energy 0.05\n2/2 res -1 expl 1.25 acc 0.0078125 params 648 energy 0.1\n" },
    // Refinement decisions come after the full pass; the repeated last level is relaxed again.
    { "relaxation and refinement", 1, false, 0, 0.1f, 0.5f,
      "1/2 res 2 expl 2.5 acc 0.0078125 params 648 energy 0.05\n1/2 res 2 expl 2.5 acc 0.0078125 params 648 energy 0.1\n"
      "2/2 res -1 expl 1.25 acc 0.0078125 params 2187 energy 0.05\n2/2 res -1 expl 1.25 acc 0.0078125 params 2187 energy 0.1\n" },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      DriverTestNonrigid driver( DriverTestImage( 21, 1.0 ), DriverTestImage( 21, 1.0 ) );
      driver.m_RefineGrid = c.m_RefineGrid;
      driver.m_DelayRefineGrid = c.m_Delay;
      driver.m_CoarsestResolution = c.m_Coarsest;
      driver.m_GridEnergyWeight = c.m_GridEnergyWeight;
      driver.m_RelaxWeight = c.m_RelaxWeight;
      EXPECT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
      EXPECT_EQ( c.m_Schedule, DriverTestSchedule( driver.m_Runs ) );
      EXPECT_EQ( driver.m_Runs.back().m_Parameters, driver.GetTransformation()->ParamVectorDim() );
    }
}

TEST( ImagePairNonrigidRegistration, InterruptionEndsTheLevelLoop )
{
  DriverTestNonrigid driver( DriverTestImage( 21, 1.0 ), DriverTestImage( 21, 1.0 ) );
  driver.m_Exploration = 4;
  driver.m_InterruptAtRun = 1;
  EXPECT_EQ( plix::CALLBACK_INTERRUPTED, driver.Register() );
  ASSERT_EQ( 1u, driver.m_Runs.size() );
  EXPECT_EQ( 3, driver.m_Runs[0].m_Total );
  EXPECT_EQ( plix::CALLBACK_INTERRUPTED, driver.m_OutputResult );
}

TEST( ImagePairNonrigidRegistration, HistogramMatchingBringsTheFloatingValuesToTheReference )
{
  // The floating image is 2 R + 50 on the reference grid: matched, it differs from the reference only by the
  // matching's quantisation.
  const UniformVolume::SmartPtr reference = DriverTestImage( 21, 1.0 );
  const UniformVolume::SmartPtr floating = plix::Testing::MakeImage( 21, 21, 21, 1.0, plix::TYPE_FLOAT, []( double x, double y, double z ) {
    return 2 * plix::Testing::SmoothPattern()( x, y, z ) + 50;
  } );

  struct Case
  {
    const char* m_Name;
    bool m_Match, m_Repeat;
    int m_Level;
  };
  const Case cases[] = { { "match before the first level", true, false, 0 }, { "repeated match", false, true, 1 } };

  DriverTestNonrigid unmatched( reference, floating );
  unmatched.Register();
  // Mean squared differences, negated.
  const double unmatchedValue = unmatched.EvaluateNewFunctional( 0 );
  EXPECT_LT( unmatchedValue, -1000 );
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      DriverTestNonrigid driver( reference, floating );
      driver.m_MatchFltToRefHistogram = c.m_Match;
      driver.m_RepeatMatchFltToRefHistogram = c.m_Repeat;
      driver.Register();
      EXPECT_GT( driver.EvaluateNewFunctional( c.m_Level ), 0.01 * unmatchedValue );
      // Matching works on a copy.
      EXPECT_FLOAT_EQ( 2 * plix::Testing::SmoothPattern()( 0, 0, 0 ) + 50, floating->GetDataAt( 0 ) );
    }
}

TEST( ImagePairNonrigidRegistration, ReformattedFloatingImageCarriesTheForceOutsideValue )
{
  // A floating image half as wide as the reference: the right half of the reference grid maps outside it.
  DriverTestNonrigid driver( DriverTestImage( 21, 1.0 ),
                             plix::Testing::MakeImage( 11, 21, 21, 1.0, plix::TYPE_SHORT, []( double, double, double ) { return 7; } ) );
  driver.SetForceOutside( true, 99 );
  driver.Register();
  const UniformVolume::SmartPtr reformatted = driver.GetReformattedFloatingImage( plix::Interpolators::LINEAR );
  EXPECT_FALSE( reformatted->GetData()->GetPaddingFlag() );
  EXPECT_EQ( 7, reformatted->GetDataAt( reformatted->GetOffsetFromIndex( 5, 10, 10 ) ) );
  EXPECT_EQ( 99, reformatted->GetDataAt( reformatted->GetOffsetFromIndex( 15, 10, 10 ) ) );
}

/// A pattern with structure along every axis at wavelengths of 16 to 32 mm.
double
DriverTestPattern( const double x, const double y, const double z )
{
  return 100 + 30 * std::sin( 0.35 * x ) + 30 * std::sin( 0.3 * y + 0.5 ) + 30 * std::sin( 0.32 * z + 1 )
         + 20 * std::sin( 0.2 * ( x + y - z ) );
}

/// The smooth displacement that maps the reference image onto the floating image: a Gaussian bump of 3 mm at the
/// centre (22, 22, 22) mm.
plix::Testing::Vec3
DriverTestDisplacement( const plix::Testing::Vec3& x )
{
  const plix::Testing::Vec3 centre = V( 22, 22, 22 ), direction = V( 0.8, 0.48, -0.36 );
  const double squaredDistance = ( x - centre ).SumOfSquares();
  return ( 3.0 / direction.RootSumOfSquares() * std::exp( -squaredDistance / ( 2 * 14.0 * 14.0 ) ) ) * direction;
}

/// Mean squared difference of two volumes on one grid, over the voxels at least 3 voxels inside the grid.
double
DriverTestInteriorMSD( const UniformVolume& a, const UniformVolume& b )
{
  const UniformVolume::IndexType dims = a.GetDims();
  double sum = 0;
  size_t count = 0;
  for ( long long k = 3; k < dims[2] - 3; ++k )
    for ( long long j = 3; j < dims[1] - 3; ++j )
      for ( long long i = 3; i < dims[0] - 3; ++i )
        {
          const size_t offset = a.GetOffsetFromIndex( i, j, k );
          double va, vb;
          if ( a.GetDataAt( va, offset ) && b.GetDataAt( vb, offset ) )
            {
              sum += ( va - vb ) * ( va - vb );
              ++count;
            }
        }
  return sum / count;
}

TEST( ImagePairNonrigidRegistration, RecoversAKnownSmoothDeformation )
{
  // The floating image is the pattern itself and the reference image the pattern at x + d(x): the registration
  // must find x -> x + d(x).
  const UniformVolume::SmartPtr floating = plix::Testing::MakeImage( 12, 12, 12, 4.0, plix::TYPE_FLOAT, DriverTestPattern );
  const UniformVolume::SmartPtr reference
      = plix::Testing::MakeImage( 12, 12, 12, 4.0, plix::TYPE_FLOAT, []( const double x, const double y, const double z ) {
          const plix::Testing::Vec3 moved = V( x, y, z ) + DriverTestDisplacement( V( x, y, z ) );
          return DriverTestPattern( moved[0], moved[1], moved[2] );
        } );
  ASSERT_NEAR( 3.0, DriverTestDisplacement( V( 22, 22, 22 ) ).RootSumOfSquares(), 1e-12 );

  class Registration : public ImagePairNonrigidRegistration
  {
  public:
    Registration()
    {
      m_Metric = 4;
      m_GridSpacing = 9;
      m_IgnoreEdge = 1;
      m_GridEnergyWeight = 1e-3f;
      m_Accuracy = 0.25;
    }
  } registration;
  registration.SetVolume_1( reference );
  registration.SetVolume_2( floating );
  registration.SetInitialTransformation( plix::AffineXform::SmartPtr( new plix::AffineXform ) );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, registration.Register() );

  const double before = DriverTestInteriorMSD( *reference, *floating );
  const double after = DriverTestInteriorMSD( *reference, *registration.GetReformattedFloatingImage( plix::Interpolators::LINEAR ) );
  const plix::Testing::Vec3 centre = V( 22, 22, 22 );
  const plix::Testing::Vec3 recovered = registration.GetTransformation()->Apply( centre ) - centre;
  // At least 70 % of the intensity difference is gone, and the displacement at the centre is found.
  EXPECT_LT( after, 0.3 * before );
  EXPECT_LT( plix::Testing::Distance( recovered, DriverTestDisplacement( centre ) ), 0.5 );
}

TEST( ImagePairNonrigidRegistration, RefusesSettingsThatCannotRunBeforeRegistering )
{
  struct Case
  {
    std::vector<std::string> m_Options;
    int m_ExitCode;
    // The beginning of the error text; empty for a run that must succeed.
    std::string m_Error;
  };
  const Case cases[] = {
    { { "--metric", "3", "--inverse-consistency-weight", "0.1" },
      1,
      "ERROR: the inverse-consistent (symmetric) registration does not support the root mean squared difference metric" },
    { { "--initial-warp", "--inverse-consistency-weight", "0.1" },
      1,
      "ERROR: the inverse-consistent (symmetric) registration cannot start from an initial B-spline transformation" },
    { { "--omit-original-data", "--sampling", "8", "--coarsest", "4" }, 1, "ERROR: there is no resolution level to register at" },
    { { "--grid-spacing", "0" }, 1, "ERROR: the control point grid spacing must be a positive number" },
    { { "--grid-spacing", "-5" }, 1, "ERROR: the control point grid spacing must be a positive number" },
    { { "--coarsest", "inf" }, 1, "ERROR: the coarsest resolution must be a finite number" },
    { { "--initial-scale", "0" }, 1, "ERROR: the initial affine transformation is singular\n" },
    { { "--initial-scale", "0", "--inverse-consistency-weight", "0.1" },
      1,
      "ERROR: the initial affine transformation is singular, so the backward transformation of the inverse-consistent registration" },
    { { "--metric", "6" }, 1, "ERROR: unknown registration metric 6" },
    { { "--algorithm", "1" }, 1, "ERROR: unknown optimiser 1" },
    // Each part of a refused combination runs on its own.
    { { "--metric", "3", "--max-stepsize", "1", "--min-stepsize", "0.5" }, 0, "" },
    { { "--metric", "4", "--inverse-consistency-weight", "0.1", "--max-stepsize", "1", "--min-stepsize", "0.5" }, 0, "" },
    { { "--initial-warp", "--max-stepsize", "1", "--min-stepsize", "0.5" }, 0, "" },
  };
  const plix::Testing::EnvironmentChanges environment = { { "PLIX_NUM_THREADS", std::nullopt }, { "ZEV_NUM_THREADS", std::nullopt } };
  for ( const Case& c : cases )
    {
      std::vector<std::string> argv = { PLIX_IMAGEPAIR_DRIVER_PROBE, "register" };
      argv.insert( argv.end(), c.m_Options.begin(), c.m_Options.end() );
      const plix::Testing::ChildResult run = plix::Testing::RunChild( argv, environment );
      SCOPED_TRACE( c.m_Options[0] + " " + c.m_Options[1] );
      EXPECT_EQ( c.m_ExitCode, run.m_ExitCode ) << run.m_StdErr;
      if ( c.m_Error.empty() )
        {
          EXPECT_EQ( "result=0\n", run.m_StdOut );
          EXPECT_EQ( "", run.m_StdErr );
        }
      else
        {
          EXPECT_EQ( 0u, run.m_StdErr.find( c.m_Error ) ) << run.m_StdErr;
          EXPECT_EQ( '\n', run.m_StdErr.back() );
          EXPECT_EQ( "", run.m_StdOut );
        }
    }
}

} // namespace

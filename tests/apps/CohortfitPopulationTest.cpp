#include <tests/apps/CohortfitPopulation.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using plix::Testing::ChildResult;
using plix::Testing::CohortfitPopulation;

/// What one registration of the population left, measured against the truth.
struct CohortfitPopulationMeasures
{
  double m_Gradient = 0;
  double m_Correlation = 0;
  double m_Variance = 0;
  double m_CompositionError = 0;
};

CohortfitPopulationMeasures
CohortfitPopulationRun( const CohortfitPopulation& population, const std::string& out, const std::vector<std::string>& options )
{
  std::vector<std::string> argv = { PLIX_COHORTFIT, "-O", out, "-d", "2", "-D", "1", "--grid-spacing", "24", "-z" };
  argv.insert( argv.end(), options.begin(), options.end() );
  argv.push_back( population.GetArchive() );
  // A registration takes minutes of CPU time; on a shared, loaded machine far longer in wall time.
  const ChildResult result = plix::Testing::RunChild( argv, {}, 3600 );
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  CohortfitPopulationMeasures measures;
  const std::vector<plix::WarpXform::SmartPtr> warps = plix::Testing::CohortfitReadWarps( out + "/groupwise.xforms" );
  EXPECT_EQ( 6u, warps.size() );
  if ( warps.size() != 6 )
    return measures;
  const plix::UniformVolume::SmartPtr average = plix::VolumeIO::ReadOriented( out + "/average.nii" );
  measures.m_Gradient = population.MeanGradient( *average );
  measures.m_Correlation = population.CorrelationWithTemplate( *average );
  measures.m_Variance = population.MeanVariance( warps );
  measures.m_CompositionError = population.CompositionError( warps );
  return measures;
}

void
CohortfitPopulationPrint( const char* name, const CohortfitPopulationMeasures& m )
{
  printf( "%s: gradient %.4f, NCC %.4f, variance %.3f, composition error %.3f mm\n", name, m.m_Gradient, m.m_Correlation, m.m_Variance,
          m.m_CompositionError );
}

/// Three full registrations of a real brain population take minutes, far beyond the suite's budget under the
/// sanitizers, so this scenario runs on request (PLIX_POPULATION_TESTS=1); the benchmark runs it too.
TEST( CohortfitPopulationTest, RegistrationSharpensTheAverageAndUndoesTheKnownWarps )
{
  if ( !getenv( "PLIX_POPULATION_TESTS" ) )
    GTEST_SKIP() << "set PLIX_POPULATION_TESTS=1 to register the brain population";
  plix::Testing::TemporaryDirectory directory;
  const CohortfitPopulation population( directory.GetPath(), PLIX_COHORTFIT_POPULATION_SCRIPT );

  const CohortfitPopulationMeasures baseline = CohortfitPopulationRun( population, directory / "baseline", { "--disable-optimization" } );
  CohortfitPopulationPrint( "baseline", baseline );
  // The fixture is not trivial: the initial transformations leave millimetres of misalignment.
  ASSERT_GT( baseline.m_CompositionError, 1.0 );

  const CohortfitPopulationMeasures congealing = CohortfitPopulationRun( population, directory / "congealing", {} );
  CohortfitPopulationPrint( "congealing", congealing );
  EXPECT_GE( congealing.m_Gradient, 1.10 * baseline.m_Gradient );
  EXPECT_GE( congealing.m_Correlation, baseline.m_Correlation + 0.01 );
  EXPECT_LE( congealing.m_Variance, 0.6 * baseline.m_Variance );
  EXPECT_LE( congealing.m_CompositionError, 0.6 * baseline.m_CompositionError );

  const CohortfitPopulationMeasures rmi = CohortfitPopulationRun( population, directory / "rmi", { "--rmi" } );
  CohortfitPopulationPrint( "rmi", rmi );
  EXPECT_GE( rmi.m_Gradient, 1.05 * baseline.m_Gradient );
  EXPECT_LE( rmi.m_CompositionError, 0.8 * baseline.m_CompositionError );
}

} // namespace

/*
 * Fits linear models pixel by pixel to noisy observations and compares the coefficient, t and F
 * maps with numpy or with values worked out by hand. A seeded fixture produces the design and the
 * observations; where numpy serves as the reference, the same numbers go to its script and to the
 * model. FitModel has to run before the maps are read, and a further call on the same model
 * replaces its results. The remaining tests cover missing observations, a fit stopped early and
 * rejected input.
 */
#include <base/numerics/GeneralLinearModel.h>

#include <system/Exception.h>
#include <system/Progress.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/numerics/StatisticsTestHelpers.h>
#include <tests/common/NonFiniteValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{

/// numpy's least squares of each pixel: out0 the coefficients (parameter-major), out1 the textbook |t| of every
/// coefficient, out2 F from R^2, out3 the correlation matrix of the design columns, out4 their standard deviations.
/// Inputs: the design matrix (row by row) and the observations (observation-major).
const char* const GeneralLinearModelNumpyScript = R"(
import sys, numpy as np
d, D, P = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
X = np.fromfile(f'{d}/in0.f8', '<f8').reshape(D, P)
Y = np.fromfile(f'{d}/in1.f8', '<f8').reshape(D, -1)
beta = np.linalg.lstsq(X, Y, rcond=None)[0]
fit = X @ beta
r2 = fit.var(axis=0) / Y.var(axis=0)
df = D - P
sigma2 = ((Y - fit) ** 2).sum(axis=0) / df
se = np.sqrt(np.outer(np.diag(np.linalg.pinv(X.T @ X)), sigma2))
with np.errstate(invalid='ignore', divide='ignore'):
    corr = np.corrcoef(X, rowvar=False)
for i, a in enumerate([beta, np.abs(beta / se), r2 * df / ((1 - r2) * P), corr, X.std(axis=0)]):
    np.asarray(a, dtype='<f8').tofile(f'{d}/out{i}.f8')
)";

// The design is drawn before the observations, all from one generator, so any extra draw changes
// the numbers that follow.
class GeneralLinearModelFixture
{
public:
  // The tests pass this number to the numpy script as the text "10", which has to be changed
  // together with it.
  static constexpr size_t NData = 10;

  /// Observations of a noisy linear model of the design, one float array per observation; the design is an
  /// intercept and two regressors unless the second regressor repeats the first.
  GeneralLinearModelFixture( const size_t pixels, const bool identicalColumns, const unsigned int seed )
  {
    std::mt19937 random( seed );
    std::normal_distribution<double> normal( 0.0, 1.0 );
    for ( size_t m = 0; m < NData; ++m )
      {
        // Each observation appends one row of three values. With identical columns the second draw
        // is skipped, so the same seed leads to different data in the two modes.
        const double a = normal( random );
        m_Design.insert( m_Design.end(), { 1.0, a, identicalColumns ? a : normal( random ) } );
      }

    m_Table.resize( NData * pixels );
    for ( size_t n = 0; n < pixels; ++n )
      {
        // Each pixel gets its own true coefficients. Separate declarators are evaluated from left
        // to right, which fixes the order of the draws.
        const double b0 = normal( random ), b1 = normal( random ), b2 = normal( random );
        // The sum is rounded to float before it is stored as double, so numpy works on the very
        // values that the float arrays hold. Otherwise the rounding would show up as a difference
        // between the fits.
        for ( size_t m = 0; m < NData; ++m )
          m_Table[m * pixels + n] = static_cast<float>( b0 + b1 * m_Design[3 * m + 1] + b2 * m_Design[3 * m + 2] + 0.5 * normal( random ) );
      }
    // Observation m occupies the table entries from m * pixels up to ( m + 1 ) * pixels.
    for ( size_t m = 0; m < NData; ++m )
      m_Observations.push_back( plix::Testing::MakePaddedFloatArray(
          std::vector<double>( m_Table.begin() + m * pixels, m_Table.begin() + ( m + 1 ) * pixels ) ) );
  }

  // Regressor j of observation m is at 3 * m + j, with the constant 1 at j = 0.
  std::vector<double> m_Design;
  // Pixel n of observation m is at m * pixels + n.
  std::vector<double> m_Table;
  // The table values as one image per observation. Tests that mark values as missing change these
  // images and leave m_Table as it was.
  std::vector<plix::TypedArray::SmartPtr> m_Observations;
};

// Copies one row of a row-major table, for example all pixels of one parameter from the
// coefficients that numpy returns.
std::vector<double>
GeneralLinearModelRow( const std::vector<double>& table, const size_t row, const size_t length )
{
  return std::vector<double>( table.begin() + row * length, table.begin() + ( row + 1 ) * length );
}

/// Lets the first progress update through and stops at the next.
class GeneralLinearModelStopAfterFirstBlock : public plix::Progress
{
protected:
  // The post-increment yields 0 on the first call, which lets the fit continue, and a non-zero
  // count on later calls, which asks it to stop.
  ResultCode UpdateProgress() override { return m_Updates++ ? 1 : 0; }

private:
  unsigned int m_Updates = 0;
};

} // namespace

TEST( GeneralLinearModelTest, InterceptAndTwoRegressorsAgreeWithNumpy )
{
  const size_t pixels = 24;
  GeneralLinearModelFixture fixture( pixels, false, 7 );
  // The texts "10" and "3" become D and P in the script, and the 5 matches the five arrays it
  // writes.
  const plix::Testing::ScipyOracle oracle( GeneralLinearModelNumpyScript, { fixture.m_Design, fixture.m_Table }, { "10", "3" }, 5 );

  plix::GeneralLinearModel model( 3, GeneralLinearModelFixture::NData, fixture.m_Design.data() );
  model.FitModel( fixture.m_Observations, false );
  for ( size_t k = 0; k < 3; ++k )
    {
      const std::string name = "parameter " + std::to_string( k );
      plix::Testing::ExpectFloatMapMatches( *model.GetModel( k ), GeneralLinearModelRow( oracle.GetOutput( 0 ), k, pixels ), 1e-9, name );
      if ( k ) // the intercept's t measures the loss of the mean, not the textbook t
        plix::Testing::ExpectFloatMapMatches( *model.GetTStat( k ), GeneralLinearModelRow( oracle.GetOutput( 1 ), k, pixels ), 1e-9,
                                              "t of " + name );
    }
  // The script computes F as R^2 * 7 / ( ( 1 - R^2 ) * 3 ), with 10 - 3 = 7 degrees of freedom. It
  // divides by all three parameters, the intercept included, and the model has to follow the same
  // convention.
  plix::Testing::ExpectFloatMapMatches( *model.GetFStat(), oracle.GetOutput( 2 ), 1e-9, "F" );

  // Normalised coefficients are scaled by the columns' standard deviations; the constant column keeps factor 1.
  const std::vector<double>& sd = oracle.GetOutput( 4 );
  // The intercept column is 1 throughout, so its mean is 1 and its deviation exactly 0. Using that
  // 0 as the factor would wipe out the coefficient.
  EXPECT_EQ( 0.0, model.GetVariableSD( 0 ) );
  EXPECT_EQ( 1.0, model.GetNormFactor( 0 ) );
  EXPECT_EQ( 1.0, model.GetVariableMean( 0 ) );
  model.FitModel( fixture.m_Observations, true );
  for ( size_t k = 0; k < 3; ++k )
    {
      // By default numpy's std divides by the number of values, here 10 and not 9, so
      // GetVariableSD has to do the same.
      EXPECT_NEAR( sd[k], model.GetVariableSD( k ), 1e-12 );
      std::vector<double> scaled = GeneralLinearModelRow( oracle.GetOutput( 0 ), k, pixels );
      // Dividing a regressor by its deviation multiplies its coefficient by that deviation: with a
      // deviation of 2, a coefficient of 3 becomes 6.
      for ( double& b : scaled )
        b *= k ? sd[k] : 1.0;
      plix::Testing::ExpectFloatMapMatches( *model.GetModel( k ), scaled, 1e-9, "normalised parameter " + std::to_string( k ) );
    }

  const plix::Matrix2D<double> correlation = model.GetCorrelationMatrix();
  const std::vector<double>& expected = oracle.GetOutput( 3 );
  for ( size_t i = 0; i < 3; ++i )
    for ( size_t k = 0; k < 3; ++k )
      {
        // For the constant column numpy divides 0 by 0 and returns NaN, so row 0 and column 0 are
        // compared with 0 instead. This includes the diagonal element [0][0].
        if ( i && k )
          EXPECT_NEAR( expected[3 * i + k], correlation[i][k], 1e-12 ) << i << ", " << k;
        else
          EXPECT_EQ( 0.0, correlation[i][k] ) << "the constant column correlates with nothing";
      }
}

TEST( GeneralLinearModelTest, IdenticalColumnsGiveTheMinimumNormSolution )
{
  const size_t pixels = 12;
  GeneralLinearModelFixture fixture( pixels, true, 11 );
  const plix::Testing::ScipyOracle oracle( GeneralLinearModelNumpyScript, { fixture.m_Design, fixture.m_Table }, { "10", "3" }, 1 );

  plix::GeneralLinearModel model( 3, GeneralLinearModelFixture::NData, fixture.m_Design.data() );
  // With equal columns just the sum of their two coefficients is determined. The minimum norm
  // solution shares it evenly, so a sum of 3 gives 1.5 and 1.5, and lstsq picks the same one.
  model.FitModel( fixture.m_Observations, false );
  for ( size_t k = 0; k < 3; ++k )
    plix::Testing::ExpectFloatMapMatches( *model.GetModel( k ), GeneralLinearModelRow( oracle.GetOutput( 0 ), k, pixels ), 1e-9,
                                          "parameter " + std::to_string( k ) );
}

TEST( GeneralLinearModelTest, MissingObservationsPadEveryMap )
{
  const size_t pixels = 6;
  GeneralLinearModelFixture fixture( pixels, false, 3 );
  // Two kinds of missing value are placed in different observations: padding at pixel 1 and
  // infinity at pixel 4. A single one among the ten observations is enough to drop the pixel.
  fixture.m_Observations[4]->SetPaddingAt( 1 );
  fixture.m_Observations[9]->Set( plix::Testing::Inf, 4 );

  plix::GeneralLinearModel model( 3, GeneralLinearModelFixture::NData, fixture.m_Design.data() );
  model.FitModel( fixture.m_Observations );
  // The list ends up with seven maps: F, and a coefficient and a t map for each of the three
  // parameters.
  std::vector<const plix::TypedArray*> maps = { model.GetFStat() };
  for ( size_t k = 0; k < 3; ++k )
    maps.insert( maps.end(), { model.GetModel( k ), model.GetTStat( k ) } );
  for ( const plix::TypedArray* map : maps )
    for ( size_t n = 0; n < pixels; ++n )
      EXPECT_EQ( ( n == 1 ) || ( n == 4 ), map->IsPaddingAt( n ) ) << n;
}

TEST( GeneralLinearModelTest, StoppedByProgressPadsThePixelsNotReached )
{
  // The count has to exceed 10000, the number of pixels expected to be finished when the second
  // update stops the fit.
  const size_t pixels = 25000;
  GeneralLinearModelFixture fixture( pixels, false, 5 );
  plix::GeneralLinearModel model( 3, GeneralLinearModelFixture::NData, fixture.m_Design.data() );
  model.FitModel( fixture.m_Observations );
  // This pointer keeps the complete result for comparison, so the next fit must write to new
  // arrays and not into this one.
  const plix::TypedArray::SmartPtr complete = model.GetModel( 2 );

  {
    // The object is not passed to FitModel; being alive is what puts it into effect. The enclosing
    // braces end its life before the maps are examined.
    GeneralLinearModelStopAfterFirstBlock progress;
    model.FitModel( fixture.m_Observations );
  }
  for ( size_t n = 0; n < pixels; ++n )
    {
      if ( n < 10000 )
        {
          // NaN is the value returned for padding and equals nothing, so a padded pixel in the
          // finished part fails the comparison.
          EXPECT_EQ( complete->ValueAt( n ), model.GetModel( 2 )->ValueAt( n, plix::Testing::NaN ) ) << n;
          continue;
        }
      // ASSERT ends the test at the first wrong pixel, which avoids thousands of messages.
      ASSERT_TRUE( model.GetFStat()->IsPaddingAt( n ) ) << n;
      for ( size_t k = 0; k < 3; ++k )
        ASSERT_TRUE( model.GetModel( k )->IsPaddingAt( n ) && model.GetTStat( k )->IsPaddingAt( n ) ) << n;
    }
}

TEST( GeneralLinearModelTest, OneParameterModelFitsTheMean )
{
  const std::vector<double> ones( 4, 1.0 );
  plix::GeneralLinearModel model( 1, 4, ones.data() );
  std::vector<plix::TypedArray::SmartPtr> y;
  for ( const double value : { 1.0, 2.0, 4.0, 9.0 } )
    y.push_back( plix::Testing::MakePaddedFloatArray( { value } ) );
  // The mean of 1, 2, 4 and 9 is 4. A constant fit explains no variance, so F is 0, and t is 0 as
  // well because it measures the loss of the mean; the textbook t would be about 2.25.
  model.FitModel( y );
  EXPECT_FLOAT_EQ( 4.0f, model.GetModel( 0 )->ValueAt( 0 ) );
  EXPECT_EQ( 0.0, model.GetTStat( 0 )->ValueAt( 0 ) );
  EXPECT_EQ( 0.0, model.GetFStat()->ValueAt( 0 ) );
}

TEST( GeneralLinearModelTest, WrongInputsAreRejected )
{
  // Six ones are enough for both shapes used below, 3 parameters by 2 observations and 2 by 3.
  const std::vector<double> design( 6, 1.0 );
  // Three parameters cannot be determined from two observations, and a model without parameters is
  // refused too.
  EXPECT_THROW( plix::GeneralLinearModel( 3, 2, design.data() ), plix::Exception );
  EXPECT_THROW( plix::GeneralLinearModel( 0, 2, design.data() ), plix::Exception );

  plix::GeneralLinearModel model( 2, 3, design.data() );
  // Both entries point to the same one-pixel array, and the model expects three.
  std::vector<plix::TypedArray::SmartPtr> y( 2, plix::Testing::MakePaddedFloatArray( { 1.0 } ) );
  // The worker pool is running by now: the child re-executes the test instead of forking with threads.
  GTEST_FLAG_SET( death_test_style, "threadsafe" );
  // A wrong number of observations trips an assertion and throws no exception, hence the death
  // test. It runs in a child process, so model and y remain usable here.
  EXPECT_DEATH( model.FitModel( y ), "y.size\\(\\) == this->NData" );
  // The count is now right at three, but this image has two pixels where the others have one.
  y.push_back( plix::Testing::MakePaddedFloatArray( { 1.0, 2.0 } ) );
  EXPECT_THROW( model.FitModel( y ), plix::Exception ) << "observation images of different pixel counts";
}

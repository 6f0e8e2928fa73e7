/*
 * Compares the principal component model of plain point vectors with numpy's SVD, and checks small
 * cases that can be worked out by hand. ActiveShapeModelSamples provides the pointer array that
 * Construct reads, and ActiveShapeModelConstruct returns the warnings written meanwhile. A mode
 * vector is as long as its standard deviation, while Decompose gives weights as distances, so
 * these are divided by the standard deviation before they go back into Generate. Modes beyond the
 * rank of the centred samples have to be exactly zero.
 */
#include <base/xform/ActiveShapeModel.h>

#include <system/Exception.h>
#include <system/Memory.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{

/// numpy's SVD of the centred samples (sample-major): out0 the singular values, out1 the right singular vectors
/// (one per row).
const char* const ActiveShapeModelNumpyScript = R"(
import sys, numpy as np
d, S = sys.argv[1], int(sys.argv[2])
X = np.fromfile(f'{d}/in0.f8', '<f8').reshape(S, -1)
_, s, vt = np.linalg.svd(X - X.mean(axis=0), full_matrices=False)
s.astype('<f8').tofile(f'{d}/out0.f8')
vt.astype('<f8').tofile(f'{d}/out1.f8')
)";

// Includes the line break, as it is compared with the whole captured text. Asking for exactly as
// many modes as samples gives no warning.
const char* const ActiveShapeModelWarning = "WARNING: number of modes of an ASM can be no higher than number of training samples.\n";

/// Samples as the model takes them: an array of pointers to the rows.
class ActiveShapeModelSamples
{
public:
  ActiveShapeModelSamples( const std::vector<std::vector<double>>& rows ) : m_Rows( rows )
  {
    // The pointers lead into the object's own copy of the rows, because the argument may be a
    // temporary. The rows must not be changed afterwards, or the pointers could dangle.
    for ( const std::vector<double>& row : m_Rows )
      m_Pointers.push_back( row.data() );
  }

  // Valid while the object lives; a temporary in a call lasts until the call has returned.
  const double* const* Get() const { return m_Pointers.data(); }
  unsigned int Count() const { return static_cast<unsigned int>( m_Rows.size() ); }

private:
  std::vector<std::vector<double>> m_Rows;
  std::vector<const double*> m_Pointers;
};

/// Constructs the model and returns what it wrote to the error stream.
std::string
ActiveShapeModelConstruct( plix::ActiveShapeModel& model, const ActiveShapeModelSamples& samples, const unsigned int length,
                           const unsigned int modes )
{
  plix::Testing::StreamCapture capture( std::cerr );
  model.Construct( samples.Get(), samples.Count(), length, modes );
  return capture.GetText();
}

void
ActiveShapeModelExpectFinite( const plix::ActiveShapeModel& model )
{
  // A slightly negative eigenvalue under a square root, or a division by a zero one, would show up
  // here as a value that is not finite.
  for ( unsigned int mode = 0; mode < model.GetNumberOfModes(); ++mode )
    {
      EXPECT_TRUE( std::isfinite( ( *model.GetModeVariances() )[mode] ) ) << mode;
      for ( const double value : *( *model.GetModes() )[mode] )
        ASSERT_TRUE( std::isfinite( value ) ) << mode;
    }
}

} // namespace

TEST( ActiveShapeModelTest, ModesAreThePrincipalDirectionsOfNumpysSvd )
{
  // There are fewer samples than coordinates, so the reduced SVD gives 8 singular values.
  const unsigned int samples = 8, length = 30;
  std::mt19937 random( 108 );
  // The distribution may give other numbers with another standard library. That does no harm,
  // since numpy works on the table of the same run.
  std::normal_distribution<double> normal( 0.0, 1.0 );
  std::vector<std::vector<double>> rows( samples, std::vector<double>( length ) );
  std::vector<double> table;
  for ( std::vector<double>& row : rows )
    for ( size_t j = 0; j < length; ++j )
      {
        // Unequal spreads along the coordinates keep the singular values apart.
        row[j] = ( 1.0 + 0.3 * j ) * normal( random ) + j;
        // Row after row, the sample-major order that the script's reshape expects.
        table.push_back( row[j] );
      }
  const plix::Testing::ScipyOracle oracle( ActiveShapeModelNumpyScript, { table }, { std::to_string( samples ) }, 2 );
  const std::vector<double>& singular = oracle.GetOutput( 0 );
  ASSERT_EQ( samples, singular.size() );

  plix::ActiveShapeModel model;
  EXPECT_EQ( "", ActiveShapeModelConstruct( model, ActiveShapeModelSamples( rows ), length, samples ) );
  ASSERT_EQ( samples, model.GetNumberOfModes() );
  EXPECT_EQ( length, model.GetNumberOfPoints() );
  for ( size_t j = 0; j < length; ++j )
    {
      double mean = 0;
      for ( const std::vector<double>& row : rows )
        mean += row[j] / samples;
      EXPECT_NEAR( mean, ( *model.GetMean() )[j], 1e-12 );
    }

  // S centred samples span S - 1 directions; the last mode is zero.
  for ( unsigned int mode = 0; mode + 1 < samples; ++mode )
    {
      // The variance divides by the number of samples, not by one less: a singular value of 4 with
      // 8 samples gives 16 / 8 = 2.
      const double variance = singular[mode] * singular[mode] / samples;
      EXPECT_NEAR( variance, ( *model.GetModeVariances() )[mode], 1e-9 * variance ) << mode;
      if ( mode )
        {
          EXPECT_GT( ( *model.GetModeVariances() )[mode - 1], ( *model.GetModeVariances() )[mode] );
        }

      const plix::Vector<double>& direction = *( *model.GetModes() )[mode];
      // An SVD leaves the sign of each direction open, so it is aligned by the first component.
      // Row number mode of the right singular vectors starts at mode * length.
      const double sign = ( direction[0] * oracle.GetOutput( 1 )[mode * length] > 0 ) ? 1 : -1;
      for ( size_t j = 0; j < length; ++j )
        EXPECT_NEAR( sign * oracle.GetOutput( 1 )[mode * length + j] * std::sqrt( variance ), direction[j], 1e-9 ) << mode << ", " << j;
    }
  EXPECT_EQ( 0.0, ( *model.GetModeVariances() )[samples - 1] );
  EXPECT_EQ( 0.0, ( *model.GetModes() )[samples - 1]->MaxNorm() );
}

TEST( ActiveShapeModelTest, TwoSamplesGiveOneUnitMode )
{
  plix::ActiveShapeModel model;
  // By hand: the mean is (1, 0), the centred samples are (-1, 0) and (1, 0), and the variance is (
  // 1 + 1 ) / 2 = 1. The mode is a unit vector along x of either sign.
  ActiveShapeModelConstruct( model, ActiveShapeModelSamples( { { 0, 0 }, { 2, 0 } } ), 2, 1 );
  ASSERT_EQ( 1u, model.GetNumberOfModes() );
  EXPECT_EQ( 1.0, ( *model.GetMean() )[0] );
  EXPECT_EQ( 0.0, ( *model.GetMean() )[1] );
  EXPECT_NEAR( 1.0, ( *model.GetModeVariances() )[0], 1e-15 );
  const plix::Vector<double>& mode = *( *model.GetModes() )[0];
  EXPECT_NEAR( 1.0, std::fabs( mode[0] ), 1e-15 );
  EXPECT_NEAR( 0.0, mode[1], 1e-15 );
}

TEST( ActiveShapeModelTest, MoreModesThanSamplesWarnsAndKeepsTheSpareModesZero )
{
  // Round-off leaves the Gram matrix's zero eigenvalue slightly positive for some sample sets and slightly negative
  // for others: several sets make sure both occur.
  for ( unsigned int seed = 0; seed < 8; ++seed )
    {
      std::mt19937 random( seed );
      std::normal_distribution<double> normal( 0.0, 1.0 );
      // From 4 to 11 coordinates, more than the 3 samples, so centring alone limits the rank to 2.
      const unsigned int length = 4 + seed;
      std::vector<std::vector<double>> rows( 3, std::vector<double>( length ) );
      for ( std::vector<double>& row : rows )
        for ( double& value : row )
          value = normal( random );

      plix::ActiveShapeModel model;
      // Five modes are asked for and three are kept, the third without any variance left.
      EXPECT_EQ( ActiveShapeModelWarning, ActiveShapeModelConstruct( model, ActiveShapeModelSamples( rows ), length, 5 ) );
      ASSERT_EQ( 3u, model.GetNumberOfModes() );
      ActiveShapeModelExpectFinite( model );
      EXPECT_GT( ( *model.GetModeVariances() )[1], 0.0 ) << seed;
      EXPECT_EQ( 0.0, ( *model.GetModeVariances() )[2] ) << seed;
      EXPECT_EQ( 0.0, ( *model.GetModes() )[2]->MaxNorm() ) << seed;

      // The zero mode has weight 0 and no part in the density.
      std::vector<double> weights( 3, -1.0 );
      // At the mean the exponential factors are 1, which leaves the product of the peak heights 1
      // / sqrt( 2 * pi * variance ). Including the zero mode would divide by zero. The weights
      // start at -1 to show that all three are written.
      const float density = model.Decompose( model.GetMean(), weights.data() );
      EXPECT_EQ( ( std::vector<double>{ 0, 0, 0 } ), weights );
      double expected = 1;
      for ( unsigned int mode = 0; mode < 2; ++mode )
        expected *= 1 / std::sqrt( 2 * std::numbers::pi * ( *model.GetModeVariances() )[mode] );
      EXPECT_FLOAT_EQ( static_cast<float>( expected ), density ) << seed;
    }
}

TEST( ActiveShapeModelTest, DecomposedWeightsRegenerateAShapeOfTheSpan )
{
  std::mt19937 random( 4108 );
  std::normal_distribution<double> normal( 0.0, 1.0 );
  std::vector<std::vector<double>> rows( 5, std::vector<double>( 12 ) );
  for ( std::vector<double>& row : rows )
    for ( double& value : row )
      value = normal( random );
  plix::ActiveShapeModel model;
  ActiveShapeModelConstruct( model, ActiveShapeModelSamples( rows ), 12, 5 );

  // Five centred samples span four directions, so the last weight is 0; another value could not be
  // recovered from a zero mode.
  const std::vector<double> chosen = { 0.7, -1.2, 0.4, 2.0, 0.0 };
  // Given a null target, Generate allocates the array, which the test has to release.
  double* shape = model.Generate( nullptr, chosen.data() );
  // A view without ownership, so the array is freed just once, by the explicit delete below.
  const plix::Vector<double> shapeVector( 12, shape, false );

  std::vector<double> weights( 5 );
  model.Decompose( &shapeVector, weights.data() );
  for ( unsigned int mode = 0; mode < 5; ++mode )
    {
      const double variance = ( *model.GetModeVariances() )[mode];
      // Turns a distance into a multiple of the mode vector: with variance 4, a chosen 0.7 comes
      // back as 1.4 and is divided by 2. The zero mode is left out of the division.
      weights[mode] = ( variance > 0 ) ? weights[mode] / std::sqrt( variance ) : 0.0;
      EXPECT_NEAR( chosen[mode], weights[mode], 1e-9 ) << mode;
    }

  std::vector<double> regenerated( 12 );
  // A target supplied by the caller is filled and returned, so there is nothing to free.
  EXPECT_EQ( regenerated.data(), model.Generate( regenerated.data(), weights.data() ) );
  for ( size_t j = 0; j < 12; ++j )
    EXPECT_NEAR( shape[j], regenerated[j], 1e-9 ) << j;
  plix::Memory::ArrayC::Delete( shape );

  // Null weights give the mean shape.
  double* mean = model.Generate( nullptr, nullptr );
  for ( size_t j = 0; j < 12; ++j )
    EXPECT_EQ( ( *model.GetMean() )[j], mean[j] );
  plix::Memory::ArrayC::Delete( mean );
}

TEST( ActiveShapeModelTest, VectorsOfAnotherLengthAreRejected )
{
  plix::ActiveShapeModel model;
  ActiveShapeModelConstruct( model, ActiveShapeModelSamples( { { 0, 0 }, { 2, 0 } } ), 2, 1 );
  const plix::Vector<double> tooLong( 3, 1.0 );
  EXPECT_THROW( model.Decompose( &tooLong ), plix::Exception );
  EXPECT_THROW( tooLong * plix::Vector<double>( 2, 1.0 ), plix::Exception );
  EXPECT_EQ( 3.0, tooLong * tooLong );
}

TEST( ActiveShapeModelTest, AdoptsTheThreePartsOfAModel )
{
  const plix::Vector<double>::SmartPtr mean( new plix::Vector<double>( 4, 1.0 ) );
  const plix::DirectionSet::SmartPtr modes( new plix::DirectionSet( 4 ) );
  modes->push_back( plix::Vector<double>::SmartPtr( new plix::Vector<double>( 4, 0.5 ) ) );
  const plix::Vector<double>::SmartPtr variances( new plix::Vector<double>( 1, 1.0 ) );
  const plix::ActiveShapeModel model( mean, modes, variances );
  EXPECT_EQ( 4u, model.GetNumberOfPoints() );
  EXPECT_EQ( 1u, model.GetNumberOfModes() );

  const double weight = 2;
  double generated[4];
  model.Generate( generated, &weight );
  // The mean 1 plus weight 2 times the mode's 0.5 gives 2.
  EXPECT_EQ( 2.0, generated[3] );
}

/*
 * Checks the voxel-wise gradient of a volume in two ways: against numpy on random data, and
 * against small inputs whose answers can be worked out by hand. For numpy, the volume is filled
 * first, its values are read back and passed to a Python child process, and the same volume then
 * goes through the filter, so both sides work on identical numbers. Both sides keep x fastest,
 * which lets the results be compared by plain offset.
 */
#include <base/filter/ScalarImageGradientField.h>

#include <system/Exception.h>

#include <tests/base/filter/ScipyOracle.h>
#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using plix::ScalarImageGradientField;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;

/// numpy's gradient with unit spacing (central inside, one-sided at the ends), one output per axis.
const char* const NumpyGradientScript = R"PY(
import sys
import numpy as np
d = sys.argv[1]
dims = [int(v) for v in sys.argv[2:5]]
values = np.fromfile(d + '/in0.f8', '<f8').reshape(dims, order='F')
for axis, g in enumerate(np.gradient(values)):
    g.astype('<f8').ravel(order='F').tofile(d + '/out%d.f8' % axis)
)PY";

/// The components along one axis.
std::vector<double>
GradientComponents( const ScalarImageGradientField::GradientFieldType& field, const int axis )
{
  std::vector<double> components( field.GetNumberOfPixels() );
  for ( size_t n = 0; n < components.size(); ++n )
    components[n] = field[n][axis];
  return components;
}

} // namespace

// Numpy works at unit spacing while this volume has 1.5, 2 and 3, so agreement also shows that the
// filter does not divide by the spacing.
TEST( ScalarImageGradientFieldTest, AgreesWithNumpyGradient )
{
  std::mt19937 random( 4242 );
  std::uniform_real_distribution<double> uniform( -100, 100 );
  const UniformVolume::SmartPtr volume = MakeFilledVolume( Dims( 7, 5, 4 ), V( 1.5, 2, 3 ), V( 10, 20, 30 ), plix::TYPE_DOUBLE,
                                                           [&]( long long, long long, long long ) { return uniform( random ); } );
  // The strings are the extents the script reshapes to and must match Dims above; the final 3 is
  // the number of output files read back, one per axis.
  const plix::Testing::ScipyOracle numpy( NumpyGradientScript, { plix::Testing::ScipyOracle::Values( *volume->GetData() ) },
                                          { "7", "5", "4" }, 3 );

  const ScalarImageGradientField::GradientFieldType::SmartPtr field = ScalarImageGradientField( *volume ).Get();
  EXPECT_EQ( volume->GetDims(), field->GetDims() );
  EXPECT_EQ( volume->m_Size, field->m_Size );
  EXPECT_FALSE( field->GetData() );
  for ( int axis = 0; axis < 3; ++axis )
    {
      const std::vector<double> expected = numpy.GetOutput( axis ), actual = GradientComponents( *field, axis );
      // The oracle reports a failed script without stopping the test, so the sizes are asserted
      // before n indexes both vectors.
      ASSERT_EQ( expected.size(), actual.size() );
      for ( size_t n = 0; n < actual.size(); ++n )
        EXPECT_NEAR( expected[n], actual[n], 1e-12 ) << axis << " " << n;
    }
}

TEST( ScalarImageGradientFieldTest, ClosedForms )
{
  // A ramp v = x at spacing 2 mm: (1, 0, 0) everywhere, the end planes included; differences are per index step.
  const UniformVolume::SmartPtr ramp = MakeFilledVolume( Dims( 4, 3, 2 ), V( 2, 2, 2 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                                                         []( long long i, long long, long long ) { return static_cast<double>( i ); } );
  // Along x an inner voxel gives (2 - 0) / 2 = 1 and the first one 1 - 0 = 1; dividing by the 2 mm
  // spacing would give 0.5.
  const ScalarImageGradientField::GradientFieldType::SmartPtr rampField = ScalarImageGradientField( *ramp ).Get();
  for ( size_t n = 0; n < ramp->GetNumberOfPixels(); ++n )
    for ( int axis = 0; axis < 3; ++axis )
      EXPECT_EQ( axis ? 0.0 : 1.0, ( *rampField )[n][axis] ) << n;

  // v = x^2 on 5 voxels; y and z have a single voxel, whose component is 0.
  const UniformVolume::SmartPtr square
      = MakeFilledVolume( Dims( 5, 1, 1 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                          []( long long i, long long, long long ) { return static_cast<double>( i * i ); } );
  const ScalarImageGradientField::GradientFieldType::SmartPtr squareField = ScalarImageGradientField( *square ).Get();
  // The values are 0, 1, 4, 9, 16: one-sided ends give 1 - 0 = 1 and 16 - 9 = 7, central
  // differences give 4 / 2, 8 / 2 and 12 / 2.
  const double expected[5] = { 1, 2, 4, 6, 7 };
  for ( size_t n = 0; n < 5; ++n )
    {
      EXPECT_EQ( expected[n], ( *squareField )[n][0] ) << n;
      EXPECT_EQ( 0, ( *squareField )[n][1] ) << n;
      EXPECT_EQ( 0, ( *squareField )[n][2] ) << n;
    }

  // A padding voxel counts as 0 in its neighbours' differences.
  const UniformVolume::SmartPtr padded = MakeFilledVolume(
      Dims( 3, 1, 1 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
      []( long long i, long long, long long ) { return i == 1 ? std::nan( "" ) : 10.0; }, -1.0 );
  const ScalarImageGradientField::GradientFieldType::SmartPtr paddedField = ScalarImageGradientField( *padded ).Get();
  // The first voxel gives 0 - 10 and the last 10 - 0. Reading the padding value -1 as a number
  // would give -11 and 11 instead.
  EXPECT_EQ( -10, ( *paddedField )[0][0] );
  EXPECT_EQ( 0, ( *paddedField )[1][0] );
  EXPECT_EQ( 10, ( *paddedField )[2][0] );

  const UniformVolume empty( Dims( 2, 2, 2 ), 1, 1, 1 );
  // The object needs a name: without one, the statement would declare a variable called empty.
  EXPECT_THROW( ScalarImageGradientField field( empty ), plix::Exception );
}

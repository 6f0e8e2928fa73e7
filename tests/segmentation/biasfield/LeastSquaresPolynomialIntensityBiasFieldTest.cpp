/*
 * Checks a least-squares fit of a polynomial bias field by building images from a known bias and
 * comparing the field and the corrected intensities with it. All the fitting input goes to the
 * constructor, which also refuses empty masks and unsupported degrees; the two results are then
 * read as arrays. The known bias is built in the same normalised coordinates that the fit uses,
 * with mean 1 over the mask, because only then can the bias and the true intensity be told apart.
 */
#include <segmentation/biasfield/LeastSquaresPolynomialIntensityBiasField.h>

#include <base/xform/Polynomial.h>
#include <base/xform/PolynomialHelper.h>

#include <tests/base/image/ImageTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using plix::LeastSquaresPolynomialIntensityBiasField;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::MakeFilledVolume;
using plix::Testing::V;

/// Normalised position of plane i of n along an uncropped axis: -0.5 at the first plane, 0.5 at the last, 0 on
/// an axis of a single plane.
double
LeastSquaresTestPosition( const long long i, const long long n )
{
  // The cast keeps the division from being done in integers: plane 1 of 5 gives 0.25 - 0.5 =
  // -0.25. A single plane would divide by 0, so it gets position 0.
  return ( n > 1 ) ? static_cast<double>( i ) / ( n - 1 ) - 0.5 : 0.0;
}

} // namespace

TEST( LeastSquaresPolynomialIntensityBiasFieldTest, RecoversAKnownPolynomialBias )
{
  struct Case
  {
    int m_Degree;
    long long m_Dims[3];
  };
  // A single slice leaves every monomial with z constant: a rank-deficient system that must still fit.
  const Case cases[] = { { 1, { 12, 10, 9 } }, { 2, { 12, 10, 9 } }, { 3, { 12, 10, 9 } }, { 4, { 12, 10, 9 } }, { 2, { 14, 11, 1 } } };
  // The true intensity is constant, so all variation in the image comes from the bias and a
  // perfect correction gives 50 everywhere.
  const double c = 50;
  for ( const Case& testCase : cases )
    {
      const long long* dims = testCase.m_Dims;
      const size_t n = static_cast<size_t>( dims[0] * dims[1] * dims[2] );
      // The count includes the constant at index 0, which stays 0 in the coefficients below. Index
      // 1 is x.
      const size_t numberOfMonomials = plix::PolynomialHelper::GetNumberOfMonomials( testCase.m_Degree );

      // The mask: about two thirds of the voxels with x >= 2, so that the mean of x over it is clearly positive.
      // Voxels with x = 0 are padding and outside the mask.
      std::mt19937 random( 100 + testCase.m_Degree );
      std::uniform_real_distribution<double> uniform( 0, 1 );
      std::vector<bool> mask( n );
      for ( size_t offset = 0; offset < n; ++offset )
        mask[offset] = ( static_cast<long long>( offset % dims[0] ) >= 2 ) && ( uniform( random ) < 0.67 );

      // g: random small coefficients on every monomial but the constant, then the coefficient of x set so that
      // the mean of g over the mask is 0.
      std::vector<double> a( numberOfMonomials, 0.0 );
      for ( size_t k = 2; k < numberOfMonomials; ++k )
        a[k] = 0.1 * ( uniform( random ) - 0.5 );
      const auto monomial = [&]( const size_t k, const size_t offset ) {
        // The offset is split with x running fastest, matching the order used to fill the image.
        // Indices of the degree 4 polynomial serve the lower degrees as well.
        const long long x = offset % dims[0], y = ( offset / dims[0] ) % dims[1], z = offset / ( dims[0] * dims[1] );
        return plix::Polynomial<4>::EvaluateMonomialAt( k, LeastSquaresTestPosition( x, dims[0] ), LeastSquaresTestPosition( y, dims[1] ),
                                                        LeastSquaresTestPosition( z, dims[2] ) );
      };
      // Despite their names these are sums over the mask, which is enough because only their ratio
      // is used.
      double meanX = 0, meanRest = 0, count = 0;
      for ( size_t offset = 0; offset < n; ++offset )
        if ( mask[offset] )
          {
            count += 1;
            meanX += monomial( 1, offset );
            for ( size_t k = 2; k < numberOfMonomials; ++k )
              meanRest += a[k] * monomial( k, offset );
          }
      // This makes the sum of g over the mask 0: sums of 9 for x and 1.8 for the rest give -0.2,
      // and -0.2 * 9 + 1.8 = 0. The mean intensity over the mask is then exactly c. With another
      // mean, part of the bias would look like a different true intensity and 1 + g could not be
      // recovered.
      a[1] = -meanRest / meanX;
      std::vector<double> g( n, 0.0 );
      double minimumBias = 1;
      for ( size_t offset = 0; offset < n; ++offset )
        {
          for ( size_t k = 1; k < numberOfMonomials; ++k )
            g[offset] += a[k] * monomial( k, offset );
          minimumBias = std::min( minimumBias, 1 + g[offset] );
        }
      // The minimum is taken over all voxels, not just the mask, since the correction divides by
      // the bias everywhere. A bias near 0 would magnify rounding errors beyond the tolerance.
      ASSERT_GT( minimumBias, 0.2 ) << testCase.m_Degree;

      // Spacing and origin are deliberately uneven. The expected bias depends on plane numbers
      // alone, so a fit that used physical positions would have to normalise them correctly.
      const UniformVolume::SmartPtr image = MakeFilledVolume(
          Dims( dims[0], dims[1], dims[2] ), V( 1.5, 2, 1 ), V( -10, 5, 3 ), plix::TYPE_DOUBLE,
          [&]( long long x, long long y, long long z ) { return x ? c * ( 1 + g[x + dims[0] * ( y + dims[1] * z )] ) : std::nan( "" ); },
          -1.0 );

      LeastSquaresPolynomialIntensityBiasField fit( *image, mask, testCase.m_Degree );
      const plix::TypedArray::SmartPtr bias = fit.GetBiasFieldArray();
      const plix::TypedArray::SmartPtr corrected = fit.GetCorrectedArray();
      ASSERT_EQ( plix::TYPE_DOUBLE, bias->GetType() );
      ASSERT_EQ( plix::TYPE_DOUBLE, corrected->GetType() );
      double worstBias = 0, worstCorrected = 0;
      for ( size_t offset = 0; offset < n; ++offset )
        {
          // The bias is compared at every voxel, including padding and voxels outside the mask, so
          // the fit has to extrapolate. The fallback 1e9 turns a missing value into a certain
          // failure.
          worstBias = std::max( worstBias, std::abs( bias->ValueAt( offset, 1e9 ) - ( 1 + g[offset] ) ) );
          // A remainder of 0 means x = 0, where the image has no value. The correction must leave
          // such a voxel as padding although the bias is known there.
          if ( offset % dims[0] )
            worstCorrected = std::max( worstCorrected, std::abs( corrected->ValueAt( offset, 1e9 ) - c ) );
          else
            EXPECT_TRUE( corrected->IsPaddingAt( offset ) ) << offset;
        }
      EXPECT_LT( worstBias, 1e-9 ) << testCase.m_Degree;
      EXPECT_LT( worstCorrected, 1e-9 * c ) << testCase.m_Degree;
    }
}

TEST( LeastSquaresPolynomialIntensityBiasFieldTest, DegreeZeroReturnsTheInputItself )
{
  const UniformVolume::SmartPtr image = MakeFilledVolume( Dims( 4, 3, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_SHORT,
                                                          []( long long x, long long y, long long z ) { return 1.0 + x + y * z; } );
  const std::vector<bool> mask( 24, true );
  // Degree -1 is treated like 0, whereas -2 is refused further down.
  for ( const int degree : { 0, -1 } )
    {
      LeastSquaresPolynomialIntensityBiasField fit( *image, mask, degree );
      // The very same array is expected, not an equal copy, so a caller that changes the result
      // changes the input image too.
      EXPECT_TRUE( fit.GetCorrectedArray() == image->GetData() ) << degree;
      // No field is computed in this case, so callers have to be ready for a null bias array.
      EXPECT_FALSE( fit.GetBiasFieldArray() ) << degree;
    }
}

TEST( LeastSquaresPolynomialIntensityBiasFieldTest, RefusesEmptyMasksBeforeUnsupportedDegrees )
{
  const UniformVolume::SmartPtr image = MakeFilledVolume( Dims( 4, 3, 2 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                                                          []( long long x, long long, long long ) { return 2.0 + x; } );
  const std::vector<bool> empty( 24, false );
  EXPECT_THROW( LeastSquaresPolynomialIntensityBiasField( *image, empty, 2 ),
                LeastSquaresPolynomialIntensityBiasField::EmptyMaskException );
  // Degree 5 is unsupported as well, but the mask is examined first and decides which exception is
  // thrown.
  EXPECT_THROW( LeastSquaresPolynomialIntensityBiasField( *image, empty, 5 ),
                LeastSquaresPolynomialIntensityBiasField::EmptyMaskException );

  const std::vector<bool> full( 24, true );
  // These are the nearest refused values on either side of the accepted range, and both must give
  // the same message.
  for ( const int degree : { 5, -2 } )
    {
      try
        {
          LeastSquaresPolynomialIntensityBiasField fit( *image, full, degree );
          ADD_FAILURE() << "degree " << degree << " accepted";
        }
      catch ( const plix::PolynomialHelper::DegreeUnsupported& e )
        {
          EXPECT_STREQ( "Supported degrees are 0 through 4", e.what() );
        }
    }
}

TEST( LeastSquaresPolynomialIntensityBiasFieldTest, FitsShortSystemsAndLeavesZeroBiasWithoutValue )
{
  // Three mask voxels for nine coefficients: a finite least-squares answer all the same.
  const UniformVolume::SmartPtr image = MakeFilledVolume( Dims( 6, 5, 4 ), V( 1, 2, 3 ), V( 0, 0, 0 ), plix::TYPE_BYTE,
                                                          []( long long x, long long y, long long z ) { return 10.0 + 3 * x + y - z; } );
  std::vector<bool> three( 120, false );
  // Offsets 7, 50 and 111 are the voxels (1, 1, 0), (2, 3, 1) and (3, 3, 3), with intensities 14,
  // 18 and 19. Three equations leave the nine coefficients undetermined, so only finiteness is
  // checked and not particular values.
  three[7] = three[50] = three[111] = true;
  LeastSquaresPolynomialIntensityBiasField shortFit( *image, three, 2 );
  for ( size_t offset = 0; offset < 120; ++offset )
    {
      ASSERT_TRUE( std::isfinite( shortFit.GetBiasFieldArray()->ValueAt( offset ) ) ) << offset;
      // A voxel loses its value where the bias is 0, so this also shows that the fitted field does
      // not vanish at any voxel.
      ASSERT_FALSE( shortFit.GetCorrectedArray()->IsPaddingAt( offset ) ) << offset;
    }
  // The corrected array takes the type of the input, so for byte images the result is stored as
  // bytes.
  EXPECT_EQ( plix::TYPE_BYTE, shortFit.GetCorrectedArray()->GetType() );

  // Intensities 1 + 2x along a line of five voxels: the fitted bias is 0 at the first one, which keeps no value.
  const UniformVolume::SmartPtr line
      = MakeFilledVolume( Dims( 5, 1, 1 ), V( 1, 1, 1 ), V( 0, 0, 0 ), plix::TYPE_FLOAT,
                          []( long long x, long long, long long ) { return 1 + 2 * LeastSquaresTestPosition( x, 5 ); } );
  // The intensities are 0, 0.5, 1, 1.5 and 2 with mean 1, so the fitted bias equals the image
  // itself and each corrected value is a number divided by itself.
  LeastSquaresPolynomialIntensityBiasField lineFit( *line, std::vector<bool>( 5, true ), 1 );
  // The exact 0 is a precondition for the next check: a tiny rounding error here would give a
  // quotient instead of padding.
  ASSERT_EQ( 0.0, lineFit.GetBiasFieldArray()->ValueAt( 0 ) );
  EXPECT_TRUE( lineFit.GetCorrectedArray()->IsPaddingAt( 0 ) );
  for ( size_t offset = 1; offset < 5; ++offset )
    EXPECT_NEAR( 1.0, lineFit.GetCorrectedArray()->ValueAt( offset ), 1e-6 ) << offset;
}

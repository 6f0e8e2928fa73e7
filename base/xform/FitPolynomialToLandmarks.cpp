/*
 * Builds a polynomial transformation upwards from the constant term. Each pass evaluates the
 * polynomial fitted so far, decomposes the design matrix of the current degree's monomials, and
 * solves it for x, y and z in turn. The coefficients of one pass change the residuals of the next,
 * so the degrees must run in ascending order. The centre is set before the first pass and stays
 * fixed, so all coefficients refer to the same one.
 */
#include <base/xform/FitPolynomialToLandmarks.h>

#include <base/numerics/MathUtil.h>
#include <base/numerics/Matrix2D.h>
#include <base/xform/FitAffineToPointPairs.h>
#include <base/xform/PolynomialHelper.h>

#include <system/Exception.h>

#include <string>
#include <vector>

namespace plix
{

FitPolynomialToLandmarks::FitPolynomialToLandmarks( const LandmarkPairList& landmarkPairs, const unsigned char degree )
    : m_PolynomialXform( new PolynomialXform( degree ) )
{
  // The monomials of exactly the highest degree are the most of any degree up to it; each degree's own fit needs
  // at least as many pairs as it has unknowns per coordinate.
  const size_t numberOfPairs = landmarkPairs.size();
  // For degree 2 this is 10 - 4 = 6. The subtraction is done in int, so degree 0 asks for the
  // count of degree -1, not 255, and that count has to be 0.
  const size_t ownMonomials = PolynomialHelper::GetNumberOfMonomials( degree ) - PolynomialHelper::GetNumberOfMonomials( degree - 1 );
  if ( numberOfPairs < ownMonomials )
    throw Exception( "FitPolynomialToLandmarks: a fit of degree " + std::to_string( degree ) + " needs at least "
                     + std::to_string( ownMonomials ) + " landmark pairs, not " + std::to_string( numberOfPairs ) );

  PolynomialXform& polynomial = *m_PolynomialXform;
  FitAffineToPointPairs::SpaceVectorType centerFrom, centerTo;
  // The returned count is not needed: at least one pair is certain here, since every degree has at
  // least one monomial of its own.
  FitAffineToPointPairs::GetCentroids(
      [&landmarkPairs]( auto&& visit ) {
        for ( const LandmarkPair& pair : landmarkPairs )
          visit( pair.m_Location, pair.m_TargetLocation );
      },
      centerFrom, centerTo );
  polynomial.SetCenter( centerFrom );

  std::vector<double> rhs( numberOfPairs ), solution;
  std::vector<double> w;
  Matrix2D<double> v;
  for ( int d = 0; d <= degree; ++d )
    {
      // Monomials are numbered through all degrees, so degree 2 has first = 4 and count = 6 and
      // covers monomials 4 to 9.
      const size_t first = PolynomialHelper::GetNumberOfMonomials( d - 1 );
      const size_t count = PolynomialHelper::GetNumberOfMonomials( d ) - first;

      // Residuals and design rows with the lower degrees fitted and this degree's coefficients still 0.
      std::vector<Xform::SpaceVectorType> residuals( numberOfPairs );
      Matrix2D<double> design( numberOfPairs, count );
      size_t p = 0;
      for ( const LandmarkPair& pair : landmarkPairs )
        {
          residuals[p] = pair.m_TargetLocation - polynomial.Apply( pair.m_Location );
          for ( size_t k = 0; k < count; ++k )
            design[p][k] = polynomial.GetMonomialAt( first + k, pair.m_Location );
          ++p;
        }

      // The design depends on the source locations and not on the target axis, so one
      // decomposition serves all three right-hand sides.
      MathUtil::SVD( design, w, v );
      for ( int i = 0; i < 3; ++i )
        {
          for ( size_t row = 0; row < numberOfPairs; ++row )
            rhs[row] = residuals[row][i];
          MathUtil::SVDLinearRegression( design, w, v, rhs, solution );
          // Parameters are stored in threes, one per axis for each monomial: the y coefficient of
          // monomial 4 is parameter 3 * 4 + 1 = 13.
          for ( size_t k = 0; k < count; ++k )
            polynomial.SetParameter( 3 * ( first + k ) + i, solution[k] );
        }
    }
}

} // namespace plix

/*
 * Checks least-squares fits of affine, rigid and polynomial transformations to pairs of landmarks.
 * Helpers draw source points from a seeded generator and map them with a known function, and the
 * fitted transformation must then give that function back. Where noise leaves no exact answer, the
 * affine and rigid fits are compared with numpy and scipy, run in a child Python process that
 * receives the same pairs. Matrices act on row vectors from the right throughout, with the
 * translation in the fourth row. Inputs that do not determine a fit must throw.
 */
#include <base/xform/FitAffineToLandmarks.h>
#include <base/xform/FitPolynomialToLandmarks.h>
#include <base/xform/FitRigidToLandmarks.h>

#include <base/numerics/Matrix3x3.h>
#include <base/xform/PolynomialHelper.h>

#include <system/Exception.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/ChildProcess.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::LandmarkPair;
using plix::LandmarkPairList;
using plix::PolynomialXform;
using plix::Testing::V;
using plix::Testing::Vec3;

typedef AffineXform::MatrixType LandmarkFitTestMatrix;

/// Random points in a box, none three on a line nor four in a plane (with probability 1).
std::vector<Vec3>
AffineFitTestSources( const int count, const unsigned int seed )
{
  // Points are drawn one after another, so for a given seed a shorter list is the beginning of a
  // longer one.
  std::mt19937 random( seed );
  std::vector<Vec3> points;
  for ( int i = 0; i < count; ++i )
    points.push_back( plix::Testing::RandomPointIn( random, V( -40, 10, 0 ), V( 60, 80, 50 ) ) );
  return points;
}

// The map is called once for each source, in order. A map that draws from a random generator
// therefore gives each pair its own noise.
template <class TMap>
LandmarkPairList
AffineFitTestPairs( const std::vector<Vec3>& sources, TMap&& map )
{
  LandmarkPairList pairs;
  for ( const Vec3& source : sources )
    pairs.push_back( LandmarkPair( "", source, map( source ), 1, true ) );
  return pairs;
}

/// A random affine matrix (row-vector layout, translation in the fourth row) near the identity.
LandmarkFitTestMatrix
AffineFitTestRandomMatrix( const unsigned int seed )
{
  // Offsets of at most 0.3 keep the matrix invertible: a diagonal entry is at least 0.7, while the
  // two others in its row add up to at most 0.6.
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> linear( -0.3, 0.3 ), translation( -20, 20 );
  LandmarkFitTestMatrix matrix = LandmarkFitTestMatrix::Identity();
  for ( int i = 0; i < 3; ++i )
    {
      for ( int j = 0; j < 3; ++j )
        matrix[i][j] += linear( random );
      matrix[3][i] = translation( random );
    }
  return matrix;
}

/// A rotation with translation about a centre.
AffineXform
AffineFitTestRigid()
{
  // The ones and the zeros after them keep the transformation free of scaling and shear, which a
  // rigid fit could not reproduce.
  const double p[15] = { 7, -3, 12, 25, -40, 65, 1, 1, 1, 0, 0, 0, 10, 40, 20 };
  AffineXform xform;
  plix::Vector<double> v( 15 );
  v.SetFromArray( p );
  xform.SetParamVector( v );
  return xform;
}

// All 16 entries are compared, so the last column has to match as well.
void
AffineFitTestExpectMatrixNear( const LandmarkFitTestMatrix& expected, const LandmarkFitTestMatrix& actual, const double tolerance )
{
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], tolerance ) << "[" << i << "][" << j << "]";
}

// The list must not be empty, as the mean of no points would come out as NaN.
Vec3
AffineFitTestCentroid( const std::vector<Vec3>& points )
{
  Vec3 sum( 0.0 );
  for ( const Vec3& p : points )
    sum += p;
  return ( 1.0 / points.size() ) * sum;
}

TEST( FitAffineToLandmarks, RecoversAnAffineTransformationExactly )
{
  const LandmarkFitTestMatrix matrix = AffineFitTestRandomMatrix( 1 );
  // Ten exact pairs give 30 equations for 12 unknowns, so the fit is overdetermined but has a
  // solution without error.
  const std::vector<Vec3> sources = AffineFitTestSources( 10, 2 );
  const plix::FitAffineToLandmarks fit( AffineFitTestPairs( sources, [&]( const Vec3& s ) { return s * matrix; } ) );
  AffineFitTestExpectMatrixNear( matrix, fit.GetAffineXform()->GetMatrix(), 1e-9 );

  // About the source centroid.
  const Vec3 center = AffineFitTestCentroid( sources );
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( center[axis], fit.GetAffineXform()->RetCenter()[axis], 1e-12 );
}

TEST( FitRigidToLandmarks, RecoversARotationWithTranslationExactly )
{
  // Whole matrices are compared, not parameters, so the fit may use another centre than the one
  // this rotation was built with.
  const AffineXform rigid = AffineFitTestRigid();
  const plix::FitRigidToLandmarks fit(
      AffineFitTestPairs( AffineFitTestSources( 10, 3 ), [&]( const Vec3& s ) { return rigid.Apply( s ); } ) );
  AffineFitTestExpectMatrixNear( rigid.GetMatrix(), fit.GetAffineXform()->GetMatrix(), 1e-9 );
}

TEST( FitRigidToLandmarks, AReflectionGivesTheRotationThatFlipsTheAxisOfLeastSpread )
{
  // Points on the three axes around a centre with spreads a, b, c; the mirror image in z of their offsets. The
  // cross-covariance is diag( a^2, b^2, -c^2 ) (times 2): the axis of the smallest spread is flipped back.
  struct Case
  {
    const char* m_Name;
    double m_Spread[3];
    LandmarkFitTestMatrix m_Rotation;
  };
  // Flipping both x and z is a half turn about y, with determinant +1. Flipping one axis alone
  // would be another reflection.
  LandmarkFitTestMatrix flipXZ = LandmarkFitTestMatrix::Identity();
  flipXZ[0][0] = flipXZ[2][2] = -1;
  // The best rotation maximizes the sum of its diagonal times that of the cross-covariance. For
  // spreads 3, 2, 1 the identity gives 9 + 4 - 1 = 12. For 1, 2, 3 it gives 1 + 4 - 9 = -4, while
  // the half turn gives -1 + 4 + 9 = 12.
  const Case cases[] = {
    { "least spread in z", { 3, 2, 1 }, LandmarkFitTestMatrix::Identity() },
    { "least spread in x", { 1, 2, 3 }, flipXZ },
  };

  const Vec3 center = V( 10, 20, 30 ), shift = V( -4, 5, 2 );
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      std::vector<Vec3> sources;
      // Two points at opposite offsets on each axis put the centroid exactly on the centre and
      // leave no covariance between different axes.
      for ( int axis = 0; axis < 3; ++axis )
        for ( const double sign : { -1.0, 1.0 } )
          {
            Vec3 offset( 0.0 );
            offset[axis] = sign * c.m_Spread[axis];
            sources.push_back( center + offset );
          }
      const plix::FitRigidToLandmarks fit( AffineFitTestPairs( sources, [&]( const Vec3& s ) {
        Vec3 t = s - center;
        t[2] = -t[2];
        return t + center + shift;
      } ) );

      LandmarkFitTestMatrix expected = c.m_Rotation;
      // The rotation acts about the origin, so the translation must carry the rotated centre to
      // center + shift. For the half turn this is (6, 25, 32) - (-10, 20, -30) = (16, 5, 62).
      const Vec3 translation = center + shift - center * c.m_Rotation.GetTopLeft3x3();
      for ( int axis = 0; axis < 3; ++axis )
        expected[3][axis] = translation[axis];
      AffineFitTestExpectMatrixNear( expected, fit.GetAffineXform()->GetMatrix(), 1e-9 );
    }
}

TEST( FitAffineToLandmarks, IdenticalPointsGiveTheIdentityAboutTheSourceCentroidInEveryFit )
{
  const std::vector<Vec3> points = AffineFitTestSources( 12, 4 );
  const LandmarkPairList pairs = AffineFitTestPairs( points, []( const Vec3& s ) { return s; } );
  const Vec3 centroid = AffineFitTestCentroid( points );

  // The list holds smart pointers, which keep the transformations alive after the temporary fit
  // objects are gone.
  for ( const AffineXform::SmartPtr& xform :
        { plix::FitAffineToLandmarks( pairs ).GetAffineXform(), plix::FitRigidToLandmarks( pairs ).GetAffineXform() } )
    {
      AffineFitTestExpectMatrixNear( LandmarkFitTestMatrix::Identity(), xform->GetMatrix(), 1e-12 );
      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_NEAR( 0, xform->RetXlate()[axis], 1e-12 );
          EXPECT_NEAR( centroid[axis], xform->RetCenter()[axis], 1e-12 );
        }
    }

  // The coefficients describe the displacement from the identity, so identical points must make
  // all of them zero. Degree 2 has 10 monomials, which the 12 points are enough to determine.
  const PolynomialXform::SmartPtr polynomial = plix::FitPolynomialToLandmarks( pairs, 2 ).GetPolynomialXform();
  for ( size_t i = 0; i < polynomial->ParamVectorDim(); ++i )
    EXPECT_NEAR( 0, polynomial->GetParameter( i ), 1e-12 ) << i;
  for ( int axis = 0; axis < 3; ++axis )
    EXPECT_NEAR( centroid[axis], polynomial->Center()[axis], 1e-12 );
}

TEST( FitAffineToLandmarks, TooFewOrCoplanarPointsAreSingular )
{
  const LandmarkFitTestMatrix matrix = AffineFitTestRandomMatrix( 5 );
  const auto map = [&]( const Vec3& s ) { return s * matrix; };
  const LandmarkPairList none;
  // Braces are needed here: with parentheses the statement would declare a variable named none
  // instead of constructing a fit from the list.
  EXPECT_THROW( plix::FitAffineToLandmarks{ none }, plix::Matrix3x3<double>::SingularMatrixException );
  // Three points always lie in a plane, so they cannot fix the linear part across it.
  EXPECT_THROW( plix::FitAffineToLandmarks( AffineFitTestPairs( AffineFitTestSources( 3, 6 ), map ) ),
                plix::Matrix3x3<double>::SingularMatrixException );
  // There are enough points here, but all have z = 5. Their offsets from the centroid have no z
  // part, and the effect of z on the targets stays undetermined.
  EXPECT_THROW(
      plix::FitAffineToLandmarks( AffineFitTestPairs( { V( 0, 0, 5 ), V( 1, 0, 5 ), V( 0, 1, 5 ), V( 3, 7, 5 ), V( -2, 4, 5 ) }, map ) ),
      plix::Matrix3x3<double>::SingularMatrixException );
  EXPECT_THROW( plix::FitRigidToLandmarks{ none }, plix::Exception );
}

/// numpy's least squares and scipy's rotation alignment of the pairs: 12 values of the affine matrix (linear part
/// row by row, then translation), then 12 of the rigid one.
std::vector<double>
AffineFitTestOracle( const LandmarkPairList& pairs )
{
  std::ostringstream data;
  // 17 significant digits are enough to carry a double through text unchanged, so Python works on
  // the same numbers as the fits.
  data.precision( 17 );
  for ( const LandmarkPair& pair : pairs )
    for ( const Vec3* v : { &pair.m_Location, &pair.m_TargetLocation } )
      data << ( *v )[0] << " " << ( *v )[1] << " " << ( *v )[2] << " ";

  // The column of ones lets least squares find the translation as a fourth row. scipy returns a
  // matrix for column vectors, so it is transposed to the row-vector layout, and the translation
  // is then the target centroid minus the rotated source centroid.
  const char* script = "import sys\n"
                       "import numpy as np\n"
                       "from scipy.spatial.transform import Rotation\n"
                       "d = np.array([float(x) for x in sys.argv[1].split()]).reshape(-1, 6)\n"
                       "s, t = d[:, :3], d[:, 3:]\n"
                       "b = np.linalg.lstsq(np.hstack([s, np.ones((len(s), 1))]), t, rcond=None)[0]\n"
                       "cs, ct = s.mean(0), t.mean(0)\n"
                       "r = Rotation.align_vectors(t - ct, s - cs)[0].as_matrix().T\n"
                       "print(' '.join(repr(float(x)) for x in list(b.ravel()) + list(r.ravel()) + list(ct - cs @ r)))\n";
  const plix::Testing::ChildResult result = plix::Testing::RunChild( { "/usr/bin/python3", "-c", script, data.str() } );
  // This check does not stop the function, which still returns whatever could be read. The caller
  // has to check the number of values before using them.
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;

  std::istringstream stream( result.m_StdOut );
  std::vector<double> values;
  // Reading ends at the first item that is not a number or at the end of the output.
  for ( double value; stream >> value; )
    values.push_back( value );
  return values;
}

TEST( FitAffineToLandmarks, NoisyPairsAgreeWithNumpyAndScipy )
{
  const AffineXform rigid = AffineFitTestRigid();
  std::mt19937 random( 8 );
  std::normal_distribution<double> noise( 0, 1.5 );
  // The noisy pairs are built once and passed to Python and to both fits, so all of them see the
  // same draws.
  const LandmarkPairList pairs = AffineFitTestPairs( AffineFitTestSources( 25, 9 ), [&]( const Vec3& s ) {
    return rigid.Apply( s ) + V( noise( random ), noise( random ), noise( random ) );
  } );

  const std::vector<double> oracle = AffineFitTestOracle( pairs );
  // This must stop the test on a wrong count, because the loop below reads up to index 23.
  ASSERT_EQ( 24u, oracle.size() );
  const LandmarkFitTestMatrix affine = plix::FitAffineToLandmarks( pairs ).GetAffineXform()->GetMatrix();
  const LandmarkFitTestMatrix rotation = plix::FitRigidToLandmarks( pairs ).GetAffineXform()->GetMatrix();
  // Rows 0 to 2 are the linear part and row 3 the translation. Affine translation is at 9 to 11 in
  // the list, and the rigid one at 21 to 23.
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 3; ++j )
      {
        EXPECT_NEAR( oracle[3 * i + j], affine[i][j], 1e-9 ) << "affine [" << i << "][" << j << "]";
        EXPECT_NEAR( oracle[12 + 3 * i + j], rotation[i][j], 1e-9 ) << "rigid [" << i << "][" << j << "]";
      }

  // Guard: the noise made the two fits differ.
  EXPECT_GT( std::fabs( affine[0][0] - rotation[0][0] ) + std::fabs( affine[1][2] - rotation[1][2] ), 1e-4 );
}

TEST( FitPolynomialToLandmarks, DegreeZeroIsTheTranslationBetweenTheCentroids )
{
  const std::vector<Vec3> sources = AffineFitTestSources( 7, 10 );
  // The map is deliberately far from a translation, so the fit has a large remaining error and
  // only the average displacement can be right.
  const LandmarkPairList pairs
      = AffineFitTestPairs( sources, []( const Vec3& s ) { return V( s[0] * s[1] / 50, std::sin( s[2] ) * 10, s[0] + 3 ); } );
  std::vector<Vec3> targets;
  for ( const LandmarkPair& pair : pairs )
    targets.push_back( pair.m_TargetLocation );

  const PolynomialXform::SmartPtr polynomial = plix::FitPolynomialToLandmarks( pairs, 0 ).GetPolynomialXform();
  ASSERT_EQ( 3u, polynomial->ParamVectorDim() );
  // The constant that minimizes the squared error is the mean of target minus source, which equals
  // the difference of the two centroids.
  const Vec3 translation = AffineFitTestCentroid( targets ) - AffineFitTestCentroid( sources );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_NEAR( translation[axis], polynomial->GetParameter( axis ), 1e-12 );
      EXPECT_NEAR( AffineFitTestCentroid( sources )[axis], polynomial->Center()[axis], 1e-12 );
    }
}

TEST( FitPolynomialToLandmarks, DegreeOneReproducesAnAffineTransformation )
{
  const LandmarkFitTestMatrix matrix = AffineFitTestRandomMatrix( 11 );
  // The constant term is not compared below. It is covered by applying the polynomial to points,
  // where a wrong constant would shift the results.
  const PolynomialXform::SmartPtr polynomial
      = plix::FitPolynomialToLandmarks( AffineFitTestPairs( AffineFitTestSources( 10, 12 ), [&]( const Vec3& s ) { return s * matrix; } ),
                                        1 )
            .GetPolynomialXform();

  // Monomials 1 to 3 are x, y and z: their coefficients are the linear part minus the identity.
  for ( int r = 0; r < 3; ++r )
    for ( int k = 0; k < 3; ++k )
      EXPECT_NEAR( matrix[r][k] - ( r == k ? 1 : 0 ), polynomial->GetParameter( 3 * ( 1 + r ) + k ), 1e-9 ) << r << " " << k;

  // The box is larger than the one the landmarks come from, so the fit must also hold when
  // extrapolated.
  std::mt19937 random( 13 );
  for ( int i = 0; i < 5; ++i )
    {
      const Vec3 p = plix::Testing::RandomPointIn( random, V( -50, -50, -50 ), V( 100, 100, 100 ) );
      EXPECT_LT( plix::Testing::Distance( p * matrix, polynomial->Apply( p ) ), 1e-9 );
    }
}

TEST( FitPolynomialToLandmarks, RejectsFewerPairsThanTheDegreeHasMonomialsOfItsOwn )
{
  const LandmarkFitTestMatrix matrix = AffineFitTestRandomMatrix( 14 );
  const auto map = [&]( const Vec3& s ) { return s * matrix; };
  // Monomials of exactly each degree in three variables, (d + 1)(d + 2) / 2. For degree 2, 5 pairs
  // are rejected and 6 accepted, although degrees 0 to 2 together have 10.
  const size_t own[] = { 1, 3, 6, 10, 15 };
  for ( unsigned char degree = 0; degree <= 4; ++degree )
    {
      // The cast makes the trace print a number, as an unsigned char would be written as a
      // character.
      SCOPED_TRACE( static_cast<int>( degree ) );
      // For degree 0 this is an empty list, since one less than the single monomial is 0.
      EXPECT_THROW( plix::FitPolynomialToLandmarks( AffineFitTestPairs( AffineFitTestSources( own[degree] - 1, 15 ), map ), degree ),
                    plix::Exception );
      EXPECT_NO_THROW( plix::FitPolynomialToLandmarks( AffineFitTestPairs( AffineFitTestSources( own[degree], 15 ), map ), degree ) );
    }
  // Degree 5 has 21 monomials of its own, so 40 pairs are plenty and the exception can only come
  // from the degree.
  EXPECT_THROW( plix::FitPolynomialToLandmarks( AffineFitTestPairs( AffineFitTestSources( 40, 15 ), map ), 5 ),
                plix::PolynomialHelper::DegreeUnsupported );
}

} // namespace

/*
 * Turns a cross-covariance matrix into a proper rotation by singular value decomposition, and
 * packs a linear part and two centroids into an affine transformation. The rigid fit ends in the
 * first step; the second takes the linear part of either fit.
 */
#include <base/xform/FitAffineToPointPairs.h>

#include <base/numerics/MathUtil.h>
#include <base/numerics/Matrix2D.h>
#include <base/numerics/Matrix4x4.h>

#include <vector>

namespace plix
{

namespace
{

FitAffineToPointPairs::MatrixType
FitAffineToPointPairsProduct( const Matrix2D<double>& u, const Matrix2D<double>& v )
{
  FitAffineToPointPairs::MatrixType r;
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      {
        r[i][j] = 0;
        for ( int k = 0; k < 3; ++k )
          r[i][j] += u[i][k] * v[j][k];
      }
  return r;
}

} // namespace

FitAffineToPointPairs::MatrixType
FitAffineToPointPairs::GetRotation( const MatrixType& h )
{
  Matrix2D<double> u( 3, 3 );
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      u[i][j] = h[i][j];
  std::vector<double> w;
  Matrix2D<double> v;
  // The matrix passed in as h comes back holding the factor U, so h itself is copied first and
  // stays unchanged.
  MathUtil::SVD( u, w, v );

  MatrixType r = FitAffineToPointPairsProduct( u, v );
  if ( r.Determinant() < 0 )
    {
      // The reflection closest to the data becomes the nearest rotation by flipping the axis it is least sure of.
      int smallest;
      // The singular values are not assumed to be sorted: w = (5, 0.1, 2) fails the first test,
      // passes 0.1 < 2 and selects column 1.
      if ( w[0] < w[1] )
        smallest = ( w[0] < w[2] ) ? 0 : 2;
      else
        smallest = ( w[1] < w[2] ) ? 1 : 2;
      for ( int i = 0; i < 3; ++i )
        v[i][smallest] = -v[i][smallest];
      r = FitAffineToPointPairsProduct( u, v );
    }
  return r;
}

AffineXform::SmartPtr
FitAffineToPointPairs::MakeAffineXform( const MatrixType& linear, const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo )
{
  AffineXform::SmartPtr xform( new AffineXform( Matrix4x4<double>( linear ) ) );
  // About a centre c the map is ( x - c ) M + c + t, so this t sends centerFrom exactly to
  // centerTo.
  xform->SetTranslation( centerTo - centerFrom );
  xform->SetCenter( centerFrom );
  return xform;
}

} // namespace plix

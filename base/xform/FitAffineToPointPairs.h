#pragma once

#include <base/numerics/FixedVector.h>
#include <base/numerics/Matrix3x3.h>
#include <base/xform/AffineXform.h>

#include <cstddef>

namespace plix
{

/// The least-squares affine and rigid fits of target points to source points, shared by the fits to landmarks,
/// to the control points of a warp and to a sampled transformation list. Each of those hands its point pairs over
/// as a visitor: forEachPair( f ) calls f( source, target ) for every pair, always in the same order.
///
/// Both fits work on points centred on their centroids, s = source - centerFrom and t = target - centerTo (row
/// vectors), and find the linear part M of t ~ s M; the result maps x to ( x - centerFrom ) M + centerTo.
class FitAffineToPointPairs
{
public:
  typedef FixedVector<3, double> SpaceVectorType;
  typedef Matrix3x3<double> MatrixType;

  /// The means of the source and of the target points; returns the number of pairs (the means are not numbers
  /// when there are none).
  template <class TForEachPair>
  static size_t GetCentroids( TForEachPair&& forEachPair, SpaceVectorType& centerFrom, SpaceVectorType& centerTo )
  {
    SpaceVectorType sumFrom( 0.0 ), sumTo( 0.0 );
    size_t count = 0;
    forEachPair( [&]( const SpaceVectorType& source, const SpaceVectorType& target ) {
      sumFrom += source;
      sumTo += target;
      ++count;
    } );
    for ( int axis = 0; axis < 3; ++axis )
      {
        centerFrom[axis] = sumFrom[axis] / static_cast<double>( count );
        centerTo[axis] = sumTo[axis] / static_cast<double>( count );
      }
    return count;
  }

  /// The least-squares linear part from the normal equations, ( s^T s )^-1 ( s^T t ). Fewer than four points, or
  /// an exactly singular s^T s (source points in one plane), throw FixedSquareMatrix::SingularMatrixException.
  template <class TForEachPair>
  static MatrixType GetMatrixAffine( TForEachPair&& forEachPair, const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo )
  {
    MatrixType xtx = MatrixType::Zero(), xty = MatrixType::Zero();
    size_t count = 0;
    forEachPair( [&]( const SpaceVectorType& source, const SpaceVectorType& target ) {
      ++count;
      const SpaceVectorType s = source - centerFrom;
      const SpaceVectorType t = target - centerTo;
      for ( int j = 0; j < 3; ++j )
        for ( int i = 0; i < 3; ++i )
          {
            xtx[j][i] += s[j] * s[i];
            xty[j][i] += s[j] * t[i];
          }
    } );

    // Three centred points span a plane at most, but rounding rarely leaves an exactly zero pivot: without this,
    // they would give an arbitrary matrix instead of the error.
    if ( count < 4 )
      throw typename MatrixType::SingularMatrixException();
    return xtx.GetInverse() * xty;
  }

  /// The rotation that best maps the centred source points onto the centred target points.
  template <class TForEachPair>
  static MatrixType GetMatrixRigid( TForEachPair&& forEachPair, const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo )
  {
    MatrixType h = MatrixType::Zero();
    forEachPair( [&]( const SpaceVectorType& source, const SpaceVectorType& target ) {
      const SpaceVectorType s = source - centerFrom;
      const SpaceVectorType t = target - centerTo;
      for ( int j = 0; j < 3; ++j )
        for ( int i = 0; i < 3; ++i )
          h[j][i] += s[j] * t[i];
    } );
    return GetRotation( h );
  }

  /// The proper rotation R = U V^T from the decomposition h = U diag( W ) V^T of the cross-covariance h = s^T t.
  /// When U V^T is a reflection, the column of V that belongs to the smallest singular value is negated first.
  static MatrixType GetRotation( const MatrixType& h );

  /// The affine transformation x -> ( x - centerFrom ) linear + centerTo, as parameters about centerFrom.
  static AffineXform::SmartPtr MakeAffineXform( const MatrixType& linear, const SpaceVectorType& centerFrom,
                                                const SpaceVectorType& centerTo );
};

} // namespace plix

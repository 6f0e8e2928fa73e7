/*
 * Reduces a warp to its affine part by walking the inner control points twice, once for the
 * centroids and once for the normal equations. Both walks use the same visitor class, so they
 * leave out the same control points and the centroids match the points that are centred on them.
 * No pairs are stored; each walk reads the positions from the warp again.
 */
#include <base/xform/FitAffineToWarpXform.h>

#include <base/image/RegionIndexIterator.h>
#include <base/xform/FitAffineToPointPairs.h>

#include <cmath>

namespace plix
{

namespace
{

/// Visits every inner control point whose deformed position is usable, x fastest.
class FitAffineToWarpXformPairs
{
public:
  explicit FitAffineToWarpXformPairs( const WarpXform& warp ) : m_Warp( warp ) {}

  template <class TVisit> void operator()( TVisit&& visit ) const
  {
    const WarpXform::ControlPointRegionType region = m_Warp.GetInsideControlPointsRegion();
    for ( RegionIndexIterator<WarpXform::ControlPointRegionType> it( region ); it != it.end(); ++it )
      {
        const WarpXform::ControlPointIndexType& index = it.Index();
        const Xform::SpaceVectorType target = m_Warp.GetDeformedControlPointPosition( index[0], index[1], index[2] );
        // One non-finite value in a sum would make the centroid non-finite, and through it every
        // centred point.
        if ( std::isfinite( target[0] ) )
          visit( m_Warp.GetOriginalControlPointPosition( index[0], index[1], index[2] ), target );
      }
  }

private:
  // Held by reference, so the visitor must not outlive the warp.
  const WarpXform& m_Warp;
};

} // namespace

FitAffineToWarpXform::FitAffineToWarpXform( const WarpXform::SmartConstPtr& warp ) : m_WarpXform( warp ) {}

AffineXform::SmartPtr
FitAffineToWarpXform::Fit()
{
  const FitAffineToWarpXformPairs forEachPair( *m_WarpXform );
  SpaceVectorType centerFrom, centerTo;
  // The count can be ignored: with no usable points the centroids are not numbers, but
  // GetMatrixAffine throws for fewer than four pairs before a result is formed from them.
  FitAffineToPointPairs::GetCentroids( forEachPair, centerFrom, centerTo );
  return FitAffineToPointPairs::MakeAffineXform( GetMatrix( *m_WarpXform, centerFrom, centerTo ), centerFrom, centerTo );
}

Matrix3x3<double>
FitAffineToWarpXform::GetMatrix( const WarpXform& warp, const SpaceVectorType& centerFrom, const SpaceVectorType& centerTo )
{
  return FitAffineToPointPairs::GetMatrixAffine( FitAffineToWarpXformPairs( warp ), centerFrom, centerTo );
}

} // namespace plix

/*
 * Wraps the landmark list in a visitor and runs it twice through the shared point-pair fit: the
 * centroids have to be known first, because the normal equations are summed from points centred on
 * them.
 */
#include <base/xform/FitAffineToLandmarks.h>

#include <base/xform/FitAffineToPointPairs.h>

namespace plix
{

FitAffineToLandmarks::FitAffineToLandmarks( const LandmarkPairList& landmarkPairs )
{
  const auto forEachPair = [&landmarkPairs]( auto&& visit ) {
    for ( const LandmarkPair& pair : landmarkPairs )
      visit( pair.m_Location, pair.m_TargetLocation );
  };

  FitAffineToPointPairs::SpaceVectorType centerFrom, centerTo;
  FitAffineToPointPairs::GetCentroids( forEachPair, centerFrom, centerTo );
  m_AffineXform = FitAffineToPointPairs::MakeAffineXform( FitAffineToPointPairs::GetMatrixAffine( forEachPair, centerFrom, centerTo ),
                                                          centerFrom, centerTo );
}

} // namespace plix

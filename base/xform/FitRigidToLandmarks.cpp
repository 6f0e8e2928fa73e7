/*
 * Fits a rotation and a translation by running one visitor over the landmark list twice, first for
 * the centroids and then for the cross-covariance that yields the rotation.
 */
#include <base/xform/FitRigidToLandmarks.h>

#include <base/xform/FitAffineToPointPairs.h>

#include <system/Exception.h>

namespace plix
{

FitRigidToLandmarks::FitRigidToLandmarks( const LandmarkPairList& landmarkPairs )
{
  const auto forEachPair = [&landmarkPairs]( auto&& visit ) {
    for ( const LandmarkPair& pair : landmarkPairs )
      visit( pair.m_Location, pair.m_TargetLocation );
  };

  FitAffineToPointPairs::SpaceVectorType centerFrom, centerTo;
  // Without this test an empty list would still produce a transformation, with centroids that are
  // not numbers.
  if ( !FitAffineToPointPairs::GetCentroids( forEachPair, centerFrom, centerTo ) )
    throw Exception( "FitRigidToLandmarks: no landmark pairs to fit a rigid transformation to" );
  m_AffineXform = FitAffineToPointPairs::MakeAffineXform( FitAffineToPointPairs::GetMatrixRigid( forEachPair, centerFrom, centerTo ),
                                                          centerFrom, centerTo );
}

} // namespace plix

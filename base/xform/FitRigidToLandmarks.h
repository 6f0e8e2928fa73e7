#pragma once

#include <base/image/LandmarkPairList.h>
#include <base/xform/AffineXform.h>

namespace plix
{

/// The rotation and translation that map the source locations of landmark pairs onto their target locations with
/// the least squared error, about the centroid of the source locations. The rotation is always proper: pairs
/// related by a reflection give the nearest rotation.
class FitRigidToLandmarks
{
public:
  /// Fits at once. With fewer than three pairs that are not on one line the rotation is not unique, and the
  /// result is one of them. An empty list throws plix::Exception.
  explicit FitRigidToLandmarks( const LandmarkPairList& landmarkPairs );

  const AffineXform::SmartPtr& GetAffineXform() const { return m_AffineXform; }

private:
  AffineXform::SmartPtr m_AffineXform;
};

} // namespace plix

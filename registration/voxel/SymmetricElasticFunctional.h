#pragma once

#include <registration/framework/Functional.h>

#include <base/image/DataGrid.h>
#include <base/image/UniformVolume.h>
#include <base/xform/SplineWarpXform.h>

namespace plix
{

/// Elastic voxel registration in both directions at once: a forward warp maps the reference volume into the
/// floating volume and a backward warp the floating volume into the reference volume, each penalised by its
/// inverse-consistency error against the other. The optimiser sees the forward parameters followed by the backward
/// ones; value and gradient are the sums of the two directions'.
class SymmetricElasticFunctional : public Functional
{
public:
  typedef SymmetricElasticFunctional Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ~SymmetricElasticFunctional() override = default;

  /// Each setting goes to the forward and then to the backward direction.
  virtual void SetInverseConsistencyWeight( const double weight ) = 0;
  virtual void SetAdaptiveFixParameters( const bool adaptiveFixParameters ) = 0;
  virtual void SetAdaptiveFixThreshFactor( const double factor ) = 0;
  virtual void SetJacobianConstraintWeight( const double weight ) = 0;
  virtual void SetRigidityConstraintWeight( const double weight ) = 0;
  virtual void SetGridEnergyWeight( const double weight ) = 0;

  /// Binds both warps; each direction's inverse transformation is the other's warp object itself, so a change of
  /// either is seen by the other's inverse-consistency term at its next evaluation.
  virtual void SetWarpXform( const SplineWarpXform::SmartPtr& warpFwd, const SplineWarpXform::SmartPtr& warpBwd ) = 0;
};

/// The symmetric functional of a metric number (0 normalised mutual information, 1 mutual information, 2
/// correlation ratio, 4 mean squared difference, 5 normalised cross-correlation), both directions with the metric
/// class chosen from the floating volume's data class (nearest neighbour for label data, linear otherwise); null for
/// any other number or data class. The caller owns it.
SymmetricElasticFunctional* CreateSymmetricElasticFunctional( const int metric, const UniformVolume::SmartPtr& reference,
                                                              const UniformVolume::SmartPtr& floating );

} // namespace plix

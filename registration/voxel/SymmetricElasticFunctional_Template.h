#pragma once

#include <registration/framework/SymmetricFunctionalPair.h>
#include <registration/voxel/SymmetricElasticFunctional.h>
#include <registration/voxel/VoxelMatchingElasticFunctional_Template.h>

namespace plix
{

/// The symmetric elastic functional over one metric class; the rigidity constraint, which only the voxel
/// functionals have, also goes to both directions.
template <class VM>
class SymmetricElasticFunctional_Template
    : public SymmetricFunctionalPair<SymmetricElasticFunctional, VoxelMatchingElasticFunctional_Template<VM>>
{
public:
  typedef SymmetricElasticFunctional_Template<VM> Self;
  typedef SymmetricFunctionalPair<SymmetricElasticFunctional, VoxelMatchingElasticFunctional_Template<VM>> Superclass;

  SymmetricElasticFunctional_Template( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
      : Superclass( reference, floating )
  {}

  ~SymmetricElasticFunctional_Template() override = default;

  void SetRigidityConstraintWeight( const double weight ) override
  {
    this->m_FwdFunctional.SetRigidityConstraintWeight( weight );
    this->m_BwdFunctional.SetRigidityConstraintWeight( weight );
  }
};

} // namespace plix

#pragma once

#include <registration/voxel/VoxelMatchingElasticFunctional.h>

#include <system/SmartPointer.h>

#include <cmath>
#include <cstddef>

namespace plix
{

/// The part of the elastic voxel functional that depends on the warp type W: the warp, the inverse warp of a
/// symmetric pair, the parameter access and steps, and the regularisation of totals and of one parameter's
/// neighbours. Used with SplineWarpXform.
template <class W> class VoxelMatchingElasticFunctional_WarpTemplate : public VoxelMatchingElasticFunctional
{
public:
  typedef VoxelMatchingElasticFunctional_WarpTemplate<W> Self;
  typedef VoxelMatchingElasticFunctional Superclass;
  typedef W WarpType;

  ~VoxelMatchingElasticFunctional_WarpTemplate() override = default;

  /// The warp of the opposite direction, against which the inverse-consistency error is measured; null for none.
  void SetInverseTransformation( const SmartPointer<W>& inverse ) { m_InverseTransformation = inverse; }

  void SetInverseConsistencyWeight( const double weight ) { m_InverseConsistencyWeight = weight; }

  const SmartPointer<W>& GetWarpXform() const { return m_Warp; }

  void GetParamVector( ParameterVectorType& v ) override { m_Warp->GetParamVector( v ); }
  size_t ParamVectorDim() const override { return m_Warp->ParamVectorDim(); }
  size_t VariableParamVectorDim() const override { return m_Warp->VariableParamVectorDim(); }

  /// The warp's step of the parameter over the floating volume's extent.
  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override
  {
    return m_Warp->GetParamStep( idx, m_FloatingSize, mmStep );
  }

  /// The metric value minus the weighted Jacobian, rigidity and grid-energy terms of the warp, then minus the
  /// weighted inverse-consistency error when an inverse warp is set. A total that is not finite, before or after
  /// that last term, becomes GetUnusableValue().
  double WeightedTotal( const double metric, const W& warp ) const;

  /// Subtracts from the metric values at parameter param lowered (lower) and raised (upper) by step the weighted
  /// changes of the regularisation terms over the parameter's block of influence; values that are not finite after
  /// the Jacobian, rigidity and grid-energy terms become 0 both. The warp's parameter is restored afterwards.
  void WeightedDerivative( double& lower, double& upper, W& warp, const int param, const double step ) const;

protected:
  VoxelMatchingElasticFunctional_WarpTemplate( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
      : Superclass( reference, floating )
  {}

  SmartPointer<W> m_Warp;
  SmartPointer<W> m_InverseTransformation;
  double m_InverseConsistencyWeight = 0;

  /// The warp part of SetWarpXform: registers the reference grid and refreshes the per-parameter tables.
  void BindWarp( const SmartPointer<W>& warp );
};

template <class W>
void
VoxelMatchingElasticFunctional_WarpTemplate<W>::BindWarp( const SmartPointer<W>& warp )
{
  m_Warp = warp;
  if ( !m_Warp )
    return;

  m_Warp->RegisterVolume( *m_ReferenceGrid );
  if ( m_Dim != m_Warp->VariableParamVectorDim() )
    {
      m_Dim = m_Warp->VariableParamVectorDim();
      m_StepScaleVector.resize( m_Dim );
      m_VolumeOfInfluence.resize( m_Dim );
    }

  for ( size_t idx = 0; idx < m_Dim; ++idx )
    {
      m_StepScaleVector[idx] = this->GetParamStep( idx, 1.0 );
      m_VolumeOfInfluence[idx] = this->GetReferenceGridRange( m_Warp->GetVolumeOfInfluence( idx, m_ReferenceDomain ) );
    }
  m_WarpNeedsFixUpdate = true;
}

template <class W>
double
VoxelMatchingElasticFunctional_WarpTemplate<W>::WeightedTotal( const double metric, const W& warp ) const
{
  double total = metric;
  if ( m_JacobianConstraintWeight > 0 )
    total -= m_JacobianConstraintWeight * warp.GetJacobianConstraint();
  if ( m_RigidityConstraintWeight > 0 )
    total -= m_RigidityConstraintWeight
             * ( m_RigidityConstraintMap ? warp.GetRigidityConstraint( *m_RigidityConstraintMap ) : warp.GetRigidityConstraint() );
  if ( m_GridEnergyWeight > 0 )
    total -= m_GridEnergyWeight * warp.GetGridEnergy();

  if ( !std::isfinite( total ) )
    return GetUnusableValue();

  // The inverse-consistency term can spoil a usable total too (a warp that maps points to undefined places).
  if ( m_InverseTransformation )
    total -= m_InverseConsistencyWeight * warp.GetInverseConsistencyError( m_InverseTransformation, m_ReferenceGrid );
  return std::isfinite( total ) ? total : GetUnusableValue();
}

template <class W>
void
VoxelMatchingElasticFunctional_WarpTemplate<W>::WeightedDerivative( double& lower, double& upper, W& warp, const int param,
                                                                    const double step ) const
{
  double lowerTerm, upperTerm;
  if ( m_JacobianConstraintWeight > 0 )
    {
      warp.GetJacobianConstraintDerivative( lowerTerm, upperTerm, param, m_VolumeOfInfluence[param], step );
      lower -= m_JacobianConstraintWeight * lowerTerm;
      upper -= m_JacobianConstraintWeight * upperTerm;
    }

  if ( m_RigidityConstraintWeight > 0 )
    {
      if ( m_RigidityConstraintMap )
        warp.GetRigidityConstraintDerivative( lowerTerm, upperTerm, param, m_VolumeOfInfluence[param], step, *m_RigidityConstraintMap );
      else
        warp.GetRigidityConstraintDerivative( lowerTerm, upperTerm, param, m_VolumeOfInfluence[param], step );
      lower -= m_RigidityConstraintWeight * lowerTerm;
      upper -= m_RigidityConstraintWeight * upperTerm;
    }

  if ( m_GridEnergyWeight > 0 )
    {
      warp.GetGridEnergyDerivative( lowerTerm, upperTerm, param, step );
      lower -= m_GridEnergyWeight * lowerTerm;
      upper -= m_GridEnergyWeight * upperTerm;
    }

  if ( !std::isfinite( upper ) || !std::isfinite( lower ) )
    {
      lower = upper = 0;
      return;
    }

  if ( m_InverseTransformation )
    {
      warp.GetDerivativeInverseConsistencyError( lowerTerm, upperTerm, m_InverseTransformation, m_ReferenceGrid,
                                                 &m_VolumeOfInfluence[param], param, step );
      lower -= m_InverseConsistencyWeight * lowerTerm;
      upper -= m_InverseConsistencyWeight * upperTerm;
    }
}

} // namespace plix

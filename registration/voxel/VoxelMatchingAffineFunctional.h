#pragma once

#include <registration/voxel/VoxelMatchingFunctional.h>

#include <base/image/VolumeClipping.h>
#include <base/xform/AffineXform.h>

namespace plix
{

/// Voxel-matching functional over the parameters of an affine transformation: the metric of every reference
/// voxel in the reference crop region whose transformed position lies in the floating crop region and inside
/// the floating grid.
///
/// The transformation is shared with the caller: every evaluation leaves it at the parameters evaluated.
class VoxelMatchingAffineFunctional : public VoxelMatchingFunctional
{
public:
  typedef VoxelMatchingAffineFunctional Self;
  typedef SmartPointer<Self> SmartPtr;

  /// A functional of the metric number (0 normalised mutual information, 1 mutual information, 2 correlation
  /// ratio, 4 mean squared difference, 5 normalised cross-correlation), instanced for nearest neighbour with
  /// label floating data and linear otherwise; null for any other number or data class. The caller owns it.
  static VoxelMatchingAffineFunctional* Create( const int metric, const UniformVolume::SmartPtr& reference,
                                                const UniformVolume::SmartPtr& floating, const AffineXform::SmartPtr& affineXform );

  VoxelMatchingAffineFunctional( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating,
                                 const AffineXform::SmartPtr& affineXform )
      : VoxelMatchingFunctional( reference, floating ), m_AffineXform( affineXform )
  {}

  ~VoxelMatchingAffineFunctional() override {}

  void GetParamVector( ParameterVectorType& v ) override { m_AffineXform->GetParamVector( v ); }

  size_t ParamVectorDim() const override { return m_AffineXform->ParamVectorDim(); }

  size_t VariableParamVectorDim() const override { return m_AffineXform->VariableParamVectorDim(); }

  /// The parameter change of mmStep millimetres, scaled by the extent of the floating volume.
  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override
  {
    return m_AffineXform->GetParamStep( idx, m_FloatingSize, mmStep );
  }

  /// Parameters are set on the transformation or through EvaluateAt.
  ReturnType EvaluateAt( ParameterVectorType& v ) override
  {
    m_AffineXform->SetParamVector( v );
    return this->Evaluate();
  }

protected:
  AffineXform::SmartPtr m_AffineXform;

  /// Box and directions set by every evaluation; only read by its tasks.
  VolumeClipping m_VolumeClipper;
};

} // namespace plix

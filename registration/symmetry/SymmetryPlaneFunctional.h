#pragma once

#include <registration/framework/Functional.h>
#include <registration/voxel/VoxelMatchingNormMutInf.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/ParametricPlane.h>
#include <base/numerics/Types.h>

#include <system/SmartPointer.h>

#include <memory>

namespace plix
{

/// Symmetry of a volume with respect to a plane by the normalised mutual information of every voxel's value and
/// the volume's value at its mirror image: largest for the plane about which the volume is most nearly
/// mirror-symmetric.
///
/// The parameters and their steps are those of ImageSymmetryPlaneFunctionalBase: rho (mm), theta and phi
/// (degrees), varied by the optimiser, then the origin, kept where the caller put it.
class SymmetryPlaneFunctional : public Functional
{
public:
  typedef SymmetryPlaneFunctional Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// Bins chosen by the metric over the volume's whole value range.
  explicit SymmetryPlaneFunctional( const UniformVolume::SmartPtr& volume );

  /// Bins chosen by the metric over the volume's values narrowed to the range; values outside it count as its ends.
  SymmetryPlaneFunctional( const UniformVolume::SmartPtr& volume, const Types::Range<double>& valueRange );

  ~SymmetryPlaneFunctional() override = default;

  /// Examines another volume: the metric is rebuilt on it, with the value range given at construction.
  void SetVolume( const UniformVolume::SmartPtr& volume );

  void GetParamVector( ParameterVectorType& v ) override { m_ParametricPlane.GetParameters( v ); }

  ReturnType EvaluateAt( ParameterVectorType& v ) override
  {
    m_ParametricPlane.SetParameters( v );
    return this->Evaluate();
  }

  ReturnType Evaluate() override;

  size_t ParamVectorDim() const override { return 6; }
  size_t VariableParamVectorDim() const override { return 3; }

  double GetParamStep( const size_t index, const double mmStep = 1.0 ) const override;

private:
  typedef VoxelMatchingNormMutInf<Interpolators::LINEAR> MetricType;

  UniformVolume::SmartPtr m_Volume;
  std::unique_ptr<MetricType> m_Metric;
  ParametricPlane m_ParametricPlane;

  /// The range the metric bins; unbounded unless given at construction.
  Types::Range<double> m_ValueRange;
};

} // namespace plix

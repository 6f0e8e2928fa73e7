#pragma once

#include <registration/framework/Functional.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/ParametricPlane.h>
#include <base/numerics/Types.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

namespace plix
{

/// How symmetric a volume is with respect to a plane, as a functional of the plane for the best-neighbour
/// optimiser: the base of the image-based variants, which compare every voxel with the volume sampled at its
/// mirror image.
///
/// The parameters are rho (mm), theta and phi (degrees) of a ParametricPlane, then its origin x, y, z (mm). Only
/// the first three are varied: the origin stays where the caller put it. Angle steps are scaled so that a step of
/// s mm moves the volume's far corners by about s / 2.
class ImageSymmetryPlaneFunctionalBase : public Functional
{
public:
  typedef ImageSymmetryPlaneFunctionalBase Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// Examines the volume itself.
  explicit ImageSymmetryPlaneFunctionalBase( const UniformVolume::SmartConstPtr& volume );

  /// Examines a copy of the volume with its values clamped to the range; the caller's volume is not changed.
  ImageSymmetryPlaneFunctionalBase( const UniformVolume::SmartConstPtr& volume, const Types::Range<double>& valueRange );

  ~ImageSymmetryPlaneFunctionalBase() override = default;

  /// A copy of the volume, grid and data, whose non-padding values are clamped to the range.
  static UniformVolume::SmartPtr ApplyThresholds( const UniformVolume& volume, const Types::Range<double>& valueRange );

  /// With a fixed offset the optimiser never moves rho.
  void SetFixOffset( const bool fixOffset ) { m_FixOffset = fixOffset; }

  void GetParamVector( ParameterVectorType& v ) override { m_ParametricPlane.GetParameters( v ); }

  ReturnType EvaluateAt( ParameterVectorType& v ) override
  {
    m_ParametricPlane.SetParameters( v );
    return this->Evaluate();
  }

  ReturnType Evaluate() override = 0;

  size_t ParamVectorDim() const override { return 6; }
  size_t VariableParamVectorDim() const override { return 3; }

  double GetParamStep( const size_t index, const double mmStep = 1.0 ) const override;

protected:
  UniformVolume::SmartConstPtr m_Volume;
  ParametricPlane m_ParametricPlane;
  bool m_FixOffset;
};

} // namespace plix

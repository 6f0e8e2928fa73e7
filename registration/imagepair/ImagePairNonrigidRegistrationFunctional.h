#pragma once

#include <registration/imagepair/ImagePairRegistrationFunctional.h>

#include <base/numerics/JointHistogram.h>
#include <base/xform/SplineWarpXform.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plix
{

/// The objective of nonrigid image-pair registration: the similarity of the reference image and the floating
/// image sampled through a cubic B-spline warp, minus weighted regularisation terms. Its parameters are the
/// warp's control-point parameters.
///
/// The evaluation lives in ImagePairNonrigidRegistrationFunctionalTemplate, one instance per measure class; this
/// class holds what does not depend on the measure: the warp and its per-worker copies, the settings, the step
/// scale and the reference voxel range of influence of every parameter, and the regularisation terms.
///
/// Every parameter and evaluation operation needs a warp, bound with SetWarpXform first. A functional is driven by
/// one optimiser thread at a time; its operations are not safe to call concurrently.
class ImagePairNonrigidRegistrationFunctional : public ImagePairRegistrationFunctional
{
public:
  typedef ImagePairNonrigidRegistrationFunctional Self;
  typedef ImagePairRegistrationFunctional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  /// The functional of a registration metric number: 0 normalised mutual information, 1 mutual information, 2
  /// correlation ratio, 3 root mean squared difference, 4 mean squared difference, 5 normalised
  /// cross-correlation; null for any other number.
  static SmartPtr Create( const int metric, const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume,
                          const Interpolators::InterpolationEnum interpolation );

  ~ImagePairNonrigidRegistrationFunctional() override = default;

  /// @name Settings
  ///@{
  /// The coordinates (letters x, y, z) that the adaptive fixing pass leaves active; none for all.
  void SetActiveCoordinates( const char* coordinates );

  void SetAdaptiveFixParameters( const bool adaptiveFixParameters ) { m_AdaptiveFixParameters = adaptiveFixParameters; }
  void SetAdaptiveFixThreshFactor( const double& factor ) { m_AdaptiveFixThreshFactor = factor; }
  void SetJacobianConstraintWeight( const double weight ) { m_JacobianConstraintWeight = weight; }
  void SetGridEnergyWeight( const double weight ) { m_GridEnergyWeight = weight; }
  void SetInverseConsistencyWeight( const double weight ) { m_InverseConsistencyWeight = weight; }

  /// The warp of the opposite direction, against which the inverse-consistency term is measured; null for none.
  void SetInverseTransformation( const SplineWarpXform::SmartPtr& inverse ) { m_InverseTransformation = inverse; }
  ///@}

  /// Binds a warp (null unbinds): registers the reference grid with it, computes the step scales and the ranges
  /// of influence of its parameters, and gives every other worker a clone of it.
  virtual void SetWarpXform( const SplineWarpXform::SmartPtr& warp ) = 0;

  const SplineWarpXform::SmartPtr& GetWarpXform() const { return m_Warp; }

  void GetParamVector( ParameterVectorType& v ) override;
  size_t ParamVectorDim() const override { return m_Warp->ParamVectorDim(); }
  size_t VariableParamVectorDim() const override { return m_Warp->VariableParamVectorDim(); }

  /// The warp's step for the parameter over the floating image's extent.
  double GetParamStep( const size_t idx, const double mmStep = 1.0 ) const override;

  /// The measure value minus the weighted Jacobian constraint and grid energy of the warp, then minus the weighted
  /// inverse-consistency error when an inverse transformation is set; a total that is not finite becomes the most
  /// negative finite single-precision value.
  double WeightedTotal( const double metric, const SplineWarpXform& warp ) const;

  /// Subtracts from the values at the lowered and raised parameter the weighted changes of the regularisation
  /// terms; values that are not finite after the Jacobian and grid-energy terms become 0 both.
  void WeightedDerivative( double& lower, double& upper, SplineWarpXform& warp, const int param, const double step ) const;

  /// The reference voxels that parameter idx can move.
  const IndexRegionType& GetVolumeOfInfluence( const size_t idx ) const { return m_VolumeOfInfluence[idx]; }

  /// The change of parameter idx per millimetre of optimiser step, 0 for a fixed parameter.
  double GetStepScale( const size_t idx ) const { return m_StepScaleVector[idx]; }

  /// The floating sample at every reference voxel from the last complete evaluation: the force-outside value or
  /// positive infinity where the voxel mapped outside the floating image. Empty before the first evaluation.
  const std::vector<double>& GetWarpedVolume() const { return m_WarpedVolume; }

  /// Adaptive fixing: re-activates the parameters (all, or those of the active coordinates) and then fixes the
  /// control points over image regions without structure, judged from the samples of the last complete
  /// evaluation; recomputes the step scales. For a label reference image a control point is fixed when its
  /// region holds only 0 in the reference and 0 or no sample in the floating image; otherwise when the entropies
  /// of both images' values in its region lie below the thresholds set by the threshold factor between the
  /// smallest and largest such entropies.
  void UpdateWarpFixedParameters();

  /// The most negative finite single-precision value: what a total that cannot be used becomes.
  static constexpr double GetUnusableValue() { return -3.40282346638528859812e+38; }

protected:
  /// The geometry of both images; threads and tasks from the global pool; all weights 0, no warp.
  ImagePairNonrigidRegistrationFunctional( const UniformVolume::SmartConstPtr& refVolume, const UniformVolume::SmartConstPtr& fltVolume );

  bool m_AdaptiveFixParameters = false;
  double m_AdaptiveFixThreshFactor = 0.5;

  std::optional<std::string> m_ActiveCoordinates;

  double m_JacobianConstraintWeight = 0;
  double m_GridEnergyWeight = 0;

  /// Entry 0 is the warp itself, the others are clones with the reference grid registered.
  std::vector<SplineWarpXform::SmartPtr> m_ThreadWarp;

  /// One row of transformed reference grid locations per worker.
  std::vector<std::vector<SpaceVectorType>> m_ThreadVectorCache;

  size_t m_NumberOfThreads;
  size_t m_NumberOfTasks;

  std::vector<double> m_WarpedVolume;

  long long m_DimsX, m_DimsY, m_DimsZ;
  long long m_FltDimsX, m_FltDimsY;

  SplineWarpXform::SmartPtr m_Warp;

  SplineWarpXform::SmartPtr m_InverseTransformation;
  double m_InverseConsistencyWeight = 0;

  size_t m_ParamVectorDim = 0;
  std::vector<double> m_StepScaleVector;
  std::vector<IndexRegionType> m_VolumeOfInfluence;

  /// From (0, 0, 0) to the reference image's physical size.
  CoordinateRegionType m_ReferenceDomain;

  /// Set by binding a warp, cleared by UpdateWarpFixedParameters: the fixing runs once per warp.
  bool m_WarpNeedsFixUpdate = false;

  /// Created at the first fixing pass over a reference image that is not a label image.
  SmartPointer<JointHistogram<long long>> m_ConsistencyHistogram;

  /// The binding of SetWarpXform, shared by every measure instance.
  void BindWarpXform( const SplineWarpXform::SmartPtr& warp );

private:
  /// The reference voxels of a control point's whole support.
  IndexRegionType GetControlPointRange( const size_t controlPoint ) const
  {
    return this->GetReferenceGridRange( m_Warp->GetVolumeOfInfluence( 3 * controlPoint, m_ReferenceDomain, false ) );
  }
};

} // namespace plix

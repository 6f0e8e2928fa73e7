#pragma once

#include <registration/voxel/VoxelRegistration.h>

#include <registration/framework/GridRefinementSchedule.h>

#include <base/filter/Interpolators.h>
#include <base/xform/SplineWarpXform.h>

#include <string>

namespace plix
{

/// Voxel-based nonrigid registration: a cubic B-spline warp on top of a fixed initial affine transformation,
/// optimised over a pyramid of resampled image pairs. Between levels the control-point grid may be refined (at
/// once or delayed by one image level), every pass may be preceded by one with relaxed regularisation weights,
/// and a positive inverse-consistency weight registers in both directions at once with a second, backward warp.
///
/// The reference is Volume_1 and the floating image Volume_2; the driver never exchanges them (the command line
/// does on request). All levels share the warps, which are created once and refined in place. A driver
/// registers once: the refinement schedule is not reset.
class ElasticRegistration : public VoxelRegistration
{
public:
  typedef ElasticRegistration Self;

  /// The regularisation weights of one pass.
  struct PassWeights
  {
    float m_GridEnergy = 0;
    float m_Jacobian = 0;
    float m_Rigidity = 0;
    float m_InverseConsistency = 0;
  };

  ElasticRegistration() {}
  ~ElasticRegistration() override {}

  /// A warp to continue from instead of creating one (shared; it is optimised in place).
  void SetInitialWarpXform( const SplineWarpXform::SmartPtr& warp ) { m_InitialWarpXform = warp; }

  void SetMatchFltToRefHistogram( const bool flag ) { m_MatchFltToRefHistogram = flag; }
  void SetRefineGrid( const int refineGrid ) { m_RefineGrid = refineGrid; }
  void SetDelayRefineGrid( const bool delay ) { m_DelayRefineGrid = delay; }
  void SetGridSpacing( const double spacing ) { m_GridSpacing = spacing; }
  void SetExactGridSpacing( const bool exact ) { m_ExactGridSpacing = exact; }
  void SetIgnoreEdge( const unsigned int layers ) { m_IgnoreEdge = layers; }
  /// The coordinate directions (letters x, y, z) that may deform; empty for all.
  void SetActiveCoordinates( const std::string& axes ) { m_RestrictToAxes = axes; }
  void SetFastMode( const bool fast ) { m_FastMode = fast; }
  void SetAdaptiveFixParameters( const bool adaptive ) { m_AdaptiveFixParameters = adaptive; }
  void SetAdaptiveFixThreshFactor( const float factor ) { m_AdaptiveFixThreshFactor = factor; }
  void SetJacobianConstraintWeight( const float weight ) { m_JacobianConstraintWeight = weight; }
  void SetRigidityConstraintWeight( const float weight ) { m_RigidityConstraintWeight = weight; }
  /// Per-voxel rigidity weights on the grid of the reference image; each level gets them resampled to its spacing.
  void SetRigidityConstraintMap( const UniformVolume::SmartPtr& map ) { m_RigidityConstraintMap = map; }
  void SetGridEnergyWeight( const float weight ) { m_GridEnergyWeight = weight; }
  /// Factor of all regularisation weights in a pass run before the full-weight pass of every level; 0 or less: off.
  void SetRelaxWeight( const float weight ) { m_RelaxWeight = weight; }
  /// Positive selects the symmetric (inverse-consistent) registration.
  void SetInverseConsistencyWeight( const float weight ) { m_InverseConsistencyWeight = weight; }
  /// Unfold regions of negative Jacobian determinant before every pass.
  void SetRelaxToUnfold( const bool relax ) { m_RelaxToUnfold = relax; }
  void SetUseMaxNorm( const bool useMaxNorm ) { m_UseMaxNorm = useMaxNorm; }

  /// Reference voxels mapping outside the floating image count with the given floating value instead of being
  /// left out (not in the symmetric registration).
  virtual void SetForceOutside( const bool flag = true, const double value = 0 )
  {
    m_ForceOutsideFlag = flag;
    m_ForceOutsideValue = value;
  }

  /// The warp being optimised (which holds the initial affine transformation); null before the registration.
  SplineWarpXform::SmartPtr GetTransformation() const;

  /// The backward warp of the symmetric registration; null otherwise.
  SplineWarpXform::SmartPtr GetInverseTransformation() const { return m_InverseWarpXform; }

  /// Volume_2 resampled on the grid of Volume_1 through the warp.
  UniformVolume::SmartPtr GetReformattedFloatingImage( const Interpolators::InterpolationEnum interpolation = Interpolators::LINEAR ) const;

  /// Why the settings and images cannot be registered, empty when they can: an optimiser other than 0 and 3, a
  /// metric without an elastic functional, the symmetric registration with an initial warp (which has no backward
  /// warp), a control-point spacing that is not positive, a singular initial affine transformation, or no
  /// resolution level at all. Needs both images.
  std::string GetRefusalReason() const;

protected:
  /// Refuses what GetRefusalReason names (CALLBACK_FAILED after an "ERROR: " line), then builds the warps, the
  /// levels and the optimiser and derives the missing step sizes. A missing initial affine transformation is the
  /// identity.
  CallbackResult InitRegistration() override;

  /// Hands the warps and the pass's weights to the level's functional.
  void EnterResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

  /// Relaxation and grid refinement; 0 runs the level again.
  int DoneResolution( ParameterVectorPtr& v, Functional::SmartPtr& functional, const int level, const int total ) override;

  /// A new warp over the domain with this driver's grid settings, all parameters active.
  SplineWarpXform::SmartPtr MakeWarpXform( const Xform::SpaceVectorType& domain, const AffineXform* initialAffine ) const;

  /// The functional of one level, configured from the settings; null when the metric has none for the floating
  /// data.
  virtual Functional::SmartPtr MakeFunctional( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating,
                                               const UniformVolume::SmartPtr& rigidityMap );

  /// The regularisation weights of the coming pass: the settings, scaled in a relaxed pass.
  PassWeights GetPassWeights() const;

  SplineWarpXform::SmartPtr m_InitialWarpXform;
  SplineWarpXform::SmartPtr m_InverseWarpXform;

  /// Exchange the images; read by the command line, not by the driver.
  bool m_ForceSwitch = false;
  bool m_MatchFltToRefHistogram = false;
  int m_RefineGrid = 0;
  bool m_DelayRefineGrid = false;
  double m_GridSpacing = 10;
  bool m_ExactGridSpacing = false;
  unsigned int m_IgnoreEdge = 0;
  std::string m_RestrictToAxes;
  bool m_FastMode = false;
  bool m_AdaptiveFixParameters = true;
  float m_AdaptiveFixThreshFactor = 0.5;
  float m_JacobianConstraintWeight = 0;
  float m_RigidityConstraintWeight = 0;
  UniformVolume::SmartPtr m_RigidityConstraintMap;
  float m_GridEnergyWeight = 0;
  float m_RelaxWeight = -1;
  float m_InverseConsistencyWeight = 0;
  bool m_RelaxToUnfold = false;
  bool m_ForceOutsideFlag = false;
  double m_ForceOutsideValue = 0;

private:
  GridRefinementSchedule m_Schedule;

  GridRefinementSchedule::Settings GetScheduleSettings() const { return { m_RefineGrid, m_DelayRefineGrid, m_RelaxWeight }; }

  /// The exploration as InitRegistration will use it: the setting, or a quarter of the largest control-point
  /// spacing of the warp to be optimised.
  double GetEffectiveExploration() const;
};

} // namespace plix

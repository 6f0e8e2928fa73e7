#pragma once

#include <registration/voxel/VoxelMatchingFunctional.h>

#include <base/image/DataGrid.h>
#include <base/numerics/JointHistogram.h>
#include <base/xform/SplineWarpXform.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plix
{

/// Voxel-matching functional over the parameters of a cubic B-spline warp: a voxel metric over the whole
/// reference grid, the floating volume sampled through the warp, minus weighted regularisation terms of the warp.
///
/// This class holds what does not depend on the warp type or the metric: the regularisation weights, the adaptive
/// fixing settings and, per varied parameter, its step scale and the block of reference voxels it can move. The
/// warp lives in VoxelMatchingElasticFunctional_WarpTemplate, the evaluation in VoxelMatchingElasticFunctional_Template.
///
/// A warp must be bound (SetWarpXform) before any parameter or evaluation operation. A functional is driven by one
/// optimiser thread at a time.
class VoxelMatchingElasticFunctional : public VoxelMatchingFunctional
{
public:
  typedef VoxelMatchingElasticFunctional Self;
  typedef VoxelMatchingFunctional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  ~VoxelMatchingElasticFunctional() override = default;

  /// @name Settings
  ///@{
  void SetAdaptiveFixParameters( const bool adaptiveFixParameters ) { m_AdaptiveFixParameters = adaptiveFixParameters; }
  void SetAdaptiveFixThreshFactor( const double& factor ) { m_AdaptiveFixThreshFactor = factor; }
  void SetJacobianConstraintWeight( const double weight ) { m_JacobianConstraintWeight = weight; }
  void SetRigidityConstraintWeight( const double weight ) { m_RigidityConstraintWeight = weight; }
  void SetGridEnergyWeight( const double weight ) { m_GridEnergyWeight = weight; }

  /// Per-voxel weights of the rigidity constraint on the reference grid; null for uniform weight.
  void SetRigidityConstraintMap( const SmartPointer<DataGrid>& map ) { m_RigidityConstraintMap = map; }

  /// The axes (letters x, y, z) whose parameters the adaptive fixing starts from active; null for all.
  void SetActiveCoordinates( const char* coordinates );
  ///@}

  /// Binds a warp (null unbinds): registers the reference grid with it, computes the step scale and the block of
  /// influence of every varied parameter, gives every other worker its own copy, and requests a new adaptive
  /// fixing.
  virtual void SetWarpXform( const SplineWarpXform::SmartPtr& warp ) = 0;

  /// With flag set, reference voxels that map outside the floating volume are counted with the floating value
  /// given (converted into the metric's sample unit) instead of being left out.
  virtual void SetForceOutside( const bool flag = true, const double value = 0 ) = 0;

  /// The change of parameter idx per millimetre of optimiser step; 0 for a fixed parameter.
  double GetStepScale( const size_t idx ) const { return m_StepScaleVector[idx]; }

  /// The reference voxels, within the reference crop region, that parameter idx can move.
  const DataGrid::RegionType& GetVolumeOfInfluence( const size_t idx ) const { return m_VolumeOfInfluence[idx]; }

  /// The most negative finite single-precision value: what a total that cannot be used becomes.
  static constexpr double GetUnusableValue() { return -3.40282346638528859812e+38; }

protected:
  /// The geometry of both volumes; all weights 0, no fixing, reference domain from the origin to the reference size.
  VoxelMatchingElasticFunctional( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating );

  bool m_AdaptiveFixParameters = false;
  double m_AdaptiveFixThreshFactor = 0.5;
  std::optional<std::string> m_ActiveCoordinates;

  double m_JacobianConstraintWeight = 0;
  double m_RigidityConstraintWeight = 0;
  SmartPointer<DataGrid> m_RigidityConstraintMap;
  double m_GridEnergyWeight = 0;

  /// Set by binding a warp, cleared by the adaptive fixing: the fixing runs once per warp.
  bool m_WarpNeedsFixUpdate = false;

  /// Work histogram of the adaptive fixing on reference data other than label.
  SmartPointer<JointHistogram<long long>> m_ConsistencyHistogram;

  /// The number of varied parameters (the warp's VariableParamVectorDim).
  size_t m_Dim = 0;
  std::vector<double> m_StepScaleVector;
  std::vector<DataGrid::RegionType> m_VolumeOfInfluence;

  /// From (0, 0, 0) to the reference volume's physical size.
  UniformVolume::CoordinateRegionType m_ReferenceDomain;
};

/// The elastic functional of a metric number (0 normalised mutual information, 1 mutual information, 2
/// correlation ratio, 4 mean squared difference, 5 normalised cross-correlation), instanced for nearest neighbour
/// with label floating data and linear otherwise; null for any other number or data class. The caller owns it.
VoxelMatchingElasticFunctional* CreateElasticFunctional( const int metric, const UniformVolume::SmartPtr& reference,
                                                         const UniformVolume::SmartPtr& floating );

} // namespace plix

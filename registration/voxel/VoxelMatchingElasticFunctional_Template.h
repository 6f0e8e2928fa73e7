#pragma once

#include <registration/voxel/VoxelMatchingCorrRatio.h>
#include <registration/voxel/VoxelMatchingCrossCorrelation.h>
#include <registration/voxel/VoxelMatchingElasticFunctional_WarpTemplate.h>
#include <registration/voxel/VoxelMatchingFunctional_Template.h>
#include <registration/voxel/VoxelMatchingMeanSquaredDifference.h>
#include <registration/voxel/VoxelMatchingMutInf.h>
#include <registration/voxel/VoxelMatchingNormMutInf.h>

#include <system/ThreadParameters.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace plix
{

/// The elastic voxel functional over one metric class VM: complete evaluation, incremental evaluation, gradient and
/// adaptive fixing of control points.
///
/// A complete evaluation transforms every reference voxel through the warp, a grid row at a time over the worker
/// tasks, stores the floating sample of every voxel with a mark whether the voxel was counted, and accumulates the
/// pairs in one metric copy per worker, added in worker order. The gradient re-evaluates, for each parameter raised
/// and lowered by its step, only the reference voxels the parameter can move: a copy of the full-image metric has
/// the counted samples of that block taken out and the samples at the changed warp put in. With the integer-count
/// metrics (mutual information) the result is exactly that of a complete evaluation of the changed warp.
///
/// The gradient works a control point at a time: the counted samples of the voxels it moves are taken out once, the
/// block's grid rows are transformed once, and each of the up to six changed warps (a coordinate raised or lowered)
/// recomputes only the coordinate it changes. EvaluateIncremental is the plain form of the same computation.
template <class VM>
class VoxelMatchingElasticFunctional_Template : public VoxelMatchingFunctional_Template<VM>,
                                                public VoxelMatchingElasticFunctional_WarpTemplate<SplineWarpXform>
{
public:
  typedef VoxelMatchingElasticFunctional_Template<VM> Self;
  typedef VoxelMatchingElasticFunctional_WarpTemplate<SplineWarpXform> Superclass;
  typedef VM MetricType;

  /// The sample type of the metric's floating data: bin indices or 16-bit values.
  typedef typename VM::Exchange SampleType;

  typedef SplineWarpXform::SpaceVectorType SpaceVectorType;

  /// The master metric on both volumes, one copy of it and one row buffer per worker of the global pool.
  VoxelMatchingElasticFunctional_Template( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating );

  ~VoxelMatchingElasticFunctional_Template() override = default;

  void SetForceOutside( const bool flag = true, const double value = 0 ) override;

  void SetWarpXform( const SplineWarpXform::SmartPtr& warp ) override;

  /// Complete evaluation at the warp's parameters, regularised.
  double Evaluate() override;

  /// Sets the parameters into the warp, then evaluates completely.
  double EvaluateAt( ParameterVectorType& v ) override;

  /// The value at v, and for every varied parameter the difference of the values at the parameter raised and
  /// lowered by its step (step times its step scale), regularisation included; 0 for a fixed parameter and where
  /// neither neighbour improves on v. Not divided by the step. Runs the adaptive fixing first when it is on and the
  /// warp has not been fixed since it was bound.
  double EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override;

  /// The metric value with the samples of the reference voxel block recomputed through the given warp: the master
  /// metric of the last complete evaluation is copied into localMetric, the counted samples of the block are taken
  /// out and the new ones put in. rowBuffer holds at least one row of the block. The stored samples are not changed.
  double EvaluateIncremental( const SplineWarpXform& warp, VM& localMetric, const DataGrid::RegionType& voi,
                              SpaceVectorType* rowBuffer ) const;

  /// Adaptive fixing: re-activates the parameters (all, or those of the active coordinates) and fixes the control
  /// points over regions without information, judged from the samples of the last complete evaluation; recomputes
  /// the step scales. For label reference data a control point is fixed when its whole support holds reference
  /// samples 0 and warped samples 0 or none; otherwise when the entropies of both images' samples there lie below
  /// the thresholds the threshold factor sets between their smallest and largest values over all control points.
  virtual void UpdateWarpFixedParameters();

  /// The master metric: after a complete evaluation, the pairs of that evaluation.
  const VM& GetMetric() const { return *this->m_Metric; }

  /// Parameters of one task of the complete evaluation.
  class EvaluateCompleteTaskInfo : public ThreadParameters<Self>
  {
  };

  /// Parameters of one task of the gradient.
  class EvaluateGradientTaskInfo : public ThreadParameters<Self>
  {
  public:
    const ParameterVectorType* m_Parameters = nullptr;
    double m_Step = 0;
    double* m_Gradient = nullptr;

    /// The metric value at the parameters, or the unusable value when the total there could not be used.
    double m_BaseValue = 0;
  };

private:
  /// The most parameter changes of one control point: each coordinate raised and lowered.
  static constexpr size_t MaximumControlPointChanges = 6;

  /// Per worker: a copy of the master metric (in the gradient, the metric without the samples of a block).
  std::vector<VM> m_TaskMetric;

  /// Per worker, MaximumControlPointChanges metric copies: one per changed warp of a control point.
  std::vector<VM> m_ThreadChangedMetric;

  /// Per worker, MaximumControlPointChanges rows of one changed coordinate.
  std::vector<std::vector<double>> m_ThreadCoordinateCache;

  /// The next control point of a gradient run that no task has taken yet.
  std::atomic<size_t> m_NextGradientControlPoint;

  std::vector<EvaluateGradientTaskInfo> m_InfoTaskGradient;
  std::vector<EvaluateCompleteTaskInfo> m_InfoTaskComplete;

  /// Per reference voxel, the floating sample of the last complete evaluation.
  std::vector<SampleType> m_WarpedVolume;

  /// Per reference voxel, 1 where the last complete evaluation passed the voxel's pair to the metric. A flag of its
  /// own rather than a marker sample: any sample value, padding included, can be a real sample.
  std::vector<unsigned char> m_WarpedCounted;

  bool m_ForceOutsideFlag = false;
  SampleType m_ForceOutsideValueRescaled = 0;

  long long m_DimsX, m_DimsY, m_DimsZ;
  long long m_FltDimsX, m_FltDimsY;

  /// Entry 0 is the warp itself, the others are copies with the reference grid registered.
  std::vector<SplineWarpXform::SmartPtr> m_ThreadWarp;

  /// One row of transformed reference grid locations per worker.
  std::vector<std::vector<SpaceVectorType>> m_ThreadVectorCache;

  size_t m_NumberOfThreads;
  size_t m_NumberOfTasks;

  /// The floating index of a transformed location.
  SpaceVectorType FloatingIndex( const SpaceVectorType& location ) const
  {
    SpaceVectorType index;
    for ( int axis = 0; axis < 3; ++axis )
      index[axis] = ( location[axis] - m_FloatingGrid->m_Offset[axis] ) * m_FloatingInverseDelta[axis];
    return index;
  }

  static void EvaluateCompleteThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                      const size_t threadCnt );

  /// The gradient entries of the parameters of one control point.
  void EvaluateControlPointGradient( const size_t controlPoint, const EvaluateGradientTaskInfo& info, const size_t threadIdx );

  static void EvaluateGradientThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                      const size_t threadCnt );
};

// The instances are compiled once each, in the library.
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingNormMutInf<Interpolators::LINEAR>>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingNormMutInf<Interpolators::NEAREST_NEIGHBOR>>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingMutInf<Interpolators::LINEAR>>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingMutInf<Interpolators::NEAREST_NEIGHBOR>>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingCorrRatio<Interpolators::LINEAR>>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingCorrRatio<Interpolators::NEAREST_NEIGHBOR>>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingMeanSquaredDifference>;
extern template class VoxelMatchingElasticFunctional_Template<VoxelMatchingCrossCorrelation>;

} // namespace plix

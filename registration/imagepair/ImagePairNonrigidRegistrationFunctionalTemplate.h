#pragma once

#include <registration/imagepair/ImagePairNonrigidRegistrationFunctional.h>
#include <registration/imagepair/ImagePairSimilarityMeasureCR.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMI.h>
#include <registration/imagepair/ImagePairSimilarityMeasureMSD.h>
#include <registration/imagepair/ImagePairSimilarityMeasureNCC.h>
#include <registration/imagepair/ImagePairSimilarityMeasureNMI.h>
#include <registration/imagepair/ImagePairSimilarityMeasureRMS.h>

#include <system/ThreadParameters.h>

#include <atomic>
#include <cstddef>
#include <vector>

namespace plix
{

/// The nonrigid image-pair functional over one measure class VM: complete evaluation, gradient and incremental
/// evaluation.
///
/// A complete evaluation transforms every reference voxel of the crop region through the warp, one grid row at a
/// time over the worker tasks, stores the floating sample of every voxel and accumulates the pairs in one measure
/// copy per block of rows, which are added in block order. The gradient re-evaluates, for each parameter, only the
/// reference voxels the parameter can move: a copy of the full-image measure has the stored samples of that region
/// taken out and the samples at the changed warp put in. With integer-count measures (mutual information) the
/// result is exactly that of a complete evaluation at the changed parameters.
///
/// The gradient works a control point at a time: the stored samples of its region are taken out once, the
/// region's grid rows are transformed once, and each of the up to six changed warps (a coordinate raised or
/// lowered) recomputes only the coordinate it changes and samples the floating image in the cell the others
/// already loaded.
template <class VM> class ImagePairNonrigidRegistrationFunctionalTemplate : public ImagePairNonrigidRegistrationFunctional
{
public:
  typedef ImagePairNonrigidRegistrationFunctionalTemplate<VM> Self;
  typedef ImagePairNonrigidRegistrationFunctional Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef VM MetricType;

  /// Creates the measure on both volumes with the interpolation method, and one copy of it per worker.
  ImagePairNonrigidRegistrationFunctionalTemplate( const UniformVolume::SmartConstPtr& refVolume,
                                                   const UniformVolume::SmartConstPtr& fltVolume,
                                                   const Interpolators::InterpolationEnum interpolation );

  ~ImagePairNonrigidRegistrationFunctionalTemplate() override = default;

  void SetForceOutside( const bool flag = true, const double value = 0 ) override;

  void SetWarpXform( const SplineWarpXform::SmartPtr& warp ) override;

  /// Complete evaluation at the warp's parameters, regularised.
  double Evaluate() override;

  /// Sets the parameters into the warp, then evaluates completely.
  double EvaluateAt( ParameterVectorType& v ) override;

  /// The value at v, and for every parameter the difference of the values at the parameter raised and lowered by
  /// its step (step times its step scale), regularisation included; 0 for a fixed parameter and where neither
  /// neighbour improves on the value at v. Not divided by the step. Runs the adaptive fixing first when it is on
  /// and the warp has not been fixed yet.
  double EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override;

  /// The measure value with the samples of the reference voxel range recomputed through the given warp: the
  /// full-image measure of the last complete evaluation is copied into localMetric, the stored samples of the range
  /// are taken out and the new ones put in. rowBuffer holds at least one row of the range. The stored samples are
  /// not changed.
  double EvaluateIncremental( const SplineWarpXform& warp, VM& localMetric, const IndexRegionType& voi, SpaceVectorType* rowBuffer ) const;

  /// Maps the floating intensities so that their distribution over the reference voxels, as sampled by the last
  /// complete evaluation, matches the reference image's, and gives the measure the mapped floating image.
  virtual void MatchRefFltIntensities();

  const VM& GetTypedMetric() const { return static_cast<const VM&>( *m_Metric ); }

  /// Parameters of one task of the complete evaluation.
  class EvaluateCompleteTaskInfo : public ThreadParameters<Self>
  {
  public:
    /// The floating sampler of the run's interpolator class.
    const void* m_Sampler = nullptr;
  };

  /// Parameters of one task of the gradient.
  class EvaluateGradientTaskInfo : public ThreadParameters<Self>
  {
  public:
    const ParameterVectorType* m_Parameters = nullptr;
    double m_Step = 0;
    double* m_Gradient = nullptr;
    double m_BaseValue = 0;
    const void* m_Sampler = nullptr;
  };

private:
  /// The most parameter changes of one control point: each coordinate raised and lowered.
  static constexpr size_t MaximumControlPointChanges = 6;

  /// Per worker: the measure of the gradient's region without its stored samples.
  std::vector<VM> m_MetricThread;

  /// Per block of rows of the complete evaluation, added in block order.
  std::vector<VM> m_MetricBlock;
  size_t m_NumberOfCompleteBlocks = 0;

  /// The next block of rows that no task of a complete evaluation has taken yet.
  std::atomic<size_t> m_NextCompleteBlock;

  /// Per worker, MaximumControlPointChanges measure copies: one per changed warp of a control point.
  std::vector<VM> m_MetricThreadChanged;

  /// Per worker, MaximumControlPointChanges rows of one changed coordinate.
  std::vector<std::vector<double>> m_ThreadCoordinateCache;

  std::vector<EvaluateGradientTaskInfo> m_InfoTaskGradient;
  std::vector<EvaluateCompleteTaskInfo> m_InfoTaskComplete;

  /// The next control point of a gradient run that no task has taken yet: tasks take control points one at a
  /// time, so that workers stay busy however unevenly the ranges of influence are sized and however many control
  /// points are fixed.
  std::atomic<size_t> m_NextGradientControlPoint;

  VM& GetMutableMetric() { return static_cast<VM&>( *m_Metric ); }

  template <class TSampler>
  double EvaluateIncrementalWith( const TSampler& sampler, const SplineWarpXform& warp, VM& localMetric, const IndexRegionType& voi,
                                  SpaceVectorType* rowBuffer ) const;

  /// The samples of one block of rows of the reference crop region.
  template <class TSampler> void EvaluateCompleteBlock( const TSampler& sampler, const size_t block, const size_t threadIdx );

  /// The gradient entries of the three parameters of one control point.
  template <class TSampler>
  void EvaluateControlPointGradient( const TSampler& sampler, const size_t controlPoint, const EvaluateGradientTaskInfo& info,
                                     const size_t threadIdx );

  template <class TSampler>
  static void EvaluateCompleteThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                      const size_t threadCnt );

  template <class TSampler>
  static void EvaluateGradientThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                      const size_t threadCnt );
};

// The six instances are compiled once, in the library.
extern template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNMI>;
extern template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMI>;
extern template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureCR>;
extern template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureRMS>;
extern template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureMSD>;
extern template class ImagePairNonrigidRegistrationFunctionalTemplate<ImagePairSimilarityMeasureNCC>;

} // namespace plix

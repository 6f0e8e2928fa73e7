#pragma once

#include <registration/multichannel/MultiChannelMetricTypes.h>
#include <registration/multichannel/TemplateMultiChannelRegistrationFunctional.h>

#include <base/image/Region.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/InternalCheck.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace plix
{

/// A multi-channel metric of the reference channels against the floating channels deformed by a cubic B-spline
/// warp, minus an optional weighted Jacobian volume-preservation term: the functional the nonrigid multi-channel
/// registration optimises.
///
/// A full evaluation samples every voxel of the reference grid and keeps each floating value it used, so that the
/// gradient can work per control point incrementally: the samples of the voxels a control point influences are
/// taken out of the accumulated record using the kept values, and only those voxels are sampled again with the
/// parameter moved up and down by one step. Floating values enter the metric rounded to single precision, the
/// precision in which they are kept, so that a sample taken out is exactly the one put in and the incremental
/// values equal those of full evaluations.
///
/// Control points whose neighbourhood holds too little image content, and whole coordinate directions, can be
/// fixed (excluded from the optimisation).
///
/// Full evaluations accumulate blocks of planes into records of their own and add them in block order; the gradient
/// gives each control point to one task, which works on its worker's copy of the warp and on private copies of the
/// record. Neither result depends on the number of threads.
template <class TMetricFunctional>
class SplineWarpMultiChannelRegistrationFunctional : public TemplateMultiChannelRegistrationFunctional<SplineWarpXform, TMetricFunctional>
{
public:
  typedef SplineWarpMultiChannelRegistrationFunctional<TMetricFunctional> Self;
  typedef TemplateMultiChannelRegistrationFunctional<SplineWarpXform, TMetricFunctional> Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef typename Superclass::MetricData MetricData;
  typedef typename Superclass::ReturnType ReturnType;
  typedef typename Superclass::ParameterVectorType ParameterVectorType;
  typedef typename Superclass::Vector3D Vector3D;
  typedef Region<3, long long> VoxelRegionType;

  /// An empty warp; takes the worker count of the global pool.
  SplineWarpMultiChannelRegistrationFunctional();

  ~SplineWarpMultiChannelRegistrationFunctional() override = default;

  /// @name Settings
  ///@{
  /// Fix control points by the entropy of their neighbourhood instead of its intensities.
  void SetAdaptiveFixEntropyThreshold( const bool flag ) { m_AdaptiveFixEntropyThreshold = flag; }

  /// Threshold factor of the adaptive fixing; 0 or less fixes no control point by content.
  void SetAdaptiveFixThreshFactor( const float factor ) { m_AdaptiveFixThreshFactor = factor; }

  void SetJacobianConstraintWeight( const float weight ) { m_JacobianConstraintWeight = weight; }

  /// No control point moves along this coordinate (0 x, 1 y, 2 z).
  void AddFixedCoordinateDimension( const int dimension )
  {
    PLIX_INTERNAL_CHECK( dimension >= 0 && dimension < 3 );
    m_FixedCoordinateDimensions.push_back( dimension );
  }
  ///@}

  /// Copies the affine transformation the warp is initialised from.
  virtual void SetInitialAffineTransformation( const AffineXform& affineXform ) { m_InitialAffineXform = affineXform; }

  /// Sets up the warp and one private copy per worker over the domain. Before any reference channel was added this
  /// ends the program with exit code 1.
  virtual void InitTransformation( const Vector3D& domain, const double gridSpacing, const bool exact );

  /// Doubles the control-point density of the warp and of every worker's copy.
  virtual void RefineTransformation();

  /// Binds the warps to the first reference channel's grid and recomputes step scales and volumes of influence;
  /// the fixed control points are recomputed at the next gradient evaluation.
  virtual void UpdateTransformationData();

  /// One array per floating channel with an entry per reference voxel, all NaN (no sample yet).
  virtual void AllocateReformattedFloatingChannels();
  virtual void ClearReformattedFloatingChannels() { m_ReformattedFloatingChannels.resize( 0 ); }

  /// Adds the sample at a reference voxel and a floating location to the record and keeps its floating values. A
  /// sample without its reference values changes nothing; one whose floating location cannot be sampled leaves
  /// NaN in every floating channel at the voxel.
  virtual void ContinueMetricStoreReformatted( MetricData& data, const size_t referenceIndex, const Vector3D& floatingLocation );

  /// Takes the samples of the region's voxels, as kept by the last full evaluation, out of the record.
  virtual void BacktraceMetric( MetricData& data, const VoxelRegionType& region );

  /// Recomputes which control points the optimisation may move (see the class description).
  virtual void UpdateTransformationFixedControlPoints();

  /// Adds the sample at a reference voxel and a floating location, as the full evaluation does, without keeping it.
  void ContinueMetric( MetricData& data, const size_t referenceIndex, const Vector3D& floatingLocation ) override;

  void ClearAllChannels() override;

  void NewReferenceChannelGeometry() override { this->UpdateTransformationData(); }

  /// The metric of the current warp minus the weighted Jacobian constraint.
  ReturnType Evaluate() override;

  /// The value at v and, per parameter, the difference of the values one step up and one step down where one of
  /// them beats the value at v (0 elsewhere, for fixed parameters and for values that are not finite).
  ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override;

  /// The metric after sampling the region's voxels through a warp into the record (which holds the other voxels).
  ReturnType EvaluateIncremental( const SplineWarpXform& warp, MetricData& data, const VoxelRegionType& region );

protected:
  /// The affine transformation the warp is initialised from.
  AffineXform m_InitialAffineXform;

  /// Per floating channel, the value kept at every reference voxel by the last full evaluation; NaN marks a voxel
  /// without a sample.
  std::vector<std::vector<float>> m_ReformattedFloatingChannels;

  /// Per parameter, the step of a 1 mm move; 0 for a fixed parameter.
  std::vector<double> m_StepScaleVector;

  /// Per control point, the reference voxels it influences.
  std::vector<VoxelRegionType> m_VolumeOfInfluenceArray;

  bool m_AdaptiveFixEntropyThreshold = false;
  float m_AdaptiveFixThreshFactor = 0.5;
  std::list<int> m_FixedCoordinateDimensions;
  float m_JacobianConstraintWeight = 0;

  /// Set when the transformation data change, cleared when the fixed control points are recomputed.
  bool m_UpdateTransformationFixedControlPointsRequired = false;

  /// Workers of the global pool at construction.
  uint64_t m_NumberOfThreads;

  /// One private copy of the warp per worker, for the gradient.
  std::vector<SplineWarpXform::SmartPtr> m_ThreadTransformations;

  /// The factors by which the floating values of voxels x .. x + n - 1 of reference row (y, z) are multiplied before
  /// they enter the metric, when the warp samples them: 1 here. Asked once per row segment.
  virtual void GetFloatingValueFactors( const SplineWarpXform& warp, double* const factors, const long long x, const long long y,
                                        const long long z, const size_t n ) const;

private:
  /// What one worker needs while sampling: reused, so that the per-voxel loops allocate nothing.
  struct WorkerScratch
  {
    std::vector<double> m_Sample;
    std::vector<Vector3D> m_Locations;
    std::vector<double> m_Factors;

    /// The gradient's records: the accumulation without one control point's voxels, and a working copy of it.
    MetricData m_Local;
    MetricData m_Work;

    /// The samples of a trial, which the metric adds to the local record without changing it (metrics whose
    /// removal is exact).
    std::vector<double> m_Journal;
  };

  std::vector<WorkerScratch> m_WorkerScratch;

  /// One record per block of planes of the last full evaluation.
  std::vector<MetricData> m_BlockMetricData;

  /// Tasks per parallel loop: 4 x workers - 3.
  size_t GetNumberOfTasks() const { return 4 * m_NumberOfThreads - 3; }

  void PrepareScratch( WorkerScratch& scratch );

  /// The full evaluation; constraint receives the warp's Jacobian constraint when it is weighted (else 0).
  double EvaluateComplete( double& constraint );

  /// Samples one voxel whose floating values are multiplied by factor; TStore keeps them. A journal, when given,
  /// receives the sample instead of the record.
  template <bool TStore>
  void SampleVoxel( MetricData& data, double* const sample, const size_t referenceIndex, const Vector3D& floatingLocation,
                    const double factor, std::vector<double>* const journal = nullptr );

  /// Samples voxels x .. x + n - 1 of row (y, z), whose locations transformed by the warp are in the scratch.
  template <bool TStore>
  void SampleRow( const SplineWarpXform& warp, MetricData& data, WorkerScratch& scratch, const long long x, const size_t n,
                  const long long y, const long long z, std::vector<double>* const journal = nullptr );

  /// The single-voxel form: the factor of the voxel, then SampleVoxel.
  template <bool TStore> void SampleAt( MetricData& data, const size_t referenceIndex, const Vector3D& floatingLocation );

  /// Takes the kept samples of the region's voxels out of the record (TRemove), or puts them back.
  template <bool TRemove> void Backtrace( MetricData& data, const VoxelRegionType& region, double* const sample ) const;

  /// Samples the region's voxels through the warp into the record, or into the journal when one is given.
  void SampleRegion( const SplineWarpXform& warp, MetricData& data, const VoxelRegionType& region, WorkerScratch& scratch,
                     std::vector<double>* const journal = nullptr );

  double Incremental( const SplineWarpXform& warp, MetricData& data, const VoxelRegionType& region, WorkerScratch& scratch );

  /// The metric with one parameter of the worker's warp set to value and the region sampled into the scratch's local
  /// record, which is left as it was.
  double Trial( SplineWarpXform& warp, const size_t param, const double value, const VoxelRegionType& region, WorkerScratch& scratch );

  /// The gradient components of the control points task, task + tasks, ... on the worker's copy of the warp.
  void GradientTask( const ParameterVectorType& v, ParameterVectorType& g, const double step, const double current, const double constraint,
                     const size_t task, const size_t numberOfTasks, const size_t worker );

  /// The physical extent of the first reference channel.
  UniformVolume::CoordinateRegionType GetReferenceDomain() const;

  /// Per control point, whether the content of its neighbourhood keeps it active.
  std::vector<char> GetControlPointsActiveByContent() const;
};

extern template class SplineWarpMultiChannelRegistrationFunctional<MultiChannelHistogramLinearMetric>;
extern template class SplineWarpMultiChannelRegistrationFunctional<MultiChannelHistogramCubicMetric>;
extern template class SplineWarpMultiChannelRegistrationFunctional<MultiChannelRMILinearMetric>;

} // namespace plix

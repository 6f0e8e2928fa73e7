#pragma once

#include <registration/multichannel/MultiChannelMetricTypes.h>
#include <registration/multichannel/TemplateMultiChannelRegistrationFunctional.h>

#include <base/image/TransformedVolumeAxes.h>
#include <base/image/VolumeClipping.h>
#include <base/xform/AffineXform.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// A multi-channel metric of the reference channels against the floating channels moved by an affine
/// transformation.
///
/// An evaluation scans the reference grid (within the reference crop region) through the per-axis tables of the
/// transformed grid, so that each voxel costs two vector additions, and clips every plane, row and run to the
/// voxels whose transformed location lies in the floating channels' crop region. Blocks of planes are dealt out to
/// the worker pool, each filling a record of its own; the records are added in block order after all tasks are
/// done, so that the value depends neither on the number of threads nor on the order in which tasks finish.
template <class TMetricFunctional>
class AffineMultiChannelRegistrationFunctional : public TemplateMultiChannelRegistrationFunctional<AffineXform, TMetricFunctional>
{
public:
  typedef AffineMultiChannelRegistrationFunctional<TMetricFunctional> Self;
  typedef TemplateMultiChannelRegistrationFunctional<AffineXform, TMetricFunctional> Superclass;
  typedef SmartPointer<Self> SmartPtr;
  typedef typename Superclass::MetricData MetricData;
  typedef typename Superclass::ReturnType ReturnType;
  typedef typename Superclass::Vector3D Vector3D;

  /// Takes the worker count of the global pool.
  AffineMultiChannelRegistrationFunctional();

  /// The metric of the current transformation; an evaluation with gradient is the finite-difference one of
  /// plix::Functional.
  ReturnType Evaluate() override;

  /// @name Index ranges of the scan, clamped to the reference crop region; each is true when not empty.
  ///@{
  /// The planes k whose voxels can reach the clipping box.
  bool ClipZ( const VolumeClipping& clipping, const TransformedVolumeAxes& axes, long long& start, long long& end ) const;

  /// The rows j, of the plane starting at planeStart, whose voxels can reach the box.
  bool ClipY( const VolumeClipping& clipping, const TransformedVolumeAxes& axes, const Vector3D& planeStart, long long& start,
              long long& end ) const;

  /// Exactly the voxels i, of the row starting at rowStart, that land in the box (both faces included).
  bool ClipX( const VolumeClipping& clipping, const TransformedVolumeAxes& axes, const Vector3D& rowStart, long long& start,
              long long& end ) const;
  ///@}

protected:
  VolumeClipping m_VolumeClipping;

  /// Workers of the global pool at construction.
  int m_NumberOfThreads;

private:
  /// One record per block of planes of the last evaluation.
  std::vector<MetricData> m_BlockMetricData;

  /// One sample buffer per worker.
  std::vector<std::vector<double>> m_WorkerSamples;

  /// Samples the planes [zFrom, zTo) into the record.
  void EvaluatePlanes( const TransformedVolumeAxes& axes, const long long zFrom, const long long zTo, MetricData& data,
                       double* const sample ) const;
};

extern template class AffineMultiChannelRegistrationFunctional<MultiChannelHistogramLinearMetric>;
extern template class AffineMultiChannelRegistrationFunctional<MultiChannelHistogramCubicMetric>;
extern template class AffineMultiChannelRegistrationFunctional<MultiChannelRMILinearMetric>;

} // namespace plix

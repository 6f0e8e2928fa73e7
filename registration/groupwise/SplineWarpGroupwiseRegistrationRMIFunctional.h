#pragma once

#include <registration/groupwise/GroupwiseRegistrationRMIFunctional.h>

#include <base/xform/SplineWarpXform.h>

#include <system/ThreadParameters.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plix
{

/// The RMI functional over B-spline warps, with a local gradient.
///
/// Starting from the integer sums of the last evaluation, a gradient component updates the sums only for the pixels
/// of one control point whose value changes when one warp parameter moves by one step either way, and takes the
/// metric of the updated sums. Where every value stays valid this is exactly the metric of a full evaluation; a
/// value that turns into no data (or back) only takes that image's own terms out of (or into) the sums.
///
/// A control point's task never moves a parameter: each row is transformed once per warp together with the moved
/// coordinate for every change of the control point's parameters, exactly as transforming it after the change. So
/// the tasks share the warps read-only and run on the thread pool in any grouping, each worker with its own working
/// sums and row buffers, and every gradient component is the same for any thread count. The control points are
/// still taken in the order of 64 phases, within which any two lie at least 4 grid steps apart along some axis, so
/// neighbouring tasks touch distant parts of the images. With the deactivate-uninformative mode, control points
/// where no image varies by more than a quarter of the bins are switched off.
class SplineWarpGroupwiseRegistrationRMIFunctional : public GroupwiseRegistrationRMIFunctional<SplineWarpXform>
{
public:
  typedef SplineWarpGroupwiseRegistrationRMIFunctional Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef GroupwiseRegistrationRMIFunctional<SplineWarpXform> Superclass;

  /// The base operation; information, active control points and schedule are made again at the next gradient.
  void RefineTransformationGrids() override;

  /// Per control point, the largest value range of any active image inside its volume of influence; then the
  /// active control points.
  void UpdateInformationByControlPoint() override;

  /// The mask's control points off and, in the deactivate-uninformative mode, those whose information is at most a
  /// quarter of the bins; then the step array and the schedule.
  void UpdateActiveControlPoints() override;

  /// Every control point once, phase by phase, and the cap on concurrent tasks.
  virtual void UpdateControlPointSchedule();

  /// The value at v, and in g the local gradient (partial and zero-sum as configured).
  ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override;

protected:
  /// Per control point: the largest value range of any active image inside its volume of influence.
  std::vector<ByteType> m_InformationByControlPoint;

  bool m_NeedsUpdateInformationByControlPoint = true;

  /// Control point indices in processing order.
  std::vector<int> m_ControlPointSchedule;

  /// Where each of the 64 phases starts in the schedule, then the schedule's length.
  std::vector<size_t> m_ControlPointSchedulePhaseStarts;

  /// (d_x / 4) (d_y / 4) (d_z / 4) for control-point grid dimensions d: no phase is shorter.
  size_t m_ControlPointScheduleOverlapFreeMaxLength = 0;

private:
  /// Record of one local-gradient task.
  class EvaluateLocalGradientThreadParameters : public ThreadParameters<Self>
  {
  public:
    double m_Step = 0;
    double* m_Gradient = nullptr;
    double m_MetricBaseValue = 0;
  };

  /// A worker's buffers for one control point, sized once per gradient and reused: its working sums are the
  /// entries s 6N .. (s + 1) 6N - 1 of the per-worker sum vectors (s the worker, N the number of warps).
  class LocalGradientScratch
  {
  public:
    /// Per pixel of a row: its transformed location and its number of values.
    std::vector<SplineWarpXform::SpaceVectorType> m_Locations;
    std::vector<size_t> m_PixelCounts;

    /// Per change of a warp parameter, the moved coordinate of every pixel of a row.
    std::vector<double> m_ChangedCoordinates;

    /// Per pixel of a row and axis, the cell of its transformed location in the probed image, the fraction inside
    /// that cell and whether it lies inside the image.
    std::vector<long long> m_RowCells;
    std::vector<double> m_RowFractions;
    std::vector<unsigned char> m_RowInside;

    /// Per working copy e: its number of complete stacks; per warp and coordinate: the step (0: no gradient).
    std::vector<int64_t> m_SampleCounts;
    std::vector<double> m_Deltas;

    /// The prepared data of the active images.
    std::vector<const ByteType*> m_ActiveData;
  };

  std::vector<LocalGradientScratch> m_LocalGradientScratch;

  /// Task t of T: schedule positions t, t + T, ...
  static void EvaluateLocalGradientThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                               const size_t threadCnt );

  /// The gradient components of the control point at schedule position p, with worker s's sums and buffers.
  void EvaluateLocalGradient( const size_t position, const size_t slot, const EvaluateLocalGradientThreadParameters& param );

  /// The pixels of control point c's volume of influence whose values read c's parameters; the others cannot
  /// change with them.
  DataGrid::RegionType GetControlPointPixelBox( const size_t c ) const;
};

} // namespace plix

#pragma once

#include <registration/groupwise/GroupwiseRegistrationRMIFunctional.h>

#include <base/xform/SplineWarpXform.h>

#include <system/ThreadParameters.h>

#include <cstddef>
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
/// Control points are processed in 64 phases; within a phase any two lie at least 4 grid steps apart along some
/// axis, so the pixels each one reads lie outside the other's support. The tasks of a phase run on their own threads,
/// at most W at a time, and move the parameters of their own control point in the functional's warps, restoring
/// them before they end; each phase waits for the one before. With the deactivate-uninformative mode, control points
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

  /// (d_x / 4) (d_y / 4) (d_z / 4) for control-point grid dimensions d: no phase is shorter, and no more tasks than
  /// this run at once.
  size_t m_ControlPointScheduleOverlapFreeMaxLength = 0;

private:
  /// Record of one local-gradient task; slot s owns the working sums s 6N .. (s + 1) 6N - 1.
  class EvaluateLocalGradientThreadParameters : public ThreadParameters<Self>
  {
  public:
    size_t m_ThreadStorageIndex = 0;
    double m_Step = 0;
    double* m_Gradient = nullptr;
    double m_MetricBaseValue = 0;
  };

  /// Thread entry of the task at one schedule position (the record's task number).
  static void* EvaluateLocalGradientThreadFunc( void* args );

  /// The gradient components of the control point at schedule position p.
  void EvaluateLocalGradient( const EvaluateLocalGradientThreadParameters& param );

  /// The pixels of control point c's volume of influence whose values read c's parameters; the others cannot
  /// change with them, and some of them read parameters of control points that other tasks of the phase move.
  DataGrid::RegionType GetControlPointPixelBox( const size_t c ) const;
};

} // namespace plix

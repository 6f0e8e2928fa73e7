#pragma once

#include <registration/groupwise/CongealingFunctional.h>

#include <base/xform/SplineWarpXform.h>

#include <system/ThreadParameters.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// The congealing functional over B-spline warps, with a local gradient.
///
/// A control point moves its images only inside its volume of influence, so the effect of a small step of one of
/// its parameters is found from the stacks of that volume alone: each stack's histogram has the moved image's
/// kernel replaced by the kernel at its new value. A gradient component is the difference of the mean entropy gain
/// per affected stack for the parameter raised and lowered by one step, and 0 unless one of the two gains is
/// positive. The gradient tasks move parameters only in private clones of the warps, one set per worker.
///
/// With the deactivate-uninformative mode, control points whose stacks all have kernel index 0 are switched off
/// whenever the kernel indices are taken again.
class SplineWarpCongealingFunctional : public CongealingFunctional<SplineWarpXform>
{
public:
  typedef SplineWarpCongealingFunctional Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef CongealingFunctional<SplineWarpXform> Superclass;

  /// The base operation; the per-worker stores are made again for the new grid.
  void SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample = 1,
                        const bool useTemplateData = false ) override;

  /// The base operation; the per-worker stores are made again for the new warps.
  void InitializeXformsFromAffine( const double gridSpacing, const AffineXformVectorType& initialAffineXforms,
                                   const bool exactSpacing ) override;

  /// The base operation; the per-worker stores are made again for the refined grids.
  void RefineTransformationGrids() override;

  /// The base operation, then the active control points.
  void UpdateStandardDeviationByPixel() override;

  /// The mask's control points off and, in the deactivate-uninformative mode, those whose stacks all have kernel
  /// index 0; then the step array.
  void UpdateActiveControlPoints() override;

  /// The value of every template pixel's stack, keeping each stack's entropy for the gradient.
  ReturnType Evaluate() override;

  /// The value at v, and in g the local gradient (partial and zero-sum as configured).
  ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step ) override;

protected:
  /// Entropy of every template pixel's stack at the last evaluation, 0 where the stack was left out.
  std::vector<double> m_EntropyByPixel;

  /// Control points of one warp: the gradient tasks handle those below it.
  size_t m_ControlPointIndexLast = 0;

  /// The working store of one worker.
  class StaticThreadStorage
  {
  public:
    /// Sized for the functional's warps and volumes of influence, with clones of its warps.
    void Initialize( const Self& functional );

    /// Per warp and coordinate of the current control point: summed change of sum p ln p over the affected stacks
    /// with the parameter raised (up) or lowered (down) by one step, and the number of stacks summed.
    std::vector<double> m_EntropyChangeUp;
    std::vector<double> m_EntropyChangeDown;
    std::vector<unsigned int> m_CountUp;
    std::vector<unsigned int> m_CountDown;

    /// Private clones of all warps, whose parameters the worker moves.
    std::vector<SplineWarpXform::SmartPtr> m_Xforms;

    /// Per pixel of one row: its transformed location, its number of values, its stack histogram and that
    /// histogram's total.
    std::vector<SplineWarpXform::SpaceVectorType> m_VectorList;
    std::vector<size_t> m_PixelCount;
    std::vector<HistogramType> m_RowHistograms;
    std::vector<double> m_RowSampleCount;

    /// The clones must take the functional's parameters before use.
    bool m_NeedToCopyXformParameters = true;
  };

  /// One store per worker of the global pool, made at the first gradient.
  std::vector<StaticThreadStorage> m_StaticThreadStorage;

private:
  /// Record of one local-gradient task.
  class EvaluateLocalGradientThreadParameters : public ThreadParameters<Self>
  {
  public:
    double m_Step = 0;
    double* m_Gradient = nullptr;
  };

  /// Task t of T: control points t, t + T, ...
  static void EvaluateLocalGradientThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                               const size_t threadCnt );

  /// The gradient components of control point c into g, with the worker's store.
  void EvaluateControlPointGradient( const size_t c, StaticThreadStorage& storage, const double step, double* const g ) const;

  /// The change of sum p ln p of a stack histogram of the given total when a value's kernel moves from bin a to bin b.
  double GetEntropyChange( const HistogramType& histogram, const double total, const ByteType kernelIndex, const ByteType a,
                           const ByteType b ) const;
};

} // namespace plix

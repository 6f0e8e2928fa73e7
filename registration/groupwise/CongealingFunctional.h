#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <base/numerics/Histogram.h>

#include <system/ThreadParameters.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace plix
{

/// Congealing metric of groupwise registration: the negated mean entropy of the pixel stacks.
///
/// The stack of a template pixel holds the value of every active image there (and the template's own value when
/// its data take part). Each value is spread over the stack's histogram by a Gaussian kernel whose width is the
/// stack's standard deviation in bins, so that the entropy stays smooth while the images move. The widths are taken
/// from the images as resampled at the first evaluation after the template or the sampling changed, and then kept
/// while only the parameters change. A stack with a missing value (255) is left out; with every stack left out the
/// value is the most negative finite single-precision number.
///
/// Prepared values start at the first bin R = B / 2 (B bins), so a kernel of radius up to R around any value stays
/// inside working histograms of B + 2 R bins.
template <class TXform> class CongealingFunctional : public GroupwiseRegistrationFunctionalXformTemplate<TXform>
{
public:
  typedef CongealingFunctional<TXform> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef GroupwiseRegistrationFunctionalXformTemplate<TXform> Superclass;
  typedef typename Superclass::ByteType ByteType;
  typedef typename Superclass::ReturnType ReturnType;
  typedef unsigned int HistogramBinType;
  typedef Histogram<HistogramBinType> HistogramType;

  /// The value when no stack can be scored.
  static constexpr double NoValue = -static_cast<double>( std::numeric_limits<float>::max() );

  /// 64 bins from bin 32 on, with kernels up to radius 32.
  CongealingFunctional();

  /// B bins from bin B / 2 on, with kernels for radii 0 .. B / 2; targets already set are prepared again. Throws
  /// Exception, changing nothing, for fewer than 2 bins or more than fit below 255 (170).
  void SetNumberOfHistogramBins( const size_t numberOfBins ) override;

  /// The base operation; the kernel widths are taken again at the next evaluation.
  void SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample = 1,
                        const bool useTemplateData = false ) override;

  /// The base operation; when it changed anything, the kernel widths are taken again at the next evaluation.
  bool Wiggle() override;

  /// Every stack's kernel index: its standard deviation in bins, truncated, at most R; 0 for fewer than two values.
  virtual void UpdateStandardDeviationByPixel();

  /// The negated mean entropy over the complete stacks of the images as resampled.
  ReturnType Evaluate() override;

protected:
  /// Kernel index of every stack (template pixel, or sample).
  std::vector<ByteType> m_StandardDeviationByPixel;

  bool m_NeedsUpdateStandardDeviationByPixel = true;

  /// Entry s is the kernel for standard deviation s: s + 1 fixed-point weights from the centre outward.
  std::vector<std::vector<HistogramBinType>> m_HistogramKernel;

  /// Entry s is the number of weights of kernel s.
  std::vector<size_t> m_HistogramKernelRadius;

  /// One working histogram per worker of the global pool.
  std::vector<HistogramType> m_ThreadHistograms;

  /// Kernels for every standard deviation 0 .. R, truncated at one standard deviation and not renormalised.
  void CreateGaussianKernels();

  /// Bins of a working histogram: B + 2 R.
  size_t GetWorkingHistogramBins() const { return this->m_HistogramBins + 2 * this->m_HistogramKernelRadiusMax; }

  /// Whether the buffers hold samples rather than template pixels.
  bool IsSampled() const { return this->IsSampling() && !this->m_ProbabilisticSamples.empty(); }

  /// Number of stacks: samples or template pixels.
  size_t GetNumberOfStacks() const { return this->IsSampled() ? this->m_ProbabilisticSamples.size() : this->m_TemplateNumberOfPixels; }

  /// Values a complete stack holds: the active images, and the template when its data take part.
  size_t GetFullStackCount() const { return ( this->m_ActiveImagesTo - this->m_ActiveImagesFrom ) + ( this->m_UseTemplateData ? 1 : 0 ); }

  /// Clears the histogram and adds every value of stack idx (template pixel templatePixel) that is not missing,
  /// each with the stack's kernel; returns the number added. With stopAtMissing it gives up at the first missing
  /// image value.
  size_t AddStackToHistogram( HistogramType& histogram, const size_t idx, const size_t templatePixel, const bool stopAtMissing ) const
  {
    histogram.Reset();
    const ByteType s = m_StandardDeviationByPixel[idx];
    const HistogramBinType* kernel = m_HistogramKernel[s].data();
    const size_t radius = m_HistogramKernelRadius[s];

    size_t count = 0;
    if ( this->m_UseTemplateData )
      {
        const ByteType value = this->m_TemplateData[templatePixel];
        if ( value != 255 )
          {
            histogram.AddWeightedSymmetricKernel( value, radius, kernel );
            ++count;
          }
        else if ( stopAtMissing )
          return count;
      }

    for ( size_t image = this->m_ActiveImagesFrom; image < this->m_ActiveImagesTo; ++image )
      {
        const ByteType value = this->m_Data[image][idx];
        if ( value != 255 )
          {
            histogram.AddWeightedSymmetricKernel( value, radius, kernel );
            ++count;
          }
        else if ( stopAtMissing )
          return count;
      }
    return count;
  }

  /// Runs numberOfTasks evaluation tasks on the global pool and returns the value; with entropyByPixel, every
  /// stack's entropy is stored there (0 for a stack left out).
  ReturnType EvaluateStacks( const size_t numberOfTasks, double* const entropyByPixel );

private:
  /// Record of one evaluation task.
  class EvaluateThreadParameters : public ThreadParameters<Self>
  {
  public:
    /// The task's sum of negated entropies.
    double m_Entropy = 0;

    /// The task's number of complete stacks.
    unsigned int m_Count = 0;

    /// Where every stack's entropy goes, or null.
    double* m_EntropyByPixel = nullptr;
  };

  /// Task t of T: the stacks of block t.
  static void EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt );

  /// Task t of T: the kernel indices of the stacks of block t.
  static void UpdateStandardDeviationByPixelThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                                        const size_t threadCnt );
};

} // namespace plix

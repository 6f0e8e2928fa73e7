/*
 * Scores how well a group of images agrees, in two parallel passes over the pixel stacks. The
 * first pass turns the spread of each stack into a kernel index; it runs only when the flag or a
 * changed stack count calls for it. The second fills a histogram per stack with the chosen kernel
 * and sums negated entropies per task, which are joined into a mean at the end. The kernel table
 * must exist before the second pass, so the constructor builds it, and it is rebuilt whenever the
 * bin count changes.
 */
#include <registration/groupwise/CongealingFunctional.h>

#include <registration/groupwise/ScaleHistogramValueTrait.h>

#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cmath>

namespace plix
{

template <class TXform> CongealingFunctional<TXform>::CongealingFunctional() { this->SetNumberOfHistogramBins( this->m_HistogramBins ); }

template <class TXform>
void
CongealingFunctional<TXform>::SetNumberOfHistogramBins( const size_t numberOfBins )
{
  // Checked before anything changes: the bins and their kernel margin must stay below 255.
  this->CheckHistogramBins( numberOfBins, numberOfBins / 2 );
  // Bins and radius are set before the base operation, which prepares existing targets again. With
  // 64 bins the radius is 32, values occupy bins 32 to 95, and the widest kernel reaches bins 0 to
  // 127 of a 128-bin working histogram.
  this->m_HistogramBins = numberOfBins;
  this->m_HistogramKernelRadiusMax = numberOfBins / 2;
  this->CreateGaussianKernels();
  Superclass::SetNumberOfHistogramBins( numberOfBins );
}

template <class TXform>
void
CongealingFunctional<TXform>::CreateGaussianKernels()
{
  const size_t maxRadius = this->m_HistogramKernelRadiusMax;
  m_HistogramKernel.assign( maxRadius + 1, std::vector<HistogramBinType>() );
  m_HistogramKernelRadius.resize( maxRadius + 1 );
  for ( size_t s = 0; s <= maxRadius; ++s )
    {
      // Counts the centre weight too, so kernel s reaches s bins to either side.
      m_HistogramKernelRadius[s] = s + 1;
      std::vector<HistogramBinType>& kernel = m_HistogramKernel[s];
      kernel.assign( s + 1, 0 );
      if ( s < 1 )
        {
          // A zero deviation would divide by zero below; the whole weight goes to the value's own
          // bin instead.
          kernel[0] = ScaleHistogramValueTrait<HistogramBinType>::Scale( 1.0 );
          continue;
        }

      // For s = 2 the factor is about 0.199, which gives the weights 0.199, 0.176 and 0.121 for
      // distances 0, 1 and 2 before they are scaled to fixed point.
      const double normal = 1.0 / ( std::sqrt( 6.283185307179586 ) * s );
      for ( size_t j = 0; j <= s; ++j )
        {
          const double x = static_cast<double>( j ) / s;
          kernel[j] = ScaleHistogramValueTrait<HistogramBinType>::Scale( normal * std::exp( -x * x / 2 ) );
        }
    }
}

template <class TXform>
void
CongealingFunctional<TXform>::SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample,
                                               const bool useTemplateData )
{
  Superclass::SetTemplateGrid( templateGrid, downsample, useTemplateData );
  // Marked explicitly because a new grid can have as many pixels as the old one, which the size
  // comparison in EvaluateStacks would not notice.
  m_NeedsUpdateStandardDeviationByPixel = true;
}

template <class TXform>
bool
CongealingFunctional<TXform>::Wiggle()
{
  const bool wiggled = Superclass::Wiggle();
  if ( wiggled )
    m_NeedsUpdateStandardDeviationByPixel = true;
  return wiggled;
}

template <class TXform>
void
CongealingFunctional<TXform>::UpdateStandardDeviationByPixel()
{
  m_StandardDeviationByPixel.resize( this->GetNumberOfStacks() );
  std::vector<ThreadParameters<Self>> params( this->m_NumberOfTasks );
  for ( ThreadParameters<Self>& param : params )
    param.m_ThisObject = this;
  // Tasks write to separate blocks of the index table, so they need no lock; the table has its
  // final size before they start.
  ThreadPoolGCD::GetGlobalThreadPool().Run( UpdateStandardDeviationByPixelThreadFunc, params );
  m_NeedsUpdateStandardDeviationByPixel = false;
}

template <class TXform>
void
CongealingFunctional<TXform>::UpdateStandardDeviationByPixelThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                        const size_t, const size_t )
{
  Self& self = *static_cast<ThreadParameters<Self>*>( args )->m_ThisObject;
  const bool sampled = self.IsSampled();
  const double maxRadius = static_cast<double>( self.m_HistogramKernelRadiusMax );

  const auto [from, to] = Superclass::GetTaskBlock( self.m_StandardDeviationByPixel.size(), taskIdx, taskCnt );
  for ( size_t idx = from; idx < to; ++idx )
    {
      double sum = 0, sumOfSquares = 0;
      size_t n = 0;
      const auto add = [&]( const ByteType value ) {
        if ( value != 255 )
          {
            sum += value;
            sumOfSquares += static_cast<double>( value ) * value;
            ++n;
          }
      };
      // Template data are indexed by template pixel but image buffers by stack, so with sampling
      // only the template value has to be looked up through the sample list.
      if ( self.m_UseTemplateData )
        add( self.m_TemplateData[sampled ? self.m_ProbabilisticSamples[idx] : idx] );
      for ( size_t image = self.m_ActiveImagesFrom; image < self.m_ActiveImagesTo; ++image )
        add( self.m_Data[image][idx] );

      double standardDeviation = 0;
      // The division by n - 1 needs two values; a stack with fewer keeps index 0, the single-bin
      // kernel.
      if ( n >= 2 )
        {
          // For the values 40, 42 and 44 the mean is 42 and the sum of squares 5300, so the
          // variance is (5292 - 10584 + 5300) / 2 = 4 and the index 2.
          const double mean = sum / n;
          // Cancellation can leave a tiny negative variance for equal values; it is 0.
          standardDeviation = std::sqrt( std::max( 0.0, ( n * mean * mean - 2 * mean * sum + sumOfSquares ) / ( n - 1 ) ) );
        }
      // The cap keeps the index inside the kernel table and the kernel inside the histogram
      // margin.
      self.m_StandardDeviationByPixel[idx] = static_cast<ByteType>( std::min( std::trunc( standardDeviation ), maxRadius ) );
    }
}

template <class TXform>
typename CongealingFunctional<TXform>::ReturnType
CongealingFunctional<TXform>::Evaluate()
{
  return this->EvaluateStacks( this->m_NumberOfTasks, nullptr );
}

template <class TXform>
typename CongealingFunctional<TXform>::ReturnType
CongealingFunctional<TXform>::EvaluateStacks( const size_t numberOfTasks, double* const entropyByPixel )
{
  // Before anything reads the buffers: they must hold a value for every stack.
  const size_t numberOfStacks = this->GetNumberOfStacks();
  PLIX_INTERNAL_CHECK( this->m_Data.size() >= this->m_ActiveImagesTo );
  for ( size_t image = this->m_ActiveImagesFrom; image < this->m_ActiveImagesTo; ++image )
    PLIX_INTERNAL_CHECK( this->m_Data[image].size() >= numberOfStacks );
  if ( this->m_UseTemplateData )
    PLIX_INTERNAL_CHECK( this->m_TemplateData.size() >= this->m_TemplateNumberOfPixels );

  // The widths follow the stacks; a new sample count makes them stale as well.
  if ( m_NeedsUpdateStandardDeviationByPixel || ( m_StandardDeviationByPixel.size() != numberOfStacks ) )
    this->UpdateStandardDeviationByPixel();

  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  // Sized before the tasks start, since growing the vector while they run would invalidate the
  // references they hold. The histograms belong to threads rather than tasks, so there may be more
  // tasks than histograms.
  m_ThreadHistograms.resize( threadPool.GetNumberOfThreads() );

  std::vector<EvaluateThreadParameters> params( numberOfTasks );
  for ( EvaluateThreadParameters& param : params )
    {
      param.m_ThisObject = this;
      param.m_EntropyByPixel = entropyByPixel;
    }
  threadPool.Run( EvaluateThread, params );

  double entropy = 0;
  size_t count = 0;
  // Each task has summed into its own record, so the totals are formed here without locking.
  for ( const EvaluateThreadParameters& param : params )
    {
      entropy += param.m_Entropy;
      count += param.m_Count;
    }
  // Two complete stacks with entropies 1 and 3 give -4 / 2 = -2; left-out stacks do not count in
  // the divisor.
  return count ? entropy / count : NoValue;
}

template <class TXform>
void
CongealingFunctional<TXform>::EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t )
{
  EvaluateThreadParameters& param = *static_cast<EvaluateThreadParameters*>( args );
  const Self& self = *param.m_ThisObject;

  // Values left by an earlier task on this thread do no harm, because AddStackToHistogram resets
  // the histogram for each stack.
  HistogramType& histogram = param.m_ThisObject->m_ThreadHistograms[threadIdx];
  histogram.Resize( self.GetWorkingHistogramBins(), false );

  const bool sampled = self.IsSampled();
  const size_t fullCount = self.GetFullStackCount();
  const auto [from, to] = Superclass::GetTaskBlock( self.m_StandardDeviationByPixel.size(), taskIdx, taskCnt );
  for ( size_t idx = from; idx < to; ++idx )
    {
      const size_t templatePixel = sampled ? self.m_ProbabilisticSamples[idx] : idx;
      double entropy = 0;
      // A stack without any value has no entropy: with nothing active, nothing is scored.
      if ( fullCount && ( self.AddStackToHistogram( histogram, idx, templatePixel, true ) == fullCount ) )
        {
          entropy = histogram.GetEntropy();
          // Subtracted, so that a lower entropy, meaning closer agreement within the stack, gives
          // a higher value.
          param.m_Entropy -= entropy;
          ++param.m_Count;
        }
      // Also written for a stack that was left out, so that no entry of the block keeps an old
      // value.
      if ( param.m_EntropyByPixel )
        param.m_EntropyByPixel[idx] = entropy;
    }
}

// The member definitions are visible only in this source file, so each transformation type in use
// has to be instantiated here.
template class CongealingFunctional<AffineXform>;
template class CongealingFunctional<SplineWarpXform>;

} // namespace plix

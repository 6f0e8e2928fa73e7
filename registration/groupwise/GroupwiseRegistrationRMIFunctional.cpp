/*
 * Computes a groupwise similarity from the joint covariance of the active images. Evaluate clears
 * the shared sums, lets the pool's workers accumulate integer sums over blocks of pixel stacks,
 * and passes the merged totals to GetMetric, which turns them into a covariance matrix and a
 * log-determinant. The images must already be resampled into the data buffers, as nothing here
 * interpolates. Products are kept as a packed lower triangle, and the code that fills it and the
 * code that reads it must walk it in the same order.
 */
#include <registration/groupwise/GroupwiseRegistrationRMIFunctional.h>

#include <base/numerics/EigenValuesSymmetricMatrix.h>

#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <cmath>

namespace plix
{

template <class TXform> GroupwiseRegistrationRMIFunctional<TXform>::GroupwiseRegistrationRMIFunctional()
{
  // Keeps prepared values at 254 or below, leaving 255 free as the no-data marker tested in
  // EvaluateThread.
  this->SetNumberOfHistogramBins( 255 );
}

template <class TXform>
typename GroupwiseRegistrationRMIFunctional<TXform>::ReturnType
GroupwiseRegistrationRMIFunctional<TXform>::Evaluate()
{
  const size_t numberOfImages = this->GetNumberOfActiveImages();
  // The shared sums must be sized and zeroed before the tasks start, because workers only add to
  // them and take the length of their own product sums from the shared one.
  m_CovarianceMatrix.Resize( numberOfImages );
  m_SumOfProductsMatrix.assign( SymmetricMatrix<double>::NumberOfElements( numberOfImages ), 0 );
  m_SumsVector.assign( numberOfImages, 0 );
  m_TotalNumberOfSamples = 0;

  // Only grown: the B-spline gradient keeps its working copies behind the workers' entries.
  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  if ( m_ThreadSumOfProductsMatrix.size() < threadPool.GetNumberOfThreads() )
    {
      m_ThreadSumOfProductsMatrix.resize( threadPool.GetNumberOfThreads() );
      m_ThreadSumsVector.resize( threadPool.GetNumberOfThreads() );
    }

  std::vector<EvaluateThreadParameters> params( this->m_NumberOfTasks );
  for ( EvaluateThreadParameters& param : params )
    param.m_ThisObject = this;
  threadPool.Run( EvaluateThread, params );

  return this->GetMetric( m_SumOfProductsMatrix, m_SumsVector, m_TotalNumberOfSamples, m_CovarianceMatrix );
}

template <class TXform>
void
GroupwiseRegistrationRMIFunctional<TXform>::EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                                            const size_t )
{
  Self& self = *static_cast<EvaluateThreadParameters*>( args )->m_ThisObject;
  const size_t numberOfImages = self.GetNumberOfActiveImages();

  SumOfProductsVectorType& sumOfProducts = self.m_ThreadSumOfProductsMatrix[threadIdx];
  SumsVectorType& sums = self.m_ThreadSumsVector[threadIdx];
  // Cleared per task, not per evaluation: one worker may run several tasks, and each merges its
  // sums at the end, so leftovers would be counted twice.
  sumOfProducts.assign( self.m_SumOfProductsMatrix.size(), 0 );
  sums.assign( numberOfImages, 0 );

  // The buffers hold one value per sample when sampling, else one per template pixel.
  const size_t numberOfStacks
      = ( self.IsSampling() && !self.m_ProbabilisticSamples.empty() ) ? self.m_ProbabilisticSamples.size() : self.m_TemplateNumberOfPixels;
  std::vector<const ByteType*> data( numberOfImages );
  for ( size_t k = 0; k < numberOfImages; ++k )
    {
      PLIX_INTERNAL_CHECK( self.m_Data[self.m_ActiveImagesFrom + k].size() >= numberOfStacks );
      data[k] = self.m_Data[self.m_ActiveImagesFrom + k].data();
    }

  unsigned int count = 0;
  const auto [from, to] = Superclass::GetTaskBlock( numberOfStacks, taskIdx, taskCnt );
  for ( size_t idx = from; idx < to; ++idx )
    {
      // The scan stops at the first image without data; one gap excludes the whole stack, so all
      // sums share a single sample count.
      bool complete = true;
      for ( size_t k = 0; complete && ( k < numberOfImages ); ++k )
        complete = ( data[k][idx] != 255 );
      if ( !complete )
        continue;

      // Runs through the packed triangle in step with the loops: k = 2, l = 1 is reached at pair
      // 4, as 2 * 3 / 2 + 1.
      size_t pair = 0;
      for ( size_t k = 0; k < numberOfImages; ++k )
        {
          // Widened before multiplying. A product can reach 254 * 254 = 64516, so a signed 32-bit
          // sum could overflow after 33286 such samples.
          const int64_t valueK = data[k][idx];
          sums[k] += valueK;
          for ( size_t l = 0; l <= k; ++l, ++pair )
            sumOfProducts[pair] += valueK * data[l][idx];
        }
      ++count;
    }

  // Integer sums: the order in which the workers merge does not change the result.
  self.m_MutexLock.Lock();
  for ( size_t k = 0; k < numberOfImages; ++k )
    self.m_SumsVector[k] += sums[k];
  for ( size_t pair = 0; pair < sumOfProducts.size(); ++pair )
    self.m_SumOfProductsMatrix[pair] += sumOfProducts[pair];
  self.m_TotalNumberOfSamples += count;
  self.m_MutexLock.Unlock();
}

// Works only on its arguments, so it can also rate sums other than those of the last evaluation.
// The image count comes from sumsVector, and the packed products must match it.
template <class TXform>
typename GroupwiseRegistrationRMIFunctional<TXform>::ReturnType
GroupwiseRegistrationRMIFunctional<TXform>::GetMetric( const SumOfProductsVectorType& sumOfProductsMatrix, const SumsVectorType& sumsVector,
                                                       const int64_t numberOfSamples, SymmetricMatrix<double>& covarianceMatrix ) const
{
  // Without a complete stack there is no covariance to speak of.
  if ( numberOfSamples <= 0 )
    return NoValue;

  const size_t numberOfImages = sumsVector.size();
  const double n = static_cast<double>( numberOfSamples );
  covarianceMatrix.Resize( numberOfImages );
  // Sums become double before they are multiplied, so their product cannot overflow an integer.
  // Stacks (1,2) and (3,6) give sums 4 and 8 and products 10, 20, 40; with n = 2 the covariances
  // are 1, 2 and 4.
  size_t pair = 0;
  for ( size_t k = 0; k < numberOfImages; ++k )
    for ( size_t l = 0; l <= k; ++l, ++pair )
      covarianceMatrix( l, k )
          = ( static_cast<double>( sumOfProductsMatrix[pair] ) - static_cast<double>( sumsVector[l] ) * sumsVector[k] / n ) / n;

  // Eigenvalues that are practically 0 (linearly dependent images) are left out rather than sending the value to
  // infinity; the rest enter as logarithms, so that no product overflows.
  double sumOfLogEigenvalues = 0;
  // Without images the sum stays 0 and no decomposition is attempted. The covariances 1, 2, 4 have
  // eigenvalues 0 and 5, so only ln 5 enters.
  if ( numberOfImages )
    for ( const double eigenvalue : EigenValuesSymmetricMatrix<double>( covarianceMatrix ).GetEigenvalues() )
      if ( eigenvalue > 1e-6 )
        sumOfLogEigenvalues += std::log( eigenvalue );

  // The dimension term counts all images, so a left-out eigenvalue acts like an eigenvalue of 1.
  // For the eigenvalues 0 and 5 the result is -(2.838 + 0.805), about -3.643.
  return -( numberOfImages * GaussianEntropyPerDimension + 0.5 * sumOfLogEigenvalues );
}

// The member definitions are visible only in this source file, so each further transformation type
// needs its own instantiation here to link.
template class GroupwiseRegistrationRMIFunctional<AffineXform>;
template class GroupwiseRegistrationRMIFunctional<SplineWarpXform>;

} // namespace plix

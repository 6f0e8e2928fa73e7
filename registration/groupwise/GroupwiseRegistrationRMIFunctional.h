#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <base/numerics/SymmetricMatrix.h>

#include <system/MutexLock.h>
#include <system/ThreadParameters.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace plix
{

/// Covariance-based (RMI) groupwise metric: the negated entropy of a Gaussian with the covariance of the pixel stacks.
///
/// The values of the active images at one template pixel are one sample of a random vector with one component per
/// image. Over the complete stacks (no image without data there), integer sums of the values and of their pairwise
/// products give the covariance C; the value is -( M 0.5 (1 + ln 2 pi) + 0.5 sum ln lambda ) over the eigenvalues
/// lambda of C above 1e-6 (M active images). It grows as the images become linearly dependent, that is aligned,
/// without assuming equal intensities. The template's own data never take part.
///
/// The sum of logarithms is the logarithm of the Gaussian's determinant without forming the product, which would
/// overflow or underflow for large populations. Without a complete stack the value is the most negative finite
/// single-precision number.
template <class TXform> class GroupwiseRegistrationRMIFunctional : public GroupwiseRegistrationFunctionalXformTemplate<TXform>
{
public:
  typedef GroupwiseRegistrationRMIFunctional<TXform> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef GroupwiseRegistrationFunctionalXformTemplate<TXform> Superclass;
  typedef typename Superclass::ByteType ByteType;
  typedef typename Superclass::ReturnType ReturnType;

  /// Packed lower triangle of sums of products: entry k (k + 1) / 2 + l for l <= k.
  typedef std::vector<int64_t> SumOfProductsVectorType;
  typedef std::vector<int64_t> SumsVectorType;

  /// The value when no stack is complete.
  static constexpr double NoValue = -static_cast<double>( std::numeric_limits<float>::max() );

  /// 0.5 (1 + ln 2 pi): the entropy of a unit Gaussian per dimension.
  static constexpr double GaussianEntropyPerDimension = 1.41893853320467;

  /// Images prepared onto 255 bins, 0 .. 254.
  GroupwiseRegistrationRMIFunctional();

  /// The metric of the images as resampled.
  ReturnType Evaluate() override;

  /// The metric from sums of products, sums and a sample count; the covariance matrix is filled in.
  ReturnType GetMetric( const SumOfProductsVectorType& sumOfProductsMatrix, const SumsVectorType& sumsVector, const int64_t numberOfSamples,
                        SymmetricMatrix<double>& covarianceMatrix ) const;

  /// The covariance of the active images at the last evaluation.
  const SymmetricMatrix<double>& GetCovarianceMatrix() const { return m_CovarianceMatrix; }

protected:
  SymmetricMatrix<double> m_CovarianceMatrix;

  /// The sums over the complete stacks of the last evaluation.
  SumOfProductsVectorType m_SumOfProductsMatrix;
  SumsVectorType m_SumsVector;

  /// Per worker of the global pool its sums; the B-spline gradient keeps working copies here too.
  std::vector<SumOfProductsVectorType> m_ThreadSumOfProductsMatrix;
  std::vector<SumsVectorType> m_ThreadSumsVector;

  /// Number of complete stacks at the last evaluation.
  unsigned int m_TotalNumberOfSamples = 0;

  /// Guards the merge of the workers' sums.
  MutexLock m_MutexLock;

  /// Number of active images.
  size_t GetNumberOfActiveImages() const { return this->m_ActiveImagesTo - this->m_ActiveImagesFrom; }

  /// Index of the product of active images k and l in the packed sums.
  static size_t PairIndex( const size_t k, const size_t l ) { return ( k >= l ) ? ( k * ( k + 1 ) ) / 2 + l : ( l * ( l + 1 ) ) / 2 + k; }

private:
  /// Record of one evaluation task.
  class EvaluateThreadParameters : public ThreadParameters<Self>
  {
  };

  /// Task t of T: the stacks of block t, added to the worker's sums and then to the functional's.
  static void EvaluateThread( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt );
};

} // namespace plix

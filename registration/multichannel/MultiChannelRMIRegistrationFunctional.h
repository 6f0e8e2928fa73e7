#pragma once

#include <registration/multichannel/MultiChannelRegistrationFunctional.h>

#include <base/numerics/SymmetricMatrix.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plix
{

/// Mutual information between the joint reference channels and the joint floating channels under a Gaussian
/// model: each side's entropy follows from the determinant of the covariance matrix of its channel values, so the
/// metric needs only the sums of the values and of their pairwise products.
///
/// The sums are kept in TRealType, double in the registration program's instance: single precision stops adding
/// values once a sum outgrows them by 2^24, which sums of products over a whole image soon do, and it would make the
/// gradient's removal and re-addition of samples visibly inexact. Records stay small enough to be copied once per
/// control point. Channel order is all reference channels, then all floating channels. TDataType names the value
/// type of the channel data the metric is meant for; the instance uses float.
template <class TRealType, class TDataType, class TInterpolator>
class MultiChannelRMIRegistrationFunctional : public MultiChannelRegistrationFunctional<TInterpolator>
{
public:
  typedef MultiChannelRMIRegistrationFunctional<TRealType, TDataType, TInterpolator> Self;
  typedef MultiChannelRegistrationFunctional<TInterpolator> Superclass;
  typedef typename Superclass::Vector3D Vector3D;
  typedef TRealType RealType;
  typedef SymmetricMatrix<TRealType> MatrixType;

  /// The sums of one accumulation: filled by one task, merged, copied, and decreased again by removing samples.
  class MetricData
  {
  public:
    /// Per channel, the sum of its values.
    std::vector<TRealType> m_Sums;

    /// Sums of products of channel pairs (i <= j), row by row: for j = 0 .. n - 1, for i = 0 .. j.
    std::vector<TRealType> m_Products;

    /// Filled by GetMetric: all channels, the reference block and the floating block.
    MatrixType m_CovarianceMatrix;
    MatrixType m_CovarianceMatrixRef;
    MatrixType m_CovarianceMatrixFlt;

    int64_t m_NumberOfSamples = 0;

    /// Floating-point sums: removing a sample leaves rounding behind, so records are copied rather than restored.
    static constexpr bool ExactRemoval = false;

    MetricData() = default;

    /// Everything, the matrices included.
    MetricData( const MetricData& other ) = default;

    /// Sums, products and count only.
    MetricData& operator=( const MetricData& other )
    {
      m_Sums = other.m_Sums;
      m_Products = other.m_Products;
      m_NumberOfSamples = other.m_NumberOfSamples;
      return *this;
    }

    /// Zero sums sized for the functional's channels.
    void Init( const Self* parent );

    /// Adds the sample (all reference values, then all floating values).
    MetricData& operator+=( const std::vector<double>& sample )
    {
      this->Add( sample.data() );
      return *this;
    }

    /// Subtracts the same terms that adding the sample added.
    MetricData& operator-=( const std::vector<double>& sample )
    {
      this->Remove( sample.data() );
      return *this;
    }

    /// Adds the other record's sums and count; both must be made for the same number of channels.
    MetricData& operator+=( const MetricData& other );

    void Add( const double* const sample )
    {
      const size_t n = m_Sums.size();
      TRealType* product = m_Products.data();
      for ( size_t j = 0; j < n; ++j )
        {
          m_Sums[j] += static_cast<TRealType>( sample[j] );
          for ( size_t i = 0; i <= j; ++i, ++product )
            *product += static_cast<TRealType>( sample[i] * sample[j] );
        }
      ++m_NumberOfSamples;
    }

    void Remove( const double* const sample )
    {
      const size_t n = m_Sums.size();
      TRealType* product = m_Products.data();
      for ( size_t j = 0; j < n; ++j )
        {
          m_Sums[j] -= static_cast<TRealType>( sample[j] );
          for ( size_t i = 0; i <= j; ++i, ++product )
            *product -= static_cast<TRealType>( sample[i] * sample[j] );
        }
      --m_NumberOfSamples;
    }
  };

  /// Adds the sample at a reference voxel and a floating location to the record, unless it is dropped.
  virtual void ContinueMetric( MetricData& data, const size_t referenceIndex, const Vector3D& floatingLocation );

  /// Mutual information (or its normalised form) of the record, whose covariance matrices it fills; the most
  /// negative float for a record without samples, with sums that are not finite, or without a positive determinant.
  virtual TRealType GetMetric( MetricData& data ) const;

protected:
  MetricData m_MetricData;
};

extern template class MultiChannelRMIRegistrationFunctional<double, float, MultiChannelLinearInterpolator>;

} // namespace plix

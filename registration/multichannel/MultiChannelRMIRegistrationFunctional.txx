#include <registration/multichannel/MultiChannelRMIRegistrationFunctional.h>

#include <base/numerics/EigenValuesSymmetricMatrix.h>

#include <system/InternalCheck.h>

#include <cmath>
#include <limits>

namespace plix
{

template <class TRealType, class TDataType, class TInterpolator>
void
MultiChannelRMIRegistrationFunctional<TRealType, TDataType, TInterpolator>::MetricData::Init( const Self* parent )
{
  const size_t n = parent->m_NumberOfChannels;
  m_Sums.assign( n, TRealType( 0 ) );
  m_Products.assign( MatrixType::NumberOfElements( n ), TRealType( 0 ) );
  m_CovarianceMatrix.Resize( n );
  m_CovarianceMatrixRef.Resize( parent->GetNumberOfReferenceChannels() );
  m_CovarianceMatrixFlt.Resize( parent->GetNumberOfFloatingChannels() );
  m_NumberOfSamples = 0;
}

template <class TRealType, class TDataType, class TInterpolator>
typename MultiChannelRMIRegistrationFunctional<TRealType, TDataType, TInterpolator>::MetricData&
MultiChannelRMIRegistrationFunctional<TRealType, TDataType, TInterpolator>::MetricData::operator+=( const MetricData& other )
{
  PLIX_INTERNAL_CHECK( this->m_Sums.size() == other.m_Sums.size() );
  PLIX_INTERNAL_CHECK( this->m_Products.size() == other.m_Products.size() );

  for ( size_t i = 0; i < m_Sums.size(); ++i )
    m_Sums[i] += other.m_Sums[i];
  for ( size_t i = 0; i < m_Products.size(); ++i )
    m_Products[i] += other.m_Products[i];
  m_NumberOfSamples += other.m_NumberOfSamples;
  return *this;
}

template <class TRealType, class TDataType, class TInterpolator>
void
MultiChannelRMIRegistrationFunctional<TRealType, TDataType, TInterpolator>::ContinueMetric( MetricData& data, const size_t referenceIndex,
                                                                                            const Vector3D& floatingLocation )
{
  std::vector<double> sample( this->m_NumberOfChannels );
  if ( this->GetSample( sample.data(), referenceIndex, floatingLocation ) )
    data.Add( sample.data() );
}

namespace
{

/// Product of the eigenvalues above 1e-6 (1 for a matrix of order 0, which the solver is not asked about).
template <class TRealType>
double
MultiChannelRMIDeterminant( const SymmetricMatrix<TRealType>& matrix )
{
  double determinant = 1;
  if ( matrix.Dim() )
    {
      for ( const TRealType eigenvalue : EigenValuesSymmetricMatrix<TRealType>( matrix ).GetEigenvalues() )
        if ( eigenvalue > 1e-6 )
          determinant *= eigenvalue;
    }
  return determinant;
}

} // namespace

template <class TRealType, class TDataType, class TInterpolator>
TRealType
MultiChannelRMIRegistrationFunctional<TRealType, TDataType, TInterpolator>::GetMetric( MetricData& data ) const
{
  const TRealType worst = -std::numeric_limits<float>::max();

  // Without samples the covariances would be 0 / 0, which the eigen-solver rejects.
  if ( data.m_NumberOfSamples <= 0 )
    return worst;

  const size_t n = data.m_Sums.size();
  const size_t numberOfReferenceChannels = data.m_CovarianceMatrixRef.Dim();
  const TRealType numberOfSamples = static_cast<TRealType>( data.m_NumberOfSamples );

  size_t product = 0;
  for ( size_t j = 0; j < n; ++j )
    for ( size_t i = 0; i <= j; ++i, ++product )
      {
        const TRealType covariance
            = data.m_Products[product] / numberOfSamples - ( data.m_Sums[i] / numberOfSamples ) * ( data.m_Sums[j] / numberOfSamples );
        // Sums that overflowed would reach the eigen-solver as values it rejects.
        if ( !std::isfinite( covariance ) )
          return worst;
        data.m_CovarianceMatrix( i, j ) = covariance;
      }

  for ( size_t j = 0; j < numberOfReferenceChannels; ++j )
    for ( size_t i = 0; i <= j; ++i )
      data.m_CovarianceMatrixRef( i, j ) = data.m_CovarianceMatrix( i, j );
  for ( size_t j = numberOfReferenceChannels; j < n; ++j )
    for ( size_t i = numberOfReferenceChannels; i <= j; ++i )
      data.m_CovarianceMatrixFlt( i - numberOfReferenceChannels, j - numberOfReferenceChannels ) = data.m_CovarianceMatrix( i, j );

  const double determinantJoint = MultiChannelRMIDeterminant( data.m_CovarianceMatrix );
  const double determinantReference = MultiChannelRMIDeterminant( data.m_CovarianceMatrixRef );
  const double determinantFloating = MultiChannelRMIDeterminant( data.m_CovarianceMatrixFlt );
  if ( !( determinantJoint > 0 && determinantReference > 0 && determinantFloating > 0 ) )
    return worst;

  // (1 + ln 2 pi) / 2: the entropy of a standard Gaussian per dimension.
  const double gaussianEntropy = 1.41893853320467;
  const double hJoint = n * gaussianEntropy + 0.5 * std::log( determinantJoint );
  const double hReference = numberOfReferenceChannels * gaussianEntropy + 0.5 * std::log( determinantReference );
  const double hFloating = data.m_CovarianceMatrixFlt.Dim() * gaussianEntropy + 0.5 * std::log( determinantFloating );

  if ( this->m_NormalizedMI )
    return static_cast<TRealType>( ( hReference + hFloating ) / hJoint );
  return static_cast<TRealType>( hReference + hFloating - hJoint );
}

} // namespace plix

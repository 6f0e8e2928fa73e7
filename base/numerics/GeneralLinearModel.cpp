/*
 * Fits one linear model independently at each pixel of a set of images, with one image per row of
 * the design matrix. The constructor decomposes the full matrix and, for each parameter, the
 * matrix without that parameter's column, so that fitting a pixel needs no further decomposition.
 * FitModel checks the images, allocates the result maps and hands runs of pixels to worker
 * threads. FitPixels then derives the coefficients, an F statistic from the full model, and a t
 * statistic per parameter from the loss of explained variance when its column is left out.
 */
#include <base/numerics/GeneralLinearModel.h>

#include <base/filter/ThreadPoolLoop.h>
#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/MathUtil.h>

#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace plix
{

/// Buffers of one worker, sized once per fit.
class GeneralLinearModel::Scratch
{
public:
  Scratch( const size_t nParameters, const size_t nData )
      : m_Observations( nData ), m_Prediction( nData ), m_Beta( nParameters ), m_BetaReduced( nParameters )
  {}

  // Overwritten for each pixel; m_Prediction holds the full model's prediction first and then that
  // of each reduced model in turn.
  std::vector<double> m_Observations;
  std::vector<double> m_Prediction;
  std::vector<double> m_Beta;
  std::vector<double> m_BetaReduced;
};

namespace
{

/// The pixels between which the progress report is asked whether to go on.
constexpr size_t GeneralLinearModelProgressBlock = 10000;

/// Pixels per work item of a block; contiguous, so that no two workers write next to each other.
constexpr size_t GeneralLinearModelPixelsPerItem = 256;

} // namespace

GeneralLinearModel::GeneralLinearModel( const size_t nParameters, const size_t nData, const double* designMatrix )
    : m_NParameters( nParameters ), m_NData( nData )
{
  if ( !nParameters )
    throw Exception( "a general linear model needs at least one parameter" );
  // Equal counts are accepted and leave zero degrees of freedom in FitPixels.
  if ( nData < nParameters )
    throw Exception( "a general linear model of " + std::to_string( nParameters ) + " parameters needs at least as many observations, got "
                     + std::to_string( nData ) );
  PLIX_INTERNAL_CHECK( designMatrix != nullptr );

  m_DesignMatrix = Matrix2D<double>( nData, nParameters, designMatrix );
  // These must have their final size before LeastSquares runs, because it assigns their elements
  // by index.
  m_Up.resize( nParameters );
  m_Vp.resize( nParameters );
  m_Wp.resize( nParameters );
  m_VariableMean.resize( nParameters );
  m_VariableSD.resize( nParameters );
  m_Model.resize( nParameters );
  m_TStat.resize( nParameters );

  this->LeastSquares();
}

void
GeneralLinearModel::LeastSquares()
{
  // The decomposition works on a copy because FitPixels still needs the original columns to
  // compute predictions.
  m_U = m_DesignMatrix;
  std::vector<double> column( m_NData );
  for ( size_t i = 0; i < m_NParameters; ++i )
    {
      for ( size_t j = 0; j < m_NData; ++j )
        column[j] = m_DesignMatrix[j][i];
      m_VariableMean[i] = MathUtil::Mean( column );
      m_VariableSD[i] = std::sqrt( MathUtil::Variance( column, m_VariableMean[i], false ) );
    }
  MathUtil::SVD( m_U, m_W, m_V );

  for ( size_t k = 0; k < m_NParameters; ++k )
    {
      // Design matrix without column k. The target index l advances only for kept columns: with
      // three parameters and k = 1, columns 0 and 2 become columns 0 and 1.
      m_Up[k] = Matrix2D<double>( m_NData, m_NParameters - 1 );
      for ( size_t j = 0; j < m_NData; ++j )
        for ( size_t i = 0, l = 0; i < m_NParameters; ++i )
          if ( i != k )
            m_Up[k][j][l++] = m_DesignMatrix[j][i];

      // A one-parameter model leaves nothing to decompose: its reduced model predicts 0.
      if ( m_NParameters > 1 )
        MathUtil::SVD( m_Up[k], m_Wp[k], m_Vp[k] );
    }

  // Directions of nearly dependent columns carry no information: the regression then takes the pseudo-inverse.
  const double wmax = std::max( 0.0, *std::max_element( m_W.begin(), m_W.end() ) );
  // The cutoff is relative to the largest singular value: with wmax = 200, values below 0.002
  // become zero.
  for ( double& w : m_W )
    if ( w < 0.00001 * wmax )
      w = 0;
}

double
GeneralLinearModel::GetNormFactor( const size_t parameter ) const
{
  // An index out of range throws here. A constant column has zero deviation and gets factor 1, so
  // normalizing leaves its coefficient unchanged instead of turning it into 0.
  const double sd = m_VariableSD.at( parameter );
  return ( sd > 0 ) ? sd : 1.0;
}

Matrix2D<double>
GeneralLinearModel::GetCorrelationMatrix() const
{
  std::vector<std::vector<double>> columns( m_NParameters, std::vector<double>( m_NData ) );
  for ( size_t i = 0; i < m_NParameters; ++i )
    for ( size_t j = 0; j < m_NData; ++j )
      columns[i][j] = m_DesignMatrix[j][i];

  Matrix2D<double> correlation( m_NParameters, m_NParameters );
  // Correlation is symmetric, so the pairs with k >= i are computed once and written to both
  // triangles.
  for ( size_t i = 0; i < m_NParameters; ++i )
    for ( size_t k = i; k < m_NParameters; ++k )
      correlation[i][k] = correlation[k][i] = MathUtil::Correlation( columns[i], columns[k] );
  return correlation;
}

// Replaces the maps of an earlier fit and caches their raw data pointers, through which the const
// FitPixels writes. The pointers must be renewed whenever a map is replaced.
void
GeneralLinearModel::InitResults( const size_t numberOfPixels )
{
  // The padding value is set now, so that the worker tasks only write elements.
  const auto createMap = [numberOfPixels]( TypedArray::SmartPtr& map, float*& data ) {
    map = TypedArray::Create( TYPE_FLOAT, numberOfPixels );
    map->SetPaddingValue( DataTypeTraits<float>::ChoosePaddingValue() );
    data = static_cast<float*>( map->GetDataPtr() );
  };

  m_ModelData.resize( m_NParameters );
  m_TStatData.resize( m_NParameters );
  for ( size_t k = 0; k < m_NParameters; ++k )
    {
      createMap( m_Model[k], m_ModelData[k] );
      createMap( m_TStat[k], m_TStatData[k] );
    }
  createMap( m_FStat, m_FStatData );
}

void
GeneralLinearModel::FitModel( const std::vector<TypedArray::SmartPtr>& y, const bool normalizeParameters )
{
  if ( y.size() != this->m_NData )
    InternalCheckFailed( "y.size() == this->NData", __FILE__, __LINE__ );

  // The constructor guarantees at least one observation, so y[0] exists. If it is null, the size
  // is 0 for now and the loop below throws at j = 0.
  const size_t numberOfPixels = y[0] ? y[0]->GetDataSize() : 0;
  std::vector<const TypedArray*> observations( m_NData );
  for ( size_t j = 0; j < m_NData; ++j )
    {
      observations[j] = y[j].GetPtr();
      if ( !observations[j] )
        throw Exception( "linear model fit: observation image " + std::to_string( j ) + " is missing" );
      if ( observations[j]->GetDataSize() != numberOfPixels )
        throw Exception( "linear model fit: observation image " + std::to_string( j ) + " has "
                         + std::to_string( observations[j]->GetDataSize() ) + " pixels, expected " + std::to_string( numberOfPixels ) );
    }

  // Comes after the image checks, so an exception for a missing or mismatched image leaves the
  // previous maps in place.
  this->InitResults( numberOfPixels );

  // One scratch per worker, picked by the worker index, so concurrent items do not share buffers.
  std::vector<Scratch> scratch( ThreadPoolLoop::GetNumberOfWorkers(), Scratch( m_NParameters, m_NData ) );
  Progress::Begin( 0, static_cast<double>( numberOfPixels ), GeneralLinearModelProgressBlock, "Linear model fitting" );
  for ( size_t blockBegin = 0; blockBegin < numberOfPixels; blockBegin += GeneralLinearModelProgressBlock )
    {
      if ( Progress::SetProgress( static_cast<double>( blockBegin ) ) )
        {
          // Stopped: what was not fitted must not read as a result.
          const float padding = DataTypeTraits<float>::ChoosePaddingValue();
          for ( size_t k = 0; k < m_NParameters; ++k )
            {
              std::fill( m_ModelData[k] + blockBegin, m_ModelData[k] + numberOfPixels, padding );
              std::fill( m_TStatData[k] + blockBegin, m_TStatData[k] + numberOfPixels, padding );
            }
          std::fill( m_FStatData + blockBegin, m_FStatData + numberOfPixels, padding );
          break;
        }

      const size_t blockEnd = std::min( numberOfPixels, blockBegin + GeneralLinearModelProgressBlock );
      // Rounded up so that a partial item is counted: a full block of 10000 pixels gives 40 items,
      // the last covering 16 pixels.
      const size_t numberOfItems = ( blockEnd - blockBegin + GeneralLinearModelPixelsPerItem - 1 ) / GeneralLinearModelPixelsPerItem;
      ThreadPoolLoop::ForEach( numberOfItems, [&]( const size_t item, const size_t worker ) {
        const size_t begin = blockBegin + item * GeneralLinearModelPixelsPerItem;
        this->FitPixels( observations, normalizeParameters, begin, std::min( blockEnd, begin + GeneralLinearModelPixelsPerItem ),
                         scratch[worker] );
      } );
    }
  Progress::Done();
}

// Called concurrently for separate pixel ranges: it writes only elements begin to end - 1 of the
// maps and the scratch it is given.
void
GeneralLinearModel::FitPixels( const std::vector<const TypedArray*>& y, const bool normalizeParameters, const size_t begin,
                               const size_t end, Scratch& scratch ) const
{
  const float padding = DataTypeTraits<float>::ChoosePaddingValue();
  const int degreesOfFreedom = static_cast<int>( m_NData ) - static_cast<int>( m_NParameters );
  std::vector<double>& observations = scratch.m_Observations;
  std::vector<double>& prediction = scratch.m_Prediction;

  for ( size_t n = begin; n < end; ++n )
    {
      // One unavailable or non-finite observation excludes the pixel from all maps, since the
      // decompositions assume the full set of rows.
      bool missing = false;
      for ( size_t j = 0; ( j < m_NData ) && !missing; ++j )
        missing = !y[j]->Get( observations[j], n ) || !std::isfinite( observations[j] );

      if ( missing )
        {
          for ( size_t k = 0; k < m_NParameters; ++k )
            m_ModelData[k][n] = m_TStatData[k][n] = padding;
          m_FStatData[n] = padding;
          continue;
        }

      MathUtil::SVDLinearRegression( m_U, m_W, m_V, observations, scratch.m_Beta );
      const double yMean = MathUtil::Mean( observations );
      const double yVariance = MathUtil::Variance( observations, yMean, false );

      for ( size_t k = 0; k < m_NParameters; ++k )
        {
          // Scaling by the column's standard deviation gives the change per one deviation of the
          // variable: coefficient 0.5 with deviation 2 becomes 1.
          const double b = scratch.m_Beta[k] * ( normalizeParameters ? this->GetNormFactor( k ) : 1.0 );
          m_ModelData[k][n] = std::isfinite( b ) ? static_cast<float>( b ) : padding;
        }

      // The statistics use the unscaled coefficients.
      for ( size_t m = 0; m < m_NData; ++m )
        {
          prediction[m] = 0;
          for ( size_t k = 0; k < m_NParameters; ++k )
            prediction[m] += scratch.m_Beta[k] * m_DesignMatrix[m][k];
        }
      // Share of the observed variance that the full model explains.
      const double r2 = MathUtil::Variance( prediction, MathUtil::Mean( prediction ), false ) / yVariance;
      // For r2 = 0.8 with 10 observations and 2 parameters this is 0.8 * 8 / (0.2 * 2) = 16.
      m_FStatData[n] = static_cast<float>( r2 * degreesOfFreedom / ( ( 1 - r2 ) * m_NParameters ) );

      for ( size_t k = 0; k < m_NParameters; ++k )
        {
          // Stays 0 for a one-parameter model, whose t then rests on r2 alone.
          double r2Reduced = 0;
          if ( m_NParameters > 1 )
            {
              MathUtil::SVDLinearRegression( m_Up[k], m_Wp[k], m_Vp[k], observations, scratch.m_BetaReduced );
              for ( size_t m = 0; m < m_NData; ++m )
                {
                  prediction[m] = 0;
                  // Skips column k just as LeastSquares did, so that coefficient l meets the
                  // column it was fitted to.
                  for ( size_t i = 0, l = 0; i < m_NParameters; ++i )
                    if ( i != k )
                      prediction[m] += scratch.m_BetaReduced[l++] * m_DesignMatrix[m][i];
                }
              r2Reduced = MathUtil::Variance( prediction, MathUtil::Mean( prediction ), false ) / yVariance;
            }

          // With r2 = 0.8, r2Reduced = 0.6 and 8 degrees of freedom, t = sqrt(0.2) * sqrt(40),
          // about 2.83.
          const double t = std::sqrt( r2 - r2Reduced ) * std::sqrt( degreesOfFreedom / ( 1 - r2 ) );
          // Rounding can put r2Reduced slightly above r2 when the column adds nothing; the root is
          // then not a number and is stored as 0, not as padding.
          m_TStatData[k][n] = std::isfinite( t ) ? static_cast<float>( t ) : 0.0f;
        }
    }
}

} // namespace plix

/*
 * Fills, combines, scales and measures a two-dimensional histogram kept as one flat vector, in
 * which x runs fastest. Row operations walk a contiguous block, and column operations step through
 * the vector by the number of X bins. The projections give the marginal sums that the marginal
 * histograms and both normalisations build on. The entropy and mutual information methods work
 * from raw counts and their total, so the bins need no normalising first and are left unchanged.
 */
#include <base/numerics/JointHistogram.h>

#include <base/numerics/MathUtil.h>

#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace plix
{

// With reset false the surviving counts stay at their flat index, so they keep their (x, y) only
// while the number of X bins is unchanged. Going from 2 to 3 X bins, index 2 turns from bin (0, 1)
// into bin (2, 0).
template <class T>
void
JointHistogram<T>::Resize( const size_t numBinsX, const size_t numBinsY, const bool reset )
{
  m_NumBinsX = numBinsX;
  m_NumBinsY = numBinsY;
  m_JointBins.resize( numBinsX * numBinsY, static_cast<T>( 0 ) );
  if ( reset )
    this->Reset();
}

template <class T>
void
JointHistogram<T>::Reset()
{
  std::fill( m_JointBins.begin(), m_JointBins.end(), static_cast<T>( 0 ) );
}

template <class T>
void
JointHistogram<T>::AddJointHistogram( const Self& other )
{
  PLIX_INTERNAL_CHECK( ( other.m_NumBinsX == m_NumBinsX ) && ( other.m_NumBinsY == m_NumBinsY ) );
  for ( size_t idx = 0; idx < m_JointBins.size(); ++idx )
    m_JointBins[idx] += other.m_JointBins[idx];
}

// Undoes an earlier AddJointHistogram of the same counts; exact for integer bins, up to rounding
// for floating ones.
template <class T>
void
JointHistogram<T>::RemoveJointHistogram( const Self& other )
{
  PLIX_INTERNAL_CHECK( ( other.m_NumBinsX == m_NumBinsX ) && ( other.m_NumBinsY == m_NumBinsY ) );
  for ( size_t idx = 0; idx < m_JointBins.size(); ++idx )
    m_JointBins[idx] -= other.m_JointBins[idx];
}

namespace
{

/// weight * count: integer bins form the product in single precision and truncate, floating bins work in T.
template <class T>
T
WeightedCount( const float weight, const T count )
{
  // Truncation happens per bin, before the sum: weight 0.5 turns a count of 3 into 1, and two
  // separate counts of 1 add nothing.
  if constexpr ( std::is_integral_v<T> )
    return static_cast<T>( weight * static_cast<float>( count ) );
  else
    return static_cast<T>( weight ) * count;
}

} // namespace

template <class T>
void
JointHistogram<T>::AddHistogramRow( const Histogram<T>& other, const size_t indexY, const float weight )
{
  PLIX_INTERNAL_CHECK( other.GetNumberOfBins() == m_NumBinsX );
  T* row = &m_JointBins[indexY * m_NumBinsX];
  for ( size_t indexX = 0; indexX < m_NumBinsX; ++indexX )
    row[indexX] += WeightedCount( weight, other[indexX] );
}

template <class T>
void
JointHistogram<T>::AddHistogramColumn( const size_t indexX, const Histogram<T>& other, const float weight )
{
  PLIX_INTERNAL_CHECK( other.GetNumberOfBins() == m_NumBinsY );
  for ( size_t indexY = 0; indexY < m_NumBinsY; ++indexY )
    m_JointBins[indexX + indexY * m_NumBinsX] += WeightedCount( weight, other[indexY] );
}

template <class T>
T
JointHistogram<T>::ProjectToX( const size_t indexX ) const
{
  T project = 0;
  // Stepping by the number of X bins stays in one column: with 3 X bins and 2 Y bins, indexX 1
  // visits indices 1 and 4.
  for ( size_t idx = indexX; idx < m_JointBins.size(); idx += m_NumBinsX )
    project += m_JointBins[idx];
  return project;
}

template <class T>
T
JointHistogram<T>::ProjectToY( const size_t indexY ) const
{
  const T* row = &m_JointBins[indexY * m_NumBinsX];
  T project = 0;
  for ( size_t indexX = 0; indexX < m_NumBinsX; ++indexX )
    project += row[indexX];
  return project;
}

template <class T>
Histogram<T>*
JointHistogram<T>::GetMarginalX() const
{
  Histogram<T>* marginal = new Histogram<T>( m_NumBinsX );
  // The range spans one bin width less than the bins cover: 5 bins of width 2 from 0 pass on 0 to
  // 8. The marginal must read it by the same convention for its bins to line up.
  marginal->SetRange( this->GetRangeX() );
  for ( size_t indexX = 0; indexX < m_NumBinsX; ++indexX )
    ( *marginal )[indexX] = this->ProjectToX( indexX );
  return marginal;
}

template <class T>
Histogram<T>*
JointHistogram<T>::GetMarginalY() const
{
  Histogram<T>* marginal = new Histogram<T>( m_NumBinsY );
  marginal->SetRange( this->GetRangeY() );
  for ( size_t indexY = 0; indexY < m_NumBinsY; ++indexY )
    ( *marginal )[indexY] = this->ProjectToY( indexY );
  return marginal;
}

template <class T>
T
JointHistogram<T>::SampleCount() const
{
  T sampleCount = 0;
  for ( const T bin : m_JointBins )
    sampleCount += bin;
  return sampleCount;
}

template <class T>
T
JointHistogram<T>::GetMaximumBinValue() const
{
  T maximum = 0;
  for ( const T bin : m_JointBins )
    maximum = std::max( maximum, bin );
  return maximum;
}

template <class T>
size_t
JointHistogram<T>::GetMaximumBinIndexOverX( const size_t indexY ) const
{
  const T* row = &m_JointBins[indexY * m_NumBinsX];
  size_t maxIndex = 0;
  for ( size_t indexX = 1; indexX < m_NumBinsX; ++indexX )
    {
      // The strict comparison keeps the lowest index on ties: a row of 2, 5, 5 gives 1, and a row
      // of equal bins gives 0.
      if ( row[indexX] > row[maxIndex] )
        maxIndex = indexX;
    }
  return maxIndex;
}

template <class T>
size_t
JointHistogram<T>::GetMaximumBinIndexOverY( const size_t indexX ) const
{
  size_t maxIndex = 0;
  for ( size_t indexY = 1; indexY < m_NumBinsY; ++indexY )
    {
      if ( this->GetBin( indexX, indexY ) > this->GetBin( indexX, maxIndex ) )
        maxIndex = indexY;
    }
  return maxIndex;
}

template <class T>
void
JointHistogram<T>::NormalizeOverX( const double normalizeTo )
{
  for ( size_t indexY = 0; indexY < m_NumBinsY; ++indexY )
    {
      // Normalising over X fixes y and sums along x, which is why the divisor comes from
      // ProjectToY.
      const T project = this->ProjectToY( indexY );
      if ( project > 0 )
        {
          const double factor = normalizeTo / project;
          T* row = &m_JointBins[indexY * m_NumBinsX];
          // Integer bins truncate after scaling, so their sum can fall short of the target: 1, 1,
          // 1 scaled to 100 becomes 33, 33, 33.
          for ( size_t indexX = 0; indexX < m_NumBinsX; ++indexX )
            row[indexX] = static_cast<T>( row[indexX] * factor );
        }
    }
}

template <class T>
void
JointHistogram<T>::NormalizeOverY( const double normalizeTo )
{
  for ( size_t indexX = 0; indexX < m_NumBinsX; ++indexX )
    {
      // The column sum is taken before any of its bins change; scaling one column does not affect
      // the sums of the others.
      const T project = this->ProjectToX( indexX );
      if ( project > 0 )
        {
          const double factor = normalizeTo / project;
          for ( size_t idx = indexX; idx < m_JointBins.size(); idx += m_NumBinsX )
            m_JointBins[idx] = static_cast<T>( m_JointBins[idx] * factor );
        }
    }
}

template <class T>
T
JointHistogram<T>::GetMarginalCounts( std::vector<T>& projectX, std::vector<T>& projectY ) const
{
  // One pass in memory order: rows give the Y marginals directly, the X marginals accumulate across rows, and the
  // total adds the bins in the order SampleCount does.
  projectX.assign( m_NumBinsX, static_cast<T>( 0 ) );
  projectY.assign( m_NumBinsY, static_cast<T>( 0 ) );
  // The total is accumulated bin by bin rather than from the row sums, because floating-point
  // rounding depends on the order of addition and the result has to match SampleCount.
  T sampleCount = 0;
  for ( size_t indexY = 0; indexY < m_NumBinsY; ++indexY )
    {
      const T* row = &m_JointBins[indexY * m_NumBinsX];
      T rowSum = 0;
      for ( size_t indexX = 0; indexX < m_NumBinsX; ++indexX )
        {
          projectX[indexX] += row[indexX];
          rowSum += row[indexX];
          sampleCount += row[indexX];
        }
      projectY[indexY] = rowSum;
    }
  return sampleCount;
}

template <class T>
void
JointHistogram<T>::GetMarginalEntropies( double& hX, double& hY ) const
{
  hX = hY = 0;

  std::vector<T> projectX, projectY;
  const double sampleCount = static_cast<double>( this->GetMarginalCounts( projectX, projectY ) );
  // Written as a negated comparison so that a total that is not a number also returns here, with
  // both entropies at 0.
  if ( !( sampleCount > 0 ) )
    return;

  hX = HistogramBase::EntropyOfCounts( projectX.data(), m_NumBinsX, sampleCount );
  hY = HistogramBase::EntropyOfCounts( projectY.data(), m_NumBinsY, sampleCount );
}

template <class T>
double
JointHistogram<T>::GetJointEntropy() const
{
  const double sampleCount = static_cast<double>( this->SampleCount() );
  if ( !( sampleCount > 0 ) )
    return 0;
  return HistogramBase::EntropyOfCounts( m_JointBins.data(), m_JointBins.size(), sampleCount );
}

// Two equal counts on the diagonal of a 2 x 2 histogram give hX = hY = hXY = ln 2, hence ln 2, or
// 2 when normalised. Four equal counts give hXY = 2 ln 2, hence 0, or 1 when normalised.
template <class T>
double
JointHistogram<T>::GetMutualInformation( const bool normalized ) const
{
  // The marginals and the total from one pass, then the joint entropy from a second: the entropies are those of
  // GetMarginalEntropies and GetJointEntropy.
  std::vector<T> projectX, projectY;
  const double sampleCount = static_cast<double>( this->GetMarginalCounts( projectX, projectY ) );
  if ( !( sampleCount > 0 ) )
    return 0;

  const double hX = HistogramBase::EntropyOfCounts( projectX.data(), m_NumBinsX, sampleCount );
  const double hY = HistogramBase::EntropyOfCounts( projectY.data(), m_NumBinsY, sampleCount );
  const double hXY = HistogramBase::EntropyOfCounts( m_JointBins.data(), m_JointBins.size(), sampleCount );
  // With all counts in one bin every entropy is 0, and the normalised form would divide 0 by 0.
  if ( !( hXY > 0 ) )
    return 0;
  return normalized ? ( hX + hY ) / hXY : ( hX + hY - hXY );
}

// The member definitions live in this source file, so other sources can link only against the bin
// types instantiated here. The list mirrors the extern declarations in the header; a new bin type
// goes into both.
template class JointHistogram<int>;
template class JointHistogram<unsigned int>;
template class JointHistogram<long long>;
template class JointHistogram<float>;
template class JointHistogram<double>;

} // namespace plix

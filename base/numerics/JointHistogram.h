#pragma once

#include <base/numerics/Histogram.h>
#include <base/numerics/Types.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Two-dimensional histogram of value pairs, bin (x, y) at x + y * X bins. A plain value without virtual
/// operations: the registration metrics fill one per worker task and add them up.
template <class T> class JointHistogram
{
public:
  typedef JointHistogram<T> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef T BinType;

  /// 0 x 0 bins, widths 1, offsets 0.
  JointHistogram() = default;

  JointHistogram( const size_t numBinsX, const size_t numBinsY, const bool reset = true ) { this->Resize( numBinsX, numBinsY, reset ); }

  /// Change the numbers of bins (new bins 0); widths and offsets are kept.
  void Resize( const size_t numBinsX, const size_t numBinsY, const bool reset = true );

  void Reset();

  /// A new copy owned by the caller.
  Self* Clone() const { return new Self( *this ); }

  size_t GetNumBinsX() const { return m_NumBinsX; }
  size_t GetNumBinsY() const { return m_NumBinsY; }

  /// Bin 0 starts at the lower value; the range spans X bins - 1 bin widths.
  void SetRangeX( const Types::Range<double>& range )
  {
    m_BinOffsetX = range.m_LowerBound;
    m_BinWidthX = range.Width() / ( m_NumBinsX - 1 );
  }

  void SetRangeY( const Types::Range<double>& range )
  {
    m_BinOffsetY = range.m_LowerBound;
    m_BinWidthY = range.Width() / ( m_NumBinsY - 1 );
  }

  /// The first and last bins are centred on the ends of the range.
  void SetRangeCenteredX( const Types::Range<double>& range )
  {
    m_BinWidthX = range.Width() / ( m_NumBinsX - 1 );
    m_BinOffsetX = range.m_LowerBound - m_BinWidthX / 2;
  }

  void SetRangeCenteredY( const Types::Range<double>& range )
  {
    m_BinWidthY = range.Width() / ( m_NumBinsY - 1 );
    m_BinOffsetY = range.m_LowerBound - m_BinWidthY / 2;
  }

  Types::Range<double> GetRangeX() const { return Types::Range<double>( m_BinOffsetX, m_BinOffsetX + m_BinWidthX * ( m_NumBinsX - 1 ) ); }
  Types::Range<double> GetRangeY() const { return Types::Range<double>( m_BinOffsetY, m_BinOffsetY + m_BinWidthY * ( m_NumBinsY - 1 ) ); }

  /// Truncated position, clamped to the bins; not a number goes to the last bin.
  size_t ValueToBinX( const double value ) const { return ValueToBin( value, m_BinOffsetX, m_BinWidthX, m_NumBinsX ); }
  size_t ValueToBinY( const double value ) const { return ValueToBin( value, m_BinOffsetY, m_BinWidthY, m_NumBinsY ); }

  double BinToValueX( const size_t bin ) const { return m_BinOffsetX + ( bin + 0.5 ) * m_BinWidthX; }
  double BinToValueY( const size_t bin ) const { return m_BinOffsetY + ( bin + 0.5 ) * m_BinWidthY; }

  T GetBin( const size_t indexX, const size_t indexY ) const { return m_JointBins[indexX + indexY * m_NumBinsX]; }

  void Increment( const size_t indexX, const size_t indexY ) { ++m_JointBins[indexX + indexY * m_NumBinsX]; }
  void Increment( const size_t indexX, const size_t indexY, const T weight ) { m_JointBins[indexX + indexY * m_NumBinsX] += weight; }
  void Decrement( const size_t indexX, const size_t indexY ) { --m_JointBins[indexX + indexY * m_NumBinsX]; }

  /// The weight is converted to T first (truncated for integer bins).
  void Decrement( const size_t indexX, const size_t indexY, const double weight )
  {
    m_JointBins[indexX + indexY * m_NumBinsX] -= static_cast<T>( weight );
  }

  /// Position-wise sum and difference; both histograms have the same numbers of bins.
  void AddJointHistogram( const Self& other );
  void RemoveJointHistogram( const Self& other );

  /// Bin (x, y) gains weight * histogram[x] for every x (integer bins: product in single precision, truncated).
  void AddHistogramRow( const Histogram<T>& other, const size_t indexY, const float weight = 1 );

  /// Bin (x, y) gains weight * histogram[y] for every y.
  void AddHistogramColumn( const size_t indexX, const Histogram<T>& other, const float weight = 1 );

  /// Marginal count of one X bin (sum over its column).
  T ProjectToX( const size_t indexX ) const;

  /// Marginal count of one Y bin (sum over its row).
  T ProjectToY( const size_t indexY ) const;

  /// Marginal histograms, owned by the caller, with bins that coincide with this histogram's bins.
  Histogram<T>* GetMarginalX() const;
  Histogram<T>* GetMarginalY() const;

  T SampleCount() const;

  /// Largest bin value, at least 0.
  T GetMaximumBinValue() const;

  size_t GetMaximumBinIndexOverX( const size_t indexY ) const;
  size_t GetMaximumBinIndexOverY( const size_t indexX ) const;

  /// Scale every row with a positive sum so that it sums to the target; empty rows are left alone.
  void NormalizeOverX( const double normalizeTo = 1.0 );

  /// Scale every column with a positive sum so that it sums to the target.
  void NormalizeOverY( const double normalizeTo = 1.0 );

  /// Marginal entropies (natural logarithm); both 0 for an empty histogram.
  void GetMarginalEntropies( double& hX, double& hY ) const;

  /// Joint entropy; 0 for an empty histogram.
  double GetJointEntropy() const;

  /// H(X) + H(Y) - H(X, Y), or (H(X) + H(Y)) / H(X, Y) when normalised; 0 when H(X, Y) is not positive.
  double GetMutualInformation( const bool normalized = false ) const;

private:
  /// The marginal counts of both axes; returns the sum of all bins, added as SampleCount adds them.
  T GetMarginalCounts( std::vector<T>& projectX, std::vector<T>& projectY ) const;

  static size_t ValueToBin( const double value, const double offset, const double width, const size_t numBins )
  {
    return HistogramBase::ClampedBin( ( value - offset ) / width, numBins );
  }

  size_t m_NumBinsX = 0;
  double m_BinWidthX = 1;
  double m_BinOffsetX = 0;

  size_t m_NumBinsY = 0;
  double m_BinWidthY = 1;
  double m_BinOffsetY = 0;

  std::vector<T> m_JointBins;
};

extern template class JointHistogram<int>;
extern template class JointHistogram<unsigned int>;
extern template class JointHistogram<long long>;
extern template class JointHistogram<float>;
extern template class JointHistogram<double>;

} // namespace plix

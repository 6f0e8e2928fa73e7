#pragma once

#include <base/numerics/Types.h>

#include <cmath>
#include <cstddef>

namespace plix
{

/// Geometry of a one-dimensional histogram over a linear value range. A range from lower to upper over N bins
/// spans N - 1 bin widths; bin k covers [lower bound + k * width, lower bound + (k + 1) * width). The upper bound
/// is kept for the caller and takes no part in the mapping.
class HistogramBase
{
public:
  virtual ~HistogramBase() = default;

  virtual size_t GetNumberOfBins() const = 0;

  /// Bin 0 starts at the lower value; the upper value falls into the last bin.
  void SetRange( const Types::Range<double>& range );

  /// The first and last bins are centred on the two ends of the range.
  void SetRangeCentered( const Types::Range<double>& range );

  Types::Range<double> GetRange() const { return Types::Range<double>( m_LowerBound, m_UpperBound ); }
  double GetBinWidth() const { return m_BinWidth; }

  virtual Types::Range<double> GetRangeBin( const size_t bin ) const;

  /// Truncated position, clamped to the bins; a value that is not a number goes to the last bin.
  virtual size_t ValueToBin( const double value ) const { return LinearValueToBin( value, this->GetNumberOfBins() ); }

  /// Position in bins, clamped to [0, bins - 1].
  virtual double ValueToBinFractional( const double value ) const { return LinearValueToBinFractional( value, this->GetNumberOfBins() ); }

  /// Centre of the bin.
  virtual double BinToValue( const size_t bin ) const { return m_LowerBound + ( bin + 0.5 ) * m_BinWidth; }

  /// Bin of a position in bin widths: truncated toward zero and clamped to the bins; NaN and positions too
  /// large to convert go to the last bin. Shared by every histogram geometry of the system.
  static size_t ClampedBin( const double position, const size_t numberOfBins )
  {
    if ( position < 0 )
      return 0;
    if ( !( position < static_cast<double>( numberOfBins - 1 ) ) )
      return numberOfBins - 1;
    return static_cast<size_t>( position );
  }

  /// -sum p ln p over the counts that are not 0, with p = count / total: the entropy of every histogram of the
  /// system. The caller decides what an empty histogram gives. A count that is not a number (or negative) is not
  /// 0 and makes the entropy not a number, as the formula says.
  template <class T> static double EntropyOfCounts( const T* counts, const size_t numberOfCounts, const double total )
  {
    double entropy = 0;
    for ( size_t idx = 0; idx < numberOfCounts; ++idx )
      {
        if ( counts[idx] )
          {
            const double p = static_cast<double>( counts[idx] ) / total;
            entropy -= p * std::log( p );
          }
      }
    return entropy;
  }

protected:
  size_t LinearValueToBin( const double value, const size_t numberOfBins ) const
  {
    return ClampedBin( ( value - m_LowerBound ) / m_BinWidth, numberOfBins );
  }

  double LinearValueToBinFractional( const double value, const size_t numberOfBins ) const
  {
    const double position = ( value - m_LowerBound ) / m_BinWidth;
    if ( position < 0 )
      return 0;
    if ( !( position < static_cast<double>( numberOfBins - 1 ) ) )
      return static_cast<double>( numberOfBins - 1 );
    return position;
  }

  double m_BinWidth = 1;
  double m_LowerBound = 0;
  double m_UpperBound = 0;
};

} // namespace plix

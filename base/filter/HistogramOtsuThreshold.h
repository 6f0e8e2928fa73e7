#pragma once

#include <base/numerics/Histogram.h>

namespace plix
{

/// Otsu's threshold of a histogram: the centre value of the bin after which splitting the histogram into a lower
/// and an upper class gives the largest between-class variance.
///
/// Only a strictly larger variance replaces the best split found so far, and a variance that is not a number (an
/// empty class) never does: among equal maxima the lowest bin wins, and a histogram without samples gives the
/// centre of bin 0. The last bin is never a split, since its upper class would always be empty.
template <class THistogram> class HistogramOtsuThreshold
{
public:
  typedef THistogram HistogramType;

  /// Computes the threshold; the histogram is not kept.
  explicit HistogramOtsuThreshold( const HistogramType& histogram );

  /// The threshold, a value in the histogram's range (not a bin index).
  double Get() const { return m_Threshold; }

private:
  double m_Threshold;
};

extern template class HistogramOtsuThreshold<Histogram<unsigned int>>;

} // namespace plix

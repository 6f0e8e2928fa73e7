/*
 * Derives bin width and bounds from a value range and the current bin count, which must be set
 * first.
 */
#include <base/numerics/HistogramBase.h>

namespace plix
{

void
HistogramBase::SetRange( const Types::Range<double>& range )
{
  m_LowerBound = range.m_LowerBound;
  m_UpperBound = range.m_UpperBound;
  m_BinWidth = range.Width() / ( this->GetNumberOfBins() - 1 );
}

void
HistogramBase::SetRangeCentered( const Types::Range<double>& range )
{
  m_BinWidth = range.Width() / ( this->GetNumberOfBins() - 1 );
  // Range 0 to 10 over 11 bins has width 1 and gets the bounds -0.5 and 10.5.
  m_LowerBound = range.m_LowerBound - m_BinWidth / 2;
  m_UpperBound = range.m_UpperBound + m_BinWidth / 2;
}

Types::Range<double>
HistogramBase::GetRangeBin( const size_t bin ) const
{
  const double from = m_LowerBound + bin * m_BinWidth;
  return Types::Range<double>( from, from + m_BinWidth );
}

} // namespace plix

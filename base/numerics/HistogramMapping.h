#pragma once

#include <base/numerics/LogHistogram.h>

#include <type_traits>
#include <typeinfo>

namespace plix
{

/// Value-to-bin mapping of a histogram whose exact class is known, so that per-value calls are direct and inline.
/// Over HistogramBase it falls back to the virtual mapping, for histogram classes it does not know.
template <class THistogram> class HistogramMapping
{
public:
  explicit HistogramMapping( const THistogram& histogram ) : m_Histogram( histogram ) {}

  size_t ValueToBin( const double value ) const
  {
    if constexpr ( std::is_same_v<THistogram, HistogramBase> )
      return m_Histogram.ValueToBin( value );
    else
      return m_Histogram.THistogram::ValueToBin( value );
  }

  double ValueToBinFractional( const double value ) const
  {
    if constexpr ( std::is_same_v<THistogram, HistogramBase> )
      return m_Histogram.ValueToBinFractional( value );
    else
      return m_Histogram.THistogram::ValueToBinFractional( value );
  }

private:
  const THistogram& m_Histogram;
};

/// Call f with the mapping of the histogram's own class: one type test per call instead of a virtual call per value.
template <class T, class F>
void
VisitHistogramMapping( const Histogram<T>& histogram, F&& f )
{
  if ( typeid( histogram ) == typeid( Histogram<T> ) )
    f( HistogramMapping<Histogram<T>>( histogram ) );
  else if ( typeid( histogram ) == typeid( LogHistogram<T> ) )
    f( HistogramMapping<LogHistogram<T>>( static_cast<const LogHistogram<T>&>( histogram ) ) );
  else
    f( HistogramMapping<HistogramBase>( histogram ) );
}

} // namespace plix

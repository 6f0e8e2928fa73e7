#pragma once

namespace plix
{

/// Conversion of a kernel weight into the value type of a histogram's bins.
template <class T> class ScaleHistogramValueTrait;

/// Integer bins count in fixed point with 8 fractional bits, so that kernel weights keep their shape while every
/// histogram operation stays in integers.
template <> class ScaleHistogramValueTrait<unsigned int>
{
public:
  /// x * 256, truncated toward zero.
  static unsigned int Scale( const double x ) { return static_cast<unsigned int>( 256 * x ); }
};

} // namespace plix

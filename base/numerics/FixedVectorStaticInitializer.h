#pragma once

#include <base/numerics/FixedVector.h>

namespace plix
{

/// Builds a 3-vector from three values in one expression, for constants and initialiser lists.
template <size_t NDIM, class T> class FixedVectorStaticInitializer
{
  static_assert( NDIM == 3, "only 3-vectors are built from three values" );

public:
  static FixedVector<NDIM, T> Init( const T& x0, const T& x1, const T& x2 )
  {
    FixedVector<NDIM, T> result;
    result[0] = x0;
    result[1] = x1;
    result[2] = x2;
    return result;
  }
};

} // namespace plix

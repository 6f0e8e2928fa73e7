#pragma once

#include <base/image/UniformVolume.h>

#include <tests/base/image/ImageTestHelpers.h>

#include <functional>

namespace plix
{
namespace Testing
{

/// A value per grid point that is not linear in any direction, so that a reconstruction from the wrong pixels cannot match by accident.
inline double
InjectionTestValue( const long long i, const long long j, const long long k )
{
  return 10 + i + 2 * j + 3 * k + ( ( i * 7 + j * 3 + k * 5 ) % 11 );
}

inline UniformVolume::SmartPtr
InjectionTestVolume( const DataGrid::IndexType& dims, const std::function<double( long long, long long, long long )>& f )
{
  return UniformVolume::SmartPtr( new UniformVolume( dims, 1.0, 1.0, 1.0, MakeData( dims, TYPE_FLOAT, f ) ) );
}

} // namespace Testing
} // namespace plix

#pragma once

#include <cstddef>

namespace plix
{

/// Identity hash for integer keys: the key itself is the bucket hint.
template <class T> struct HashFunctionInteger
{
  size_t operator()( const T key ) const { return static_cast<size_t>( key ); }
};

} // namespace plix

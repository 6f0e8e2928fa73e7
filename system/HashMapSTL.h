#pragma once

#include <unordered_map>

namespace plix
{

/// Hash map from K to V with the hash functor H; everything else is the standard unordered map's.
template <class K, class V, class H> class HashMapSTL : public std::unordered_map<K, V, H>
{
public:
  using std::unordered_map<K, V, H>::unordered_map;
};

} // namespace plix

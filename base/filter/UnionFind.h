#pragma once

#include <cstddef>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plix
{

/// Disjoint sets of keys, as the connected-components labelling merges provisional component numbers.
///
/// A forest with union by size and path compression: Find and Union take near constant time however many sets
/// exist, so that a mask with millions of small components labels in linear time. Every root remembers the
/// smallest key of its set, which FindKey returns.
///
/// A set is named by a position (the index of its root). Positions stay valid until the next Union, which may
/// make either of the two positions it merged name no set any more; call Find again afterwards.
template <class TKey> class UnionFind
{
public:
  typedef size_t PositionType;

  /// A new set holding only the key. Inserting a key that is already present adds an unreachable set: Find
  /// keeps finding the first one.
  void Insert( const TKey& key )
  {
    const PositionType node = m_Parent.size();
    m_Parent.push_back( node );
    m_Size.push_back( 1 );
    m_SmallestKey.push_back( key );
    if constexpr ( std::is_integral_v<TKey> )
      {
        // Keys handed out as consecutive numbers, as the labelling does, are found in a table; others by hashing.
        if ( IsSmall( key, 4 * m_Parent.size() + 1024 ) )
          {
            if ( static_cast<size_t>( key ) >= m_DenseNode.size() )
              m_DenseNode.resize( static_cast<size_t>( key ) + 1, this->End() );
            if ( ( m_DenseNode[key] == this->End() ) && !m_NodeOfKey.count( key ) )
              m_DenseNode[key] = node;
            return;
          }
      }
    m_NodeOfKey.emplace( key, node );
  }

  /// The set holding the key, or End when no set does.
  PositionType Find( const TKey& key )
  {
    if constexpr ( std::is_integral_v<TKey> )
      {
        if ( IsSmall( key, m_DenseNode.size() ) && ( m_DenseNode[key] != this->End() ) )
          return this->FindRoot( m_DenseNode[key] );
      }
    const auto it = m_NodeOfKey.find( key );
    if ( it == m_NodeOfKey.end() )
      return this->End();
    return this->FindRoot( it->second );
  }

  /// Merge set b into set a; nothing when they are the same set.
  void Union( const PositionType a, const PositionType b )
  {
    if ( a == b )
      return;

    PositionType root = a, child = b;
    if ( m_Size[root] < m_Size[child] )
      std::swap( root, child );
    m_Parent[child] = root;
    m_Size[root] += m_Size[child];
    if ( m_SmallestKey[child] < m_SmallestKey[root] )
      m_SmallestKey[root] = m_SmallestKey[child];
  }

  /// The smallest key of the set that holds the key, which must be present.
  TKey FindKey( const TKey& key ) { return m_SmallestKey[this->Find( key )]; }

  PositionType End() const { return std::numeric_limits<PositionType>::max(); }

private:
  std::vector<PositionType> m_Parent;
  std::vector<size_t> m_Size;

  /// Valid at roots only.
  std::vector<TKey> m_SmallestKey;

  /// The node of each small non-negative integral key (End where there is none), and of every other key.
  std::vector<PositionType> m_DenseNode;
  std::unordered_map<TKey, PositionType> m_NodeOfKey;

  /// Whether an integral key lies in [0, limit).
  static bool IsSmall( const TKey& key, const size_t limit )
  {
    if constexpr ( std::is_signed_v<TKey> )
      {
        if ( key < 0 )
          return false;
      }
    return static_cast<size_t>( key ) < limit;
  }

  PositionType FindRoot( PositionType node )
  {
    PositionType root = node;
    while ( m_Parent[root] != root )
      root = m_Parent[root];
    while ( m_Parent[node] != root )
      {
        const PositionType next = m_Parent[node];
        m_Parent[node] = root;
        node = next;
      }
    return root;
  }
};

} // namespace plix

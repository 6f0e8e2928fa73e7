#pragma once

#include <system/InternalCheck.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace plix
{

/// A hash map from unsigned integer keys to int counts in one flat array (open addressing, linear probing), for
/// histograms that count a large number of samples into a moderate number of keys: a look-up touches one or two
/// adjacent entries and never allocates once the table has grown to the number of keys in use, and a copy is a
/// single array copy.
///
/// A key stays in the map once inserted, also when its count returns to 0. The key with all bits set is reserved to
/// mark free entries and cannot be counted. The order of iteration depends on the history of insertions, so results
/// that must not depend on it have to be independent of the order in which counts are visited.
template <class TKey> class FlatCountMap
{
public:
  static_assert( std::is_unsigned_v<TKey>, "FlatCountMap needs an unsigned key type" );

  typedef TKey KeyType;

  /// Marks a free entry.
  static constexpr KeyType FreeKey = std::numeric_limits<KeyType>::max();

  FlatCountMap() { this->Allocate( MinimumCapacity ); }

  /// The count of a key, inserted with count 0 if it is not in the map yet. The reference stays valid until the
  /// next insertion.
  int& operator[]( const KeyType key )
  {
    PLIX_INTERNAL_CHECK( key != FreeKey );
    size_t index = this->Home( key );
    while ( true )
      {
        Entry& entry = m_Entries[index];
        if ( entry.m_Key == key )
          return entry.m_Count;
        if ( entry.m_Key == FreeKey )
          break;
        index = ( index + 1 ) & m_Mask;
      }

    // At most half full, so that probe sequences stay short.
    if ( 2 * ( m_Size + 1 ) > m_Entries.size() )
      {
        this->Grow();
        return ( *this )[key];
      }
    ++m_Size;
    m_Entries[index].m_Key = key;
    m_Entries[index].m_Count = 0;
    return m_Entries[index].m_Count;
  }

  /// The count of a key; 0 when it is not in the map.
  int Get( const KeyType key ) const
  {
    for ( size_t index = this->Home( key );; index = ( index + 1 ) & m_Mask )
      {
        const Entry& entry = m_Entries[index];
        if ( entry.m_Key == key )
          return entry.m_Count;
        if ( entry.m_Key == FreeKey )
          return 0;
      }
  }

  /// Number of keys in the map.
  size_t size() const { return m_Size; }

  /// Removes every key but keeps the memory, so that a map refilled with similar data does not grow again.
  void clear()
  {
    for ( Entry& entry : m_Entries )
      entry.m_Key = FreeKey;
    m_Size = 0;
  }

  /// Calls visit( key, count ) for every key in the map.
  template <class TVisit> void ForEach( TVisit&& visit ) const
  {
    for ( const Entry& entry : m_Entries )
      if ( entry.m_Key != FreeKey )
        visit( entry.m_Key, entry.m_Count );
  }

private:
  struct Entry
  {
    KeyType m_Key;
    int m_Count;
  };

  static constexpr size_t MinimumCapacity = 64;

  std::vector<Entry> m_Entries;

  /// Capacity - 1; the capacity is a power of two.
  size_t m_Mask = 0;

  /// 64 - log2 of the capacity: the top bits of the scrambled key select the home entry.
  int m_Shift = 0;

  size_t m_Size = 0;

  /// Keys packed from quantised levels differ mostly in a few bit fields; multiplying by the golden-ratio constant
  /// spreads them over all bits, and the top ones give the entry.
  size_t Home( const KeyType key ) const
  {
    return static_cast<size_t>( ( static_cast<uint64_t>( key ) * UINT64_C( 0x9E3779B97F4A7C15 ) ) >> m_Shift );
  }

  void Allocate( const size_t capacity )
  {
    m_Entries.assign( capacity, Entry{ FreeKey, 0 } );
    m_Mask = capacity - 1;
    m_Shift = 64;
    for ( size_t c = capacity; c > 1; c >>= 1 )
      --m_Shift;
    m_Size = 0;
  }

  void Grow()
  {
    std::vector<Entry> old;
    old.swap( m_Entries );
    this->Allocate( 2 * old.size() );
    for ( const Entry& entry : old )
      if ( entry.m_Key != FreeKey )
        ( *this )[entry.m_Key] = entry.m_Count;
  }
};

} // namespace plix

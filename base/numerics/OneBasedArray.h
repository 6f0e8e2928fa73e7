#pragma once

#include <cstddef>
#include <vector>

namespace plix
{

/// Array indexed from 1 to Size(), for the pixel vectors of the bounded L-BFGS minimiser: grid offset o is
/// element o + 1, so the minimiser's numbering and the grid's stay one shift apart everywhere.
/// Element access is unchecked, like that of the library's other vectors.
template <class T> class OneBasedArray
{
public:
  /// size elements, all set to value.
  explicit OneBasedArray( const size_t size = 0, const T value = T( 0 ) ) : m_Elements( size, value ) {}

  /// Elements 1 to size; new elements take the value, existing ones are kept.
  void Resize( const size_t size, const T value = T( 0 ) ) { m_Elements.resize( size, value ); }

  size_t Size() const { return m_Elements.size(); }

  void Fill( const T value ) { m_Elements.assign( m_Elements.size(), value ); }

  T& operator()( const size_t index ) { return m_Elements[index - 1]; }
  const T& operator()( const size_t index ) const { return m_Elements[index - 1]; }

  /// Element 1 and the others after it, contiguous.
  T* GetDataPtr() { return m_Elements.data(); }
  const T* GetDataPtr() const { return m_Elements.data(); }

private:
  std::vector<T> m_Elements;
};

} // namespace plix

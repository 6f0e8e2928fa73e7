#pragma once

#include <algorithm>
#include <list>
#include <string>

namespace plix
{

/// An ordered list of elements that carry a name in m_Name (landmarks, landmark pairs), with lookup by name.
template <class T> class NamedList : public std::list<T>
{
public:
  typedef typename std::list<T>::iterator iterator;
  typedef typename std::list<T>::const_iterator const_iterator;

  /// The first element whose name equals the given one byte for byte (no trimming, case counts), or end().
  iterator FindByName( const std::string& name )
  {
    return std::find_if( this->begin(), this->end(), [&name]( const T& element ) { return element.m_Name == name; } );
  }

  const_iterator FindByName( const std::string& name ) const
  {
    return std::find_if( this->begin(), this->end(), [&name]( const T& element ) { return element.m_Name == name; } );
  }
};

} // namespace plix

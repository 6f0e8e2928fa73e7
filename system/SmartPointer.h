#pragma once

#include <system/SmartConstPointer.h>

namespace plix
{

/// Reference-counted owning pointer with read-write access; see SmartConstPointer for the ownership rules.
template <class T> class SmartPointer : public SmartConstPointer<T>
{
public:
  typedef SmartPointer<T> Self;
  typedef SmartConstPointer<T> Superclass;

  SmartPointer() = default;
  explicit SmartPointer( T* const object ) : Superclass( object ) {}
  SmartPointer( T* const object, SafeCounterGCD* const counter ) : Superclass( object, counter ) {}
  SmartPointer( const Self& ptr ) : Superclass( ptr ) {}

  template <class T2>
  requires( !std::same_as<T2, T> && std::convertible_to<T2*, T*> ) SmartPointer( const SmartPointer<T2>& ptr ) : Superclass( ptr ) {}

  const Self& operator=( const Self& other ) const
  {
    Superclass::operator=( Superclass( other ) );
    return *this;
  }

  T* operator->() const { return GetPtr(); }
  T& operator*() const { return *GetPtr(); }
  T* GetPtr() const { return const_cast<T*>( this->m_Object ); }

  /// A process-wide null pointer of this type, for returning or passing on "no object".
  static Self& Null()
  {
    static Self nullPtr;
    return nullPtr;
  }

  /// Checked downcast; a failed cast gives null, still counted in the source's counter.
  template <class TFromSmartPointer> static Self DynamicCastFrom( const TFromSmartPointer& fromPtr )
  {
    const SmartConstPointer<typename TFromSmartPointer::PointeeType>& from = fromPtr;
    return Self( dynamic_cast<T*>( fromPtr.GetPtr() ), from.m_ReferenceCount );
  }
};

} // namespace plix

#pragma once

#include <system/InternalCheck.h>
#include <system/SafeCounterGCD.h>

#include <concepts>
#include <utility>

namespace plix
{

template <class T> class SmartPointer;

/// Reference-counted owning pointer with read-only access to the object.
///
/// Every pointer, also a null one, holds a counter; all pointers sharing a counter share one object, and the
/// object is deleted when the count drops to zero. Only the count is thread-safe: one pointer object must not
/// be assigned in one thread while another reads it.
template <class T> class SmartConstPointer
{
public:
  typedef SmartConstPointer<T> Self;
  typedef T PointeeType;

  /// Null pointer with a counter of its own.
  SmartConstPointer() : m_ReferenceCount( new SafeCounterGCD( 1 ) ), m_Object( nullptr ) {}

  /// Take ownership of a newly created object (or null).
  explicit SmartConstPointer( T* const object ) : m_ReferenceCount( NewCounterOwning( object ) ), m_Object( object ) {}

  /// Share an existing counter; used by the dynamic casts, which keep the source's counter even for a null result.
  SmartConstPointer( const T* const object, SafeCounterGCD* const counter ) : m_ReferenceCount( counter ), m_Object( object )
  {
    m_ReferenceCount->Increment();
  }

  SmartConstPointer( const Self& ptr ) : m_ReferenceCount( ptr.m_ReferenceCount ), m_Object( ptr.m_Object )
  {
    m_ReferenceCount->Increment();
  }

  /// Converting copy from a pointer to a derived type: shares the counter, adjusts the object address.
  template <class T2>
  requires( !std::same_as<T2, T> && std::convertible_to<const T2*, const T*> ) SmartConstPointer( const SmartConstPointer<T2>& ptr )
      : m_ReferenceCount( ptr.m_ReferenceCount ), m_Object( ptr.m_Object )
  {
    m_ReferenceCount->Increment();
  }

  ~SmartConstPointer()
  {
    PLIX_INTERNAL_CHECK( m_ReferenceCount != nullptr );
    if ( m_ReferenceCount->Decrement() == 0 )
      {
        delete m_ReferenceCount;
        delete m_Object;
      }
  }

  /// Copy and swap: the argument arrives counted, and our old object is released when it goes.
  const Self& operator=( Self other ) const
  {
    std::swap( m_ReferenceCount, other.m_ReferenceCount );
    std::swap( m_Object, other.m_Object );
    return *this;
  }

  const T* operator->() const { return m_Object; }
  const T& operator*() const { return *m_Object; }

  /// Raw pointer; also how callers test for null.
  operator const T*() const { return m_Object; }
  const T* GetConstPtr() const { return m_Object; }

  unsigned int GetReferenceCount() const { return m_ReferenceCount->Get(); }

  bool operator==( const Self& other ) const { return m_Object == other.m_Object; }
  bool operator<( const Self& other ) const { return m_Object < other.m_Object; }

  /// Checked downcast; a failed cast gives null, still counted in the source's counter.
  template <class TFromSmartPointer> static Self DynamicCastFrom( const TFromSmartPointer& fromPtr )
  {
    const SmartConstPointer<typename TFromSmartPointer::PointeeType>& from = fromPtr;
    return Self( dynamic_cast<const T*>( from.m_Object ), from.m_ReferenceCount );
  }

protected:
  /// The counter pointer; never null.
  mutable SafeCounterGCD* m_ReferenceCount;

  /// The object, or null.
  mutable const T* m_Object;

  /// A new counter for an object handed over; if that allocation fails the handed-over object is freed too,
  /// since the caller gave up ownership.
  static SafeCounterGCD* NewCounterOwning( T* const object )
  {
    try
      {
        return new SafeCounterGCD( 1 );
      }
    catch ( ... )
      {
        delete object;
        throw;
      }
  }

  template <class T2> friend class SmartConstPointer;
  template <class T2> friend class SmartPointer;
};

} // namespace plix

#pragma once

#include <system/MutexLock.h>

namespace plix
{

/// Access to an object for as long as this pointer lives, with the guarding mutex held throughout.
template <class T> class LockingPtr
{
public:
  LockingPtr( T& object, MutexLock& mutexLock ) : m_Object( object ), m_MutexLock( mutexLock ) { m_MutexLock.Lock(); }
  ~LockingPtr() { m_MutexLock.Unlock(); }

  LockingPtr( const LockingPtr& ) = delete;
  LockingPtr& operator=( const LockingPtr& ) = delete;

  T& operator*() { return m_Object; }
  T* operator->() { return &m_Object; }

private:
  T& m_Object;
  MutexLock& m_MutexLock;
};

} // namespace plix

#pragma once

#include <pthread.h>

namespace plix
{

/// Per-task parameter block of the parallel loops; callers derive their task records from it.
template <class T> class ThreadParameters
{
public:
  /// The object whose work is split (a functional, a filter).
  T* m_ThisObject = nullptr;

  /// Task or thread index.
  unsigned int m_ThisThreadIndex = 0;

  /// Number of tasks or threads.
  unsigned int m_NumberOfThreads = 0;

  /// Thread running this block; used only by ThreadParameterArray.
  pthread_t m_ThreadID = 0;
};

} // namespace plix

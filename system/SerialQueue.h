#pragma once

#include <system/CannotBeCopied.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plix
{

/// A serial FIFO work queue on a thread of its own: work items run one after another, in the order submitted.
/// This is the execution layer under the worker pool.
class SerialQueue : private CannotBeCopied
{
public:
  typedef void ( *WorkFunction )( void* context );

  SerialQueue();

  /// Runs what is still queued, then ends the thread.
  ~SerialQueue();

  /// Queue one work item and return at once.
  void Async( WorkFunction work, void* context );

  /// Whether the calling thread is this queue's thread.
  bool IsCurrentThread() const;

  /// Let the thread go without waiting for it; the queue object must then be leaked, since the thread keeps
  /// using it. For process exit while work may still be running or when the exit comes from this very thread.
  void Abandon();

private:
  struct WorkItem
  {
    WorkFunction m_Work;
    void* m_Context;
  };

  void Loop();

  std::mutex m_Mutex;
  std::condition_variable m_Condition;
  std::deque<WorkItem> m_Items;
  bool m_Stop = false;
  std::thread m_Thread;
};

} // namespace plix

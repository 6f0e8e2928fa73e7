/*
 * Callers append items under m_Mutex and signal m_Condition; Loop, on the queue's own thread,
 * takes them from the front.
 */
#include <system/SerialQueue.h>

namespace plix
{

// Loop starts at once, so m_Thread must stay declared last, after the members Loop uses.
SerialQueue::SerialQueue() : m_Thread( &SerialQueue::Loop, this ) {}

SerialQueue::~SerialQueue()
{
  if ( !m_Thread.joinable() )
    return;

  std::unique_lock<std::mutex> lock( m_Mutex );
  m_Stop = true;
  lock.unlock();
  m_Condition.notify_one();
  m_Thread.join();
}

void
SerialQueue::Async( WorkFunction work, void* context )
{
  std::unique_lock<std::mutex> lock( m_Mutex );
  m_Items.push_back( WorkItem{ work, context } );
  lock.unlock();
  m_Condition.notify_one();
}

bool
SerialQueue::IsCurrentThread() const
{
  return std::this_thread::get_id() == m_Thread.get_id();
}

void
SerialQueue::Abandon()
{
  if ( m_Thread.joinable() )
    m_Thread.detach();
}

void
SerialQueue::Loop()
{
  std::unique_lock<std::mutex> lock( m_Mutex );
  while ( true )
    {
      m_Condition.wait( lock, [this] { return m_Stop || !m_Items.empty(); } );
      // Empty here means m_Stop is set, so pending items run first.
      if ( m_Items.empty() )
        return;

      const WorkItem item = m_Items.front();
      m_Items.pop_front();
      // Unlocked, so that the work itself can call Async without deadlock.
      lock.unlock();
      item.m_Work( item.m_Context );
      lock.lock();
    }
}

} // namespace plix

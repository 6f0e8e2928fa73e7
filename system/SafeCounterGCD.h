#pragma once

#include <atomic>

namespace plix
{

/// Reference count that stays exact when smart pointers are copied and released from several threads.
/// Each change is one atomic read-modify-write; the release ordering on decrement makes all writes to the
/// shared object visible to the thread that finally deletes it.
class SafeCounterGCD
{
public:
  explicit SafeCounterGCD( const unsigned int counter = 0 ) : m_Counter( counter ) {}

  SafeCounterGCD( const SafeCounterGCD& ) = delete;
  SafeCounterGCD& operator=( const SafeCounterGCD& ) = delete;

  /// Add one and return the new count.
  unsigned int Increment() { return m_Counter.fetch_add( 1, std::memory_order_relaxed ) + 1; }

  /// Subtract one and return the new count.
  unsigned int Decrement() { return m_Counter.fetch_sub( 1, std::memory_order_acq_rel ) - 1; }

  /// Current count.
  unsigned int Get() const { return m_Counter.load( std::memory_order_acquire ); }

private:
  std::atomic<unsigned int> m_Counter;
};

} // namespace plix

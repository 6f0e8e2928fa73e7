#pragma once

namespace plix
{

/// Base of every class whose objects must never be copied (command lines, pools, locks, consoles).
class CannotBeCopied
{
public:
  CannotBeCopied() = default;
  ~CannotBeCopied() = default;
  CannotBeCopied( const CannotBeCopied& ) = delete;
  CannotBeCopied& operator=( const CannotBeCopied& ) = delete;
};

} // namespace plix

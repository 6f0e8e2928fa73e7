#pragma once

#include <system/CannotBeCopied.h>

namespace plix
{

/// What every optimiser keeps beyond a single run: the functional value at the end of the last run (of the
/// optimisers that record it).
class OptimizerBase : private CannotBeCopied
{
public:
  OptimizerBase() : m_FinalValue( 0 ) {}

  virtual ~OptimizerBase() {}

  void SetFinalValue( const double finalValue ) { m_FinalValue = finalValue; }

  /// 0 until a run has set it.
  double GetFinalValue() const { return m_FinalValue; }

private:
  double m_FinalValue;
};

} // namespace plix

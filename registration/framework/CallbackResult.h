#pragma once

namespace plix
{

/// Outcome of a registration callback and of an optimisation run. Any value other than CALLBACK_CONTINUE means
/// the run must stop; optimisers hand such a value on unchanged, so callers can tell why it stopped.
enum CallbackResult
{
  /// Go on; as the result of a run: it completed.
  CALLBACK_CONTINUE = 0,
  /// An interrupt signal was received; the run ended early with the best point found so far.
  CALLBACK_INTERRUPTED = 1,
  /// A registration driver could not set up its run (no level, no functional for the metric, a singular initial
  /// transformation); nothing ran and nothing was written.
  CALLBACK_FAILED = 2
};

} // namespace plix

#pragma once

#include <deque>
#include <string>

namespace plix
{

/// The process-wide progress report of long computations.
///
/// Library code calls the static Begin, SetProgress and Done unconditionally; they do nothing until a
/// reporter exists. Ranges nest: a range opened inside another measures the progress within the current step
/// of the outer one. The most recently constructed reporter is the one used, until it is destroyed.
/// Progress is reported from the thread that drives a computation; there is no lock.
class Progress
{
public:
  /// Result of an update; 0 means go on.
  typedef unsigned ResultCode;

  /// One open range of values.
  class Range
  {
  public:
    Range( const double start, const double end, const double increment, const std::string& taskName );

    /// The fraction of this range that is done, given the fraction done of the step inside it.
    double GetFractionComplete( const double nestedFraction = 0 ) const;

    double m_Start;
    double m_End;

    /// Size of one step of this range; an inner range measures progress within one such step.
    double m_Increment;

    double m_Current;
    std::string m_TaskName;
  };

  /// Registers the new object as the process-wide reporter.
  Progress();

  /// Withdraws the object from being the process-wide reporter.
  virtual ~Progress();

  Progress( const Progress& ) = delete;
  Progress& operator=( const Progress& ) = delete;

  static void Begin( const double start, const double end, const double increment, const std::string& taskName = "" );
  static ResultCode SetProgress( const double progress );
  static void Done();

  static void SetProgressInstance( Progress* const progress );

  /// Set the current value of the innermost range.
  void SetProgressCurrent( const double progress );

  /// The fraction of the outermost range that is done, all open ranges combined; 0 when none is open.
  double GetFractionComplete() const;

  /// Task name of the outermost range, empty when no range is open.
  std::string GetCurrentTaskName() const;

  /// Exactly one range is open.
  bool IsTopLevel() const;

protected:
  /// Show the state; the result is handed back by SetProgress.
  virtual ResultCode UpdateProgress() = 0;

  virtual void BeginVirtual( const double start, const double end, const double increment, const std::string& taskName );
  virtual void DoneVirtual();

private:
  /// Front: innermost (most recently begun) range; back: outermost.
  std::deque<Range> m_RangeStack;

  static Progress* ProgressInstance;
};

} // namespace plix

#pragma once

#include <system/CommandLine.h>

#include <cstddef>
#include <string>
#include <vector>

namespace plix
{

/// The stages of degrees of freedom that an affine registration runs at every resolution level: each level runs
/// one optimisation per entry of the level list, in order, except the last level, which runs the final list
/// instead when that holds any stage. The first level always runs the level list, so a single-level run never
/// uses the final list. A negative entry ends a list.
///
/// The lists stay with the driver that owns them (command lines bind their options to them); this object only
/// walks them, so it must not outlive them.
class AffineDOFStages
{
public:
  /// Appends the end markers to both lists (the rigid stage 6 first to an empty level list) and starts at the
  /// first stage of the level list.
  void Start( std::vector<short>& levelStages, std::vector<short>& finalStages );

  /// The stage of the next run. At the start of a level this picks the list of that level.
  short Enter( const bool lastLevel );

  /// Moves past the stage just run; true when the level's list is exhausted and the level is finished.
  bool Advance();

  /// What a command line does with the stages it parsed: the old code 603 becomes 3303, and a code outside the
  /// supported set ends the program (exit code 1) with "ERROR: DOF number N is not supported.".
  static void CheckCommandLineStages( std::vector<short>& levelStages, std::vector<short>& finalStages );

  /// Declares an option taking stages as a comma-separated list of integers, each use appending to the list (the
  /// first use replaces it), as a vector option does. Unlike a plain vector option, which keeps the numbers before
  /// the first text that is no number and drops the rest silently, a value that is not such a list ends the program
  /// (exit code 1) with an "ERROR: " line naming the option, the value and the supported stages.
  static void AddCommandLineOption( CommandLine& cl, const CommandLine::Key& key, std::vector<short>& stages, const std::string& comment );

private:
  const std::vector<short>* m_LevelStages = nullptr;
  const std::vector<short>* m_FinalStages = nullptr;
  const std::vector<short>* m_Current = nullptr;
  size_t m_Index = 0;
};

} // namespace plix

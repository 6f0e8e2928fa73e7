#pragma once

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// Writes outputs into a directory in a child process, with every file it writes limited to the given bytes when a
/// limit is given; the outputs of a first run (first true) differ from those of a second.
typedef std::function<ChildResult( const std::string& directory, const std::optional<uint64_t> limit, const bool first )> WriteRunType;

/// Outputs that cannot be written whole under the limit: into an empty directory, the run ends with exit code 1 and
/// an "ERROR: " line naming each output (by the directory and the name, which may lack the suffix that a writer
/// chose), and leaves the directory empty; over the outputs of an unlimited first run, which must succeed and write
/// something, it leaves every file as it was.
inline void
ExpectFailedWritesLeaveNothingOrTheFormerFiles( const std::vector<std::string>& names, const uint64_t limit, const WriteRunType& run )
{
  const TemporaryDirectory fresh;
  const ChildResult failed = run( fresh.GetPath(), limit, false );
  EXPECT_EQ( 1, failed.m_ExitCode ) << failed.m_StdErr;
  for ( const std::string& name : names )
    {
      const size_t at = failed.m_StdErr.find( fresh / name );
      ASSERT_NE( std::string::npos, at ) << name << " is not named:\n" << failed.m_StdErr;
      const size_t lineEnd = failed.m_StdErr.rfind( '\n', at );
      const size_t lineStart = ( lineEnd == std::string::npos ) ? 0 : lineEnd + 1;
      EXPECT_EQ( 0, failed.m_StdErr.compare( lineStart, 7, "ERROR: " ) ) << name << " is named in no error line:\n" << failed.m_StdErr;
    }
  for ( const auto& [path, contents] : ReadDirectoryTree( fresh.GetPath() ) )
    ADD_FAILURE() << "left behind: " << path << " of " << contents.size() << " bytes";

  const TemporaryDirectory former;
  const ChildResult first = run( former.GetPath(), std::nullopt, true );
  ASSERT_EQ( 0, first.m_ExitCode ) << first.m_StdErr;
  const auto before = ReadDirectoryTree( former.GetPath() );
  ASSERT_LE( names.size(), before.size() );
  EXPECT_EQ( 1, run( former.GetPath(), limit, false ).m_ExitCode );
  EXPECT_TRUE( before == ReadDirectoryTree( former.GetPath() ) ) << "a file that was there changed, or a file was left beside it";
}

} // namespace Testing
} // namespace plix

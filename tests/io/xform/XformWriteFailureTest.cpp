// Transformation files written by the transformation probe in a child process whose files are limited in size
// (RLIMIT_FSIZE) below the smallest of them, so that every write fails as on a full disk, most of them only when the
// file is closed.

#include <tests/common/ChildProcess.h>
#include <tests/io/image/WriteFailureCheck.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

TEST( XformWriteFailure, ATransformationFileThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays )
{
  // A typed-stream archive, an ITK transform file and the deformation-field files, pairs and detached headers included.
  const std::vector<std::string> outputs = { "archive.xform", "itk.tfm", "single.nii", "pair.img", "attached.nrrd", "detached.nhdr" };
  std::vector<std::string> names;
  for ( const std::string& output : outputs )
    names.push_back( output.substr( 0, output.find( '.' ) ) );

  plix::Testing::ExpectFailedWritesLeaveNothingOrTheFormerFiles(
      names, 64, [&outputs]( const std::string& directory, const std::optional<uint64_t> limit, const bool first ) {
        std::vector<std::string> argv = { PLIX_XFORMIO_PROBE, "write", first ? "1" : "2" };
        for ( const std::string& output : outputs )
          argv.push_back( directory + "/" + output );
        return limit ? plix::Testing::RunChildWithFileSizeLimit( argv, *limit ) : plix::Testing::RunChild( argv );
      } );
}

} // namespace

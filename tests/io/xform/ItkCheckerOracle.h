#pragma once

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

// ITK as the independent reader of the ITK transform files plix writes. A test program that includes this
// defines PLIX_ITK_CHECKER as the path of the checker program (empty when ITK was not found).

/// ITK writes six significant digits of every number we give it; ITK's own files carry full precision.
inline constexpr double ItkFileTolerance = 2e-3;

/// The ITK program that reads and writes transform files for these tests. Without ITK it is not built, and every
/// test that needs it fails here rather than being skipped.
inline std::string
ItkChecker()
{
  const std::string checker = PLIX_ITK_CHECKER;
  if ( checker.empty() )
    ADD_FAILURE() << "the ITK transform checker was not built: install libinsighttoolkit5-dev and configure again";
  return checker;
}

/// The images of the points under the file's transformation, as ITK maps them.
inline std::vector<Vec3>
MapWithItk( const std::string& transformFile, const std::vector<Vec3>& points )
{
  std::vector<Vec3> images;
  const std::string checker = ItkChecker();
  if ( checker.empty() )
    return images;

  TemporaryDirectory scratch;
  std::ostringstream text;
  text.precision( 17 );
  for ( const Vec3& p : points )
    text << p[0] << " " << p[1] << " " << p[2] << "\n";
  WriteFile( scratch / "points", text.str() );

  const ChildResult result = RunChild( { checker, "map", transformFile, scratch / "points" } );
  EXPECT_EQ( 0, result.m_ExitCode ) << "ITK cannot map through " << transformFile << ":\n" << result.m_StdErr;
  std::istringstream lines( result.m_StdOut );
  Vec3 image;
  while ( lines >> image[0] >> image[1] >> image[2] )
    images.push_back( image );
  EXPECT_EQ( points.size(), images.size() );
  return images;
}

} // namespace Testing
} // namespace plix

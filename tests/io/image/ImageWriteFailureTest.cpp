// Images written by the volume probe in a child process whose files are limited in size (RLIMIT_FSIZE), so that
// writes fail as on a full disk.

#include <io/image/VolumeIO.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>
#include <tests/io/image/WriteFailureCheck.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using plix::Testing::TemporaryDirectory;

/// Noise, which gzip cannot shrink much, on a cube of the given size.
void
ImageWriteFailureNoise( const std::string& path, const long long size, const plix::ScalarDataType type )
{
  plix::UniformVolume::IndexType dims;
  dims[0] = dims[1] = dims[2] = size;
  plix::UniformVolume volume( dims, 1, 1, 1 );
  volume.SetMetaInfo( "SPACE", "RAS" );
  plix::TypedArray& data = *volume.CreateDataArray( type );
  std::mt19937 random( 7 );
  std::uniform_int_distribution<int> values( 0, 255 );
  for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
    data.Set( values( random ), n );
  ASSERT_TRUE( plix::VolumeIO::Write( volume, path ) );
}

/// Every format, header/image pairs included, written from the source (tiny.nii or large.nii) under a limit that
/// every output exceeds; the outputs of a first run, over which the limited run writes, come from the other source.
void
ImageWriteFailureCheck( const bool compressed, const std::string& source, const uint64_t limit )
{
  const TemporaryDirectory sources;
  ImageWriteFailureNoise( sources / "tiny.nii", 6, plix::TYPE_BYTE );
  ImageWriteFailureNoise( sources / "large.nii", 24, plix::TYPE_FLOAT );
  const std::string former = ( source == "tiny.nii" ) ? "large.nii" : "tiny.nii";

  // The errors name the outputs without the suffixes that writers choose.
  const std::vector<std::string> outputs = { "single.nii", "pair.img", "analyze.hdr", "meta.mha", "attached.nrrd", "detached.nhdr" };
  std::vector<std::string> names;
  for ( const std::string& output : outputs )
    names.push_back( output.substr( 0, output.find( '.' ) ) );

  const plix::Testing::EnvironmentChanges environment
      = { { "PLIX_WRITE_UNCOMPRESSED", compressed ? std::nullopt : std::optional<std::string>( "" ) } };
  plix::Testing::ExpectFailedWritesLeaveNothingOrTheFormerFiles(
      names, limit, [&]( const std::string& directory, const std::optional<uint64_t> runLimit, const bool first ) {
        std::vector<std::string> argv = { PLIX_VOLUMEIO_PROBE, "rewrite", sources / ( first ? former : source ) };
        for ( const std::string& output : outputs )
          argv.push_back( directory + "/" + output );
        return runLimit ? plix::Testing::RunChildWithFileSizeLimit( argv, *runLimit, environment )
                        : plix::Testing::RunChild( argv, environment );
      } );
}

// A tiny image fits the buffers of the writers: every failure shows only when a file is closed.
TEST( ImageWriteFailure, ATinyCompressedImageThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays )
{
  ImageWriteFailureCheck( true, "tiny.nii", 128 );
}

TEST( ImageWriteFailure, ATinyUncompressedImageThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays )
{
  ImageWriteFailureCheck( false, "tiny.nii", 128 );
}

// A larger image fails while its data are written.
TEST( ImageWriteFailure, ALargerCompressedImageThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays )
{
  ImageWriteFailureCheck( true, "large.nii", 16384 );
}

TEST( ImageWriteFailure, ALargerUncompressedImageThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays )
{
  ImageWriteFailureCheck( false, "large.nii", 16384 );
}

} // namespace

// Images written by the volume probe in a child process whose files are limited in size (RLIMIT_FSIZE), so that
// writes fail as on a full disk: with a tiny image every failure shows only when the file is closed, with a larger
// one while the data are written.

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

/// Every format, header/image pairs included, written from a tiny and from a larger image under limits that they
/// exceed.
void
ImageWriteFailureCheck( const bool compressed )
{
  const TemporaryDirectory sources;
  ImageWriteFailureNoise( sources / "tiny.nii", 6, plix::TYPE_BYTE );
  ImageWriteFailureNoise( sources / "large.nii", 24, plix::TYPE_FLOAT );

  // The errors name the outputs without the suffixes that writers choose.
  const std::vector<std::string> outputs = { "single.nii", "pair.img", "analyze.hdr", "meta.mha", "attached.nrrd", "detached.nhdr" };
  std::vector<std::string> names;
  for ( const std::string& output : outputs )
    names.push_back( output.substr( 0, output.find( '.' ) ) );

  const plix::Testing::EnvironmentChanges environment
      = { { "PLIX_WRITE_UNCOMPRESSED", compressed ? std::nullopt : std::optional<std::string>( "" ) } };
  const struct
  {
    const char* m_Source;
    const char* m_FormerSource;
    uint64_t m_Limit;
  } sizes[] = { { "tiny.nii", "large.nii", 128 }, { "large.nii", "tiny.nii", 16384 } };
  for ( const auto& size : sizes )
    {
      SCOPED_TRACE( size.m_Source );
      plix::Testing::ExpectFailedWritesLeaveNothingOrTheFormerFiles(
          names, size.m_Limit, [&]( const std::string& directory, const std::optional<uint64_t> limit, const bool first ) {
            std::vector<std::string> argv = { PLIX_VOLUMEIO_PROBE, "rewrite", sources / ( first ? size.m_FormerSource : size.m_Source ) };
            for ( const std::string& output : outputs )
              argv.push_back( directory + "/" + output );
            return limit ? plix::Testing::RunChildWithFileSizeLimit( argv, *limit, environment )
                         : plix::Testing::RunChild( argv, environment );
          } );
    }
}

TEST( ImageWriteFailure, ACompressedImageThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays ) { ImageWriteFailureCheck( true ); }

TEST( ImageWriteFailure, AnUncompressedImageThatCannotBeWrittenWholeIsAbsentOrTheFormerOneStays ) { ImageWriteFailureCheck( false ); }

} // namespace

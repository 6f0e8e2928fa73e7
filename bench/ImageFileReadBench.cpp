// Reading a 128^3 volume of signed 16-bit noise from NRRD and Analyze files, raw and gzip-compressed. NRRD data
// are checked before Teem reads them, compressed ones by decompressing them once more; the Analyze reader, which
// decompresses once, shows what that costs.

#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeIO.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace
{

/// The files, written once into a directory that lives as long as the process.
class ImageFileBenchFiles
{
public:
  static const ImageFileBenchFiles& Get()
  {
    static const ImageFileBenchFiles files;
    return files;
  }

  std::string m_Directory;

private:
  ImageFileBenchFiles()
  {
    char pathTemplate[] = "/tmp/plix-bench-XXXXXX";
    m_Directory = mkdtemp( pathTemplate );

    plix::UniformVolume::IndexType dims;
    dims[0] = dims[1] = dims[2] = 128;
    plix::UniformVolume volume( dims, 1, 1, 1 );
    volume.SetMetaInfo( "SPACE", "RAS" );
    volume.SetMetaInfo( "IMAGE_ORIENTATION", "LAS" );
    plix::TypedArray& data = *volume.CreateDataArray( plix::TYPE_SHORT );
    std::mt19937 random( 42 );
    std::uniform_int_distribution<int> values( 0, 4000 );
    for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n )
      data.Set( values( random ), n );

    plix::VolumeIO::Write( volume, m_Directory + "/gzip.nrrd" );
    plix::VolumeIO::Write( volume, m_Directory + "/gzip.hdr" );
    plix::VolumeIO::SetWriteCompressedOff();
    plix::VolumeIO::Write( volume, m_Directory + "/raw.nrrd" );
    plix::VolumeIO::Write( volume, m_Directory + "/raw.hdr" );
  }

  ~ImageFileBenchFiles()
  {
    std::error_code ignored;
    std::filesystem::remove_all( m_Directory, ignored );
  }
};

void
BM_ReadNrrd( benchmark::State& state, const char* name )
{
  const std::string path = ImageFileBenchFiles::Get().m_Directory + "/" + name;
  for ( auto _ : state )
    benchmark::DoNotOptimize( plix::VolumeFromFile::ReadNRRD( path ) );
  state.SetBytesProcessed( state.iterations() * 128 * 128 * 128 * 2 );
}

void
BM_ReadAnalyze( benchmark::State& state, const char* name )
{
  const std::string path = ImageFileBenchFiles::Get().m_Directory + "/" + name;
  for ( auto _ : state )
    benchmark::DoNotOptimize( plix::VolumeFromFile::ReadAnalyzeHdr( path, false ) );
  state.SetBytesProcessed( state.iterations() * 128 * 128 * 128 * 2 );
}

BENCHMARK_CAPTURE( BM_ReadNrrd, Raw, "raw.nrrd" )->Unit( benchmark::kMillisecond );
BENCHMARK_CAPTURE( BM_ReadNrrd, Gzip, "gzip.nrrd" )->Unit( benchmark::kMillisecond );
BENCHMARK_CAPTURE( BM_ReadAnalyze, Raw, "raw.hdr" )->Unit( benchmark::kMillisecond );
BENCHMARK_CAPTURE( BM_ReadAnalyze, Gzip, "gzip.hdr" )->Unit( benchmark::kMillisecond );

} // namespace

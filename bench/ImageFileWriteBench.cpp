// Writing a 256^3 volume of 32-bit floats as single-file NIfTI and as NRRD, gzip-compressed and raw, through the
// volume front end as the programs do, each time replacing the file of the iteration before.

#include <io/image/VolumeIO.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace
{

/// The volume and a directory for the files, both living as long as the process.
class ImageFileWriteBenchData
{
public:
  static const ImageFileWriteBenchData& Get()
  {
    static const ImageFileWriteBenchData data;
    return data;
  }

  static constexpr int Size = 256;

  std::string m_Directory;
  plix::UniformVolume::SmartPtr m_Volume;

private:
  ImageFileWriteBenchData()
  {
    char pathTemplate[] = "/tmp/plix-bench-XXXXXX";
    m_Directory = mkdtemp( pathTemplate );

    plix::UniformVolume::IndexType dims;
    dims[0] = dims[1] = dims[2] = Size;
    m_Volume = plix::UniformVolume::SmartPtr( new plix::UniformVolume( dims, 1, 1, 1 ) );
    m_Volume->SetMetaInfo( "SPACE", "RAS" );
    m_Volume->SetMetaInfo( "IMAGE_ORIENTATION", "RAS" );
    plix::TypedArray& data = *m_Volume->CreateDataArray( plix::TYPE_FLOAT );
    // Smooth values with a little noise compress about as well as an image does, unlike pure noise.
    std::mt19937 random( 42 );
    std::normal_distribution<float> noise( 0.0f, 2.0f );
    for ( size_t n = 0; n < m_Volume->GetNumberOfPixels(); ++n )
      data.Set( static_cast<float>( ( n / Size ) % Size ) + noise( random ), n );
  }

  ~ImageFileWriteBenchData()
  {
    std::error_code ignored;
    std::filesystem::remove_all( m_Directory, ignored );
  }
};

void
BM_WriteImage( benchmark::State& state, const char* name, const bool compressed )
{
  // Compressed writing can only be switched off, so the raw rows come last.
  if ( !compressed )
    plix::VolumeIO::SetWriteCompressedOff();
  const ImageFileWriteBenchData& data = ImageFileWriteBenchData::Get();
  const std::string path = data.m_Directory + "/" + name;
  for ( auto _ : state )
    if ( !plix::VolumeIO::Write( *data.m_Volume, path ) )
      state.SkipWithError( "the image was not written" );
  state.SetBytesProcessed( state.iterations() * data.m_Volume->GetNumberOfPixels() * sizeof( float ) );
}

BENCHMARK_CAPTURE( BM_WriteImage, NiftiGzip, "gzip.nii", true )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK_CAPTURE( BM_WriteImage, NrrdGzip, "gzip.nrrd", true )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK_CAPTURE( BM_WriteImage, NiftiRaw, "raw.nii", false )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK_CAPTURE( BM_WriteImage, NrrdRaw, "raw.nrrd", false )->Unit( benchmark::kMillisecond )->UseRealTime();

} // namespace

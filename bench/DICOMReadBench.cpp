// Reading a Siemens diffusion mosaic: decompression, parsing of the file and its CSA headers, copying and
// unpacking of the tiles. Uses nibabel's test data from Debian's python3-nibabel.

#include <io/dicom/SiemensCSAHeader.h>
#include <io/image/VolumeFromFile.h>

#include <system/CompressedStream.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

const std::string NibabelDicomBenchData = "/usr/lib/python3/dist-packages/nibabel/nicom/tests/data/";

void
BM_ReadSiemensMosaic( benchmark::State& state )
{
  const std::string path = NibabelDicomBenchData + "siemens_dwi_1000.dcm.gz";
  for ( auto _ : state )
    {
      const plix::UniformVolume::SmartPtr volume = plix::VolumeFromFile::ReadDICOM( path );
      if ( !volume )
        {
          state.SkipWithError( "cannot read the mosaic" );
          return;
        }
      benchmark::DoNotOptimize( volume->GetData()->GetDataPtr() );
    }
}
BENCHMARK( BM_ReadSiemensMosaic )->Unit( benchmark::kMillisecond );

void
BM_ParseSiemensCSAHeader( benchmark::State& state )
{
  plix::CompressedStream stream( NibabelDicomBenchData + "csa2_b1000.bin" );
  std::vector<char> block( 1 << 16 );
  block.resize( stream.Read( block.data(), 1, block.size() ) );
  for ( auto _ : state )
    {
      const plix::SiemensCSAHeader header( block.data(), block.size() );
      benchmark::DoNotOptimize( header.size() );
    }
  state.SetBytesProcessed( static_cast<int64_t>( state.iterations() ) * static_cast<int64_t>( block.size() ) );
}
BENCHMARK( BM_ParseSiemensCSAHeader );

} // namespace

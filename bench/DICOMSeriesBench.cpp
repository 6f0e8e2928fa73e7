// Stacking DICOM series: the per-file facts of a series file, and the assembly of a volume from slice images
// (checks and plane copies). Uses pydicom's test data from Debian's python3-pydicom.

#include <io/dicom/ImageFileDICOM.h>
#include <io/dicom/ImageStackDICOM.h>
#include <io/image/VolumeFromSlices.h>

#include <base/image/ScalarImage.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

// Times three separate steps on the way from slices to a volume. The first two benchmarks
// construct their file objects from this directory inside the timed loop, so opening and parsing
// count towards the result. The third makes its slices in memory before the loop and times only
// their assembly. A volume that cannot be stacked or a slice that is refused ends the run through
// SkipWithError, so no timing is reported for incomplete work.
const std::string PydicomSeriesBenchData = "/usr/lib/python3/dist-packages/pydicom/data/test_files/dicomdirtests/98892001/CT5N/";

void
BM_ReadSeriesFileFacts( benchmark::State& state )
{
  const std::string path = PydicomSeriesBenchData + "2062";
  for ( auto _ : state )
    {
      const plix::ImageFileDICOM file( path );
      benchmark::DoNotOptimize( file.GetInstanceNumber() );
    }
}
BENCHMARK( BM_ReadSeriesFileFacts )->Unit( benchmark::kMicrosecond );

void
BM_StackAndReadCTSeries( benchmark::State& state )
{
  const std::vector<std::string> names = { "2062", "2392", "2693", "3023", "3353" };
  for ( auto _ : state )
    {
      // A new stack for each iteration keeps the files of earlier iterations from piling up in it.
      plix::ImageStackDICOM stack( 1e-5 );
      for ( const std::string& name : names )
        {
          const plix::ImageFileDICOM::SmartConstPtr file( new plix::ImageFileDICOM( PydicomSeriesBenchData + name ) );
          // A file that does not match is left out without an error; the run then goes on with
          // fewer slices and fails only if WriteImage returns null.
          if ( stack.Match( *file, 1e-5, false, true ) )
            stack.AddImageFile( file );
        }
      const plix::UniformVolume::SmartConstPtr volume = stack.WriteImage( "", plix::ImageStackDICOM::EMBED_NONE, true );
      if ( !volume )
        {
          state.SkipWithError( "cannot stack the series" );
          return;
        }
      benchmark::DoNotOptimize( volume->GetData()->GetDataPtr() );
    }
}
BENCHMARK( BM_StackAndReadCTSeries )->Unit( benchmark::kMillisecond );

/// Slices of 256 x 256 short pixels, 1 mm apart; the argument is the number of slices.
void
BM_AssembleVolumeFromSlices( benchmark::State& state )
{
  const unsigned int planes = static_cast<unsigned int>( state.range( 0 ) );
  std::vector<plix::ScalarImage> slices;
  // With the room reserved, growing the vector never moves slices that are already filled.
  slices.reserve( planes );
  for ( unsigned int k = 0; k < planes; ++k )
    {
      slices.emplace_back( 256, 256 );
      plix::ScalarImage& slice = slices.back();
      slice.SetPixelSize( 0.9, 0.9 );
      plix::ScalarImage::SpaceVectorType origin( 0.0 );
      origin[2] = k;
      slice.SetImageOrigin( origin );
      const plix::TypedArray::SmartPtr pixels = plix::TypedArray::Create( plix::TYPE_SHORT, 256 * 256 );
      // The grey value of a slice is its index, at most 127 here, which fits a short.
      pixels->Fill( k );
      slice.SetPixelData( pixels );
    }

  for ( auto _ : state )
    {
      plix::VolumeFromSlices assembly( 1e-5 );
      // InitSequence gets a pointer to the first of planes contiguous slices, so the argument must
      // be at least 1.
      assembly.InitSequence( &slices[0], planes );
      unsigned int plane = 0;
      // This loop never changes plane itself; it hands the variable to FillPlane with each slice
      // and takes a true result as a refusal.
      for ( const plix::ScalarImage& slice : slices )
        if ( assembly.FillPlane( plane, &slice ) )
          {
            state.SkipWithError( "a slice was refused" );
            return;
          }
      const plix::UniformVolume::SmartPtr volume = assembly.FinishVolume();
      benchmark::DoNotOptimize( volume->GetData()->GetDataPtr() );
    }
  // Two bytes per short pixel: 32 slices make 32 * 65536 * 2 = 4194304 bytes per iteration.
  state.SetBytesProcessed( static_cast<int64_t>( state.iterations() ) * planes * 256 * 256 * 2 );
}
BENCHMARK( BM_AssembleVolumeFromSlices )->Arg( 32 )->Arg( 128 )->Unit( benchmark::kMillisecond );

} // namespace

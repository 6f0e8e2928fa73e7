// Reading a spline warp of 60 x 60 x 60 control points with active flags from the archive the toolkit writes, plain
// and gzip-compressed, through the transformation front end: 648000 coefficients, 3 per line, and as many bits. Every
// value is parsed and checked, so this is what the archive reader's per-value work costs on the largest warps.

#include <io/archive/ClassStreamOutput.h>
#include <io/xform/XformIO.h>

#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace
{

constexpr int WarpArchiveBenchDims = 60;

/// The archives, written once into a directory that lives as long as the process.
class WarpArchiveBenchFiles
{
public:
  static const WarpArchiveBenchFiles& Get()
  {
    static const WarpArchiveBenchFiles files;
    return files;
  }

  std::string m_Directory;

private:
  WarpArchiveBenchFiles()
  {
    char pathTemplate[] = "/tmp/plix-bench-XXXXXX";
    m_Directory = mkdtemp( pathTemplate );

    plix::AffineXform initial;
    initial.SetXlate( 1.5, -2, 0.25 );
    const int dims = WarpArchiveBenchDims;
    plix::SplineWarpXform warp( plix::FixedVectorStaticInitializer<3, double>::Init( 228, 228, 228 ),
                                plix::FixedVectorStaticInitializer<3, int>::Init( dims, dims, dims ),
                                plix::Xform::ParameterVectorType::SmartPtr::Null(), &initial );
    std::mt19937 random( 60 );
    std::uniform_real_distribution<double> offset( -2, 2 );
    for ( size_t i = 0; i < warp.ParamVectorDim(); ++i )
      warp.SetParameter( i, warp.GetParameter( i ) + offset( random ) );
    warp.SetParametersActive( "xy" );

    for ( const auto mode : { plix::ClassStreamOutput::CREATE_PLAIN, plix::ClassStreamOutput::CREATE_GZIP } )
      {
        plix::ClassStreamOutput stream( m_Directory + "/warp", mode );
        stream << warp;
      }
    std::filesystem::rename( m_Directory + "/warp.gz", m_Directory + "/gzip.gz" );
    std::filesystem::rename( m_Directory + "/warp", m_Directory + "/plain" );
  }

  ~WarpArchiveBenchFiles()
  {
    std::error_code ignored;
    std::filesystem::remove_all( m_Directory, ignored );
  }
};

void
BM_ReadWarpArchive( benchmark::State& state, const char* name )
{
  const std::string path = WarpArchiveBenchFiles::Get().m_Directory + "/" + name;
  for ( auto _ : state )
    {
      const plix::Xform::SmartPtr warp = plix::XformIO::Read( path );
      if ( !warp )
        state.SkipWithError( "the warp archive did not read" );
      benchmark::DoNotOptimize( warp.GetConstPtr() );
    }
  state.SetItemsProcessed( state.iterations() * 3LL * WarpArchiveBenchDims * WarpArchiveBenchDims * WarpArchiveBenchDims );
}

BENCHMARK_CAPTURE( BM_ReadWarpArchive, Plain, "plain" )->Unit( benchmark::kMillisecond );
BENCHMARK_CAPTURE( BM_ReadWarpArchive, Gzip, "gzip" )->Unit( benchmark::kMillisecond );

} // namespace

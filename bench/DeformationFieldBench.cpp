// Cost of a dense deformation field: mapping points (trilinear), its Jacobian (cubic, 64 nodes per point), and
// writing and reading it as a NRRD file, the form in which fields are exchanged.

#include <io/xform/XformIO.h>

#include <base/numerics/FixedVectorStaticInitializer.h>
#include <base/xform/AffineXform.h>
#include <base/xform/DeformationField.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace
{

// Measures the three costs on equal fields: each benchmark calls MakeField before its loop, and
// the fixed random seed there gives the same displacements again. The two point benchmarks pass a
// callback to VisitPoints, which feeds them the same 96^3 positions, so their rates per item can
// be compared directly. The round trip works on a file in a temporary directory of its own, which
// it removes afterwards.
typedef plix::FixedVector<3, double> Vec3;

constexpr long long FieldNodes = 64;

/// A field of 64^3 nodes at 2 mm spacing holding a rotation plus random displacements.
plix::DeformationField::SmartPtr
MakeField()
{
  plix::DeformationField::GridDimsType dims( FieldNodes );
  // 64 nodes span 63 intervals, so the domain is 2.0 * 63 = 126 mm long on each axis.
  plix::DeformationField::SmartPtr field( new plix::DeformationField( Vec3( 2.0 * ( FieldNodes - 1 ) ), dims ) );
  plix::AffineXform rotation;
  const double angles[3] = { 5, -3, 8 };
  rotation.SetAngles( angles );
  // The rotation has to be in place before the loop below, which adds its offsets to the
  // displacements already there.
  field->InitControlPoints( &rotation );
  std::mt19937 random( 1 );
  std::uniform_real_distribution<double> offset( -1, 1 );
  double* displacements = field->GetDisplacements();
  for ( size_t i = 0; i < field->ParamVectorDim(); ++i )
    displacements[i] += offset( random );
  return field;
}

/// Points at 1.3 mm steps through the field, off the nodes.
template <class TVisit>
void
VisitPoints( TVisit&& visit )
{
  // The last index, 95, gives 123.6, 123.7 and 123.8 mm, so the points stay within the 126 mm
  // domain.
  for ( int z = 0; z < 96; ++z )
    for ( int y = 0; y < 96; ++y )
      for ( int x = 0; x < 96; ++x )
        visit( plix::FixedVectorStaticInitializer<3, double>::Init( 1.3 * x + 0.1, 1.3 * y + 0.2, 1.3 * z + 0.3 ) );
}

void
BM_DeformationFieldApply( benchmark::State& state )
{
  const plix::DeformationField::SmartPtr field = MakeField();
  for ( auto _ : state )
    VisitPoints( [&]( const Vec3& p ) { benchmark::DoNotOptimize( field->Apply( p ) ); } );
  // One iteration maps 96^3 = 884736 points; the factors must follow the loop bounds in
  // VisitPoints.
  state.SetItemsProcessed( state.iterations() * 96 * 96 * 96 );
}
BENCHMARK( BM_DeformationFieldApply )->Unit( benchmark::kMillisecond );

void
BM_DeformationFieldJacobianDeterminant( benchmark::State& state )
{
  const plix::DeformationField::SmartPtr field = MakeField();
  for ( auto _ : state )
    VisitPoints( [&]( const Vec3& p ) { benchmark::DoNotOptimize( field->GetJacobianDeterminant( p ) ); } );
  state.SetItemsProcessed( state.iterations() * 96 * 96 * 96 );
}
BENCHMARK( BM_DeformationFieldJacobianDeterminant )->Unit( benchmark::kMillisecond );

void
BM_DeformationFieldNrrdRoundTrip( benchmark::State& state )
{
  const plix::DeformationField::SmartPtr field = MakeField();
  // mkdtemp writes the final name over the X characters, so this must be a writable array, and the
  // path can be put together only after the call.
  char directory[] = "/tmp/plix-bench-XXXXXX";
  if ( !mkdtemp( directory ) )
    {
      state.SkipWithError( "cannot create a temporary directory" );
      return;
    }
  const std::string path = std::string( directory ) + "/field.nrrd";
  for ( auto _ : state )
    {
      // Each iteration overwrites the same file and then reads it back, so the time covers both
      // directions.
      plix::XformIO::WriteNrrd( field, path );
      benchmark::DoNotOptimize( plix::XformIO::ReadNrrd( path ) );
    }
  std::filesystem::remove_all( directory );
  // Counts the displacements once per round trip, as doubles in memory, although they are both
  // written and read; the size of the file plays no part.
  state.SetBytesProcessed( state.iterations() * field->ParamVectorDim() * sizeof( double ) );
}
BENCHMARK( BM_DeformationFieldNrrdRoundTrip )->Unit( benchmark::kMillisecond );

} // namespace

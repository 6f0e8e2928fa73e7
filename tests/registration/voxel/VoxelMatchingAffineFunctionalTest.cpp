/*
 * Tests the affine voxel functional from its factory to its independence of the number of threads.
 * The voxel loop is checked against a brute-force version that transforms and tests each reference
 * voxel singly and fills a copy of the functional's own metric, so counts and values can be
 * compared exactly. The transformation is shared between test and functional, and evaluating at a
 * parameter vector changes it. Runs with different thread counts take place in child processes,
 * whose printed values are compared as text.
 */
#include <registration/voxel/VoxelMatchingAffineFunctionalTemplate.h>
#include <registration/voxel/VoxelMatchingCorrRatio.h>
#include <registration/voxel/VoxelMatchingCrossCorrelation.h>
#include <registration/voxel/VoxelMatchingMeanSquaredDifference.h>
#include <registration/voxel/VoxelMatchingMutInf.h>
#include <registration/voxel/VoxelMatchingNormMutInf.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/voxel/VoxelTestHelpers.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <typeinfo>

namespace
{

using plix::AffineXform;
using plix::UniformVolume;
using plix::Testing::Dims;
using plix::Testing::V;

/// Exposes the master metric of a mutual-information functional, whose joint histogram counts the voxels.
class VoxelAffineTestCounting : public plix::VoxelMatchingAffineFunctionalTemplate<plix::VoxelMatchingMutInf<>>
{
public:
  using VoxelMatchingAffineFunctionalTemplate::VoxelMatchingAffineFunctionalTemplate;

  // The histogram is the one left by the last Evaluate, so that has to be called first. The
  // reference is good only as long as the functional lives.
  const plix::VoxelMatchingMutInf<>& GetMetric() const { return *m_Metric; }
};

/// The metric of every reference voxel of the crop region, each transformed and tested one at a time: inside the
/// floating crop box (lower faces in, upper faces out) and in a whole floating cell.
plix::VoxelMatchingMutInf<>
VoxelAffineTestBruteForce( const plix::VoxelMatchingMutInf<>& prototype, const UniformVolume& reference, const UniformVolume& floating,
                           const AffineXform& xform )
{
  // Copying the functional's metric keeps its samples and bins, and Reset clears the counts. With
  // the same binning, equal counts lead to equal values.
  plix::VoxelMatchingMutInf<> metric( prototype );
  metric.Reset();
  // Built with the floating spacing and origin, so a sum of three entries, one per axis, is a
  // position in floating grid units and not in mm.
  const plix::TransformedVolumeAxes axes( reference, &xform, floating.Deltas().begin(), floating.m_Offset.begin() );
  const UniformVolume::CoordinateRegionType crop = floating.GetHighResCropRegion();
  const plix::DataGrid::RegionType& refCrop = reference.CropRegion();
  const plix::DataGrid::IndexType& dims = reference.GetDims();
  const plix::DataGrid::IndexType& fltDims = floating.GetDims();
  for ( long long z = refCrop.From()[2]; z < refCrop.To()[2]; ++z )
    for ( long long y = refCrop.From()[1]; y < refCrop.To()[1]; ++y )
      for ( long long x = refCrop.From()[0]; x < refCrop.To()[0]; ++x )
        {
          // The order of the additions matters: floating-point sums are not associative, and
          // another order could round a voxel to the other side of a crop face or cell edge.
          const plix::Testing::Vec3 p = ( axes[2][z] + axes[1][y] ) + axes[0][x];
          bool inside = true;
          for ( int d = 0; d < 3; ++d )
            {
              // The crop box is in mm and p in grid units, so the faces are converted. With a
              // spacing of 1.2 mm and an origin of 0, a face at 2.9 mm lies at index 2.417.
              const double inverse = 1.0 / floating.m_Delta[d];
              inside = inside && ( p[d] >= ( crop.From()[d] - floating.m_Offset[d] ) * inverse )
                       && ( p[d] < ( crop.To()[d] - floating.m_Offset[d] ) * inverse );
            }
          long long idx[3];
          double frac[3];
          // The cell index and fractions are used only when the search succeeds, as a position
          // inside the crop box can still lie outside every whole cell.
          if ( inside && floating.FindVoxelByIndex( p, idx, frac ) )
            metric.Increment( metric.GetSampleX( x + dims[0] * ( y + dims[1] * z ) ),
                              metric.GetSampleY( idx[0] + fltDims[0] * ( idx[1] + fltDims[1] * idx[2] ), frac ) );
        }
  return metric;
}

// For metrics 0 to 2 a label image selects nearest-neighbour interpolation, which never mixes
// labels, and an unknown class counts as grey. Metrics 4 and 5 have no interpolation parameter and
// give one type for both classes.
TEST( VoxelMatchingAffineFunctional, CreatesTheFunctionalOfMetricAndDataClass )
{
  const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( 6, 6, 6 ), V( 2, 2, 2 ) );
  const AffineXform::SmartPtr xform( new AffineXform );
  using namespace plix;
  using I = Interpolators::InterpolationEnum;
  struct Expected
  {
    int m_Metric;
    DataClass m_Class;
    // Null where the factory is expected to return no functional.
    const std::type_info* m_Type;
  };
  const Expected cases[] = {
    { 0, DATACLASS_GREY, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingNormMutInf<I::LINEAR>> ) },
    { 0, DATACLASS_UNKNOWN, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingNormMutInf<I::LINEAR>> ) },
    { 0, DATACLASS_LABEL, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingNormMutInf<I::NEAREST_NEIGHBOR>> ) },
    { 1, DATACLASS_GREY, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingMutInf<I::LINEAR>> ) },
    { 1, DATACLASS_LABEL, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingMutInf<I::NEAREST_NEIGHBOR>> ) },
    { 2, DATACLASS_GREY, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingCorrRatio<I::LINEAR>> ) },
    { 2, DATACLASS_LABEL, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingCorrRatio<I::NEAREST_NEIGHBOR>> ) },
    { 3, DATACLASS_GREY, nullptr },
    { 3, DATACLASS_LABEL, nullptr },
    { 4, DATACLASS_GREY, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingMeanSquaredDifference> ) },
    { 4, DATACLASS_LABEL, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingMeanSquaredDifference> ) },
    { 5, DATACLASS_GREY, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingCrossCorrelation> ) },
    { 5, DATACLASS_LABEL, &typeid( VoxelMatchingAffineFunctionalTemplate<VoxelMatchingCrossCorrelation> ) },
    { 6, DATACLASS_GREY, nullptr },
    { -1, DATACLASS_GREY, nullptr },
  };
  for ( const Expected& expected : cases )
    {
      SCOPED_TRACE( testing::Message() << "metric " << expected.m_Metric << ", class " << expected.m_Class );
      // A clone for each case, so that the labels and the data class set below do not reach the
      // reference image.
      const UniformVolume::SmartPtr floating = reference->Clone();
      // Labels of the phantom would exceed 254: a small label image instead.
      if ( expected.m_Class == DATACLASS_LABEL )
        for ( size_t n = 0; n < floating->GetNumberOfPixels(); ++n )
          floating->SetDataAt( static_cast<double>( n % 7 ), n );
      floating->GetData()->SetDataClass( expected.m_Class );
      const std::unique_ptr<VoxelMatchingAffineFunctional> functional(
          VoxelMatchingAffineFunctional::Create( expected.m_Metric, reference, floating, xform ) );
      if ( !expected.m_Type )
        {
          EXPECT_EQ( nullptr, functional.get() );
          continue;
        }
      ASSERT_NE( nullptr, functional.get() );
      // typeid yields the type of the actual object only for an expression of polymorphic class
      // type; applied to the pointer it would name the pointer's type.
      const VoxelMatchingAffineFunctional& created = *functional;
      EXPECT_EQ( *expected.m_Type, typeid( created ) );
    }
}

TEST( VoxelMatchingAffineFunctional, IdentityCountsEveryVoxelTheUpperFacesIncluded )
{
  // A voxel on the last floating plane of an axis lies in the last cell, at its upper face.
  const UniformVolume::SmartPtr volume = plix::Testing::VoxelTestPhantomVolume( Dims( 9, 7, 5 ), V( 1.5, 1.25, 2 ) );
  const AffineXform::SmartPtr identity( new AffineXform );
  VoxelAffineTestCounting functional( volume, volume, identity );
  const double value = functional.Evaluate();
  // All 315 voxels count. If the upper faces were left out, only 8 * 6 * 4 = 192 would.
  EXPECT_EQ( 9 * 7 * 5, functional.GetMetric().SampleCount() );
  EXPECT_GT( value, 0.0 );
}

TEST( VoxelMatchingAffineFunctional, VisitsExactlyTheVoxelsThatLandInTheFloatingCropRegion )
{
  const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( 13, 11, 9 ), V( 1.0, 1.3, 2.1 ) );
  // The upper bounds are exclusive, so the region holds 11 * 8 * 7 = 616 voxels.
  reference->CropRegion() = plix::DataGrid::RegionType( Dims( 1, 2, 1 ), Dims( 12, 10, 8 ) );
  const UniformVolume::SmartPtr floating
      = plix::Testing::VoxelTestPhantomVolume( Dims( 12, 14, 8 ), V( 1.2, 0.9, 1.7 ), V( 1.5, -1.25, 2.0 ) );
  // The faces lie between grid planes, so the floating crop box cuts through cells instead of
  // following them.
  floating->SetHighResCropRegion( UniformVolume::CoordinateRegionType( V( 2.9, 0.1, 3.5 ), V( 13.0, 9.6, 12.0 ) ) );

  // The fixed seed makes every run try the same transformations.
  std::mt19937 random( 2406 );
  long long totalCounted = 0;
  for ( int trial = 0; trial < 50; ++trial )
    {
      SCOPED_TRACE( trial );
      const AffineXform::SmartPtr xform = plix::Testing::VoxelTestRandomAffine( random, 15, 3, V( 6, 7, 8 ) );
      VoxelAffineTestCounting functional( reference, floating, xform );
      const double value = functional.Evaluate();
      // Called after Evaluate, but the counts it finds in the metric do not matter, since the copy
      // is reset.
      const plix::VoxelMatchingMutInf<> expected = VoxelAffineTestBruteForce( functional.GetMetric(), *reference, *floating, *xform );
      ASSERT_EQ( expected.SampleCount(), functional.GetMetric().SampleCount() );
      // Exact comparison works because both values come from the same formula over the same
      // histogram.
      EXPECT_EQ( expected.Get(), value );
      totalCounted += expected.SampleCount();
    }
  // Not vacuous: most transformations leave a good part of the reference crop region in the floating one.
  EXPECT_GT( totalCounted, 50 * 100 );

  // A transformation that moves everything away counts nothing; the empty histogram's information is 0.
  AffineXform::SmartPtr away( new AffineXform );
  // A shift of 500 mm is far more than the size of either volume, about 12 to 18 mm along each
  // axis.
  away->SetXlate( 500, 0, 0 );
  VoxelAffineTestCounting outside( reference, floating, away );
  EXPECT_EQ( 0, outside.Evaluate() );
  EXPECT_EQ( 0, outside.GetMetric().SampleCount() );
}

TEST( VoxelMatchingAffineFunctional, IsMaximalAtTheTransformationThatMadeTheFloatingImage )
{
  const UniformVolume::SmartPtr volume = plix::Testing::VoxelTestPhantomVolume( Dims( 22, 20, 16 ), V( 2, 2, 2 ) );
  // Metric 3 is left out because the factory has no functional for it.
  for ( const int metric : { 0, 1, 2, 4, 5 } )
    {
      SCOPED_TRACE( metric );
      const AffineXform::SmartPtr xform( new AffineXform );
      // Both images are the same volume, so the identity is the exact match and any movement has
      // to lower the value.
      const std::unique_ptr<plix::VoxelMatchingAffineFunctional> functional(
          plix::VoxelMatchingAffineFunctional::Create( metric, volume, volume, xform ) );
      plix::Functional::ParameterVectorType v;
      functional->GetParamVector( v );
      ASSERT_EQ( 15u, v.Dim() );
      const double atIdentity = functional->EvaluateAt( v );
      for ( const int parameter : { 0, 1, 2, 3, 4, 5 } )
        {
          // Only one parameter differs from the identity at a time, so a failure points to that
          // parameter.
          plix::Functional::ParameterVectorType moved( v );
          moved[parameter] += ( parameter < 3 ) ? 1.5 : 4.0;
          EXPECT_LT( functional->EvaluateAt( moved ), atIdentity ) << "parameter " << parameter;
          // GetParamVector also writes into v, which therefore holds the moved parameters from
          // here on.
          EXPECT_EQ( moved[parameter], xform->GetParamVector( v )[parameter] ) << "the shared transformation follows";
          // Brings v back to the identity for the next round: it is loaded with the moved
          // parameters, and the one that was changed is set to 0, its value in the identity.
          functional->GetParamVector( v );
          v[parameter] = 0;
        }
    }
}

TEST( VoxelMatchingAffineFunctional, ReferenceGridRangeStaysInsideTheCropRegion )
{
  const UniformVolume::SmartPtr reference = plix::Testing::VoxelTestPhantomVolume( Dims( 10, 8, 6 ), V( 2, 1, 0.5 ) );
  reference->CropRegion() = plix::DataGrid::RegionType( Dims( 1, 2, 0 ), Dims( 9, 7, 5 ) );
  const AffineXform::SmartPtr xform( new AffineXform );
  const std::unique_ptr<plix::VoxelMatchingAffineFunctional> functional(
      plix::VoxelMatchingAffineFunctional::Create( 0, reference, reference, xform ) );

  // The box exceeds the volume on all sides, so what comes back is the crop region and not the
  // full grid.
  const plix::DataGrid::RegionType everything
      = functional->GetReferenceGridRange( UniformVolume::CoordinateRegionType( V( -50, -50, -50 ), V( 50, 50, 50 ) ) );
  EXPECT_EQ( Dims( 1, 2, 0 ), everything.From() );
  EXPECT_EQ( Dims( 9, 7, 5 ), everything.To() );

  // From x = 4.2 mm (index 2.1) to 9 mm (index 4.5): indices 2 to 5 inclusive, one beyond the truncated end.
  const plix::DataGrid::RegionType part
      = functional->GetReferenceGridRange( UniformVolume::CoordinateRegionType( V( 4.2, 0, 1.0 ), V( 9, 3, 1.2 ) ) );
  // The x start of 2.1 is truncated to 2, the y start of 0 is raised to the crop region's 2, and
  // the z start is 1.0 / 0.5 = 2.
  EXPECT_EQ( Dims( 2, 2, 2 ), part.From() );
  // An end is truncated, extended by one and then made exclusive: x gives 4.5, 4, 5 and so 6; y
  // gives 3, 4 and so 5; z gives 2.4, 2, 3 and so 4.
  EXPECT_EQ( Dims( 6, 5, 4 ), part.To() );
}

/// Output lines of a run of the probe's functional mode with the given thread count, without the pool line.
std::string
VoxelAffineTestProbeValues( const int threads )
{
  const plix::Testing::ChildResult result
      = plix::Testing::RunChild( { PLIX_VOXEL_REGISTRATION_PROBE, "functional", std::to_string( threads ) } );
  // EXPECT and not ASSERT, because the fatal macros return without a value and so work only in
  // void functions.
  EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
  EXPECT_NE( std::string::npos, result.m_StdOut.find( "pool=" + std::to_string( threads ) ) ) << result.m_StdOut;
  // The thread counts differ between runs by design and would make every comparison fail if they
  // stayed in the text.
  return plix::Testing::WithoutThreadCounts( result.m_StdOut );
}

/// The lines that start with one of the given metric names.
std::string
VoxelAffineTestLinesOf( const std::string& output, const std::vector<std::string>& names )
{
  std::istringstream lines( output );
  std::string result, line;
  while ( std::getline( lines, line ) )
    for ( const std::string& name : names )
      if ( line.rfind( name + " ", 0 ) == 0 )
        result += line + "\n";
  return result;
}

TEST( VoxelMatchingAffineFunctional, ValuesDoNotDependOnTheWorkerCount )
{
  const std::string one = VoxelAffineTestProbeValues( 1 );
  const std::string three = VoxelAffineTestProbeValues( 3 );
  const std::string eight = VoxelAffineTestProbeValues( 8 );
  const std::vector<std::string> histogramMetrics = { "nmi", "mi" };
  ASSERT_EQ( 10u, std::count( one.begin(), one.end(), '\n' ) ) << one;
  EXPECT_EQ( VoxelAffineTestLinesOf( one, histogramMetrics ), VoxelAffineTestLinesOf( three, histogramMetrics ) );
  EXPECT_EQ( VoxelAffineTestLinesOf( one, histogramMetrics ), VoxelAffineTestLinesOf( eight, histogramMetrics ) );
  // Sums of doubles may be rounded differently on another number of workers, never on a second run.
  EXPECT_EQ( eight, VoxelAffineTestProbeValues( 8 ) );
}

} // namespace

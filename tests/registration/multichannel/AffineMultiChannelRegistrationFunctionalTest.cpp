#include <registration/multichannel/AffineMultiChannelRegistrationFunctional.h>

#include <registration/framework/BestDirectionOptimizer.h>
#include <registration/framework/BestNeighbourOptimizer.h>

#include <tests/base/image/ImageTestHelpers.h>
#include <tests/common/ChildProcess.h>
#include <tests/common/TestVectors.h>
#include <tests/common/ThreadCountProbe.h>
#include <tests/registration/multichannel/MultiChannelTestImages.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

/// The affine functional with its accumulated record in view.
template <class TMetric> class AffineTestFunctional : public plix::AffineMultiChannelRegistrationFunctional<TMetric>
{
public:
  using plix::AffineMultiChannelRegistrationFunctional<TMetric>::m_MetricData;
};

typedef AffineTestFunctional<plix::MultiChannelHistogramLinearMetric> AffineTestHistogram;
typedef AffineTestFunctional<plix::MultiChannelRMILinearMetric> AffineTestCovariance;

plix::UniformVolume::SmartPtr
AffineTestChannel( const long long x, const long long y, const long long z, const double scale )
{
  return plix::Testing::MakeFilledVolume( plix::Testing::Dims( x, y, z ), plix::Testing::V( 1, 1, 1 ), plix::Testing::V( 0, 0, 0 ),
                                          plix::TYPE_FLOAT,
                                          [scale]( long long i, long long j, long long k ) { return scale * ( i + 2 * j + 3 * k ); } );
}

template <class TFunctional>
void
AffineTestAddChannels( TFunctional& functional, const plix::UniformVolume::RegionType* referenceCrop,
                       const plix::UniformVolume::RegionType* floatingCrop )
{
  for ( int c = 0; c < 2; ++c )
    {
      plix::UniformVolume::SmartPtr reference = AffineTestChannel( 6, 7, 8, 1 + c );
      plix::UniformVolume::SmartPtr floating = AffineTestChannel( 6, 7, 8, 3 - c );
      if ( referenceCrop )
        reference->CropRegion() = *referenceCrop;
      if ( floatingCrop )
        floating->CropRegion() = *floatingCrop;
      functional.AddReferenceChannel( reference );
      functional.AddFloatingChannel( floating );
    }
}

/// Lines "name value value ..." of a probe, the values read exactly.
std::map<std::string, std::vector<double>>
AffineTestProbeValues( const std::string& output )
{
  std::map<std::string, std::vector<double>> values;
  std::istringstream lines( plix::Testing::WithoutThreadCounts( output ) );
  std::string line;
  while ( std::getline( lines, line ) )
    {
      std::istringstream words( line );
      std::string name, word;
      words >> name;
      while ( words >> word )
        values[name].push_back( strtod( word.c_str(), nullptr ) );
    }
  return values;
}

/// A rigid transformation about the centre of a reference cube of the given size (mm): the translations (mm) and
/// rotation angles (degrees) are the parameters.
plix::AffineXform
AffineTestRigid( const double ( &parameters )[6], const long long size )
{
  plix::AffineXform rigid;
  rigid.SetCenter( plix::Testing::V( 0.5 * ( size - 1 ), 0.5 * ( size - 1 ), 0.5 * ( size - 1 ) ) );
  plix::Functional::ParameterVectorType v( 15 );
  rigid.GetParamVector( v );
  for ( int i = 0; i < 6; ++i )
    v[i] = parameters[i];
  rigid.SetParamVector( v );
  return rigid;
}

/// A functional on the synthetic contrasts: the reference on a cube of the given size, the contrasts sampled at the
/// given scale, and the floating channels those contrasts seen through the inverse of the rigid transformation, so
/// that the transformation itself maps the reference onto the floating channels. Its transformation is the
/// identity about the cube's centre, with 6 degrees of freedom.
template <class TMetric>
plix::SmartPointer<plix::AffineMultiChannelRegistrationFunctional<TMetric>>
AffineTestSubject( const double ( &parameters )[6], const long long size, const double scale, const double noise )
{
  const plix::AffineXform::SmartConstPtr inverse = AffineTestRigid( parameters, size ).GetInverse();
  const plix::SmartPointer<plix::AffineMultiChannelRegistrationFunctional<TMetric>> functional(
      new plix::AffineMultiChannelRegistrationFunctional<TMetric> );
  for ( int c = 0; c < 2; ++c )
    {
      plix::UniformVolume::SmartPtr reference = plix::Testing::MakeMultiChannelImage(
          c, size, [scale]( const plix::Testing::Vec3& p ) { return scale * p; }, noise, 10 + c );
      plix::UniformVolume::SmartPtr floating = plix::Testing::MakeMultiChannelImage(
          c, size + 4, [&]( const plix::Testing::Vec3& q ) { return scale * inverse->Apply( q ); }, noise, 20 + c );
      functional->AddReferenceChannel( reference );
      functional->AddFloatingChannel( floating );
    }
  functional->GetTransformation().SetCenter( plix::Testing::V( 0.5 * ( size - 1 ), 0.5 * ( size - 1 ), 0.5 * ( size - 1 ) ) );
  functional->GetTransformation().SetNumberDOFs( 6 );
  return functional;
}

const double AffineTestTruth[6] = { 1.2, -0.8, 0.5, 2, -3, 4 };

} // namespace

TEST( AffineMultiChannelRegistrationFunctionalTest, IdentityOnEqualGridsSamplesTheCropRegionsWithTheirLastGridPlanes )
{
  typedef plix::UniformVolume::RegionType CropRegion;
  struct Case
  {
    const char* m_Name;
    std::optional<CropRegion> m_ReferenceCrop, m_FloatingCrop;
    uint64_t m_Samples;
  };
  const Case cases[] = {
    // Grid 6 x 7 x 8: the last plane of each axis lies in the last cell, at its upper face.
    { "whole grids", std::nullopt, std::nullopt, 6 * 7 * 8 },
    { "reference cropped", CropRegion( plix::Testing::Dims( 1, 2, 0 ), plix::Testing::Dims( 5, 7, 4 ) ), std::nullopt, 4 * 5 * 4 },
    // Floating crop from grid point (1, 1, 1) to (3, 4, 5) inclusive, both faces sampled.
    { "floating cropped", std::nullopt, CropRegion( plix::Testing::Dims( 1, 1, 1 ), plix::Testing::Dims( 4, 5, 6 ) ), 3 * 4 * 5 },
    { "both cropped", CropRegion( plix::Testing::Dims( 0, 3, 2 ), plix::Testing::Dims( 6, 7, 8 ) ),
      CropRegion( plix::Testing::Dims( 1, 1, 1 ), plix::Testing::Dims( 4, 5, 6 ) ), 3 * 2 * 4 },
  };

  for ( const Case& c : cases )
    {
      AffineTestHistogram histogram;
      AffineTestAddChannels( histogram, c.m_ReferenceCrop ? &*c.m_ReferenceCrop : nullptr,
                             c.m_FloatingCrop ? &*c.m_FloatingCrop : nullptr );
      EXPECT_GT( histogram.Evaluate(), 0 ) << c.m_Name;
      EXPECT_EQ( c.m_Samples, histogram.m_MetricData.m_TotalNumberOfSamples ) << c.m_Name;

      AffineTestCovariance covariance;
      AffineTestAddChannels( covariance, c.m_ReferenceCrop ? &*c.m_ReferenceCrop : nullptr,
                             c.m_FloatingCrop ? &*c.m_FloatingCrop : nullptr );
      covariance.Evaluate();
      EXPECT_EQ( static_cast<int64_t>( c.m_Samples ), covariance.m_MetricData.m_NumberOfSamples ) << c.m_Name;
    }
}

TEST( AffineMultiChannelRegistrationFunctionalTest, ClippedScanSamplesWhatTestingEveryVoxelSamples )
{
  AffineTestHistogram functional;
  const plix::UniformVolume::RegionType referenceCrop( plix::Testing::Dims( 1, 0, 1 ), plix::Testing::Dims( 6, 6, 8 ) );
  const plix::UniformVolume::RegionType floatingCrop( plix::Testing::Dims( 0, 1, 1 ), plix::Testing::Dims( 5, 7, 7 ) );
  AffineTestAddChannels( functional, &referenceCrop, &floatingCrop );
  const plix::UniformVolume::CoordinateRegionType box = functional.GetFloatingChannel( 0 )->GetHighResCropRegion();

  // Oblique transformations that move part of the grid out of the floating crop region.
  const double parameters[][6] = { { 0.5, -1.25, 0.75, 5, -4, 8 }, { -2, 1.5, 0.3, 0, 0, 12 }, { 1.5, 1, -1, 3, 6, 3 } };
  for ( const auto& p : parameters )
    {
      plix::Functional::ParameterVectorType v( functional.ParamVectorDim() );
      functional.GetParamVector( v );
      for ( int i = 0; i < 6; ++i )
        v[i] = p[i];
      const double value = functional.EvaluateAt( v );
      const uint64_t clipped = functional.m_MetricData.m_TotalNumberOfSamples;

      // Every voxel of the reference crop region tested on its own, its location summed as the scan sums it.
      const plix::TransformedVolumeAxes axes( *functional.GetReferenceChannel( 0 ), &functional.GetTransformation() );
      AffineTestHistogram::MetricData all;
      all.Init( &functional );
      for ( long long k = referenceCrop.From()[2]; k < referenceCrop.To()[2]; ++k )
        for ( long long j = referenceCrop.From()[1]; j < referenceCrop.To()[1]; ++j )
          for ( long long i = referenceCrop.From()[0]; i < referenceCrop.To()[0]; ++i )
            {
              const plix::Testing::Vec3 location = ( axes[2][k] + axes[1][j] ) + axes[0][i];
              bool inside = true;
              for ( int axis = 0; axis < 3; ++axis )
                inside = inside && location[axis] >= box.From()[axis] && location[axis] <= box.To()[axis];
              if ( inside )
                functional.ContinueMetric( all, i + 6 * ( j + 7 * k ), location );
            }

      ASSERT_GT( all.m_TotalNumberOfSamples, 10u );
      EXPECT_LT( all.m_TotalNumberOfSamples, 5u * 6 * 7 );
      EXPECT_EQ( all.m_TotalNumberOfSamples, clipped );
      EXPECT_NEAR( functional.GetMetric( all ), value, 1e-12 );
    }
}

TEST( AffineMultiChannelRegistrationFunctionalTest, GridMovedOutsideTheFloatingChannelsSamplesNothing )
{
  plix::Functional::ParameterVectorType v( 15, 0.0 );
  v[6] = v[7] = v[8] = 1; // scales
  v[0] = 100;

  AffineTestHistogram histogram;
  AffineTestAddChannels( histogram, nullptr, nullptr );
  EXPECT_EQ( -3.4028234663852886e38, histogram.EvaluateAt( v ) );
  EXPECT_EQ( 0u, histogram.m_MetricData.m_TotalNumberOfSamples );

  AffineTestCovariance covariance;
  AffineTestAddChannels( covariance, nullptr, nullptr );
  EXPECT_EQ( -std::numeric_limits<float>::max(), covariance.EvaluateAt( v ) );
}

TEST( AffineMultiChannelRegistrationFunctionalTest, ValuesDoNotDependOnTheThreadCount )
{
  const plix::Testing::ChildResult one = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "1", "affine" } );
  const plix::Testing::ChildResult three = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "3", "affine" } );
  const plix::Testing::ChildResult eight = plix::Testing::RunChild( { PLIX_MULTICHANNEL_PROBE, "8", "affine" } );
  for ( const plix::Testing::ChildResult* result : { &one, &three, &eight } )
    ASSERT_EQ( 0, result->m_ExitCode ) << result->m_StdErr;
  EXPECT_NE( std::string::npos, eight.m_StdOut.find( "pool=8" ) );

  // Three transformations per metric, each evaluated twice; every value exactly the same on any thread count.
  const auto values = AffineTestProbeValues( one.m_StdOut );
  for ( const char* name : { "histogram", "cubic", "covariance" } )
    {
      ASSERT_EQ( 6u, values.at( name ).size() ) << name;
      for ( size_t i = 0; i < 6; i += 2 )
        {
          EXPECT_GT( values.at( name )[i], 0.1 ) << name << i;
          EXPECT_EQ( values.at( name )[i], values.at( name )[i + 1] ) << name << i;
        }
    }
  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( three.m_StdOut ) );
  EXPECT_EQ( plix::Testing::WithoutThreadCounts( one.m_StdOut ), plix::Testing::WithoutThreadCounts( eight.m_StdOut ) );
}

TEST( AffineMultiChannelRegistrationFunctionalTest, OptimisationRecoversARigidTransformation )
{
  // Covariance metric: without noise the covariance of perfectly matching channels is nearly singular, and its peak
  // a narrow spike.
  const auto functional = AffineTestSubject<plix::MultiChannelRMILinearMetric>( AffineTestTruth, 10, 2.4, 1 );
  plix::Functional::ParameterVectorType v( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  const double start = functional->Evaluate();

  plix::BestDirectionOptimizer optimizer( 0.5, 0.1 );
  optimizer.SetFunctional( functional );
  optimizer.Optimize( v, 2.0, 0.05 );

  EXPECT_GT( functional->EvaluateAt( v ), start + 0.1 );
  for ( int i = 0; i < 3; ++i )
    EXPECT_NEAR( AffineTestTruth[i], v[i], 0.1 ) << "translation " << i;
  for ( int i = 3; i < 6; ++i )
    EXPECT_NEAR( AffineTestTruth[i], v[i], 0.3 ) << "angle " << i;
}

TEST( AffineMultiChannelRegistrationFunctionalTest, HistogramMetricPeaksAtTheRigidTransformation )
{
  // Four packed 6-bit channels need a few thousand samples for a histogram that is not too sparse to steer by; a
  // whole optimisation on them costs too much here, so each parameter is moved off the truth on its own.
  const auto functional = AffineTestSubject<plix::MultiChannelHistogramLinearMetric>( AffineTestTruth, 16, 1, 0 );
  plix::Functional::ParameterVectorType v( functional->ParamVectorDim() );
  functional->GetParamVector( v );
  const double identity = functional->Evaluate();
  for ( int i = 0; i < 6; ++i )
    v[i] = AffineTestTruth[i];
  const double peak = functional->EvaluateAt( v );
  EXPECT_GT( peak, identity + 0.5 );

  for ( int i = 0; i < 6; ++i )
    for ( const double delta : { -0.5, 0.5 } )
      {
        plix::Functional::ParameterVectorType moved( v );
        moved[i] += delta;
        EXPECT_LT( functional->EvaluateAt( moved ), peak ) << "parameter " << i << " moved by " << delta;
      }
}

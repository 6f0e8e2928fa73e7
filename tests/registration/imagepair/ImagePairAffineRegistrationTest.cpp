/*
 * Tests the multi-level affine registration driver, mostly without optimising anything. A derived
 * driver swaps in an optimiser that writes down its arguments, and overridden hooks add the level,
 * resolution and degrees of freedom, so that Register() leaves a text schedule with one line per
 * stage. Within a stage the order is fixed: MakeFunctional stores the resolution, EnterResolution
 * prints it and leaves the line open, and Optimize completes the line. As the recorder moves no
 * parameter, the transformation after Register() is also the one the driver started from. With
 * recording off, the real optimiser runs, and the tests check which parameters moved or how near
 * the result is to a known motion.
 */
#include <registration/imagepair/ImagePairAffineRegistration.h>

#include <registration/framework/Optimizer.h>

#include <system/ExitException.h>

#include <tests/common/StreamCapture.h>
#include <tests/registration/framework/TestFunctional.h>
#include <tests/registration/imagepair/ImagePairTestHelpers.h>
#include <tests/registration/voxel/VoxelRealDataPair.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::ImagePairAffineRegistration;
using plix::UniformVolume;
using plix::Testing::V;

/// An optimiser that records each run (level, resolution, steps, degrees of freedom) and moves nothing.
class AffineDriverTestOptimizer : public plix::Optimizer
{
public:
  explicit AffineDriverTestOptimizer( std::ostringstream& schedule ) : m_Schedule( schedule ) {}

  // Leaves v untouched and reports CALLBACK_CONTINUE, so that the driver goes on to the next
  // stage. The newline closes the line that EnterResolution began.
  plix::CallbackResult Optimize( ParameterVectorType& v, const double exploration, const double accuracy ) override
  {
    m_Schedule << "expl " << exploration << " acc " << accuracy << " params " << v.Dim() << "\n";
    return plix::CALLBACK_CONTINUE;
  }

private:
  // Refers to the driver's own stream and does not own it, so Optimize must not be called once
  // that driver is gone.
  std::ostringstream& m_Schedule;
};

/// The affine driver with its settings open to the test; with recording set, the optimiser only records.
class AffineDriverTest : public ImagePairAffineRegistration
{
public:
  using ImagePairAffineRegistration::m_Accuracy;
  using ImagePairAffineRegistration::m_CoarsestResolution;
  using ImagePairAffineRegistration::m_Exploration;
  using ImagePairAffineRegistration::m_Initializer;
  using ImagePairAffineRegistration::m_InitialXformIsInverse;
  using ImagePairAffineRegistration::m_MatchFltToRefHistogram;
  using ImagePairAffineRegistration::m_Metric;
  using ImagePairAffineRegistration::m_NumberOfDOFs;
  using ImagePairAffineRegistration::m_NumberOfDOFsFinal;
  using ImagePairAffineRegistration::m_RestrictToInPlane;
  using ImagePairAffineRegistration::m_Sampling;
  using ImagePairAffineRegistration::m_SymmetricFwdBwd;
  using ImagePairAffineRegistration::m_UseOriginalData;

  // Sets the values the expected schedules are based on. A test that needs others assigns them
  // between construction and Register().
  AffineDriverTest( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating, const bool recording )
      : m_Recording( recording )
  {
    this->SetVolume_1( reference );
    this->SetVolume_2( floating );
    m_Exploration = 8;
    m_Accuracy = 0.1;
    m_Sampling = 1;
  }

  // The base class runs first and the recorder is put in afterwards, so it is the optimiser in
  // place when the levels start, whatever the base class had set.
  int InitRegistration() override
  {
    const int result = ImagePairAffineRegistration::InitRegistration();
    if ( m_Recording )
      m_Optimizer = plix::Optimizer::SmartPtr( new AffineDriverTestOptimizer( m_Schedule ) );
    return result;
  }

  // Notes the resolution for EnterResolution, which is not given it. The cast result is
  // dereferenced unchecked, so the parameters must be the driver's own LevelParameters. A
  // resolution of -1 marks the level that uses the original data.
  plix::Functional::SmartPtr MakeFunctional( const int level, const plix::ImagePairRegistration::LevelParameters* parameters ) override
  {
    m_Resolution = dynamic_cast<const LevelParameters*>( parameters )->m_Resolution;
    return ImagePairAffineRegistration::MakeFunctional( level, parameters );
  }

  // The base call must come first because it sets the degrees of freedom of the stage; printed
  // before it, the number would be that of the previous stage.
  void EnterResolution( plix::Functional::ParameterVectorType::SmartPtr& v, plix::Functional::SmartPtr& f, const int level,
                        const int total ) override
  {
    ImagePairAffineRegistration::EnterResolution( v, f, level, total );
    m_Schedule << level << "/" << total << " res " << m_Resolution << " dofs " << this->GetTransformation()->GetNumberDOFs() << " ";
  }

  std::ostringstream m_Schedule;

private:
  bool m_Recording;
  double m_Resolution = 0;
};

// Makes a cube with a 20 mm field of view at any spacing that divides it, so its middle is at (10,
// 10, 10).
UniformVolume::SmartPtr
AffineDriverTestImage( const double delta, const plix::Testing::Vec3& shift = V( 0, 0, 0 ) )
{
  // One more point than there are intervals: spacing 2 gives 11, 1 gives 21 and 0.5 gives 41.
  // Rounding guards against a quotient that falls just below a whole number.
  const long long n = static_cast<long long>( std::lround( 20 / delta ) ) + 1;
  return plix::Testing::MakeImage( n, n, n, delta, plix::TYPE_FLOAT, plix::Testing::SmoothPattern( shift ) );
}

// Levels run from coarse to fine, each resampled resolution twice the next. A sampling of 1 on a
// 0.5 mm image gives 8, 4, 2 and 1 before the original data. On a 1 mm image there is no resampled
// level at 1, as the original data already have that spacing.
TEST( ImagePairAffineRegistration, BuildsTheLevelsFromSamplingAndCoarsestLimit )
{
  struct Case
  {
    double m_Delta;
    // A value of -1 means that no limit is given. With a limit of 3 the doubling ends at 2,
    // because 4 would exceed it.
    double m_Coarsest;
    std::string m_Resolutions;
  };
  const Case cases[] = {
    // Exploration 8 bounds the levels when no coarsest resolution is given.
    { 1.0, -1, "8 4 2 -1 " },
    { 0.5, -1, "8 4 2 1 -1 " },
    { 0.5, 3, "2 1 -1 " },
    { 1.0, 3, "2 -1 " },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Delta );
      AffineDriverTest driver( AffineDriverTestImage( c.m_Delta ), AffineDriverTestImage( c.m_Delta ), true );
      driver.m_CoarsestResolution = c.m_Coarsest;
      ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
      std::istringstream lines( driver.m_Schedule.str() );
      std::string resolutions;
      // Cuts out the text between "res " and " dofs". In "1/3 res 4 dofs 6" these start at 4 and
      // 9, so one character is taken from position 8. There is one line per level here because the
      // default stage list has a single entry.
      for ( std::string line; std::getline( lines, line ); )
        resolutions += line.substr( line.find( "res " ) + 4, line.find( " dofs" ) - line.find( "res " ) - 4 ) + " ";
      EXPECT_EQ( c.m_Resolutions, resolutions );
    }
}

// A limit of 4 gives three levels, at 4, at 2 and on the original data, and the exploration halves
// from one to the next: 8, 4, 2. The final list replaces the ordinary stages on the last level and
// is not added to them, which makes 2 + 2 + 1 = 5 stages. The parameter vector keeps its 15
// entries whatever the degrees of freedom.
TEST( ImagePairAffineRegistration, RunsTheStagesOfEveryLevelInOrderAndTheFinalStagesOnTheLastLevel )
{
  AffineDriverTest driver( AffineDriverTestImage( 1.0 ), AffineDriverTestImage( 1.0 ), true );
  driver.m_CoarsestResolution = 4;
  driver.m_NumberOfDOFs = { 6, 9 };
  driver.m_NumberOfDOFsFinal = { 12 };
  const plix::SmartPointer<plix::Testing::RecordingCallback> callback( new plix::Testing::RecordingCallback );
  driver.SetCallback( callback );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );

  // The stages repeat a level with the same exploration; the last level's accuracy is raised to exploration/1024.
  EXPECT_EQ( "1/3 res 4 dofs 6 expl 8 acc 0.1 params 15\n"
             "1/3 res 4 dofs 9 expl 8 acc 0.1 params 15\n"
             "2/3 res 2 dofs 6 expl 4 acc 0.1 params 15\n"
             "2/3 res 2 dofs 9 expl 4 acc 0.1 params 15\n"
             "3/3 res -1 dofs 12 expl 2 acc 0.1 params 15\n",
             driver.m_Schedule.str() );
  std::vector<std::string> stages;
  for ( const std::string& comment : callback->m_Comments )
    if ( comment.rfind( "Setting Number DOFs", 0 ) == 0 )
      stages.push_back( comment );
  EXPECT_EQ( std::vector<std::string>( { "Setting Number DOFs to 6.", "Setting Number DOFs to 9.", "Setting Number DOFs to 6.",
                                         "Setting Number DOFs to 9.", "Setting Number DOFs to 12." } ),
             stages );

  // A single level is the first level: it runs the default rigid stage, not the final stages.
  AffineDriverTest single( AffineDriverTestImage( 1.0 ), AffineDriverTestImage( 1.0 ), true );
  // Without the original data, and with a limit of 2, the level at 2 is the only one left.
  single.m_UseOriginalData = false;
  single.m_CoarsestResolution = 2;
  single.m_NumberOfDOFsFinal = { 12 };
  ASSERT_EQ( plix::CALLBACK_CONTINUE, single.Register() );
  EXPECT_EQ( "1/1 res 2 dofs 6 expl 8 acc 0.1 params 15\n", single.m_Schedule.str() );
}

// The recorder changes no parameters, so applying the resulting transformation to one point shows
// what the driver started with.
TEST( ImagePairAffineRegistration, StartsFromTheGivenTransformationItsInverseOrTheInitializer )
{
  const UniformVolume::SmartPtr reference = AffineDriverTestImage( 2.0 );
  UniformVolume::SmartPtr floating = AffineDriverTestImage( 2.0 );
  // Both images have the same size, so moving the floating one by its offset moves the centre of
  // its field of view by the same (3, -4, 5).
  floating->SetOffset( V( 3, -4, 5 ) );
  const plix::Testing::Vec3 point = V( 7, 9, 11 );

  // Default: the translation between the centres of the fields of view, centred on the reference's.
  AffineDriverTest byInitializer( reference, floating, true );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, byInitializer.Register() );
  EXPECT_LT( plix::Testing::Distance( point + V( 3, -4, 5 ), byInitializer.GetTransformation()->Apply( point ) ), 1e-9 );
  EXPECT_LT( plix::Testing::Distance( V( 10, 10, 10 ), V( byInitializer.GetTransformation()->RetCenter()[0],
                                                          byInitializer.GetTransformation()->RetCenter()[1],
                                                          byInitializer.GetTransformation()->RetCenter()[2] ) ),
             1e-9 );

  AffineDriverTest none( reference, floating, true );
  // Without an initializer the offset is ignored and the start is the identity.
  none.m_Initializer = plix::MakeInitialAffineTransformation::NONE;
  ASSERT_EQ( plix::CALLBACK_CONTINUE, none.Register() );
  EXPECT_LT( plix::Testing::Distance( point, none.GetTransformation()->Apply( point ) ), 1e-9 );

  // A given transformation is optimised in place; one to be inverted is left alone.
  const AffineXform::SmartPtr given( new AffineXform );
  given->SetXlate( 1, 2, 3 );
  AffineDriverTest direct( reference, floating, true );
  direct.SetInitialTransformation( given );
  ASSERT_EQ( plix::CALLBACK_CONTINUE, direct.Register() );
  // Compares the pointers, not the values: a caller who keeps the given transformation finds the
  // result in it.
  EXPECT_EQ( given.GetPtr(), direct.GetTransformation().GetPtr() );
  EXPECT_LT( plix::Testing::Distance( point + V( 1, 2, 3 ), given->Apply( point ) ), 1e-9 );

  // The same object can be used again because the run above left it as it was. Its inverse must be
  // a new object, which takes the point the other way, while the given one still adds (1, 2, 3).
  AffineDriverTest inverse( reference, floating, true );
  inverse.SetInitialTransformation( given );
  inverse.m_InitialXformIsInverse = true;
  ASSERT_EQ( plix::CALLBACK_CONTINUE, inverse.Register() );
  EXPECT_NE( given.GetPtr(), inverse.GetTransformation().GetPtr() );
  EXPECT_LT( plix::Testing::Distance( point - V( 1, 2, 3 ), inverse.GetTransformation()->Apply( point ) ), 1e-9 );
  EXPECT_LT( plix::Testing::Distance( point + V( 1, 2, 3 ), given->Apply( point ) ), 1e-9 );
}

TEST( ImagePairAffineRegistration, HistogramMatchingChangesTheFloatingImageInPlace )
{
  // The floating image is the reference under a monotone change of intensity.
  const UniformVolume::SmartPtr reference = AffineDriverTestImage( 2.0 );
  const UniformVolume::SmartPtr floating
      = plix::Testing::MakeImage( 11, 11, 11, 2.0, plix::TYPE_FLOAT, []( const double x, const double y, const double z ) {
          // A linear rise in intensity keeps the order of the values, so matching the histograms
          // can undo it.
          return 3 * plix::Testing::SmoothPattern()( x, y, z ) - 80;
        } );
  AffineDriverTest driver( reference, floating, true );
  driver.m_Initializer = plix::MakeInitialAffineTransformation::NONE;
  driver.m_MatchFltToRefHistogram = true;
  ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );

  // Reformatted through the identity, the matched floating image gives the reference values back up to the bins.
  const UniformVolume::SmartPtr reformatted = driver.GetReformattedFloatingImage();
  double largestDifference = 0, range = 0;
  size_t compared = 0;
  for ( size_t i = 0; i < reference->GetNumberOfPixels(); ++i )
    {
      double r, f;
      // Get returns false where there is no value, as may happen where the reformatted image has
      // no source voxel. Such voxels are left out and not counted as differences.
      if ( !reference->GetData()->Get( r, i ) || !reformatted->GetData()->Get( f, i ) )
        continue;
      ++compared;
      largestDifference = std::max( largestDifference, std::abs( r - f ) );
      // Starts at 0 and ends as the largest reference value, so the tolerance below is one percent
      // of the maximum.
      range = std::max( range, r );
    }
  // Guards against passing with nothing compared: of the 11 * 11 * 11 = 1331 voxels at least 666
  // must have a value in both images.
  EXPECT_GT( compared, reference->GetNumberOfPixels() / 2 );
  EXPECT_LT( largestDifference, 0.01 * range );
  // The driver still holds the caller's image, so the caller sees the matched intensities too.
  EXPECT_EQ( floating.GetPtr(), driver.GetVolume_2().GetPtr() );
}

TEST( ImagePairAffineRegistration, FreezingCodesKeepTheExcludedParametersAndMoveTheOthers )
{
  // The floating image is the reference under rotation, anisotropic scale and shear: every free kind of parameter
  // has something to find.
  const UniformVolume::SmartPtr reference = AffineDriverTestImage( 2.0 );
  // Entries not set below stay 0. That includes the translations, which get something to find all
  // the same: rotating and scaling about (20, 20, 20) displaces the middle of the image at (10,
  // 10, 10).
  plix::Vector<double> motion( 15, 0.0 );
  motion[3] = 4;
  motion[4] = -3;
  motion[6] = 1.05;
  motion[7] = 0.96;
  motion[8] = 1.03;
  motion[9] = 0.04;
  motion[11] = -0.03;
  for ( int i = 12; i < 15; ++i )
    motion[i] = 20;
  const AffineXform::SmartPtr truth( new AffineXform );
  truth->SetParamVector( motion );
  // The reference serves as both images, so the result is the reference itself sampled through the
  // known motion on its own grid.
  plix::ReformatVolume reformat;
  reformat.SetInterpolation( plix::Interpolators::LINEAR );
  reformat.SetReferenceVolume( reference );
  reformat.SetFloatingVolume( reference );
  reformat.SetAffineXform( truth );
  const UniformVolume::SmartPtr floating = reformat.PlainReformat();

  struct Case
  {
    // The digits stand for translations, rotations, scales and shears in that order, with 0 for a
    // frozen group. So 3033 freezes the rotations and 3303 the scales.
    short m_Code;
    bool m_RotationsMove, m_ScalesMove;
  };
  for ( const Case& c : { Case{ 3003, false, false }, Case{ 3033, false, true }, Case{ 3303, true, false } } )
    {
      SCOPED_TRACE( c.m_Code );
      AffineDriverTest driver( reference, floating, false );
      driver.m_Metric = 4;
      driver.m_Initializer = plix::MakeInitialAffineTransformation::NONE;
      driver.m_UseOriginalData = false;
      driver.m_Sampling = 4;
      // Equal to the sampling, and with the original data off, this leaves a single level at 4 mm
      // and keeps the real optimisation short.
      driver.m_CoarsestResolution = 4;
      driver.m_Exploration = 2;
      driver.m_Accuracy = 0.25;
      driver.m_NumberOfDOFs = { c.m_Code };
      ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
      const AffineXform& result = *driver.GetTransformation();
      EXPECT_EQ( c.m_Code, result.GetNumberDOFs() );
      // The comparison is exact on purpose: a frozen parameter has to keep its starting value to
      // the last bit, and one changed value of the three is enough to count as moved.
      const auto moved = []( const double* values, const double unchanged ) {
        return ( values[0] != unchanged ) || ( values[1] != unchanged ) || ( values[2] != unchanged );
      };
      EXPECT_TRUE( moved( result.RetXlate(), 0 ) );
      EXPECT_TRUE( moved( result.RetShears(), 0 ) );
      EXPECT_EQ( c.m_RotationsMove, moved( result.RetAngles(), 0 ) );
      // The scales are compared with 1 because that is their value in the identity; the other
      // groups start at 0.
      EXPECT_EQ( c.m_ScalesMove, moved( result.RetScales(), 1 ) );
    }
}

// Each case spoils a setting of a driver that would otherwise run, and expects the exact message
// on std::cerr together with an ExitException.
TEST( ImagePairAffineRegistration, RefusesSettingsThatCannotRunBeforeRegistering )
{
  struct Case
  {
    const char* m_Name;
    std::function<void( AffineDriverTest& )> m_Configure;
    std::string m_Message;
  };
  const Case cases[] = {
    { "metric", []( AffineDriverTest& d ) { d.m_Metric = 6; }, "ERROR: unknown registration metric 6; the metrics are numbered 0 to 5\n" },
    { "stage",
      []( AffineDriverTest& d ) {
        // The first entry is valid, so the check has to go through the whole list and cover the
        // final stages as well as the ordinary ones.
        d.m_NumberOfDOFsFinal = { 12, -3 };
      },
      "ERROR: DOF number -3 is not supported.\n" },
    { "in-plane", []( AffineDriverTest& d ) { d.m_RestrictToInPlane = 3; },
      "ERROR: unknown in-plane restriction axis 3; the axes are 0 (x), 1 (y) and 2 (z), and -1 is none\n" },
    { "crop", []( AffineDriverTest& d ) { d.GetVolume_2()->CropRegion().To()[1] = d.GetVolume_2()->CropRegion().From()[1]; },
      "ERROR: the crop region of the floating image is empty\n" },
    { "inverse",
      []( AffineDriverTest& d ) {
        const AffineXform::SmartPtr singular( new AffineXform );
        // A zero scale along x flattens space onto a plane, so the matrix has no inverse.
        singular->SetScales( 0, 1, 1 );
        d.SetInitialTransformation( singular );
        d.m_InitialXformIsInverse = true;
      },
      "ERROR: the initial transformation is singular and cannot be inverted\n" },
    { "no level",
      []( AffineDriverTest& d ) {
        d.m_UseOriginalData = false;
        // With no coarsest limit given, the exploration of 8 bounds the levels. A sampling of 10
        // is already above that, so no resampled level remains.
        d.m_Sampling = 10;
      },
      "ERROR: there is no resolution level to register at: the finest sampling (10.000000 mm) is coarser than the coarsest resolution, "
      "and the original data are not used\n" },
  };
  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      // The images are made anew for each case because the crop case alters the floating volume
      // itself.
      AffineDriverTest driver( AffineDriverTestImage( 2.0 ), AffineDriverTestImage( 2.0 ), true );
      c.m_Configure( driver );
      // Has to exist before Register() is called, or the message would go to the real std::cerr
      // and the captured text would be empty.
      plix::Testing::StreamCapture capture( std::cerr );
      EXPECT_THROW( driver.Register(), plix::ExitException );
      EXPECT_EQ( c.m_Message, capture.GetText() );
      // An empty schedule shows that the refusal came before the first stage was entered.
      EXPECT_EQ( "", driver.m_Schedule.str() );
    }
}

} // namespace

namespace
{

/// The rotation angles (degrees) of the transformation that takes the one affine transformation onto the other.
double
AffineDriverTestAngleError( const AffineXform& result, const AffineXform& expected )
{
  const AffineXform::SmartPtr inverse( expected.MakeInverse() );
  // If the two transformations agree, the product is the identity and its angles are 0. Comparing
  // the angles of the two directly would not give the angle of the remaining rotation.
  AffineXform difference( result.GetMatrix() * inverse->GetMatrix() );
  const double* angles = difference.RetAngles();
  return std::max( { std::abs( angles[0] ), std::abs( angles[1] ), std::abs( angles[2] ) } );
}

TEST( ImagePairAffineRegistration, RecoversTheRigidMotionOfARealBrain )
{
  // Averaged down to 3 mm, the moved copy on a grid of the same spacing, and the reference cropped to its central
  // 60 percent along each axis, so that the test stays fast. The errors reached are about 0.15 mm and 0.05 degrees
  // with NMI, 0.08 mm and 0.03 degrees with MSD.
  const plix::Testing::VoxelRealDataPair pair( 3, 1 );
  const plix::DataGrid::IndexType dims = pair.m_Reference->GetDims();
  plix::DataGrid::IndexType from, to;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // The cast rounds down, and taking the same margin off both ends keeps the region central:
      // 64 voxels give 12 to 52, which is 40 of them.
      from[axis] = static_cast<long long>( 0.2 * dims[axis] );
      to[axis] = dims[axis] - from[axis];
    }
  pair.m_Reference->CropRegion() = plix::DataGrid::RegionType( from, to );

  // The registration maps the reference onto the floating image, the opposite direction to
  // m_Motion, so the result is compared with the inverse.
  const AffineXform::SmartPtr expected( pair.m_Motion->MakeInverse() );
  for ( const int metric : { 0, 4 } )
    {
      SCOPED_TRACE( metric );
      AffineDriverTest driver( pair.m_Reference, pair.m_Floating, false );
      driver.m_Metric = metric;
      // The large moves on the whole brain resampled to 6 mm, the fine ones on the cropped 3 mm images.
      driver.m_Exploration = 4;
      driver.m_Accuracy = 0.1;
      driver.m_Sampling = 6;
      // Equal to the sampling, so there is one resampled level at 6 mm, followed by the original
      // data, which are in use by default.
      driver.m_CoarsestResolution = 6;
      ASSERT_EQ( plix::CALLBACK_CONTINUE, driver.Register() );
      // The corner error covers translation and rotation together in millimetres; the angles are
      // checked separately in degrees. Both limits are close to the errors reached, so a small
      // loss of accuracy will show.
      EXPECT_LT( pair.MaxCornerError( *driver.GetTransformation() ), 0.2 );
      EXPECT_LT( AffineDriverTestAngleError( *driver.GetTransformation(), *expected ), 0.2 );
    }
}

} // namespace

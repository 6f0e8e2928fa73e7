/*
 * Checks the coarse-to-fine schedule shared by three spline fits: to landmarks, to a deformation
 * field and to a list of transformations. The fits are wrapped in a common pair of callables, one
 * given the final grid and one the final spacing, so that each case runs unchanged against all
 * three. The schedule is not part of the returned warp, so it is read from the text the fits write
 * to standard output at a raised debug level. That level is global, and the capturing helper has
 * to put it back for later tests.
 */
#include <base/xform/SplineWarpMultilevelFit.h>

#include <base/image/UniformVolume.h>
#include <base/xform/DeformationField.h>
#include <base/xform/FitSplineWarpToDeformationField.h>
#include <base/xform/FitSplineWarpToLandmarks.h>
#include <base/xform/FitSplineWarpToXformList.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/StreamCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::DeformationField;
using plix::SplineWarpXform;
using plix::Testing::ControlPointDims;
using plix::Testing::V;
using plix::Testing::Vec3;

typedef SplineWarpXform::ControlPointIndexType MultilevelTestDims;

/// Runs a fit at a debug level and returns what it wrote; the level is restored afterwards.
std::string
MultilevelTestCaptureAtLevel( const int level, const std::function<void()>& run )
{
  const int saved = plix::DebugOutput::GetGlobalLevel();
  plix::DebugOutput::SetGlobalLevel( level );
  std::string text;
  {
    // The text has to be read while the capture is still alive, which is why the result is
    // declared outside this block.
    plix::Testing::StreamCapture capture( std::cout );
    try
      {
        run();
      }
    catch ( ... )
      {
        // A fit that throws would otherwise leave the raised level in force for whatever runs
        // next. The exception is passed on, so the caller still sees the failure.
        plix::DebugOutput::SetGlobalLevel( saved );
        throw;
      }
    text = capture.GetText();
  }
  plix::DebugOutput::SetGlobalLevel( saved );
  return text;
}

/// The grids of the levels, in the order the fit ran them, from the level-6 notes.
std::vector<std::string>
MultilevelTestGrids( const std::string& text )
{
  std::vector<std::string> grids;
  std::istringstream lines( text );
  const std::string prefix = "  Control point grid is ";
  // rfind with position 0 matches at the start of the line only, which makes it a prefix test. A
  // line "  Control point grid is 5x5x5" adds "5x5x5", and other output is skipped.
  for ( std::string line; std::getline( lines, line ); )
    if ( line.rfind( prefix, 0 ) == 0 )
      grids.push_back( line.substr( prefix.size() ) );
  return grids;
}

/// The three multilevel fits, each run on the same domain with the final grid given by dims or by spacing; every
/// fit returns the warp it made.
struct MultilevelTestFit
{
  const char* m_Name;
  std::function<SplineWarpXform::SmartPtr( const Vec3& domain, const MultilevelTestDims& dims, int levels )> m_FitDims;
  std::function<SplineWarpXform::SmartPtr( const Vec3& domain, double spacing, int levels )> m_FitSpacing;
};

// A single pair inside every valid domain used here is enough, since the tests look at grids and
// not at the quality of the fit.
plix::LandmarkPairList
MultilevelTestOnePair()
{
  plix::LandmarkPairList pairs;
  pairs.push_back( plix::LandmarkPair( "a", V( 10, 20, 30 ), V( 11, 19, 32 ), 1, true ) );
  return pairs;
}

// The field has 5 points per axis whatever the domain, so its own sampling has no bearing on the
// expected control point grids. The returned pointer owns it.
DeformationField::SmartConstPtr
MultilevelTestField( const Vec3& domain )
{
  DeformationField::GridDimsType dims;
  dims[0] = dims[1] = dims[2] = 5;
  return DeformationField::SmartConstPtr( new DeformationField( domain, dims ) );
}

plix::UniformVolume
MultilevelTestVolume( const Vec3& domain )
{
  plix::DataGrid::IndexType dims;
  dims[0] = dims[1] = dims[2] = 5;
  return plix::UniformVolume( dims, domain );
}

std::vector<MultilevelTestFit>
MultilevelTestFits()
{
  // One iteration per level keeps the runs short; it is the sequence of grids that matters here.
  const auto landmarkParameters = []( const int levels ) {
    plix::FitSplineWarpToLandmarks::Parameters parameters;
    parameters.m_Levels = levels;
    parameters.m_IterationsPerLevel = 1;
    parameters.m_ResidualThreshold = 0;
    return parameters;
  };
  // The landmark entries capture by value because the returned callables outlive this function,
  // and a reference to the local helper would dangle. Each call builds its fit object and input
  // anew, so no run sees the state of an earlier one.
  return {
    { "landmarks",
      [=]( const Vec3& domain, const MultilevelTestDims& dims, const int levels ) {
        return plix::FitSplineWarpToLandmarks( MultilevelTestOnePair() ).Fit( domain, dims, nullptr, landmarkParameters( levels ) );
      },
      [=]( const Vec3& domain, const double spacing, const int levels ) {
        return plix::FitSplineWarpToLandmarks( MultilevelTestOnePair() ).Fit( domain, spacing, nullptr, landmarkParameters( levels ) );
      } },
    { "deformation field",
      []( const Vec3& domain, const MultilevelTestDims& dims, const int levels ) {
        return plix::FitSplineWarpToDeformationField( MultilevelTestField( domain ), true ).Fit( dims, levels );
      },
      []( const Vec3& domain, const double spacing, const int levels ) {
        return plix::FitSplineWarpToDeformationField( MultilevelTestField( domain ), true ).Fit( spacing, levels );
      } },
    { "transformation list",
      []( const Vec3& domain, const MultilevelTestDims& dims, const int levels ) {
        return plix::FitSplineWarpToXformList( MultilevelTestVolume( domain ), plix::XformList() ).Fit( dims, levels, false );
      },
      []( const Vec3& domain, const double spacing, const int levels ) {
        return plix::FitSplineWarpToXformList( MultilevelTestVolume( domain ), plix::XformList() ).Fit( spacing, levels, false );
      } },
  };
}

// Gives the exact text expected when the requested number of levels cannot be reached, including
// the line break, as it is compared with the complete output.
std::string
MultilevelTestNote( const int levels, const int requested )
{
  return "INFO: adjusted number of levels to " + std::to_string( levels ) + " from " + std::to_string( requested )
         + " to ensure sufficient number of control points\n";
}

TEST( SplineWarpMultilevelFit, FinalDimsAreCoarsenedWhileAllOddAndAboveFour )
{
  struct Case
  {
    MultilevelTestDims m_FinalDims;
    int m_Levels;
    std::vector<std::string> m_Grids;
    int m_AdjustedLevels; // 0 when the levels are kept
  };
  // An axis with n control points has n - 3 cells, and coarsening halves the cells, which gives (n
  // + 3) / 2 points: 11 becomes 7 and then 5. It stops as soon as one axis is even or has no more
  // than 4 points. So 13 reaches 8 and stays there, leaving 2 of 3 levels, and the single 8 in
  // 8x9x9 blocks the other axes too. Grids are listed from the coarsest to the final one.
  const Case cases[] = {
    { ControlPointDims( 11, 11, 11 ), 3, { "5x5x5", "7x7x7", "11x11x11" }, 0 },
    { ControlPointDims( 13, 13, 13 ), 3, { "8x8x8", "13x13x13" }, 2 },
    { ControlPointDims( 5, 5, 5 ), 2, { "4x4x4", "5x5x5" }, 0 },
    { ControlPointDims( 7, 7, 7 ), 3, { "4x4x4", "5x5x5", "7x7x7" }, 0 },
    { ControlPointDims( 7, 7, 7 ), 4, { "4x4x4", "5x5x5", "7x7x7" }, 3 },
    { ControlPointDims( 8, 9, 9 ), 2, { "8x9x9" }, 1 },
    { ControlPointDims( 11, 7, 9 ), 2, { "7x5x6", "11x7x9" }, 0 },
    { ControlPointDims( 6, 6, 6 ), 0, {}, 0 },
  };

  const Vec3 domain = V( 60, 50, 40 );
  for ( const MultilevelTestFit& fit : MultilevelTestFits() )
    for ( const Case& c : cases )
      {
        SCOPED_TRACE( std::string( fit.m_Name ) + ", " + std::to_string( c.m_Levels ) + " levels to " + std::to_string( c.m_FinalDims[0] )
                      + "x" + std::to_string( c.m_FinalDims[1] ) + "x" + std::to_string( c.m_FinalDims[2] ) );
        SplineWarpXform::SmartPtr warp;
        // At level 2 the adjustment note must be the only output, and there must be none at all if
        // the levels are kept. The grids appear only in more detailed output, hence the second run
        // at level 6.
        const std::string notes = MultilevelTestCaptureAtLevel( 2, [&] { warp = fit.m_FitDims( domain, c.m_FinalDims, c.m_Levels ); } );
        EXPECT_EQ( c.m_AdjustedLevels ? MultilevelTestNote( c.m_AdjustedLevels, c.m_Levels ) : std::string(), notes );
        // The final grid is kept in all cases; too many levels reduce the number of coarser grids.
        // With 0 levels no grid is fitted, but the warp still has the requested size.
        EXPECT_EQ( c.m_FinalDims, warp->m_Dims );

        const std::string detail = MultilevelTestCaptureAtLevel( 6, [&] { fit.m_FitDims( domain, c.m_FinalDims, c.m_Levels ); } );
        EXPECT_EQ( c.m_Grids, MultilevelTestGrids( detail ) );
        // For the case with 0 levels this stays 0 and the loop below checks nothing.
        const int levels = c.m_AdjustedLevels ? c.m_AdjustedLevels : c.m_Levels;
        for ( int level = 1; level <= levels; ++level )
          EXPECT_NE( std::string::npos, detail.find( "Multi-resolution spline fitting level " + std::to_string( level ) + " out of "
                                                     + std::to_string( levels ) + "\n" ) );
      }
}

TEST( SplineWarpMultilevelFit, FinalSpacingStartsFromTheSpacingTimesTwoToTheLevelsLessOne )
{
  // Spacing 40 divides the domain into 3 x 2 x 4 cells; two refinements reach spacing 10.
  const Vec3 domain = V( 120, 80, 160 );
  for ( const MultilevelTestFit& fit : MultilevelTestFits() )
    {
      SCOPED_TRACE( fit.m_Name );
      SplineWarpXform::SmartPtr warp;
      const std::string detail = MultilevelTestCaptureAtLevel( 6, [&] { warp = fit.m_FitSpacing( domain, 10.0, 3 ); } );
      // The cells start at 3, 2 and 4 and double per level to 6, 4, 8 and then 12, 8, 16. Adding 3
      // gives the control points along each axis.
      EXPECT_EQ( std::vector<std::string>( { "6x5x7", "9x7x11", "15x11x19" } ), MultilevelTestGrids( detail ) );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_DOUBLE_EQ( 10.0, warp->m_Spacing[axis] );
    }
}

TEST( SplineWarpMultilevelFit, RejectsArgumentsThatGiveNoGrid )
{
  // NaN compares false with every number, so a plain test for values of 0 or less would let it
  // through. It needs a case of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char* m_What;
    std::function<void( const MultilevelTestFit& )> m_Run;
  };
  // Zero levels are an error when the spacing is given, although the same number is accepted with
  // final dims. Two entries aim at size: 39 doublings turn even one cell into 2^39 per axis, and a
  // spacing of 1e-6 cuts 60 into 60 million cells. In the entry with three control points just one
  // axis is too small, which must be enough.
  const Case cases[] = {
    { "no level by spacing", []( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), 10, 0 ); } },
    { "negative levels by spacing", []( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), 10, -2 ); } },
    { "zero spacing", []( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), 0, 2 ); } },
    { "negative spacing", []( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), -10, 2 ); } },
    { "NaN spacing", [nan]( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), nan, 2 ); } },
    { "infinite spacing", [infinity]( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), infinity, 2 ); } },
    { "levels beyond any grid", []( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), 10, 40 ); } },
    { "spacing too fine for a grid", []( const MultilevelTestFit& fit ) { fit.m_FitSpacing( V( 60, 60, 60 ), 1e-6, 1 ); } },
    { "three final control points",
      []( const MultilevelTestFit& fit ) { fit.m_FitDims( V( 60, 60, 60 ), ControlPointDims( 7, 3, 7 ), 1 ); } },
    { "negative levels by dims",
      []( const MultilevelTestFit& fit ) { fit.m_FitDims( V( 60, 60, 60 ), ControlPointDims( 7, 7, 7 ), -1 ); } },
  };

  for ( const MultilevelTestFit& fit : MultilevelTestFits() )
    for ( const Case& c : cases )
      {
        SCOPED_TRACE( std::string( fit.m_Name ) + ": " + c.m_What );
        try
          {
            c.m_Run( fit );
            ADD_FAILURE() << "no exception";
          }
        catch ( const plix::Exception& e )
          {
            // The message has to start with the common prefix of the fit classes, so an exception
            // raised deeper down with another text does not pass as an argument check. Other
            // exception types are not caught and fail the test.
            EXPECT_EQ( 0u, std::string( e.what() ).rfind( "FitSplineWarpTo", 0 ) ) << e.what();
          }
      }
}

TEST( SplineWarpMultilevelFit, RejectsAnEmptyDomain )
{
  const plix::FitSplineWarpToLandmarks::Parameters parameters;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad axis is enough to leave no domain, and each kind of bad value sits on a different
  // axis. Both ways of giving the final grid have to refuse it.
  for ( const Vec3& domain : { V( 60, 0, 60 ), V( 60, 60, -5 ), V( nan, 60, 60 ) } )
    {
      EXPECT_THROW(
          plix::FitSplineWarpToLandmarks( MultilevelTestOnePair() ).Fit( domain, ControlPointDims( 5, 5, 5 ), nullptr, parameters ),
          plix::Exception );
      EXPECT_THROW( plix::FitSplineWarpToLandmarks( MultilevelTestOnePair() ).Fit( domain, 10.0, nullptr, parameters ), plix::Exception );
    }

  // A volume or field of one grid point along an axis spans nothing there.
  plix::DataGrid::IndexType volumeDims;
  volumeDims[0] = volumeDims[1] = 4;
  // With a spacing of 2 the extent along this axis is (1 - 1) * 2 = 0, although the other two axes
  // span 6.
  volumeDims[2] = 1;
  EXPECT_THROW( plix::FitSplineWarpToXformList( plix::UniformVolume( volumeDims, 2, 2, 2 ), plix::XformList() )
                    .Fit( ControlPointDims( 5, 5, 5 ), 1, false ),
                plix::Exception );
  DeformationField::GridDimsType fieldDims;
  fieldDims[0] = fieldDims[1] = 4;
  fieldDims[2] = 1;
  // Here the extent of 0 is passed in directly. The field must stay alive during the fit, which
  // the smart pointer sees to.
  const DeformationField::SmartConstPtr flat( new DeformationField( V( 6, 6, 0 ), fieldDims ) );
  EXPECT_THROW( plix::FitSplineWarpToDeformationField( flat, true ).Fit( 2.0, 1 ), plix::Exception );
}

} // namespace

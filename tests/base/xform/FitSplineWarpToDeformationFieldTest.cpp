/*
 * Checks spline warps fitted to dense data, given either as a deformation field or as a
 * transformation list sampled on a volume. Both kinds of fit take a final control point grid or a
 * spacing plus a number of levels, and refine the warp from a coarse grid to the final one. The
 * tests feed in data with a known answer (zero, affine, or a known warp) and compare parameters,
 * mapped points or residuals with it. Further tests cover data that are partly or wholly unusable,
 * and data placed away from the origin.
 */
#include <base/xform/FitSplineWarpToDeformationField.h>
#include <base/xform/FitSplineWarpToXformList.h>

#include <base/image/UniformVolume.h>
#include <base/xform/DeformationField.h>
#include <base/xform/XformList.h>

#include <system/Exception.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace
{

using plix::AffineXform;
using plix::DeformationField;
using plix::SplineWarpXform;
using plix::UniformVolume;
using plix::XformList;
using plix::Testing::ControlPointDims;
using plix::Testing::V;
using plix::Testing::Vec3;

// A field with the same number of nodes on each axis, both ends of the domain included: 21 nodes
// over 50 mm are 2.5 mm apart. The tests use it as a field of zero displacements until they write
// others into it.
DeformationField::SmartPtr
SplineFitTestField( const Vec3& domain, const int nodes, const double* origin = nullptr )
{
  DeformationField::GridDimsType dims;
  dims[0] = dims[1] = dims[2] = nodes;
  return DeformationField::SmartPtr( new DeformationField( domain, dims, origin ) );
}

UniformVolume
SplineFitTestVolume( const Vec3& size, const int points )
{
  // The points include both ends of the volume, as in the field helper, so a volume and a field
  // made with the same size and count have coinciding points.
  plix::DataGrid::IndexType dims;
  dims[0] = dims[1] = dims[2] = points;
  return UniformVolume( dims, size );
}

/// The warp on the given grid that every fit starts from without an initial affine transformation.
SplineWarpXform::SmartPtr
SplineFitTestIdentity( const Vec3& domain, const SplineWarpXform::ControlPointIndexType& dims )
{
  const AffineXform identity;
  return SplineWarpXform::SmartPtr(
      new SplineWarpXform( domain, dims, SplineWarpXform::ParameterVectorType::SmartPtr::Null(), &identity ) );
}

TEST( FitSplineWarpToDeformationField, AZeroRelativeFieldLeavesEveryParameterUnchanged )
{
  const Vec3 domain = V( 60, 50, 40 );
  const double negativeOrigin[3] = { -30, -25, -45 };
  const double nan = std::numeric_limits<double>::quiet_NaN();

  struct Case
  {
    const char* m_Name;
    DeformationField::SmartPtr m_Field;
  };
  const Case cases[] = {
    { "zero field", SplineFitTestField( domain, 9 ) },
    { "zero field with a NaN node", SplineFitTestField( domain, 9 ) },
    { "zero field with a negative origin", SplineFitTestField( domain, 9, negativeOrigin ) },
  };
  // Only the x component tells a node is unusable: its other components would move the warp far.
  double* broken = cases[1].m_Field->GetDisplacements() + 3 * ( 4 + 9 * ( 4 + 9 * 4 ) );
  // Each node holds three consecutive values and x runs fastest, so the pointer addresses node (4,
  // 4, 4), the middle of the 9 x 9 x 9 grid, at element 3 * 364 = 1092. A fit that skipped just
  // the NaN component would still take in the two huge ones.
  broken[0] = nan;
  broken[1] = broken[2] = 1e6;

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      // The identity over the field, wherever its origin puts it.
      const SplineWarpXform::SmartPtr identity = SplineFitTestIdentity( domain, ControlPointDims( 7, 7, 7 ) );
      // The expected control points must be laid out again after the origin changes, since the
      // constructor placed them for a domain that starts at 0. The other way round, the comparison
      // would be off by the field's offset.
      identity->SetDomainOrigin( c.m_Field->m_Offset );
      identity->InitControlPoints();
      plix::FitSplineWarpToDeformationField fit( c.m_Field, true );
      // Two levels lead from 5 to 7 control points per axis, so the test also covers the
      // refinement step: it has to carry an identity warp over to the finer grid without moving
      // anything beyond rounding.
      const SplineWarpXform::SmartPtr warp = fit.Fit( ControlPointDims( 7, 7, 7 ), 2 );
      ASSERT_EQ( ControlPointDims( 7, 7, 7 ), warp->m_Dims );
      for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
        ASSERT_NEAR( identity->GetParameter( i ), warp->GetParameter( i ), 1e-12 ) << i;
    }
}

TEST( FitSplineWarpToDeformationField, AnAbsoluteZeroFieldPullsTheWarpTowardsTheOrigin )
{
  const Vec3 domain = V( 60, 60, 60 );
  // With false the field values are target positions, not displacements, so zeros send every node
  // to (0, 0, 0). The same field read as relative would ask for no movement at all.
  plix::FitSplineWarpToDeformationField fit( SplineFitTestField( domain, 13 ), false );
  const SplineWarpXform::SmartPtr warp = fit.Fit( ControlPointDims( 7, 7, 7 ), 2 );
  // The spline only approximates the collapse, so a bound is tested and not equality: (30, 30, 30)
  // is about 52 from the origin and must end less than 13 away from it.
  for ( const Vec3& p : { V( 30, 30, 30 ), V( 15, 40, 25 ) } )
    EXPECT_LT( warp->Apply( p ).RootSumOfSquares(), 0.25 * p.RootSumOfSquares() );
}

/// Fits that approximate data made from an affine transformation and return the warp.
struct SplineFitTestAffineCase
{
  const char* m_Name;
  std::function<SplineWarpXform::SmartPtr( const AffineXform::SmartPtr& affine )> m_Fit;
  bool m_Identity; // the data are the identity instead of the affine transformation
};

TEST( FitSplineWarpToXformList, AffineDataGiveAWarpEqualToTheAffineTransformation )
{
  const Vec3 domain = V( 60, 50, 40 );
  const SplineFitTestAffineCase cases[] = {
    { "list of one affine transformation, fitted first",
      [&]( const AffineXform::SmartPtr& affine ) {
        XformList list;
        list.Add( affine );
        // The last argument asks for an affine fit before the spline levels. That fit already
        // explains affine data completely, which leaves nothing for the spline and allows the
        // tight tolerances below.
        return plix::FitSplineWarpToXformList( SplineFitTestVolume( domain, 11 ), list ).Fit( ControlPointDims( 7, 7, 7 ), 2, true );
      },
      false },
    { "list of one inverted affine transformation, fitted first, by spacing",
      [&]( const AffineXform::SmartPtr& affine ) {
        XformList list;
        // The inverse is added with the inverse flag set, so the two cancel and the list still
        // maps like the affine transformation itself.
        list.Add( affine->GetInverse(), true );
        return plix::FitSplineWarpToXformList( SplineFitTestVolume( domain, 11 ), list ).Fit( 10.0, 2, true );
      },
      false },
    { "empty list, fitted first",
      [&]( const AffineXform::SmartPtr& ) {
        return plix::FitSplineWarpToXformList( SplineFitTestVolume( domain, 11 ), XformList() ).Fit( ControlPointDims( 7, 7, 7 ), 2, true );
      },
      true },
    { "relative field of an affine transformation on that transformation",
      [&]( const AffineXform::SmartPtr& affine ) {
        const DeformationField::SmartPtr field = SplineFitTestField( domain, 11 );
        field->InitControlPoints( affine.GetPtr() );
        // Here the caller supplies the affine part. The field was made from the same
        // transformation, so the fit must recognise that the initial warp already matches it and
        // not apply the affine part a second time.
        return plix::FitSplineWarpToDeformationField( field, true ).Fit( ControlPointDims( 7, 7, 7 ), 2, affine.GetPtr() );
      },
      false },
  };

  const AffineXform::SmartPtr affine( new AffineXform( plix::Testing::GeneralAffine() ) );
  for ( const SplineFitTestAffineCase& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      const SplineWarpXform::SmartPtr warp = c.m_Fit( affine );
      // Seeding inside the loop gives each case the same 20 points.
      std::mt19937 random( 17 );
      for ( int i = 0; i < 20; ++i )
        {
          const Vec3 p = plix::Testing::RandomPointIn( random, V( 0, 0, 0 ), domain );
          EXPECT_LT( plix::Testing::Distance( c.m_Identity ? p : affine->Apply( p ), warp->Apply( p ) ), 1e-9 ) << p;
        }
      // Equal mapped points alone would also result if the control points had absorbed the affine
      // part. The warp must carry it as its initial affine transformation, which is checked for
      // presence before its matrix is read.
      ASSERT_TRUE( warp->GetInitialAffineXform() );
      const AffineXform::MatrixType expected = c.m_Identity ? AffineXform::MatrixType::Identity() : affine->GetMatrix();
      for ( int row = 0; row < 4; ++row )
        for ( int column = 0; column < 4; ++column )
          EXPECT_NEAR( expected[row][column], warp->GetInitialAffineXform()->GetMatrix()[row][column], 1e-9 );
    }
}

TEST( FitSplineWarpToXformList, TheFittedWarpCoversAVolumeOrFieldWhereverItsOffsetPlacesIt )
{
  // 21^3 points 2.5 mm apart, sampled through an affine transformation taken along with the volume (shifted back
  // to where the volume starts at 0, mapped, shifted forth), as a transformation list or as a relative deformation
  // field on those points, without an initial affine transformation: the spline approximates the affine
  // transformation level by level. Wherever the points lie, the same data relative to them must give the same fit,
  // with every point inside the warp's domain.
  const AffineXform::SmartPtr affine( new AffineXform( plix::Testing::GeneralAffine() ) );
  // Errors found at offset zero, one vector for each way of fitting, indexed by 2 * fromField +
  // bySpacing: 0 and 1 hold the list fits, 2 and 3 the field fits. A field fit by spacing, for
  // example, uses entry 3.
  std::vector<double> errorsAtZero[4];
  // The zero offset has to stay first: its pass fills the reference errors that the later passes
  // read.
  const Vec3 offsets[] = { V( 0, 0, 0 ), V( 30, 30, 30 ), V( -42.5, 17, -3.25 ) };
  for ( const Vec3& offset : offsets )
    {
      // Comparing addresses works because the loop variable is a reference into the array and not
      // a copy.
      const bool atZero = ( &offset == &offsets[0] );
      SCOPED_TRACE( testing::Message() << "offset " << offset );
      UniformVolume volume = SplineFitTestVolume( V( 50, 50, 50 ), 21 );
      volume.SetOffset( offset );
      AffineXform::SmartPtr back( new AffineXform ), forth( new AffineXform );
      back->SetXlate( -offset[0], -offset[1], -offset[2] );
      forth->SetXlate( offset[0], offset[1], offset[2] );
      XformList list;
      // Entries apply in the order they are added, so a point p maps to affine( p - offset ) +
      // offset. This is the target used for the field and for the errors below.
      list.Add( back );
      list.Add( affine );
      list.Add( forth );

      const double origin[3] = { offset[0], offset[1], offset[2] };
      const DeformationField::SmartPtr field = SplineFitTestField( V( 50, 50, 50 ), 21, origin );
      // The walk through the field relies on its nodes having the same order and positions as the
      // volume's points. Each step covers the three components of one node.
      double* displacement = field->GetDisplacements();
      for ( size_t n = 0; n < volume.GetNumberOfPixels(); ++n, displacement += 3 )
        {
          const Vec3 p = volume.GetGridLocation( n );
          const Vec3 moved = affine->Apply( p - offset ) + offset - p;
          std::copy( moved.begin(), moved.end(), displacement );
        }

      for ( const bool fromField : { false, true } )
        for ( const bool bySpacing : { false, true } )
          {
            SCOPED_TRACE( testing::Message() << ( fromField ? "field" : "list" ) << ( bySpacing ? ", by spacing" : "" ) );
            SplineWarpXform::SmartPtr warp;
            if ( fromField )
              {
                plix::FitSplineWarpToDeformationField fit( field, true );
                // A spacing of 12.5 over 50 mm gives 4 cells and thus 7 control points per axis,
                // the same final grid as the explicit dimensions.
                warp = bySpacing ? fit.Fit( 12.5, 2 ) : fit.Fit( ControlPointDims( 7, 7, 7 ), 2 );
              }
            else
              {
                plix::FitSplineWarpToXformList fit( volume, list );
                warp = bySpacing ? fit.Fit( 12.5, 2, false ) : fit.Fit( ControlPointDims( 7, 7, 7 ), 2, false );
              }
            // The volume must be registered before GetTransformedGrid is called, which takes grid
            // indices and not a location.
            warp->RegisterVolume( volume );
            std::vector<double> errors;
            size_t inside = 0;
            for ( long long k = 0; k < 21; ++k )
              for ( long long j = 0; j < 21; ++j )
                for ( long long i = 0; i < 21; ++i )
                  {
                    const Vec3 p = volume.GetGridLocation( i, j, k );
                    inside += warp->InDomain( p ) ? 1 : 0;
                    errors.push_back( plix::Testing::Distance( warp->Apply( p ), affine->Apply( p - offset ) + offset ) );
                    // The registered grid agrees with Apply wherever the volume lies.
                    EXPECT_LT( plix::Testing::Distance( warp->GetTransformedGrid( i, j, k ), warp->Apply( p ) ), 1e-9 );
                  }
            // This is 21 * 21 * 21, every point of the volume. Points on the upper faces count
            // too, so rounding in a shifted domain's bounds must not push them out.
            EXPECT_EQ( 9261u, inside );
            std::vector<double>& reference = errorsAtZero[2 * fromField + bySpacing];
            if ( atZero )
              {
                reference = errors;
                // Not a vacuous comparison: the approximation leaves errors to compare.
                EXPECT_GT( *std::max_element( errors.begin(), errors.end() ), 0.1 );
                continue;
              }
            // Errors are compared point by point, in the order they were collected. A fit that
            // depends on the offset would show up here even if its largest error stayed the same.
            for ( size_t n = 0; n < errors.size(); ++n )
              ASSERT_NEAR( reference[n], errors[n], 1e-9 ) << "point " << n;
          }
    }
}

/// RMS distance between the warp's images of the grid points and their targets.
double
SplineFitTestRms( const SplineWarpXform& warp, const UniformVolume& grid, const SplineWarpXform& truth )
{
  double sum = 0;
  for ( size_t offset = 0; offset < grid.GetNumberOfPixels(); ++offset )
    {
      const Vec3 p = grid.GetGridLocation( offset );
      sum += ( truth.Apply( p ) - warp.Apply( p ) ).SumOfSquares();
    }
  // The mean is taken over points, not over components: two points that miss by 3 and 4 give sqrt(
  // 25 / 2 ), about 3.54.
  return std::sqrt( sum / grid.GetNumberOfPixels() );
}

TEST( FitSplineWarpToXformList, TheResidualAfterTheLastLevelIsBelowThatAfterTheFirst )
{
  // A smooth random warp on the final grid of 11 control points per axis (spacing 6), sampled every 2 mm.
  const Vec3 domain = V( 48, 48, 48 );
  const SplineWarpXform::SmartPtr truth = SplineFitTestIdentity( domain, ControlPointDims( 11, 11, 11 ) );
  plix::Testing::Perturb( *truth, 23, 2.0 );
  const UniformVolume grid = SplineFitTestVolume( domain, 25 );

  const DeformationField::SmartPtr field( new DeformationField( grid ) );
  for ( size_t offset = 0; offset < grid.GetNumberOfPixels(); ++offset )
    {
      const Vec3 p = grid.GetGridLocation( offset );
      // The field stores the displacement and not the target, matching the relative mode in which
      // the fit below reads it.
      field->SetShiftedControlPointPositionByOffset( truth->Apply( p ) - p, offset );
    }
  XformList list;
  list.Add( truth );

  struct Case
  {
    // The first function updates a given warp in place and exposes the state after one level; the
    // second builds its own warp and runs all the levels.
    const char* m_Name;
    std::function<void( SplineWarpXform&, int )> m_FitSpline;
    std::function<SplineWarpXform::SmartPtr()> m_Fit;
  };
  plix::FitSplineWarpToDeformationField fieldFit( field, true );
  plix::FitSplineWarpToXformList listFit( grid, list );
  const Case cases[] = {
    { "deformation field", [&]( SplineWarpXform& warp, const int levels ) { fieldFit.FitSpline( warp, levels ); },
      [&] { return fieldFit.Fit( ControlPointDims( 11, 11, 11 ), 3 ); } },
    { "transformation list", [&]( SplineWarpXform& warp, const int levels ) { listFit.FitSpline( warp, levels ); },
      [&] { return listFit.Fit( ControlPointDims( 11, 11, 11 ), 3, false ); } },
  };

  for ( const Case& c : cases )
    {
      SCOPED_TRACE( c.m_Name );
      // Five control points per axis are 2 cells, the coarsest grid of the three-level fit (2, 4,
      // then 8 cells). One level on it therefore gives the residual the full fit has before its
      // first refinement.
      const SplineWarpXform::SmartPtr coarse = SplineFitTestIdentity( domain, ControlPointDims( 5, 5, 5 ) );
      const double start = SplineFitTestRms( *coarse, grid, *truth );
      c.m_FitSpline( *coarse, 1 );
      const double firstLevel = SplineFitTestRms( *coarse, grid, *truth );
      const double lastLevel = SplineFitTestRms( *c.m_Fit(), grid, *truth );
      EXPECT_LT( firstLevel, start );
      // Being merely smaller would not show much, so the finer levels have to at least halve the
      // residual. The data come from a warp on the final grid, which the coarse grid can't
      // represent.
      EXPECT_LT( lastLevel, 0.5 * firstLevel );
    }
}

TEST( FitSplineWarpToXformList, ADeformedGridOutsideTheFieldOrListDomainTakesNoPart )
{
  // Only the grid points inside the forward warp's domain are fitted: the warp's control points far from them keep
  // their places.
  const Vec3 domain = V( 40, 40, 40 );
  SplineWarpXform::SmartPtr small( new SplineWarpXform( V( 12, 40, 40 ), 4.0 ) );
  plix::Testing::Perturb( *small, 31, 1.0 );
  XformList list;
  list.Add( small );
  plix::FitSplineWarpToXformList fit( SplineFitTestVolume( domain, 21 ), list );
  // One level is essential. A second, coarser level would have a spacing of 10, where data at x =
  // 12 lie in cell 1 and reach control point 4, whose shift would spread to the control points
  // that must stay put here.
  const SplineWarpXform::SmartPtr warp = fit.Fit( ControlPointDims( 11, 11, 11 ), 1, false );
  const SplineWarpXform::SmartPtr identity = SplineFitTestIdentity( domain, ControlPointDims( 11, 11, 11 ) );

  // Spacing 5: data at x <= 12 lie in cells up to 2 and reach control points up to x index 5.
  for ( int k = 0; k < 11; ++k )
    for ( int j = 0; j < 11; ++j )
      for ( int i = 6; i < 11; ++i )
        EXPECT_EQ( identity->GetShiftedControlPointPosition( i, j, k ), warp->GetShiftedControlPointPosition( i, j, k ) )
            << i << " " << j << " " << k;
  // Guards against a fit that does nothing, which would pass the comparison above: inside the
  // small domain the warp must have moved.
  EXPECT_GT( plix::Testing::Distance( warp->Apply( V( 6, 20, 20 ) ), V( 6, 20, 20 ) ), 0.01 );
}

TEST( FitSplineWarpToXformList, AListThatMapsNoGridPointThrowsOnlyWhenTheAffinePartIsFittedFirst )
{
  XformList list;
  list.Add( SplineFitTestField( V( 10, 10, 10 ), 3 ), true );
  plix::FitSplineWarpToXformList fit( SplineFitTestVolume( V( 40, 40, 40 ), 5 ), list );
  // Both overloads have to pass on the failure of the affine fit, which needs at least some valid
  // points.
  EXPECT_THROW( fit.Fit( ControlPointDims( 5, 5, 5 ), 2, true ), plix::Exception );
  EXPECT_THROW( fit.Fit( 10.0, 2, true ), plix::Exception );

  // The same fit object is used again after the exceptions. Without the affine step, missing data
  // are no error, and the warp stays at the identity it started from.
  const SplineWarpXform::SmartPtr warp = fit.Fit( ControlPointDims( 5, 5, 5 ), 2, false );
  const SplineWarpXform::SmartPtr identity = SplineFitTestIdentity( V( 40, 40, 40 ), ControlPointDims( 5, 5, 5 ) );
  for ( size_t i = 0; i < warp->ParamVectorDim(); ++i )
    ASSERT_NEAR( identity->GetParameter( i ), warp->GetParameter( i ), 1e-12 ) << i;
}

} // namespace

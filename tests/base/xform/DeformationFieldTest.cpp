/*
 * Checks a displacement field on a regular node grid, and the cubic spline weights used for
 * interpolation, against values that can be worked out by hand. The helpers at the top build a
 * field, fill it from a function of node position or shake it with seeded noise, and the tests
 * then compare its mapping and Jacobian with the known answer. Mapping is trilinear and continues
 * beyond the nodes, while the Jacobian comes from a cubic spline and needs four nodes along each
 * axis. Sample boxes for the Jacobian therefore stay away from the grid's border, except where its
 * absence there is the point. Each test builds its own field, so no state passes between them.
 */
#include <base/xform/CubicSpline.h>
#include <base/xform/DeformationField.h>

#include <base/image/UniformVolume.h>

#include <tests/base/xform/SplineWarpTestHelpers.h>
#include <tests/common/CentralDifference.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using plix::AffineXform;
using plix::CubicSpline;
using plix::DeformationField;
using plix::Matrix3x3;
using plix::Testing::V;
using plix::Testing::Vec3;

DeformationField::GridDimsType
FieldDims( const long long x, const long long y, const long long z )
{
  DeformationField::GridDimsType dims;
  dims[0] = x;
  dims[1] = y;
  dims[2] = z;
  return dims;
}

/// Sets every node's displacement to displacement( node position ).
template <class TDisplacement>
void
FillField( DeformationField& field, TDisplacement&& displacement )
{
  // Parameters are interleaved by node: the x, y and z displacements of a node sit at its offset
  // plus 0, 1 and 2. Each value is overwritten, so a field can be filled again without a reset.
  for ( int k = 0; k < field.m_Dims[2]; ++k )
    for ( int j = 0; j < field.m_Dims[1]; ++j )
      for ( int i = 0; i < field.m_Dims[0]; ++i )
        {
          const Vec3 d = displacement( field.GetOriginalControlPointPosition( i, j, k ) );
          for ( int dim = 0; dim < 3; ++dim )
            field.SetParameter( field.GetOffsetFromIndex( i, j, k ) + dim, d[dim] );
        }
}

/// Moves every displacement component by a uniform random amount of at most amplitude.
void
PerturbField( DeformationField& field, const unsigned int seed, const double amplitude )
{
  // The noise is added to what the field already holds. A fixed seed makes the generator start
  // from the same state in each run, so a failure can be repeated.
  std::mt19937 random( seed );
  std::uniform_real_distribution<double> uniform( -amplitude, amplitude );
  for ( size_t i = 0; i < field.ParamVectorDim(); ++i )
    field.SetParameter( i, field.GetParameter( i ) + uniform( random ) );
}

/// A field with anisotropic spacing (2, 3, 4 mm) away from the origin, so that spacing and offset errors show.
DeformationField
AnisotropicField()
{
  // The arguments are domain size, node counts and first node. Spacing is size over intervals: 20
  // / 10, 27 / 9 and 28 / 7, which puts the last node at (13, 32, 39).
  const double origin[3] = { -7, 5, 11 };
  return DeformationField( V( 20, 27, 28 ), FieldDims( 11, 10, 8 ), origin );
}

// Compares entry by entry, so a failure names the row and column. A tolerance of 0 demands exact
// equality.
void
ExpectMatrix3x3Near( const Matrix3x3<double>& expected, const Matrix3x3<double>& actual, const double tolerance )
{
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], tolerance ) << "entry (" << i << ", " << j << ")";
}

TEST( DeformationField, SpacingIsTheDomainOverTheNodeIntervalsAndOneOnASingleNodeAxis )
{
  // 100 mm over 10 intervals and 30 mm over 3 both give 10. The single node in z has no interval,
  // so 0 / 0 must not be computed and the spacing falls back to 1. Three parameters for each of 11
  // * 4 * 1 nodes make 132.
  const DeformationField field( V( 100, 30, 0 ), FieldDims( 11, 4, 1 ) );
  EXPECT_DOUBLE_EQ( 10, field.m_Spacing[0] );
  EXPECT_DOUBLE_EQ( 10, field.m_Spacing[1] );
  EXPECT_DOUBLE_EQ( 1, field.m_Spacing[2] );
  EXPECT_DOUBLE_EQ( 1, field.m_InverseSpacing[2] );
  EXPECT_EQ( 3u * 11 * 4, field.ParamVectorDim() );
}

TEST( DeformationField, NodesOfAFieldMadeFromAVolumeLieOnItsVoxels )
{
  plix::UniformVolume volume( plix::UniformVolume::IndexType( FieldDims( 5, 4, 3 ) ), 1.5, 2.0, 2.5 );
  // The offset has to be set before the field is constructed from the volume, since the field's
  // nodes are compared with the final voxel locations. The first, last and an inner voxel are
  // checked, so both a wrong origin and a wrong spacing would show.
  volume.m_Offset = V( 3, -4, 8 );
  const DeformationField field( volume );
  for ( const auto& index : { FieldDims( 0, 0, 0 ), FieldDims( 4, 3, 2 ), FieldDims( 2, 1, 1 ) } )
    for ( int axis = 0; axis < 3; ++axis )
      EXPECT_DOUBLE_EQ( volume.GetGridLocation( index[0], index[1], index[2] )[axis],
                        field.GetOriginalControlPointPosition( index[0], index[1], index[2] )[axis] );
}

TEST( DeformationField, ZeroAndConstantDisplacementsMapByThatDisplacementWithIdentityJacobian )
{
  DeformationField field( V( 100, 100, 100 ), FieldDims( 11, 11, 11 ) );
  std::mt19937 random( 3 );
  for ( const Vec3 shift : { V( 0, 0, 0 ), V( 1, 2, 3 ) } )
    {
      // The same field serves both rounds, because filling replaces the zero displacements with
      // the constant ones.
      FillField( field, [shift]( const Vec3& ) { return shift; } );
      for ( int n = 0; n < 10; ++n )
        {
          const Vec3 p = plix::Testing::RandomPointIn( random, V( 0, 0, 0 ), V( 100, 100, 100 ) );
          const Vec3 mapped = field.Apply( p );
          for ( int axis = 0; axis < 3; ++axis )
            EXPECT_NEAR( p[axis] + shift[axis], mapped[axis], 1e-12 );

          // With a spacing of 10 the spline has a node before the cell and two after its start
          // only from 10 up to, but not including, 90. Points are drawn from 10 to 80, while the
          // mapping above is tested over the whole domain.
          const Vec3 inner = plix::Testing::RandomPointIn( random, V( 10, 10, 10 ), V( 80, 80, 80 ) );
          ExpectMatrix3x3Near( Matrix3x3<double>::Identity(), field.GetJacobian( inner ), 1e-12 );
        }
    }
}

TEST( DeformationField, APointOnANodeMapsByThatNodesDisplacementAlone )
{
  DeformationField field = AnisotropicField();
  // Random displacements make neighbouring nodes differ, so any weight given to a neighbour would
  // change the result. The index (10, 9, 7) is the last node on all axes, where no further cell
  // begins and the point must be reached from the cell before it.
  PerturbField( field, 5, 3.0 );
  for ( const auto& index : { FieldDims( 0, 0, 0 ), FieldDims( 10, 9, 7 ), FieldDims( 4, 6, 2 ) } )
    {
      const Vec3 node = field.GetOriginalControlPointPosition( index[0], index[1], index[2] );
      const Vec3 expected = field.GetTransformedGrid( index[0], index[1], index[2] );
      const Vec3 mapped = field.Apply( node );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( expected[axis], mapped[axis], 1e-12 );
    }
}

TEST( DeformationField, AffineDisplacementsAreReproducedInsideAndExtrapolatedLinearlyOutside )
{
  // Trilinear interpolation reproduces an affine displacement exactly, and beyond the nodes the clamped cell
  // continues the same linear function, at both ends of every axis.
  const AffineXform affine = plix::Testing::GeneralAffine();
  DeformationField field = AnisotropicField();
  field.InitControlPoints( &affine );
  // In order: an inner point, the first node, the last node, a point before the first node on all
  // axes and one beyond the last node on all axes.
  for ( const Vec3 p : { V( 0, 10, 20 ), V( -7, 5, 11 ), V( 13, 32, 39 ), V( -12, 1, 5 ), V( 20, 40, 50 ) } )
    {
      const Vec3 expected = affine.Apply( p );
      const Vec3 mapped = field.Apply( p );
      for ( int axis = 0; axis < 3; ++axis )
        EXPECT_NEAR( expected[axis], mapped[axis], 1e-9 ) << "at " << p[0] << " " << p[1] << " " << p[2];
    }
}

TEST( DeformationField, JacobianIsTheDerivativePerMillimetreOfApply )
{
  // An affine displacement field: Apply is exact, so its central differences give the true derivative, and the
  // Jacobian must be the affine's linear part in the coordinate-major layout.
  const AffineXform affine = plix::Testing::GeneralAffine();
  DeformationField field = AnisotropicField();
  field.InitControlPoints( &affine );

  std::mt19937 random( 11 );
  for ( int n = 0; n < 10; ++n )
    {
      // The box lies inside the range with full spline support, which is -5 to 11 in x, 8 to 29 in
      // y and 15 to 35 in z.
      const Vec3 p = plix::Testing::RandomPointIn( random, V( -1, 11, 23 ), V( 7, 26, 31 ) );
      const Matrix3x3<double> jacobian = field.GetJacobian( p );
      for ( int j = 0; j < 3; ++j )
        {
          // Moving input coordinate j alone changes all three outputs, which gives column j of the
          // Jacobian.
          const Vec3 column = plix::Testing::CentralDifference(
              [&]( const double x ) {
                Vec3 q = p;
                q[j] = x;
                return field.Apply( q );
              },
              p[j], 1e-3 );
          for ( int i = 0; i < 3; ++i )
            {
              EXPECT_NEAR( column[i], jacobian[i][j], 1e-7 ) << "entry (" << i << ", " << j << ")";
              // The indices are swapped because the affine matrix multiplies row vectors. For
              // example, jacobian[0][1] is the change of output x with input y, which the matrix
              // keeps in [1][0].
              EXPECT_NEAR( affine.GetMatrix()[j][i], jacobian[i][j], 1e-9 ) << "entry (" << i << ", " << j << ")";
            }
        }
      EXPECT_NEAR( jacobian.Determinant(), field.GetJacobianDeterminant( p ), 1e-12 );
    }
}

TEST( DeformationField, JacobianOfAQuadraticFieldIsExactBetweenNodes )
{
  // The interpolating cubic spline reproduces quadratics, so the analytic derivative of a quadratic displacement
  // is matched away from the nodes, where index or spacing errors would show.
  DeformationField field = AnisotropicField();
  // The cross term y * z and the x term in the last component give off-diagonal derivatives, so
  // swapped rows and columns would be noticed.
  const auto displacement = []( const Vec3& p ) { return V( 0.01 * p[0] * p[0], 0.02 * p[1] * p[2], -0.015 * p[2] * p[2] + 0.1 * p[0] ); };
  FillField( field, displacement );

  std::mt19937 random( 13 );
  for ( int n = 0; n < 10; ++n )
    {
      const Vec3 p = plix::Testing::RandomPointIn( random, V( -3, 9, 20 ), V( 9, 28, 31 ) );
      // The Jacobian is that of the whole mapping, so the identity is added to the displacement's
      // derivative. At (2, 10, 25) the rows are (1.04, 0, 0), (0, 1.5, 0.2) and (0.1, 0, 0.25).
      double expected[3][3] = { { 1 + 0.02 * p[0], 0, 0 }, { 0, 1 + 0.02 * p[2], 0.02 * p[1] }, { 0.1, 0, 1 - 0.03 * p[2] } };
      ExpectMatrix3x3Near( Matrix3x3<double>( expected ), field.GetJacobian( p ), 1e-9 );
    }
}

TEST( DeformationField, JacobianIsZeroWithoutAFullNeighbourhoodOfNodes )
{
  DeformationField field = AnisotropicField();
  // Uneven displacements rule out a zero result that merely reflects a flat field.
  PerturbField( field, 9, 1.0 );
  // Nodes along x lie at -7, -5, ..., 13. A point in the last interval lacks the node after it, points before the
  // first node the one before; so does every point of a field with fewer than four nodes along an axis.
  for ( const Vec3 p : { V( 12.5, 15, 20 ), V( 11, 15, 20 ), V( -7.5, 15, 20 ), V( -20, 15, 20 ) } )
    {
      // x = 11 lies exactly on node 9, whose cell would need a node 11 while the last is 10. The
      // upper limit is therefore exclusive, and the result must be exactly zero, not just small.
      ExpectMatrix3x3Near( Matrix3x3<double>::Zero(), field.GetJacobian( p ), 0 );
      EXPECT_EQ( 0, field.GetJacobianDeterminant( p ) );
    }
  // The point is central in x and y, so only z can be the cause: its nodes are at 0, 10 and 20,
  // and a cell starting at 10 has one node after it instead of two.
  const DeformationField thin( V( 30, 30, 20 ), FieldDims( 10, 10, 3 ) );
  ExpectMatrix3x3Near( Matrix3x3<double>::Zero(), thin.GetJacobian( V( 15, 15, 10 ) ), 0 );
}

TEST( DeformationField, DomainIsTheBoxTheNodesSpan )
{
  // Both ends of each axis belong to the domain. A NaN coordinate counts as outside.
  const DeformationField field = AnisotropicField();
  // Nodes span -7 .. 13, 5 .. 32, 11 .. 39.
  struct Case
  {
    Vec3 m_Point;
    bool m_Inside;
  } cases[] = {
    { V( -7, 5, 11 ), true },      { V( 13, 32, 39 ), true },    { V( 0, 10, 20 ), true },
    { V( -7.01, 10, 20 ), false }, { V( 0, 32.01, 20 ), false }, { V( 0, 10, 10.99 ), false },
    { V( 15, 10, 20 ), false },    { V( 0, 0, 0 ), false },      { V( NAN, 10, 20 ), false },
  };
  for ( const Case& c : cases )
    {
      EXPECT_EQ( c.m_Inside, field.InDomain( c.m_Point ) ) << c.m_Point[0] << " " << c.m_Point[1] << " " << c.m_Point[2];
      // Projection is tried on inside and outside points alike. The result must be in the domain,
      // except for the NaN case, for which nothing is required.
      Vec3 projected = c.m_Point;
      field.ProjectToDomain( projected );
      if ( !std::isnan( c.m_Point[0] ) )
        {
          EXPECT_TRUE( field.InDomain( projected ) );
        }
    }
}

TEST( DeformationField, HasNoInverse )
{
  const DeformationField field = AnisotropicField();
  Vec3 u = V( 1, 2, 3 );
  // The call reports failure through its return value, and the first component of the output
  // vector keeps the value set before the call.
  EXPECT_FALSE( field.ApplyInverse( V( 0, 10, 20 ), u, 0.1 ) );
  EXPECT_EQ( 1, u[0] );
}

TEST( DeformationField, TransformedGridRowMatchesPointByPoint )
{
  DeformationField field = AnisotropicField();
  PerturbField( field, 17, 2.0 );
  Vec3 row[8];
  // The row starts at node (2, 3, 4) and runs along x for 8 nodes, up to index 9 of 0 to 10.
  // Equality is exact, so the row version and both single-node versions must agree to the last
  // bit.
  field.GetTransformedGridRow( row, 8, 2, 3, 4 );
  for ( int t = 0; t < 8; ++t )
    {
      const Vec3 expected = field.GetTransformedGrid( 2 + t, 3, 4 );
      const Vec3 deformed = field.GetDeformedControlPointPosition( 2 + t, 3, 4 );
      for ( int axis = 0; axis < 3; ++axis )
        {
          EXPECT_EQ( expected[axis], row[t][axis] );
          EXPECT_EQ( expected[axis], deformed[axis] );
        }
    }
}

TEST( DeformationField, InitControlPointsTakesTheAffineDisplacementAndScaling )
{
  DeformationField field = AnisotropicField();
  AffineXform translation;
  translation.SetXlate( 5, 0, 0 );
  field.InitControlPoints( &translation );
  for ( size_t n = 0; n < field.GetNumberOfControlPoints(); ++n )
    {
      // A pure translation moves all nodes equally, so each node's triple must be (5, 0, 0)
      // wherever it lies.
      EXPECT_EQ( 5, field.GetParameter( 3 * n ) );
      EXPECT_EQ( 0, field.GetParameter( 3 * n + 1 ) );
      EXPECT_EQ( 0, field.GetParameter( 3 * n + 2 ) );
    }
  EXPECT_EQ( 1.0, field.GetGlobalScaling() );

  AffineXform scaling;
  scaling.SetScales( 2, 1.5, 0.5 );
  field.InitControlPoints( &scaling );
  // Global scaling is the product of the axis scales, 2 * 1.5 * 0.5 = 1.5, which tells it apart
  // from their mean of about 1.33.
  EXPECT_NEAR( 1.5, field.GetGlobalScaling(), 1e-12 );
  EXPECT_NEAR( 2, field.GetInitialAffineScales()[0], 1e-12 );

  // Without an affine the field goes back to no displacement and a scaling of 1, so nothing of the
  // previous initialization may remain.
  field.InitControlPoints();
  EXPECT_EQ( 1.0, field.GetGlobalScaling() );
  EXPECT_EQ( 0, field.GetParameter( 0 ) );
}

TEST( DeformationField, GetParamStepIsTheStepForEveryParameter )
{
  DeformationField field = AnisotropicField();
  // Parameter 0 belongs to a corner node and is also set inactive. Neither setting may change the
  // step, which is returned as the 0.5 passed in.
  field.SetIgnoreEdge( 2 );
  field.SetParameterInactive( 0 );
  EXPECT_EQ( 0.5, field.GetParamStep( 0, V( 1, 1, 1 ), 0.5 ) );
  EXPECT_EQ( 0.5, field.GetParamStep( field.ParamVectorDim() - 1, V( 1, 1, 1 ), 0.5 ) );
}

TEST( DeformationField, CloneIsADeepCopyWithMetaInformation )
{
  DeformationField field = AnisotropicField();
  PerturbField( field, 23, 1.0 );
  field.SetMetaInfo( "SPACE", "LPS" );
  field.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", "/data/fixed.nii" );
  field.SetInitialAffineXform( AffineXform::SmartPtr( new AffineXform( plix::Testing::GeneralAffine() ) ) );

  const DeformationField::SmartPtr clone = field.Clone();
  ASSERT_TRUE( clone );
  EXPECT_EQ( "LPS", clone->GetMetaInfo( "SPACE" ) );
  EXPECT_EQ( "/data/fixed.nii", clone->GetMetaInfo( "XFORM_FIXED_IMAGE_PATH" ) );
  const Vec3 p = V( 1, 12, 25 );
  for ( int axis = 0; axis < 3; ++axis )
    {
      EXPECT_EQ( field.Apply( p )[axis], clone->Apply( p )[axis] );
      EXPECT_EQ( field.m_Offset[axis], clone->m_Offset[axis] );
    }

  // Writing to the clone must leave the original alone, which shows that the parameters are not
  // shared. Index 7 is 3 * 2 + 1, the y displacement of node 2.
  const double before = field.GetParameter( 7 );
  clone->SetParameter( 7, before + 10 );
  EXPECT_EQ( before, field.GetParameter( 7 ) );
  ASSERT_TRUE( clone->GetInitialAffineXform() );
  // Different addresses show that the initial affine was copied too, not just its pointer.
  EXPECT_NE( field.GetInitialAffineXform().GetConstPtr(), clone->GetInitialAffineXform().GetConstPtr() );
}

TEST( CubicSpline, InterpolatingWeightsPassThroughTheNodesSumToOneAndDifferentiateToTheirDerivatives )
{
  // At t = 0 the point is on the node with weight index 1, so that node counts fully and the other
  // three not at all.
  for ( int k = 0; k < 4; ++k )
    EXPECT_EQ( k == 1 ? 1.0 : 0.0, CubicSpline::InterpSpline( k, 0.0 ) );
  // Indices outside 0 to 3 have no weight and give zero instead of an error.
  EXPECT_EQ( 0.0, CubicSpline::InterpSpline( 4, 0.5 ) );
  EXPECT_EQ( 0.0, CubicSpline::DerivInterpSpline( -1, 0.5 ) );

  for ( const double t : { -0.7, -0.2, 0.0, 0.3, 0.5, 0.99 } )
    {
      double sum = 0, derivativeSum = 0;
      for ( int k = 0; k < 4; ++k )
        {
          sum += CubicSpline::InterpSpline( k, t );
          derivativeSum += CubicSpline::DerivInterpSpline( k, t );
          const double difference
              = plix::Testing::CentralDifference( [k]( const double x ) { return CubicSpline::InterpSpline( k, x ); }, t, 1e-5 );
          EXPECT_NEAR( difference, CubicSpline::DerivInterpSpline( k, t ), 1e-8 ) << "k " << k << " t " << t;
        }
      // Weights summing to one reproduce a constant exactly, and derivatives summing to zero give
      // it no slope. The identity Jacobian of a constant displacement rests on this.
      EXPECT_NEAR( 1.0, sum, 1e-15 );
      EXPECT_NEAR( 0.0, derivativeSum, 1e-15 );
    }
}

} // namespace

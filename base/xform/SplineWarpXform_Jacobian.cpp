/*
 * Computes the first derivatives of the cubic B-spline warp and their determinant at free
 * positions, registered grid points and control points. Each path first builds nine unscaled sums
 * and brings in the inverse spacings last. Single points go through UnscaledJacobian, while rows
 * go through WalkJacobianRow, which shares the y-z weight products along the row. The grid forms
 * read their weights from m_GridTables and therefore need a registered volume. GetJacobian returns
 * one coordinate per matrix row, whereas GetJacobianRow and GetJacobianAtControlPoint return one
 * axis per matrix row.
 */
#include <base/xform/SplineWarpXform.h>

#include <base/xform/CubicSpline.h>

#include <system/InternalCheck.h>

#include <algorithm>

namespace plix
{

namespace
{

/// The nine sums over a support of N control points per axis of coordinate c times the basis product with the
/// factor of axis a replaced by its derivative: entry [c][a], not yet scaled by the inverse spacings. sp and dsp
/// hold N values and derivatives per axis: sp[axis][m].
template <int N, class TWeights>
void
UnscaledJacobian( const double* support, const WarpXform::ControlPointIndexType& strides, const TWeights& sp, const TWeights& dsp,
                  double ( &jacobian )[3][3] )
{
  for ( int c = 0; c < 3; ++c )
    {
      double dx = 0, dy = 0, dz = 0;
      for ( int k = 0; k < N; ++k )
        {
          // The triple sum is contracted one axis at a time: x into two numbers per row, y into
          // three per plane, z into the final three. The three derivatives thus share their
          // partial sums instead of each running over all N * N * N control points.
          double dxY = 0, dyY = 0, valueY = 0;
          for ( int l = 0; l < N; ++l )
            {
              // The coordinates of a control point lie next to each other, so adding c selects one
              // of them and the strides then step between control points.
              const double* row = support + c + l * strides[1] + k * strides[2];
              double valueX = 0, derivX = 0;
              for ( int m = 0; m < N; ++m )
                {
                  valueX += sp[0][m] * row[m * strides[0]];
                  derivX += dsp[0][m] * row[m * strides[0]];
                }
              dxY += sp[1][l] * derivX;
              dyY += dsp[1][l] * valueX;
              // The y and z derivatives both use the plain x value; only the x derivative needs
              // derivX.
              valueY += sp[1][l] * valueX;
            }
          dx += sp[2][k] * dxY;
          dy += sp[2][k] * dyY;
          dz += dsp[2][k] * valueY;
        }
      jacobian[c][0] = dx;
      jacobian[c][1] = dy;
      jacobian[c][2] = dz;
    }
}

/// Axis-major and scaled: row a holds the derivatives along axis a, times the inverse spacing of axis a.
Matrix3x3<double>
AxisMajor( const double ( &sums )[3][3], const WarpXform::SpaceVectorType& inverseSpacing )
{
  Matrix3x3<double> jacobian;
  for ( int a = 0; a < 3; ++a )
    for ( int c = 0; c < 3; ++c )
      jacobian[a][c] = sums[c][a] * inverseSpacing[a];
  return jacobian;
}

/// Walks n grid points of a registered row and hands output( i, sums ) the unscaled Jacobian sums of point i in
/// the layout of UnscaledJacobian. The y-z part of every control-point column is contracted once with the three
/// sets of weight products a derivative needs: value-value (for d/dx), y derivative, z derivative.
template <class TOutput>
void
WalkJacobianRow( const SplineWarpGridTables& tables, const double* parameters, const int x, const int y, const int z, const size_t n,
                 TOutput&& output )
{
  // The tables hold four weights per grid index, so those of index 5 start at entry 20.
  const double* wy = &tables.GetGridSpline( 1 )[4 * y];
  const double* dwy = &tables.GetGridDerivSpline( 1 )[4 * y];
  const double* wz = &tables.GetGridSpline( 2 )[4 * z];
  const double* dwz = &tables.GetGridDerivSpline( 2 )[4 * z];

  double products[3][16];
  for ( int k = 0; k < 4; ++k )
    for ( int l = 0; l < 4; ++l )
      {
        // Entry 4 * k + l pairs z weight k with y weight l; entry 6, for example, belongs to k = 1
        // and l = 2. The x weights stay out because they change from point to point along the row.
        products[0][4 * k + l] = wz[k] * wy[l];
        products[1][4 * k + l] = wz[k] * dwy[l];
        products[2][4 * k + l] = dwz[k] * wy[l];
      }

  tables.WalkRow( parameters, products, n, x, y, z,
                  [&output]( const size_t i, const double* wx, const double* dwx, const SplineWarpGridTables::ColumnWindow<3>& window ) {
                    double sums[3][3];
                    for ( int c = 0; c < 3; ++c )
                      {
                        double dx = 0, dy = 0, dz = 0;
                        for ( int s = 0; s < 4; ++s )
                          {
                            // The first window index selects the product set. Set 0 carries no
                            // derivative yet and so takes the x derivative weights; sets 1 and 2
                            // already contain theirs and take the plain x weights.
                            dx += dwx[s] * window( 0, s, c );
                            dy += wx[s] * window( 1, s, c );
                            dz += wx[s] * window( 2, s, c );
                          }
                        sums[c][0] = dx;
                        sums[c][1] = dy;
                        sums[c][2] = dz;
                      }
                    output( i, sums );
                  } );
}

} // namespace

Matrix3x3<double>
SplineWarpXform::GetJacobian( const SpaceVectorType& v ) const
{
  int cell[3];
  const SpaceVectorType fraction = this->GetCellAndFraction( v, cell );

  double sp[3][4], dsp[3][4];
  for ( int axis = 0; axis < 3; ++axis )
    {
      // A fraction outside 0 to 1 would evaluate the cubic pieces beyond their interval, so such a
      // position gets the derivatives at the nearest face of its cell.
      const double t = std::clamp( fraction[axis], 0.0, 1.0 );
      CubicSpline::ApproxSplineWeights( t, sp[axis] );
      CubicSpline::DerivApproxSplineWeights( t, dsp[axis] );
    }

  double sums[3][3];
  UnscaledJacobian<4>( m_Parameters + this->GetOffsetFromIndex( cell[0], cell[1], cell[2] ), this->GetStrides(), sp, dsp, sums );

  Matrix3x3<double> jacobian;
  for ( int c = 0; c < 3; ++c )
    for ( int a = 0; a < 3; ++a )
      jacobian[c][a] = sums[c][a] * m_InverseSpacing[a];
  return jacobian;
}

double
SplineWarpXform::GetJacobianDeterminant( const SpaceVectorType& v ) const
{
  return this->GetJacobian( v ).Determinant();
}

double
SplineWarpXform::GetJacobianDeterminant( const int x, const int y, const int z ) const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );

  const int index[3] = { x, y, z };
  double sp[3][4], dsp[3][4];
  for ( int axis = 0; axis < 3; ++axis )
    for ( int k = 0; k < 4; ++k )
      {
        sp[axis][k] = m_GridTables.GetGridSpline( axis )[4 * index[axis] + k];
        dsp[axis][k] = m_GridTables.GetGridDerivSpline( axis )[4 * index[axis] + k];
      }

  double sums[3][3];
  UnscaledJacobian<4>( m_Parameters + m_GridTables.GetSupportOffset( x, y, z ), this->GetStrides(), sp, dsp, sums );
  // Scaling each axis of the matrix multiplies the determinant by the product of the factors, so
  // one multiplication replaces nine. With spacings 2, 2 and 4 the factor is 1/16.
  return Matrix3x3<double>( sums ).Determinant() * m_InverseSpacing.Product();
}

void
SplineWarpXform::GetJacobianDeterminantRow( double* const values, const int x, const int y, const int z, const size_t numberOfPoints ) const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );

  const double scale = m_InverseSpacing.Product();
  WalkJacobianRow( m_GridTables, m_Parameters, x, y, z, numberOfPoints, [values, scale]( const size_t i, const double( &sums )[3][3] ) {
    values[i] = Matrix3x3<double>( sums ).Determinant() * scale;
  } );
}

void
SplineWarpXform::GetJacobianRow( Matrix3x3<double>* const array, const int x, const int y, const int z, const size_t numberOfPoints ) const
{
  PLIX_INTERNAL_CHECK( m_GridTables.IsRegistered() );

  WalkJacobianRow( m_GridTables, m_Parameters, x, y, z, numberOfPoints,
                   [this, array]( const size_t i, const double( &sums )[3][3] ) { array[i] = AxisMajor( sums, m_InverseSpacing ); } );
}

Matrix3x3<double>
SplineWarpXform::GetJacobianAtControlPoint( const double* cp ) const
{
  // On a knot the fourth cubic B-spline weight vanishes, so three control points per axis suffice.
  // The same knot weights serve all three axes, and the pointer arrays give them the sp[axis][m]
  // form that UnscaledJacobian expects.
  const double* const sp[3] = { CubicSpline::KnotValues, CubicSpline::KnotValues, CubicSpline::KnotValues };
  const double* const dsp[3] = { CubicSpline::KnotDerivatives, CubicSpline::KnotDerivatives, CubicSpline::KnotDerivatives };

  double sums[3][3];
  // The support starts one control point lower on every axis, so cp must have a neighbour on both
  // sides along each axis.
  UnscaledJacobian<3>( cp - m_StrideX - m_StrideY - m_StrideZ, this->GetStrides(), sp, dsp, sums );
  return AxisMajor( sums, m_InverseSpacing );
}

double
SplineWarpXform::JacobianDeterminant( const double* cp ) const
{
  // The axis-major layout does not matter here, since a matrix and its transpose have the same
  // determinant.
  return this->GetJacobianAtControlPoint( cp ).Determinant();
}

} // namespace plix

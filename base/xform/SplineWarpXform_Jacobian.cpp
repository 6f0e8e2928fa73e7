#include <base/xform/SplineWarpXform.h>

#include <base/xform/CubicSpline.h>

#include <algorithm>

namespace plix
{

namespace
{

/// The nine sums over a 4 x 4 x 4 support of coordinate c times the basis product with the factor of axis a
/// replaced by its derivative: entry [c][a], not yet scaled by the inverse spacings.
void
UnscaledJacobian( const double* support, const WarpXform::ControlPointIndexType& strides, const double ( &sp )[3][4],
                  const double ( &dsp )[3][4], double ( &jacobian )[3][3] )
{
  for ( int c = 0; c < 3; ++c )
    {
      double dx = 0, dy = 0, dz = 0;
      for ( int k = 0; k < 4; ++k )
        {
          double dxY = 0, dyY = 0, valueY = 0;
          for ( int l = 0; l < 4; ++l )
            {
              const double* row = support + c + l * strides[1] + k * strides[2];
              double valueX = 0, derivX = 0;
              for ( int m = 0; m < 4; ++m )
                {
                  valueX += sp[0][m] * row[m * strides[0]];
                  derivX += dsp[0][m] * row[m * strides[0]];
                }
              dxY += sp[1][l] * derivX;
              dyY += dsp[1][l] * valueX;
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

} // namespace

Matrix3x3<double>
SplineWarpXform::GetJacobian( const SpaceVectorType& v ) const
{
  int cell[3];
  const SpaceVectorType fraction = this->GetCellAndFraction( v, cell );

  double sp[3][4], dsp[3][4];
  for ( int axis = 0; axis < 3; ++axis )
    {
      const double t = std::clamp( fraction[axis], 0.0, 1.0 );
      CubicSpline::ApproxSplineWeights( t, sp[axis] );
      CubicSpline::DerivApproxSplineWeights( t, dsp[axis] );
    }

  double sums[3][3];
  UnscaledJacobian( m_Parameters + this->GetOffsetFromIndex( cell[0], cell[1], cell[2] ), this->GetStrides(), sp, dsp, sums );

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

} // namespace plix

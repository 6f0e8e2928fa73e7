/*
 * Computes a bending measure from squared second derivatives of the warp: at one place, as a mean
 * over the inner control points, and as the change caused by stepping one parameter. Both point
 * forms choose spline weights and pass them to one shared summation that reads the parameters
 * directly. The parameter change re-evaluates just the nearby part of the sum behind the mean, so
 * the two must keep the same terms and divisor.
 */
#include <base/xform/SplineWarpXform.h>

#include <base/xform/CubicSpline.h>

#include <algorithm>

namespace plix
{

// The pointer names the lowest corner of the support, and N control points must exist from there
// along each axis. Nesting the sums lets N = 4 manage with 48 x sums per coordinate, instead of
// weighting 64 control points anew for each of the six derivatives.
template <int N, class TWeights>
double
SplineWarpXform::SupportEnergy( const double* first, const TWeights& sp, const TWeights& dsp, const TWeights& ddsp ) const
{
  // Second derivatives of each output coordinate: xx, yy, zz, xy, yz, xz. Summed separably, x innermost: three
  // x sums (value, first, second derivative) per row, six y sums of them per plane, six z sums.
  double J[6][3];
  for ( int c = 0; c < 3; ++c )
    {
      double xx = 0, yy = 0, zz = 0, xy = 0, yz = 0, xz = 0;
      for ( int k = 0; k < N; ++k )
        {
          double yXX = 0, yYY = 0, yValue = 0, yXY = 0, yY = 0, yX = 0;
          for ( int l = 0; l < N; ++l )
            {
              // The coordinates of a control point lie next to each other, so adding c selects one
              // and the strides then stay on it.
              const double* row = first + c + l * m_StrideY + k * m_StrideZ;
              double xValue = 0, xFirst = 0, xSecond = 0;
              for ( int m = 0; m < N; ++m )
                {
                  const double value = row[m * m_StrideX];
                  xValue += sp[0][m] * value;
                  xFirst += dsp[0][m] * value;
                  xSecond += ddsp[0][m] * value;
                }
              yXX += sp[1][l] * xSecond;
              yYY += ddsp[1][l] * xValue;
              yValue += sp[1][l] * xValue;
              yXY += dsp[1][l] * xFirst;
              yY += dsp[1][l] * xValue;
              yX += sp[1][l] * xFirst;
            }
          xx += sp[2][k] * yXX;
          yy += sp[2][k] * yYY;
          zz += ddsp[2][k] * yValue;
          xy += sp[2][k] * yXY;
          yz += dsp[2][k] * yY;
          xz += dsp[2][k] * yX;
        }
      J[0][c] = xx;
      J[1][c] = yy;
      J[2][c] = zz;
      J[3][c] = xy;
      J[4][c] = yz;
      J[5][c] = xz;
    }

  double squared[6];
  for ( int term = 0; term < 6; ++term )
    squared[term] = J[term][0] * J[term][0] + J[term][1] * J[term][1] + J[term][2] * J[term][2];

  // Each term carries the inverse spacings of its two derivative directions once.
  const double ix = m_InverseSpacing[0], iy = m_InverseSpacing[1], iz = m_InverseSpacing[2];
  return ix * ix * squared[0] + iy * iy * squared[1] + iz * iz * squared[2]
         + 2 * ( ix * iy * squared[3] + iy * iz * squared[4] + iz * ix * squared[5] );
}

double
SplineWarpXform::GetGridEnergy( const double* cp ) const
{
  const double* const sp[3] = { CubicSpline::KnotValues, CubicSpline::KnotValues, CubicSpline::KnotValues };
  const double* const dsp[3] = { CubicSpline::KnotDerivatives, CubicSpline::KnotDerivatives, CubicSpline::KnotDerivatives };
  const double* const ddsp[3]
      = { CubicSpline::KnotSecondDerivatives, CubicSpline::KnotSecondDerivatives, CubicSpline::KnotSecondDerivatives };

  // On a knot the fourth cubic weight is 0, so 3 x 3 x 3 control points suffice. The support
  // begins one control point below cp on each axis; for a cp in the outer layer it would leave the
  // grid or wrap into another row.
  return this->SupportEnergy<3>( cp - m_StrideX - m_StrideY - m_StrideZ, sp, dsp, ddsp );
}

double
SplineWarpXform::GetGridEnergy( const SpaceVectorType& v ) const
{
  int cell[3];
  const SpaceVectorType fraction = this->GetCellAndFraction( v, cell );

  double sp[3][4], dsp[3][4], ddsp[3][4];
  for ( int axis = 0; axis < 3; ++axis )
    {
      // The cell is already clamped but the fraction is not: 2.2 beyond the last cell's start
      // becomes 1, the upper face of the domain, and -0.5 becomes 0, the lower one.
      const double t = std::clamp( fraction[axis], 0.0, 1.0 );
      CubicSpline::ApproxSplineWeights( t, sp[axis] );
      CubicSpline::DerivApproxSplineWeights( t, dsp[axis] );
      CubicSpline::SecondDerivApproxSplineWeights( t, ddsp[axis] );
    }

  return this->SupportEnergy<4>( m_Parameters + this->GetOffsetFromIndex( cell[0], cell[1], cell[2] ), sp, dsp, ddsp );
}

double
SplineWarpXform::GetGridEnergy() const
{
  double energy = 0;
  for ( int z = 1; z < m_Dims[2] - 1; ++z )
    for ( int y = 1; y < m_Dims[1] - 1; ++y )
      for ( int x = 1; x < m_Dims[0] - 1; ++x )
        energy += this->GetGridEnergy( m_Parameters + this->GetOffsetFromIndex( x, y, z ) );

  return energy / this->NumberOfInnerControlPoints();
}

void
SplineWarpXform::GetInnerNeighbourhood( const ControlPointIndexType& c, int ( &from )[3], int ( &to )[3] ) const
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      // With 8 control points on an axis, c = 3 gives 2 .. 4, c = 0 gives 1 .. 1 and c = 7 gives 6
      // .. 6: an outer control point is itself skipped, yet its inner neighbour still counts.
      from[axis] = c[axis] + std::max( -1, 1 - c[axis] );
      to[axis] = c[axis] + std::min( 1, m_Dims[axis] - 2 - c[axis] );
    }
}

double
SplineWarpXform::LocalGridEnergy( const ControlPointIndexType& c ) const
{
  int from[3], to[3];
  this->GetInnerNeighbourhood( c, from, to );

  double energy = 0;
  for ( int z = from[2]; z <= to[2]; ++z )
    for ( int y = from[1]; y <= to[1]; ++y )
      for ( int x = from[0]; x <= to[0]; ++x )
        energy += this->GetGridEnergy( m_Parameters + this->GetOffsetFromIndex( x, y, z ) );
  return energy;
}

void
SplineWarpXform::GetGridEnergyDerivative( double& lower, double& upper, const int param, const double step ) const
{
  // Integer division drops the coordinate, so the parameters of one control point share an index.
  const ControlPointIndexType c = this->GetControlPointIndex( param / m_StrideX );
  // The energy at a control point reads its neighbours within one index, so one parameter enters
  // at most 27 of these energies and the rest of the sum cancels in the change. The callback has
  // to read the live parameters, as it is evaluated while param is altered.
  this->GetParameterChanges( lower, upper, param, step, [&] { return this->LocalGridEnergy( c ); } );

  // Normalised as GetGridEnergy() itself, so that the changes are those of the regularisation term's value.
  lower /= this->NumberOfInnerControlPoints();
  upper /= this->NumberOfInnerControlPoints();
}

} // namespace plix

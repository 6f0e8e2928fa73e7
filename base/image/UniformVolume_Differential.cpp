/*
 * Computes first and second derivatives of the voxel values at a grid point by finite differences,
 * and the principal axes of the whole volume from its intensity-weighted moments. The two
 * derivative methods read neighbours through GetDataAt and divide by the grid spacing, so results
 * are per unit of physical length even when the axes are spaced differently. The axes method
 * instead walks the typed array once and hands a symmetric 3x3 matrix to the eigensolver.
 */
#include <base/image/UniformVolume.h>

#include <base/numerics/EigenSystemSymmetricMatrix3x3.h>
#include <base/numerics/TemplateArray.h>

#include <cmath>

namespace plix
{

UniformVolume::CoordinateVectorType
UniformVolume::GetGradientAt( const long long i, const long long j, const long long k ) const
{
  CoordinateVectorType gradient;
  // Central difference: the two neighbours lie two spacings apart. With spacing 2 and neighbour
  // values 10 and 18 the slope is 8 / 4 = 2.
  gradient[0] = ( this->GetDataAt( i + 1, j, k ) - this->GetDataAt( i - 1, j, k ) ) / ( 2 * m_Delta[0] );
  gradient[1] = ( this->GetDataAt( i, j + 1, k ) - this->GetDataAt( i, j - 1, k ) ) / ( 2 * m_Delta[1] );
  gradient[2] = ( this->GetDataAt( i, j, k + 1 ) - this->GetDataAt( i, j, k - 1 ) ) / ( 2 * m_Delta[2] );
  return gradient;
}

Matrix3x3<double>
UniformVolume::GetHessianAt( const long long i, const long long j, const long long k ) const
{
  const long long centerIndex[3] = { i, j, k };
  const IndexType center = IndexType::FromPointer( centerIndex );
  const double c = this->GetDataAt( i, j, k );

  // Value at the centre moved by the given steps along two axes (the same axis twice for the diagonal).
  auto v = [&]( const int a, const long long stepA, const int b, const long long stepB ) {
    // Works on a copy and adds both steps, so the same axis may be passed twice.
    IndexType index = center;
    index[a] += stepA;
    index[b] += stepB;
    return this->GetDataAt( index[0], index[1], index[2] );
  };

  Matrix3x3<double> hessian;
  for ( int a = 0; a < 3; ++a )
    {
      // Five-point second difference, reaching two grid points to either side. For values x * x
      // around 0 at spacing 1 it gives (16 - 4 - 0 + 16 - 4) / 12 = 2.
      hessian[a][a] = ( 16 * v( a, 1, a, 0 ) - v( a, 2, a, 0 ) - 30 * c + 16 * v( a, -1, a, 0 ) - v( a, -2, a, 0 ) )
                      / ( 12 * m_Delta[a] * m_Delta[a] );
      for ( int b = a + 1; b < 3; ++b )
        hessian[a][b] = hessian[b][a]
            = ( v( a, 1, b, 1 ) - v( a, 1, b, -1 ) - v( a, -1, b, 1 ) + v( a, -1, b, -1 ) ) / ( 4 * m_Delta[a] * m_Delta[b] );
    }
  return hessian;
}

void
UniformVolume::GetPrincipalAxes( Matrix3x3<double>& directions, CoordinateVectorType& centerOfMass ) const
{
  centerOfMass = this->GetCenterOfMass();

  double ixx = 0, iyy = 0, izz = 0, ixy = 0, iyz = 0, izx = 0;
  VisitTemplateArray( *this->GetData(), [&]( const auto& data ) {
    size_t offset = 0;
    for ( long long k = 0; k < m_Dims[2]; ++k )
      {
        const double z = this->GetPlaneCoord( 2, k ) - centerOfMass[2];
        for ( long long j = 0; j < m_Dims[1]; ++j )
          {
            const double y = this->GetPlaneCoord( 1, j ) - centerOfMass[1];
            for ( long long i = 0; i < m_Dims[0]; ++i, ++offset )
              {
                const double x = this->GetPlaneCoord( 0, i ) - centerOfMass[0];
                double v;
                // An item without a value adds nothing, yet offset still advances in the loop
                // header and stays in step with i, j, k.
                if ( data.Get( v, offset ) )
                  {
                    ixx += v * ( y * y + z * z );
                    iyy += v * ( z * z + x * x );
                    izz += v * ( x * x + y * y );
                    ixy += v * x * y;
                    iyz += v * y * z;
                    izx += v * z * x;
                  }
              }
          }
      }
  } );

  // Products of inertia enter negated. One voxel of value 1 at (1, 1, 0) from the centre gives ixx
  // = iyy = ixy = 1, hence moment 0 along (1, 1, 0).
  const double inertia[3][3] = { { ixx, -ixy, -izx }, { -ixy, iyy, -iyz }, { -izx, -iyz, izz } };
  const EigenSystemSymmetricMatrix3x3<double> eigensystem( ( Matrix3x3<double>( inertia ) ), true );

  // Eigenvector r stands in column r of the eigenvector matrix; it becomes row r here, so that each row is the
  // axis of one moment, smallest first.
  Matrix3x3<double> eigenvectors;
  for ( int n = 0; n < 3; ++n )
    {
      const FixedVector<3, double> row = eigensystem.GetNthEigenvector( n );
      for ( int r = 0; r < 3; ++r )
        eigenvectors[r][n] = row[r];
    }
  directions = eigenvectors;

  // For orthonormal axes the determinant is 1 or -1; multiplying the third row by it turns a
  // left-handed set into a right-handed one.
  const double determinant = directions.Determinant();
  for ( int j = 0; j < 3; ++j )
    directions[2][j] *= determinant;
  for ( int r = 0; r < 3; ++r )
    {
      const double length
          = std::sqrt( directions[r][0] * directions[r][0] + directions[r][1] * directions[r][1] + directions[r][2] * directions[r][2] );
      for ( int j = 0; j < 3; ++j )
        directions[r][j] /= length;
    }
}

} // namespace plix

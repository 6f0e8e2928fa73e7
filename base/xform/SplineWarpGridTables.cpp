#include <base/xform/SplineWarpGridTables.h>

#include <base/xform/CubicSpline.h>

#include <algorithm>

namespace plix
{

void
SplineWarpGridTables::RegisterVolumeAxis( const long long n, const double delta, const double origin, const int cpgDims, const int stride,
                                          const double inverseSpacing, std::vector<int>& indexes, std::vector<int>& offsets,
                                          std::vector<double>& spline, std::vector<double>& derivSpline )
{
  indexes.resize( n + 1 );
  offsets.resize( n + 1 );
  spline.resize( 4 * n );
  derivSpline.resize( 4 * n );

  for ( long long i = 0; i < n; ++i )
    {
      double fraction;
      const int cell = GetCell( inverseSpacing * ( origin + delta * i ), cpgDims, fraction );
      indexes[i] = cell;
      offsets[i] = cell * stride;

      double weights[4], derivWeights[4];
      CubicSpline::ApproxSplineWeights( fraction, weights );
      CubicSpline::DerivApproxSplineWeights( fraction, derivWeights );
      std::copy( weights, weights + 4, spline.begin() + 4 * i );
      std::copy( derivWeights, derivWeights + 4, derivSpline.begin() + 4 * i );
    }

  indexes[n] = offsets[n] = -1;
}

void
SplineWarpGridTables::RegisterVolumePoints( const GridDimsType& dims, const SpaceVectorType& delta, const SpaceVectorType& origin,
                                            const FixedVector<3, int>& cpgDims, const StridesType& strides,
                                            const SpaceVectorType& inverseSpacing )
{
  m_Strides = strides;
  for ( int c = 0; c < 3; ++c )
    for ( int k = 0; k < 4; ++k )
      for ( int l = 0; l < 4; ++l )
        m_NeighbourOffsets[16 * c + 4 * k + l] = c + l * strides[1] + k * strides[2];

  for ( int axis = 0; axis < 3; ++axis )
    RegisterVolumeAxis( dims[axis], delta[axis], origin[axis], cpgDims[axis], strides[axis], inverseSpacing[axis], m_GridIndexes[axis],
                        m_GridOffsets[axis], m_GridSpline[axis], m_GridDerivSpline[axis] );
  m_VolumeDims = dims;
}

void
SplineWarpGridTables::Clear()
{
  for ( int axis = 0; axis < 3; ++axis )
    {
      m_GridIndexes[axis].clear();
      m_GridOffsets[axis].clear();
      m_GridSpline[axis].clear();
      m_GridDerivSpline[axis].clear();
    }
}

void
SplineWarpGridTables::GetTransformedGridRow( const double* coefficients, SpaceVectorType* out, const size_t n, const long long x,
                                             const long long y, const long long z ) const
{
  const double* wy = &m_GridSpline[1][4 * y];
  const double* wz = &m_GridSpline[2][4 * z];
  double products[1][16];
  for ( int k = 0; k < 4; ++k )
    for ( int l = 0; l < 4; ++l )
      products[0][4 * k + l] = wz[k] * wy[l];

  this->WalkRow( coefficients, products, n, x, y, z,
                 [out]( const size_t i, const double* wx, const double*, const ColumnWindow<1>& window ) {
                   for ( int c = 0; c < 3; ++c )
                     {
                       double sum = 0;
                       for ( int s = 0; s < 4; ++s )
                         sum += wx[s] * window( 0, s, c );
                       out[i][c] = sum;
                     }
                 } );
}

} // namespace plix

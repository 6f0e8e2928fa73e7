#pragma once

#include <base/numerics/FixedSquareMatrix.h>

#include <cstddef>
#include <random>

namespace plix
{
namespace Testing
{

/// Square matrix with independent elements uniform in [-1, 1].
template <class TMatrix>
TMatrix
RandomMatrix( std::mt19937& random )
{
  std::uniform_real_distribution<double> uniform( -1, 1 );
  TMatrix result;
  for ( size_t i = 0; i < TMatrix::Dimension; ++i )
    for ( size_t j = 0; j < TMatrix::Dimension; ++j )
      result[i][j] = uniform( random );
  return result;
}

/// Symmetric matrix with elements uniform in [-1, 1], mirrored from the upper triangle.
template <class TMatrix>
TMatrix
RandomSymmetricMatrix( std::mt19937& random )
{
  TMatrix result = RandomMatrix<TMatrix>( random );
  for ( size_t i = 0; i < TMatrix::Dimension; ++i )
    for ( size_t j = 0; j < i; ++j )
      result[i][j] = result[j][i];
  return result;
}

/// Largest absolute element-wise difference.
template <size_t N, class T>
double
MaxAbsDifference( const FixedSquareMatrix<N, T>& a, const FixedSquareMatrix<N, T>& b )
{
  double result = 0;
  for ( size_t i = 0; i < N; ++i )
    for ( size_t j = 0; j < N; ++j )
      result = std::max<double>( result, std::abs( a[i][j] - b[i][j] ) );
  return result;
}

} // namespace Testing
} // namespace plix

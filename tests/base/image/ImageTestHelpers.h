#pragma once

#include <base/image/DataGrid.h>
#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>

#include <tests/common/TestVectors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

namespace plix
{
namespace Testing
{

inline DataGrid::IndexType
Dims( const long long x, const long long y, const long long z )
{
  DataGrid::IndexType dims;
  dims[0] = x;
  dims[1] = y;
  dims[2] = z;
  return dims;
}

/// A value that MakeFilledVolume turns into padding, and that stands for padding in expected values.
inline const double Missing = std::numeric_limits<double>::quiet_NaN();

/// A data array of the grid's size and type with value f(i, j, k) at each grid point.
inline TypedArray::SmartPtr
MakeData( const DataGrid::IndexType& dims, const ScalarDataType type, const std::function<double( long long, long long, long long )>& f )
{
  TypedArray::SmartPtr data = TypedArray::Create( type, static_cast<size_t>( dims[0] * dims[1] * dims[2] ) );
  size_t offset = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++offset )
        data->Set( f( i, j, k ), offset );
  return data;
}

/// A volume of the given element type with value f(i, j, k) at grid point (i, j, k), and the given spacing and
/// offset. With a padding value the array carries it, and where f returns NaN the voxel is padding.
inline UniformVolume::SmartPtr
MakeFilledVolume( const DataGrid::IndexType& dims, const FixedVector<3, double>& deltas, const FixedVector<3, double>& offset,
                  const ScalarDataType type, const std::function<double( long long, long long, long long )>& f,
                  const std::optional<double> paddingValue = std::nullopt )
{
  UniformVolume::SmartPtr volume( new UniformVolume( dims, deltas[0], deltas[1], deltas[2] ) );
  volume->m_Offset = offset;
  TypedArray& data = *volume->CreateDataArray( type );
  if ( paddingValue )
    data.SetPaddingValue( *paddingValue );
  size_t n = 0;
  for ( long long k = 0; k < dims[2]; ++k )
    for ( long long j = 0; j < dims[1]; ++j )
      for ( long long i = 0; i < dims[0]; ++i, ++n )
        {
          const double value = f( i, j, k );
          if ( std::isnan( value ) )
            data.SetPaddingAt( n );
          else
            data.Set( value, n );
        }
  return volume;
}

/// Every element on a line of its own, exactly (hexadecimal floating point), or "padding": the output of the
/// probe programs that compare runs on different thread counts.
inline void
PrintValuesExactly( const TypedArray& data )
{
  for ( size_t n = 0; n < data.GetDataSize(); ++n )
    {
      double value;
      if ( data.Get( value, n ) )
        printf( "%a\n", value );
      else
        printf( "padding\n" );
    }
}

/// Distinct values per grid point, so that any misplaced value shows.
inline double
IndexCode( const long long i, const long long j, const long long k )
{
  return static_cast<double>( i + 100 * j + 10000 * k );
}

/// An oblique index-to-physical matrix with a translation; exact in binary so that round trips compare equal.
inline UniformVolume::AffineMatrixType
ObliqueMatrix()
{
  const double values[4][4] = { { 0.75, 0.5, 0, 0 }, { -0.5, 1.5, 0.25, 0 }, { 0, -0.5, 3, 0 }, { 10, -20, 5.5, 1 } };
  return UniformVolume::AffineMatrixType( values );
}

/// Element-wise exact comparison of two 4x4 matrices, naming the first differing element.
inline ::testing::AssertionResult
MatricesEqual( const Matrix4x4<double>& actual, const FixedSquareMatrix<4, double>& expected )
{
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      if ( !( actual[i][j] == expected[i][j] ) )
        return ::testing::AssertionFailure() << "element [" << i << "][" << j << "] is " << actual[i][j] << ", expected " << expected[i][j];
  return ::testing::AssertionSuccess();
}

} // namespace Testing
} // namespace plix

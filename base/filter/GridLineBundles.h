#pragma once

#include <base/image/DataGrid.h>

#include <cstddef>

namespace plix
{

/// The lines of a grid along one axis, grouped into bundles of neighbouring lines that a task takes as one work
/// item. Along y and z a bundle holds all lines of one x row, so that each step along the line reads and writes a
/// contiguous run of voxels (the line index then runs fastest in a bundle's buffer); along x each line is a bundle
/// of its own and already contiguous.
///
/// Sample i of line w in bundle b lies at GetBase( b ) + i * GetStride() + w.
class GridLineBundles
{
public:
  GridLineBundles( const DataGrid::IndexType& dims, const int axis )
  {
    const size_t nx = static_cast<size_t>( dims[0] ), ny = static_cast<size_t>( dims[1] ), nz = static_cast<size_t>( dims[2] );
    switch ( axis )
      {
      case 0:
        m_NumberOfBundles = ny * nz;
        m_BundleStep = nx;
        m_Length = nx;
        m_Stride = 1;
        m_Width = 1;
        break;
      case 1:
        m_NumberOfBundles = nz;
        m_BundleStep = nx * ny;
        m_Length = ny;
        m_Stride = nx;
        m_Width = nx;
        break;
      default:
        m_NumberOfBundles = ny;
        m_BundleStep = nx;
        m_Length = nz;
        m_Stride = nx * ny;
        m_Width = nx;
        break;
      }
  }

  size_t GetNumberOfBundles() const { return m_NumberOfBundles; }

  /// Offset of sample 0 of line 0 of a bundle.
  size_t GetBase( const size_t bundle ) const { return bundle * m_BundleStep; }

  /// Samples per line.
  size_t GetLength() const { return m_Length; }

  /// Offset from one sample of a line to the next.
  size_t GetStride() const { return m_Stride; }

  /// Lines per bundle, at consecutive offsets.
  size_t GetWidth() const { return m_Width; }

private:
  size_t m_NumberOfBundles, m_BundleStep, m_Length, m_Stride, m_Width;
};

} // namespace plix

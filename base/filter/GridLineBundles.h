#pragma once

#include <base/image/DataGrid.h>

#include <algorithm>
#include <cstddef>

namespace plix
{

/// The lines of a grid along one axis, grouped into bundles of neighbouring lines that a task takes as one work
/// item. Along y and z a bundle holds up to 64 lines that start at consecutive x, so that each step along the lines
/// reads and writes a contiguous run of voxels while a bundle's buffers stay in the processor's cache; along x each
/// line is a bundle of its own and already contiguous.
///
/// The bundles of one group hold the lines through one plane (along y) or one row (along x and z). Sample i of
/// line w of bundle b lies at GetBase( b ) + i * GetStride() + w.
class GridLineBundles
{
public:
  /// Most lines in one bundle.
  static constexpr size_t MaxWidth = 64;

  GridLineBundles( const DataGrid::IndexType& dims, const int axis )
  {
    const size_t nx = static_cast<size_t>( dims[0] ), ny = static_cast<size_t>( dims[1] ), nz = static_cast<size_t>( dims[2] );
    m_NumberOfLines = ( axis == 0 ) ? 1 : nx;
    m_BundlesPerGroup = ( m_NumberOfLines + MaxWidth - 1 ) / MaxWidth;
    switch ( axis )
      {
      case 0:
        m_NumberOfGroups = ny * nz;
        m_GroupStep = nx;
        m_Length = nx;
        m_Stride = 1;
        break;
      case 1:
        m_NumberOfGroups = nz;
        m_GroupStep = nx * ny;
        m_Length = ny;
        m_Stride = nx;
        break;
      default:
        m_NumberOfGroups = ny;
        m_GroupStep = nx;
        m_Length = nz;
        m_Stride = nx * ny;
        break;
      }
  }

  size_t GetNumberOfGroups() const { return m_NumberOfGroups; }
  size_t GetBundlesPerGroup() const { return m_BundlesPerGroup; }
  size_t GetNumberOfBundles() const { return m_NumberOfGroups * m_BundlesPerGroup; }

  /// Offset of sample 0 of line 0 of a bundle.
  size_t GetBase( const size_t bundle ) const
  {
    return ( bundle / m_BundlesPerGroup ) * m_GroupStep + ( bundle % m_BundlesPerGroup ) * MaxWidth;
  }

  /// Lines in a bundle, at consecutive offsets.
  size_t GetWidth( const size_t bundle ) const { return std::min( MaxWidth, m_NumberOfLines - ( bundle % m_BundlesPerGroup ) * MaxWidth ); }

  /// Samples per line.
  size_t GetLength() const { return m_Length; }

  /// Offset from one sample of a line to the next.
  size_t GetStride() const { return m_Stride; }

private:
  size_t m_NumberOfLines, m_BundlesPerGroup, m_NumberOfGroups, m_GroupStep, m_Length, m_Stride;
};

} // namespace plix

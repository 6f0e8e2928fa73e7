#pragma once

#include <base/image/DataGrid.h>
#include <base/image/ProbeInfo.h>

namespace plix
{

/// A data grid with a physical extent and an origin: the grid-frame location of grid point (0, 0, 0) and the
/// extent from the first to the last grid point along each axis.
class Volume : public DataGrid
{
public:
  typedef Volume Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<3, double> CoordinateVectorType;

  /// Grid-frame location of grid point (0, 0, 0).
  CoordinateVectorType m_Offset;

  /// Extent of the grid along each axis, from the first to the last grid point.
  CoordinateVectorType m_Size;

  /// Offset (0, 0, 0).
  Volume( const IndexType& dims, const CoordinateVectorType& size, const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() )
      : DataGrid( dims, data ), m_Offset( 0.0 ), m_Size( size )
  {}

  /// Grid copy (with a deep copy of the data), offset and size.
  Volume( const Volume& other ) = default;

  /// The matrices of derived classes are not touched.
  void SetOffset( const CoordinateVectorType& offset ) { m_Offset = offset; }

  CoordinateVectorType GetCenter() const { return m_Offset + 0.5 * m_Size; }

  virtual double TotalVolume() const { return m_Size[0] * m_Size[1] * m_Size[2]; }

  /// The total volume over the number of cells; not finite for a grid with a single plane along an axis.
  virtual double AverageVoxelVolume() const
  {
    return this->TotalVolume() / static_cast<double>( ( m_Dims[0] - 1 ) * ( m_Dims[1] - 1 ) * ( m_Dims[2] - 1 ) );
  }

  /// Fill the probe for the cell with lowest grid point (i, j, k), the location and the cell's corners given
  /// relative to the offset. Corners beyond the grid's upper faces are not read (they keep what the probe
  /// held); false, with the probe's other fields unchanged, when a read corner holds padding.
  bool GetTrilinear( ProbeInfo& probe, const long long i, const long long j, const long long k, const CoordinateVectorType& location,
                     const double* from, const double* to ) const;
};

} // namespace plix

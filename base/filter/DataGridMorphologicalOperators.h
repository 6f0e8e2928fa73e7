#pragma once

#include <base/image/DataGrid.h>

#include <base/numerics/TypedArray.h>

#include <system/CannotBeCopied.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

namespace plix
{

/// Binary and label morphology of one grid's voxel data in index space: erosion and dilation by the
/// 26-neighbourhood, a boundary map, 6-connected components of the non-zero voxels and the renumbering of
/// labelled regions by size.
///
/// The neighbourhood of a voxel holds the voxels at index offsets in {-1, 0, 1}^3 other than the voxel itself
/// that lie inside the grid, always visited with z outermost and x innermost, each from -1 to 1. Voxels outside
/// the grid are never consulted, so the grid's edge neither erodes nor dilates.
///
/// Every operation returns a new array of data class label, or a null pointer when the grid has no data, and
/// leaves the grid unchanged. All work runs in the calling thread.
class DataGridMorphologicalOperators : private CannotBeCopied
{
public:
  typedef DataGridMorphologicalOperators Self;

  explicit DataGridMorphologicalOperators( const DataGrid::SmartConstPtr& dataGrid ) : m_DataGrid( dataGrid ) {}

  /// Repeated erosion of the data converted to unsigned 8-bit (rounded and clamped; padding is then an ordinary
  /// value): a non-zero voxel becomes 0 when any neighbour is 0. Zero iterations return the converted copy.
  TypedArray::SmartPtr GetEroded( const int iterations = 1 ) const;

  /// Repeated dilation of the data converted to unsigned 8-bit: a zero voxel takes the value of its first
  /// non-zero neighbour in the neighbourhood order (lowest slice, then row, then column), so of several labels
  /// around it the one that comes first wins.
  TypedArray::SmartPtr GetDilated( const int iterations = 1 ) const;

  /// Signed 16-bit map of the voxels that have a value and a neighbour with another value (neighbours without a
  /// value do not count): 1 there, or with multiValued the voxel's own value truncated to an integer; 0 elsewhere.
  TypedArray::SmartPtr GetBoundaryMap( const bool multiValued = false ) const;

  /// Signed 32-bit labels of the 6-connected components of the voxels whose value is not 0 (padding counts as 0,
  /// a NaN as non-zero); background is 0. Labelling hands out provisional numbers 1, 2, 3, ... in grid order, and
  /// each component keeps the provisional number of its first voxel: numbers increase with the position of a
  /// component's first voxel but need not be consecutive.
  TypedArray::SmartPtr GetBinaryConnectedComponents() const;

  /// Signed 32-bit map in which the labels (values truncated toward zero) are renumbered 1, 2, 3, ... by
  /// decreasing number of voxels, equal counts by ascending label; 0 and padding stay 0.
  TypedArray::SmartPtr GetRegionsRenumberedBySize() const;

private:
  DataGrid::SmartConstPtr m_DataGrid;

  /// The data converted to a new unsigned 8-bit array, eroded or dilated the given number of times.
  template <bool TErode> TypedArray::SmartPtr GetErodedOrDilated( const int iterations ) const;
};

} // namespace plix

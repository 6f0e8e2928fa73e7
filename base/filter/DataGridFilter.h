#pragma once

#include <base/image/DataGrid.h>

#include <base/numerics/TypedArray.h>

#include <system/CannotBeCopied.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>
#include <system/ThreadParameters.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// New voxel arrays computed from the neighbourhood of every voxel of one grid: statistics over an axis-aligned
/// box, fast box mean and variance by running sums, an edge magnitude from planar Sobel responses, and separable
/// convolution with one symmetric 1-D kernel per axis.
///
/// The box of voxel (x, y, z) with radii (rx, ry, rz) holds the voxels [x - rx, x + rx] x [y - ry, y + ry] x
/// [z - rz, z + rz] that lie inside the grid; voxels holding the padding value take no part in its statistics.
/// A voxel whose box holds no value at all is marked as padding in the result, which then gets its element type's
/// default padding value. Results keep the element type of the grid's data (integer types round and saturate).
///
/// Every filter returns a new array, or a null pointer when the grid has no data, and leaves the grid unchanged.
/// The work is shared out over the global worker pool; every voxel's result is computed by one fixed sequence of
/// operations, so results do not depend on the number of workers. Negative radii throw plix::Exception.
class DataGridFilter : private CannotBeCopied
{
public:
  typedef DataGridFilter Self;

  explicit DataGridFilter( const DataGrid::SmartConstPtr& dataGrid ) : m_DataGrid( dataGrid ) {}

  /// \name Reductions of the values of one box. Each takes the list of values (at least one; it may reorder it).
  /// @{

  /// The middle value, or the mean of the two middle values of an even count.
  class MedianOperator
  {
  public:
    static double Reduce( std::vector<double>& values );
  };

  class MeanOperator
  {
  public:
    static double Reduce( std::vector<double>& values );
  };

  /// Population variance: the squared deviations from the mean divided by the count.
  class VarianceOperator
  {
  public:
    static double Reduce( std::vector<double>& values );
  };

  class StandardDeviationOperator
  {
  public:
    static double Reduce( std::vector<double>& values );
  };

  /// 1 - 1 / (1 + variance): 0 on a flat box, towards 1 on a rough one.
  class SmoothnessOperator
  {
  public:
    static double Reduce( std::vector<double>& values );
  };

  /// The cubed deviations from the mean summed and divided by the square of the count.
  class ThirdMomentOperator
  {
  public:
    static double Reduce( std::vector<double>& values );
  };
  /// @}

  /// \name Box statistics.
  /// @{
  TypedArray::SmartPtr GetDataMedianFiltered( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  TypedArray::SmartPtr GetDataMedianFiltered( const long long radius ) const
  {
    return this->GetDataMedianFiltered( radius, radius, radius );
  }
  TypedArray::SmartPtr RegionMeanFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  TypedArray::SmartPtr RegionVarianceFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  TypedArray::SmartPtr RegionStandardDeviationFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  TypedArray::SmartPtr RegionSmoothnessFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  TypedArray::SmartPtr RegionThirdMomentFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;

  /// The operator's reduction of every voxel's box.
  template <class TOperator>
  TypedArray::SmartPtr ApplyRegionFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  /// @}

  /// \name Box statistics by running sums along each axis: the cost per voxel does not grow with the box.
  /// @{

  /// Box mean.
  TypedArray::SmartPtr FastRegionMeanFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;

  /// Box variance, as the mean of the squares minus the square of the mean, both taken in double precision.
  TypedArray::SmartPtr FastRegionVarianceFilter( const long long radiusX, const long long radiusY, const long long radiusZ ) const;
  /// @}

  /// Edge magnitude: the mean absolute value of two Sobel responses in each of the three axis planes through the
  /// voxel (values missing count as 0); 0 on the outermost layer of the grid.
  TypedArray::SmartPtr GetDataSobelFiltered() const;

  /// Separable convolution, along x, then y, then z, each pass over the result of the previous one stored in the
  /// data's element type. A kernel holds the weights for the distances 0, 1, ..., K - 1 and acts symmetrically;
  /// one of fewer than two weights skips its axis. Near the ends of a line only the taps inside the line count;
  /// with normalisation each result is divided by the sum of those taps' weights. Values missing count as 0.
  TypedArray::SmartPtr GetDataKernelFiltered( const std::vector<double>& filterX, const std::vector<double>& filterY,
                                              const std::vector<double>& filterZ, const bool normalize = true ) const;

  /// Parameter block of one task of the separable convolution.
  class FilterThreadParameters : public ThreadParameters<const Self>
  {
  public:
    /// Kernel of the current pass.
    const std::vector<double>* m_Filter = nullptr;

    bool m_Normalize = false;

    /// The array that all tasks of a pass filter in place, each its own lines.
    TypedArray::SmartPtr m_Result;

    /// Per worker: two scratch buffers for the lines or planes the worker filters.
    std::vector<std::vector<double>>* m_Buffers = nullptr;
  };

  /// \name Task functions of the three passes, with the worker pool's signature: the x and y passes take the
  /// planes z = task, task + tasks, ...; the z pass takes the rows y = task, task + tasks, ... .
  /// @{
  static void GetFilteredDataThreadX( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t );
  static void GetFilteredDataThreadY( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t );
  static void GetFilteredDataThreadZ( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t );
  /// @}

protected:
  /// The grid to filter.
  DataGrid::SmartConstPtr m_DataGrid;

  /// Throws plix::Exception naming the operation when a radius is negative.
  static void CheckRadii( const char* operation, const long long radiusX, const long long radiusY, const long long radiusZ );
};

} // namespace plix

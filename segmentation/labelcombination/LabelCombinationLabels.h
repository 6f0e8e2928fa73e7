#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/TypedArray.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// The rules by which the label-combination classes turn voxel values, which come from files and are untrusted,
/// into labels, and the checks of their input lists.
///
/// A label is a value from 0 to MaxLabel truncated toward zero (2.7 is label 2). Anything else (negative, not
/// finite, above MaxLabel) and padding is no label: it casts no vote and selects no voxel. MaxLabel is the largest
/// label a signed 16-bit result holds, so label counts never exceed MaxNumberOfLabels.
class LabelCombinationLabels
{
public:
  static constexpr int MaxLabel = 32767;
  static constexpr size_t MaxNumberOfLabels = 32768;

  /// The label of a value, or -1 for a value that is no label. NaN fails both comparisons.
  static int FromValue( const double value ) { return ( value >= 0 && value <= MaxLabel ) ? static_cast<int>( value ) : -1; }

  /// One more than the largest label the array's value range admits: at least 1, at most MaxNumberOfLabels.
  static size_t GetNumberOfLabels( const TypedArray& data );

  /// The labels of count elements from an offset on, -1 for padding and for values that are no label. One type
  /// dispatch per call, so that callers reading whole rows or blocks make no virtual call per element.
  static void GetLabels( const TypedArray& data, const size_t from, const size_t count, short* const labels );

  /// The values of count elements from an offset on, NaN for padding.
  static void GetValues( const TypedArray& data, const size_t from, const size_t count, double* const values );

  /// The element count of the first array, after checking that the list is not empty and that every array exists
  /// and holds at least that many elements; throws plix::Exception naming the caller otherwise.
  static size_t CheckArrays( const std::vector<TypedArray::SmartPtr>& arrays, const char* const caller );

  /// The same for volumes: every volume exists and holds a data array of one element per grid point.
  static void CheckVolume( const UniformVolume* const volume, const char* const caller );

  /// A byte volume on the grid of a label map: 1 where the map holds the label, else 0 (padding and values that
  /// are no label included). The selection from which the distance maps of the shape-based methods are built.
  static UniformVolume::SmartPtr GetLabelMask( const UniformVolume& labelMap, const int label );

  /// The same with 1 where the map holds any label other than 0.
  static UniformVolume::SmartPtr GetNonZeroMask( const UniformVolume& labelMap );

  /// The quartile rule for outliers: sorts the values, takes Q1 and Q3 at positions floor(n / 4) and
  /// floor(3 n / 4) and gives the fences Q1 - 1.5 (Q3 - Q1) and Q3 + 1.5 (Q3 - Q1). Values that are not finite are
  /// left out (they would break the sort); without any finite value the fences are infinite and exclude nothing.
  /// The values are reordered.
  static void GetQuartileFences( double* const values, const size_t count, double& lowerFence, double& upperFence );
};

} // namespace plix

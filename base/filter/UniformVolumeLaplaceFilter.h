#pragma once

#include <base/filter/DataGridFilter.h>

#include <base/image/UniformVolume.h>

#include <base/numerics/TypedArray.h>

#include <system/SmartConstPointer.h>

namespace plix
{

/// Second differences of a volume's data along x, then y, then z: each pass replaces v[i] by 2 v[i] - v[i - 1] -
/// v[i + 1], leaving out a neighbour outside the grid. The passes run one after another, so the result is the
/// product of the three one-dimensional operators, not their sum.
class UniformVolumeLaplaceFilter : public DataGridFilter
{
public:
  explicit UniformVolumeLaplaceFilter( const UniformVolume::SmartConstPtr& volume ) : DataGridFilter( volume ) {}

  /// The filtered data in the data's element type; null for a volume without data.
  TypedArray::SmartPtr Get() const;
};

} // namespace plix

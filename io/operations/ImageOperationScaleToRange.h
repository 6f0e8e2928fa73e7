#pragma once

#include <io/operations/ImageOperation.h>

#include <base/numerics/Types.h>

namespace plix
{

/// Map the volume's value range linearly onto a given range.
class ImageOperationScaleToRange : public ImageOperation
{
public:
  explicit ImageOperationScaleToRange( const Types::Range<double>& toRange ) : m_ToRange( toRange ) {}

  ~ImageOperationScaleToRange() override = default;

  /// Rescales the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator with the range text "lower:upper" of two finite numbers; any other text throws plix::Exception.
  static void New( const char* range );

private:
  Types::Range<double> m_ToRange;
};

} // namespace plix

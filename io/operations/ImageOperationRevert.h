#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Invert a binary volume: voxels of value 0 and padding voxels become 1, all others 0.
class ImageOperationRevert : public ImageOperation
{
public:
  ImageOperationRevert() = default;

  ~ImageOperationRevert() override = default;

  /// Inverts the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator.
  static void New() { Append( new ImageOperationRevert() ); }
};

} // namespace plix

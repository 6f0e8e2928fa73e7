#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Reduce the volume's grid by integer factors, taking one voxel of each block or the mean of each block.
class ImageOperationDownsample : public ImageOperation
{
public:
  ImageOperationDownsample( const bool doAverage, const int factorX, const int factorY, const int factorZ )
      : m_DoAverage( doAverage ), m_FactorX( factorX ), m_FactorY( factorY ), m_FactorZ( factorZ )
  {}

  ~ImageOperationDownsample() override = default;

  /// A new, downsampled volume.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator with the averaging flag and the factors text: one integer for all three axes, or three as "x,y,z",
  /// each at least 1. Any other text ends the process with exit code 1 after an error line.
  static void NewGeneric( const bool doAverage, const char* factors );

private:
  bool m_DoAverage;
  int m_FactorX;
  int m_FactorY;
  int m_FactorZ;
};

} // namespace plix

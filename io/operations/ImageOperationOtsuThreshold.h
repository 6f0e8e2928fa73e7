#pragma once

#include <io/operations/ImageOperation.h>

namespace plix
{

/// Binarise the volume at Otsu's threshold of its histogram: voxels above it become 1, the others 0, and the
/// data become a label map.
class ImageOperationOtsuThreshold : public ImageOperation
{
public:
  /// The histogram of the voxel values gets this many bins over their range.
  explicit ImageOperationOtsuThreshold( const unsigned int bins = 1024 ) : m_Bins( bins ) {}

  ~ImageOperationOtsuThreshold() override = default;

  /// Binarises the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator with 1024 histogram bins.
  static void New() { Append( new ImageOperationOtsuThreshold() ); }

  /// Creator with a number of histogram bins, from 2 to 4294967295; any other number ends the process with
  /// exit code 1 after an error line.
  static void NewBins( const long bins );

private:
  unsigned int m_Bins;
};

} // namespace plix

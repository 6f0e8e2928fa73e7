#pragma once

#include <io/operations/ImageOperation.h>

#include <cstddef>

namespace plix
{

/// Spread the volume's values so that their cumulative histogram becomes linear over their range.
class ImageOperationHistogramEqualization : public ImageOperation
{
public:
  explicit ImageOperationHistogramEqualization( const size_t numberOfBins ) : m_NumberOfBins( numberOfBins ) {}

  ~ImageOperationHistogramEqualization() override = default;

  /// Maps the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// Creator with a histogram of 1024 bins.
  static void New() { Append( new ImageOperationHistogramEqualization( 1024 ) ); }

  /// Creator with a number of histogram bins, from 2 to 4294967295; any other number ends the process with
  /// exit code 1 after an error line.
  static void NewBins( const long numberOfBins );

private:
  size_t m_NumberOfBins;
};

} // namespace plix

#pragma once

#include <io/operations/ImageOperation.h>

#include <cstddef>

namespace plix
{

/// Clamp the rare extreme values of the volume: at the upper end, the lower end or both, no more than about one
/// target bin's share of the voxels (the voxel count divided by the number of bins) stays beyond each new end.
class ImageOperationPruneHistogram : public ImageOperation
{
public:
  ImageOperationPruneHistogram( const size_t numberOfBins, const bool pruneHigh, const bool pruneLow )
      : m_NumberOfBins( numberOfBins ), m_PruneHigh( pruneHigh ), m_PruneLow( pruneLow )
  {}

  ~ImageOperationPruneHistogram() override = default;

  /// Clamps the voxels in place.
  UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) override;

  /// \name Creators with the target number of bins, at least 2; a smaller number ends the process with exit code 1
  /// after an error line.
  /// @{
  static void NewHigh( const long numberOfBins ) { Append( new ImageOperationPruneHistogram( CheckedBins( numberOfBins ), true, false ) ); }
  static void NewLow( const long numberOfBins ) { Append( new ImageOperationPruneHistogram( CheckedBins( numberOfBins ), false, true ) ); }
  static void NewHighLow( const long numberOfBins )
  {
    Append( new ImageOperationPruneHistogram( CheckedBins( numberOfBins ), true, true ) );
  }
  /// @}

private:
  size_t m_NumberOfBins;
  bool m_PruneHigh;
  bool m_PruneLow;

  static size_t CheckedBins( const long numberOfBins );
};

} // namespace plix

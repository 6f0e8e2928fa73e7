/*
 * Checks a bin count for the creators and hands the pruning itself to the voxel array.
 */
#include <io/operations/ImageOperationPruneHistogram.h>

#include <limits>
#include <string>

namespace plix
{

size_t
ImageOperationPruneHistogram::CheckedBins( const long numberOfBins )
{
  // The limit of long leaves just the lower bound to test, so 1 and -5 are refused before the cast
  // to size_t.
  if ( !IsValidNumberOfBins( numberOfBins, std::numeric_limits<long>::max() ) )
    ExitWithError( "ERROR: number of histogram bins for histogram pruning must be at least 2: " + std::to_string( numberOfBins ) + "\n" );
  return static_cast<size_t>( numberOfBins );
}

UniformVolume::SmartPtr
ImageOperationPruneHistogram::Apply( UniformVolume::SmartPtr& volume )
{
  volume->GetData()->PruneHistogram( m_PruneHigh, m_PruneLow, m_NumberOfBins, 1024 );
  return volume;
}

} // namespace plix

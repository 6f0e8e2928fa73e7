/*
 * Binarises a volume at a threshold computed from its own histogram, so that a caller supplies at
 * most a bin count.
 */
#include <io/operations/ImageOperationOtsuThreshold.h>

#include <base/filter/HistogramOtsuThreshold.h>

#include <base/numerics/DataClass.h>

#include <system/DebugOutput.h>

#include <limits>
#include <string>

namespace plix
{

void
ImageOperationOtsuThreshold::NewBins( const long bins )
{
  // The limit is that of unsigned int, so the cast below keeps the count; with a 64-bit long,
  // 4294967296 would otherwise wrap to 0 bins.
  if ( !IsValidNumberOfBins( bins, std::numeric_limits<unsigned int>::max() ) )
    ExitWithError( "ERROR: number of histogram bins for Otsu thresholding must be between 2 and 4294967295: " + std::to_string( bins )
                   + "\n" );

  Append( new ImageOperationOtsuThreshold( static_cast<unsigned int>( bins ) ) );
}

UniformVolume::SmartPtr
ImageOperationOtsuThreshold::Apply( UniformVolume::SmartPtr& volume )
{
  TypedArray& data = *volume->GetData();
  // The threshold has to be taken here, while the array still holds the original values that
  // Binarize overwrites.
  const double threshold = HistogramOtsuThreshold<Histogram<unsigned int>>( *data.GetHistogram( m_Bins, false ) ).Get();
  DebugOutput( 5 ) << "INFO: Otsu binarization threshold = " << threshold << "\n";

  data.Binarize( threshold );
  data.SetDataClass( DATACLASS_LABEL );
  return volume;
}

} // namespace plix

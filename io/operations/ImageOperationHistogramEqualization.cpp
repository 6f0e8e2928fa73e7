/*
 * Checks a requested bin count before appending the operation, then remaps the voxel array through
 * a function object built from that same array.
 */
#include <io/operations/ImageOperationHistogramEqualization.h>

#include <base/numerics/TypedArrayFunctionHistogramEqualization.h>

#include <limits>
#include <string>

namespace plix
{

void
ImageOperationHistogramEqualization::NewBins( const long numberOfBins )
{
  // The histogram counts its bins in unsigned int.
  if ( !IsValidNumberOfBins( numberOfBins, std::numeric_limits<unsigned int>::max() ) )
    ExitWithError( "ERROR: number of histogram bins for histogram equalization must be between 2 and 4294967295: "
                   + std::to_string( numberOfBins ) + "\n" );

  // The check has to come before this cast, since a negative count would turn into a huge size_t.
  Append( new ImageOperationHistogramEqualization( static_cast<size_t>( numberOfBins ) ) );
}

UniformVolume::SmartPtr
ImageOperationHistogramEqualization::Apply( UniformVolume::SmartPtr& volume )
{
  TypedArray& data = *volume->GetData();
  // The function object is fully constructed from the array before ApplyFunctionObject starts to
  // change it.
  data.ApplyFunctionObject( TypedArrayFunctionHistogramEqualization( data, m_NumberOfBins ) );
  return volume;
}

} // namespace plix

/*
 * Keeps the process-wide operation list and the checks with which creators reject values.
 */
#include <io/operations/ImageOperation.h>

#include <system/Console.h>

#include <cstdlib>

namespace plix
{

ImageOperation::ImageOperationListType&
ImageOperation::GetImageOperationList()
{
  static ImageOperationListType list;
  return list;
}

void
ImageOperation::ExitWithError( const std::string& line )
{
  StdErr << line;
  exit( 1 );
}

bool
ImageOperation::IsValidNumberOfBins( const long long bins, const unsigned long long largest )
{
  // The lower bound comes first: cast to unsigned, a negative count would become huge.
  return ( bins >= 2 ) && ( static_cast<unsigned long long>( bins ) <= largest );
}

} // namespace plix

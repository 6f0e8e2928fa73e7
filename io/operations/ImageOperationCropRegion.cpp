/*
 * Parses the crop corners from the command line and later cuts the volume to them; the grid is not
 * known while parsing, so emptiness is checked only in Apply.
 */
#include <io/operations/ImageOperationCropRegion.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cstdio>

namespace plix
{

void
ImageOperationCropRegion::New( const char* region )
{
  int corners[6];
  // Five characters a number, sign included, keep each within an int: -9999 to 99999.
  if ( 6 != sscanf( region, "%5d,%5d,%5d,%5d,%5d,%5d", corners, corners + 1, corners + 2, corners + 3, corners + 4, corners + 5 ) )
    throw "Expected six comma-separated integer values.";

  Region<3, long long>::IndexType from, to;
  for ( int axis = 0; axis < 3; ++axis )
    {
      from[axis] = corners[axis];
      to[axis] = corners[3 + axis];
    }
  Append( new ImageOperationCropRegion( Region<3, long long>( from, to ) ) );
}

UniformVolume::SmartPtr
ImageOperationCropRegion::Apply( UniformVolume::SmartPtr& volume )
{
  volume->SetCropRegion( m_Region );

  // Read back from the volume, where negative and oversized bounds are resolved; m_Region keeps
  // them as given, for the error line.
  const DataGrid::RegionType& cropRegion = volume->CropRegion();
  if ( !cropRegion.Size() )
    {
      const DataGrid::IndexType& dims = volume->GetDims();
      StdErr.printf( "ERROR: crop region %lld,%lld,%lld,%lld,%lld,%lld is empty within the image of %lld x %lld x %lld voxels\n",
                     m_Region.From()[0], m_Region.From()[1], m_Region.From()[2], m_Region.To()[0], m_Region.To()[1], m_Region.To()[2],
                     dims[0], dims[1], dims[2] );
      throw ExitException( 1 );
    }

  return volume->GetCroppedVolume();
}

} // namespace plix

#include <io/operations/ImageOperationCropThreshold.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cstdio>

namespace plix
{

UniformVolume::SmartPtr
ImageOperationCropThreshold::Apply( UniformVolume::SmartPtr& volume )
{
  const DataGrid::RegionType region = volume->AutoCrop( m_Threshold, true, 0 );

  // Without a voxel at or above the threshold the box is inverted, and cutting to it would make a volume of no
  // or negative size.
  if ( !region.Size() )
    {
      StdErr << "ERROR: no voxel reaches the crop threshold " << m_Threshold << "\n";
      throw ExitException( 1 );
    }

  // The lines go to the standard output stream itself, after everything the consoles have written so far.
  if ( m_WriteRegion || m_WriteXform )
    {
      StdOut.flush();
      StdErr.flush();
    }

  if ( m_WriteRegion )
    printf( "AutoCrop %d,%d,%d,%d,%d,%d\n", static_cast<int>( region.From()[0] ), static_cast<int>( region.From()[1] ),
            static_cast<int>( region.From()[2] ), static_cast<int>( region.To()[0] ), static_cast<int>( region.To()[1] ),
            static_cast<int>( region.To()[2] ) );

  if ( m_WriteXform )
    {
      const UniformVolume::CoordinateRegionType cropRegion = volume->GetHighResCropRegion();
      printf( "! TYPEDSTREAM 1.1\n\naffine_xform {\n\txlate %lf %lf %lf\n\trotate 0 0 0\n\tscale 1 1 1\n\tshear 0 0 0\n\tcenter 0 0 0\n}\n",
              cropRegion.From()[0], cropRegion.From()[1], cropRegion.From()[2] );
    }

  if ( m_WriteRegion || m_WriteXform )
    fflush( stdout );

  return volume->GetCroppedVolume();
}

} // namespace plix

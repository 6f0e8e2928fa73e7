/*
 * Turns one DICOM file into a uniform volume with an index-to-physical matrix built from pixel
 * size, orientation, slice normal and origin. The in-plane geometry and the slice spacing are
 * checked before pixel data are fetched, the normal after demosaicing has produced it. The matrix
 * is filled in LPS coordinates and then moved to the standard space. A failed check throws, and
 * the handler at the end turns that into an error line and a null pointer.
 */
#include <io/image/VolumeFromFile.h>

#include <io/dicom/DICOM.h>
#include <io/image/VolumeFromSlices.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Console.h>
#include <system/Exception.h>

#include <cmath>
#include <sstream>
#include <string>

namespace plix
{

namespace
{

/// The vector scaled to the given length; a vector without length stays as it is.
DICOM::SpaceVectorType
ScaledDicomAxis( const DICOM::SpaceVectorType& axis, const double length )
{
  // Axis (0,0,2) with length 3 gives the factor 1.5 and the result (0,0,3). A length of 0 shrinks
  // a finite axis to zero, which is what a file without slice spacing gets for its third axis.
  const double own = axis.RootSumOfSquares();
  return ( own > 0 ) ? ( length / own ) * axis : axis;
}

/// A number as messages show it.
std::string
DicomNumberText( const double value )
{
  std::ostringstream text;
  text << value;
  return text.str();
}

} // namespace

UniformVolume::SmartPtr
VolumeFromFile::ReadDICOM( const std::string& path )
{
  try
    {
      DICOM dicom( path );
      DICOM::DimsType dims = dicom.GetDims();
      const DICOM::SpaceVectorType pixelSize = dicom.GetPixelSize();
      DICOM::SpaceVectorType origin = dicom.GetImageOrigin();
      const DICOM::OrientationType orientation = dicom.GetImageOrientation();
      // A file without a slice spacing still gives a volume (its third axis has no length), but none of a
      // degenerate pixel grid.
      std::string degenerate
          = VolumeFromSlices::DescribeDegenerateGeometry( pixelSize[0], pixelSize[1], orientation[0], orientation[1], origin );
      // Tested only when the in-plane check found nothing, so the first problem is the one
      // reported. A spacing of 0 passes here.
      if ( degenerate.empty() && !std::isfinite( pixelSize[2] ) )
        degenerate = "spacing between slices " + DicomNumberText( pixelSize[2] ) + "; it must be finite";
      if ( !degenerate.empty() )
        throw Exception( "DICOM file " + path + " has degenerate geometry: " + degenerate );

      // The pixel count is taken from dims as the file gives them, before the demosaicing call
      // below is handed dims.
      TypedArray::SmartPtr pixelData = dicom.GetPixelDataArray( DICOM::GetPixelCount( dims ) );
      const DICOM::SpaceVectorType normal = dicom.DemosaicAndGetNormal( orientation, pixelSize, dims, pixelData, origin );
      // ScaledDicomAxis leaves a zero vector unscaled, so without this test a volume with a real
      // slice spacing could get a third axis of no length. With a spacing of 0 that is the
      // expected result, and the normal is not tested.
      if ( ( pixelSize[2] != 0 ) && !( std::isfinite( normal.RootSumOfSquares() ) && ( normal.RootSumOfSquares() > 0 ) ) )
        {
          throw Exception( "DICOM file " + path + " has degenerate geometry: slice normal (" + DicomNumberText( normal[0] ) + ", "
                           + DicomNumberText( normal[1] ) + ", " + DicomNumberText( normal[2] )
                           + "); it must be finite and of non-zero length" );
        }

      const UniformVolume::SmartPtr volume(
          new UniformVolume( UniformVolume::IndexType( dims ), pixelSize[0], pixelSize[1], pixelSize[2], pixelData ) );
      volume->SetMetaInfo( "SPACE", "LPS" );
      volume->SetMetaInfo( "SPACE_ORIGINAL", "LPS" );

      const DICOM::SpaceVectorType axes[3] = { ScaledDicomAxis( orientation[0], pixelSize[0] ),
                                               ScaledDicomAxis( orientation[1], pixelSize[1] ), ScaledDicomAxis( normal, pixelSize[2] ) };
      UniformVolume::AffineMatrixType& matrix = volume->m_IndexToPhysicalMatrix;
      matrix = UniformVolume::AffineMatrixType::Identity();
      for ( int axis = 0; axis < 3; ++axis )
        for ( int component = 0; component < 3; ++component )
          {
            // Rows 0 to 2 hold the physical step for one index along each grid axis, row 3 the
            // position of the first sample. A pixel size of 0.5 along (1,0,0) gives the row
            // (0.5,0,0).
            matrix[axis][component] = axes[axis][component];
            matrix[3][component] = origin[component];
          }

      // The space name and the complete matrix must be set before this call, which converts from
      // the one to the standard space. The orientation code below is derived afterwards, from the
      // converted directions.
      volume->ChangeCoordinateSpace( AnatomicalOrientationBase::ORIENTATION_STANDARD );

      const std::string orientationCode = volume->GetOrientationFromDirections();
      volume->SetMetaInfo( "SPACE_UNITS_STRING", "mm" );
      volume->SetMetaInfo( "IMAGE_ORIENTATION", orientationCode );
      volume->SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", orientationCode );
      return volume;
    }
  catch ( const Exception& ex )
    {
      // Exceptions of other types pass through to the caller. After an Exception the caller gets
      // null and must test for it.
      StdErr << "ERROR: " << ex.what() << "\n";
      return UniformVolume::SmartPtr::Null();
    }
}

} // namespace plix

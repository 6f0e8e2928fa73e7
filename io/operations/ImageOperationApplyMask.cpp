#include <io/operations/ImageOperationApplyMask.h>

#include <io/image/VolumeIO.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/numerics/TemplateArray.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/ExitException.h>

#include <cstdlib>

namespace plix
{

UniformVolume::SmartPtr
ImageOperationApplyMask::ReadMaskFile( const char* path, const bool invert )
{
  // The reader's own message says why the file could not be read; this one says what that means here.
  UniformVolume::SmartPtr maskVolume;
  try
    {
      maskVolume = VolumeIO::ReadOriented( path );
    }
  catch ( const ExitException& )
    {}
  catch ( const Exception& )
    {}

  const TypedArray::SmartPtr maskData = maskVolume ? maskVolume->GetData() : TypedArray::SmartPtr::Null();
  if ( !maskData )
    {
      StdErr << "ERROR: could not read mask from file " << path << "\nProgram will terminate now, just to be safe.\n";
      exit( 1 );
    }

  // A fresh array rather than the file's converted in place: a padding value of the file that equals 0 or 1
  // would otherwise survive the conversion and make mask voxels read as padding.
  const size_t size = maskData->GetDataSize();
  TemplateArray<unsigned char>::SmartPtr mask = TemplateArray<unsigned char>::Create( size );
  unsigned char* const maskValues = mask->GetDataPtrConcrete();
  VisitTemplateArray( *maskData, [&]( const auto& data ) {
    for ( size_t n = 0; n < size; ++n )
      maskValues[n] = ( data.IsPaddingOrZeroAt( n ) == invert ) ? 1 : 0;
  } );

  maskVolume->SetData( TypedArray::SmartPtr( mask ) );
  return maskVolume;
}

UniformVolume::SmartPtr
ImageOperationApplyMask::Apply( UniformVolume::SmartPtr& volume )
{
  const std::string standard = AnatomicalOrientationBase::ORIENTATION_STANDARD;
  const std::string volumeOrientation = volume->GetMetaInfo( "IMAGE_ORIENTATION", standard );
  if ( m_MaskVolume->GetMetaInfo( "IMAGE_ORIENTATION", standard ) != volumeOrientation )
    m_MaskVolume = m_MaskVolume->GetReoriented( volumeOrientation.c_str() );

  if ( !( m_MaskVolume->GetDims() == volume->GetDims() ) )
    {
      StdErr << "ERROR: mask volume dimensions do not match working volume dimensions.\n";
      exit( 1 );
    }

  const TypedArray& maskData = *m_MaskVolume->GetData();
  VisitTemplateArray( maskData, [&volume]( const auto& mask ) {
    VisitTemplateArray( *volume->GetData(), [&mask]( auto& data ) {
      const size_t size = data.GetDataSize();
      for ( size_t n = 0; n < size; ++n )
        if ( mask.IsPaddingOrZeroAt( n ) )
          data.SetPaddingAt( n );
    } );
  } );
  return volume;
}

} // namespace plix

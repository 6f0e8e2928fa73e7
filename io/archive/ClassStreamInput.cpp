/*
 * Finds the section a transformation is read from, carries over the image paths of an enclosing
 * registration, and leaves the section again.
 */
#include <io/archive/ClassStreamInput.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Exception.h>

namespace plix
{

ClassStreamInput::RegistrationImages
ClassStreamInput::SeekXformSection( const char* section, const SectionScope scope, const char* noRegistrationMessage,
                                    const char* noSectionMessage )
{
  RegistrationImages images;
  if ( scope == SCOPE_CHILDREN )
    {
      if ( !this->SeekChild( section ) )
        throw Exception( noSectionMessage );
      return images;
    }
  // A section found here returns with both paths unset, so SetOn then adds no image entries.
  if ( this->Seek( section, true ) )
    return images;

  this->Rewind();
  if ( !this->Seek( "registration", true ) )
    throw Exception( noRegistrationMessage );
  // Both paths are read before the next Seek enters the nested section, since they are keys of the
  // registration section itself.
  images.Reference = this->ReadString( "reference_study" );
  images.Floating = this->ReadString( "floating_study" );
  if ( !this->Seek( section ) )
    throw Exception( noSectionMessage );
  return images;
}

void
ClassStreamInput::RegistrationImages::SetOn( Xform& xform ) const
{
  if ( Reference )
    xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", *Reference );
  if ( Floating )
    xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", *Floating );
}

void
ClassStreamInput::SetReadMetaInfo( Xform& xform, const RegistrationImages& images )
{
  xform.SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  images.SetOn( xform );
}

void
ClassStreamInput::LeaveSection()
{
  // From the section's start, End meets this section's own end first, wherever reading stopped.
  this->Begin();
  this->End();
}

} // namespace plix

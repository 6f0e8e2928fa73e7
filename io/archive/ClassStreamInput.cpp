#include <io/archive/ClassStreamInput.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Exception.h>

namespace plix
{

bool
ClassStreamInput::HoldsSection( const std::string& section )
{
  if ( !this->Begin() )
    return false;

  bool found = false;
  for ( int depth = 0; !found && depth >= 0; )
    {
      switch ( this->ReadLineToken() )
        {
        case TOKEN_BEGIN:
          found = !depth && !StringCmp( m_Buffer.c_str() + m_KeyStart, section.c_str() );
          ++depth;
          break;
        case TOKEN_END:
          --depth;
          break;
        case TOKEN_EOF:
          depth = -1;
          break;
        default:
          break;
        }
    }
  return this->Begin() && found;
}

ClassStreamInput::RegistrationImages
ClassStreamInput::SeekXformSection( const char* section, const char* noRegistrationMessage, const char* noSectionMessage )
{
  RegistrationImages images;
  if ( this->Seek( section, true ) )
    return images;

  this->Rewind();
  if ( !this->Seek( "registration", true ) )
    throw Exception( noRegistrationMessage );
  images.Reference = this->ReadString( "reference_study" );
  images.Floating = this->ReadString( "floating_study" );
  if ( !this->Seek( section ) )
    throw Exception( noSectionMessage );
  return images;
}

void
ClassStreamInput::SetReadMetaInfo( Xform& xform, const RegistrationImages& images )
{
  xform.SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  if ( images.Reference )
    xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", *images.Reference );
  if ( images.Floating )
    xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", *images.Floating );
}

void
ClassStreamInput::LeaveSection()
{
  this->Begin();
  this->End();
}

} // namespace plix

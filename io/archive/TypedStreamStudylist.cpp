#include <io/archive/TypedStreamStudylist.h>

#include <io/archive/ClassStreamInput.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/MountPoints.h>

#include <optional>

namespace plix
{

namespace
{

void
SetImagePaths( Xform& xform, const std::optional<std::string>& referenceStudy, const std::optional<std::string>& floatingStudy )
{
  if ( referenceStudy )
    xform.SetMetaInfo( "XFORM_FIXED_IMAGE_PATH", *referenceStudy );
  if ( floatingStudy )
    xform.SetMetaInfo( "XFORM_MOVING_IMAGE_PATH", *floatingStudy );
}

} // namespace

TypedStreamStudylist::TypedStreamStudylist( const std::string& path ) { this->Read( path ); }

void
TypedStreamStudylist::Clear()
{
  m_StudyNames[0].clear();
  m_StudyNames[1].clear();
  m_ReferenceStudyIndex = 0;
  m_AffineXform = AffineXform::SmartPtr::Null();
  m_WarpXform = WarpXform::SmartPtr::Null();
}

bool
TypedStreamStudylist::Read( const std::string& path )
{
  const std::string directory = MountPoints::Translate( path );

  ClassStreamInput studylist( directory, "studylist" );
  if ( !studylist.IsValid() )
    {
      StdErr << "Could not open studylist archive " << directory << "/studylist.\n";
      return false;
    }
  // The second search moves on from the first "source" section to the next one; without one, it stays in
  // the first and the name repeats.
  for ( std::string& name : m_StudyNames )
    {
      studylist.Seek( "source" );
      name = studylist.ReadStdString( "studyname", "<unknown>" );
    }
  studylist.Close();

  ClassStreamInput registration( directory, "registration" );
  if ( !registration.IsValid() )
    {
      StdErr << "Could not open studylist archive " << directory << "/registration.\n";
      return false;
    }
  registration.Seek( "registration" );

  const std::optional<std::string> referenceStudy = registration.ReadString( "reference_study" );
  m_ReferenceStudyIndex = ( referenceStudy == m_StudyNames[0] ) ? 0 : 1;

  // Older archives name the floating study "model_study" and hold the affine transformation the other way.
  std::optional<std::string> floatingStudy = registration.ReadString( "floating_study" );
  bool inverted = false;
  if ( !floatingStudy )
    {
      floatingStudy = registration.ReadString( "model_study" );
      inverted = floatingStudy.has_value();
      if ( !inverted )
        {
          StdErr << "WARNING: Studylist " << directory
                 << "/registration apparently has neither new 'floating_study' nor old 'model_study' entry\n";
        }
    }

  // Only sections of this registration belong to it: a search beyond its end would take the next pair's.
  registration.Get( m_AffineXform, ClassStreamInput::SCOPE_CHILDREN );
  if ( m_AffineXform )
    {
      SetImagePaths( *m_AffineXform, referenceStudy, floatingStudy );
      if ( inverted )
        {
          try
            {
              m_AffineXform = AffineXform::SmartPtr( m_AffineXform->MakeInverse() );
            }
          catch ( const Exception& )
            {
              StdErr << "ERROR: the affine transformation of studylist " << directory << " is singular and cannot be inverted\n";
              m_AffineXform = AffineXform::SmartPtr::Null();
            }
        }
    }

  registration.Get( m_WarpXform, nullptr, ClassStreamInput::SCOPE_CHILDREN );
  if ( m_WarpXform )
    SetImagePaths( *m_WarpXform, referenceStudy, floatingStudy );

  return true;
}

} // namespace plix

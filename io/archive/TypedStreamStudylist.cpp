#include <io/archive/TypedStreamStudylist.h>

#include <io/archive/ClassStreamInput.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/MountPoints.h>

namespace plix
{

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
      studylist.ReportUnusableIdentification( directory + "/studylist" );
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
      registration.ReportUnusableIdentification( directory + "/registration" );
      StdErr << "Could not open studylist archive " << directory << "/registration.\n";
      return false;
    }
  registration.Seek( "registration" );

  ClassStreamInput::RegistrationImages images;
  images.Reference = registration.ReadString( "reference_study" );
  m_ReferenceStudyIndex = ( images.Reference == m_StudyNames[0] ) ? 0 : 1;

  // Older archives name the floating study "model_study" and hold the affine transformation the other way.
  images.Floating = registration.ReadString( "floating_study" );
  bool inverted = false;
  if ( !images.Floating )
    {
      images.Floating = registration.ReadString( "model_study" );
      inverted = images.Floating.has_value();
      if ( !inverted )
        {
          StdErr << "WARNING: Studylist " << directory
                 << "/registration apparently has neither new 'floating_study' nor old 'model_study' entry\n";
        }
    }

  // Only sections of this registration belong to it: a search beyond its end would take the next pair's.
  registration.Get( m_AffineXform, ClassStreamInput::SCOPE_CHILDREN );
  if ( registration.HasRefusal() )
    return false;
  if ( m_AffineXform )
    {
      images.SetOn( *m_AffineXform );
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
              return false;
            }
        }
    }

  registration.Get( m_WarpXform, nullptr, ClassStreamInput::SCOPE_CHILDREN );
  if ( registration.HasRefusal() )
    return false;
  if ( m_WarpXform )
    images.SetOn( *m_WarpXform );

  return true;
}

} // namespace plix

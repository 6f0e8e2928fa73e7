/*
 * Keeps studies as the keys of a container whose values are their links to other studies through
 * transformations. Lookups by path or name scan the entries one by one, and the methods that add
 * studies use them to detect what is already listed.
 */
#include <io/image/StudyList.h>

#include <algorithm>
#include <iterator>

namespace plix
{

const Study*
StudyList::GetStudy( const size_t index ) const
{
  if ( index >= this->size() )
    return nullptr;
  // The index counts entries in the container's iteration order, so adding or deleting a study can
  // shift it.
  return std::next( this->begin(), index )->first.GetPtr();
}

Study::SmartPtr
StudyList::GetStudy( const size_t index )
{
  if ( index >= this->size() )
    return Study::SmartPtr::Null();
  return std::next( this->begin(), index )->first;
}

// Paths are compared as exact text, so "head" and "head/" differ. An empty path matches nothing,
// even when a listed study has none.
StudyList::const_iterator
StudyList::FindPath( const std::string& path ) const
{
  if ( path.empty() )
    return this->end();
  return std::find_if( this->begin(), this->end(),
                       [&path]( const value_type& entry ) { return entry.first->GetFileSystemPath() == path; } );
}

const Study*
StudyList::FindStudyPath( const std::string& path ) const
{
  const const_iterator entry = this->FindPath( path );
  return ( entry == this->end() ) ? nullptr : entry->first.GetPtr();
}

Study::SmartPtr
StudyList::FindStudyPath( const std::string& path, const bool create )
{
  const const_iterator entry = this->FindPath( path );
  if ( entry != this->end() )
    return entry->first;
  if ( !create || path.empty() )
    return Study::SmartPtr::Null();

  // Only the path is set: the new study has no name or description, and no file is looked at.
  Study::SmartPtr study( new Study );
  study->SetFileSystemPath( path );
  ( *this )[study];
  return study;
}

const Study*
StudyList::FindStudyName( const std::string& name ) const
{
  if ( name.empty() )
    return nullptr;
  const const_iterator entry
      = std::find_if( this->begin(), this->end(), [&name]( const value_type& entry ) { return entry.first->GetName() == name; } );
  return ( entry == this->end() ) ? nullptr : entry->first.GetPtr();
}

void
StudyList::AddStudy( const Study::SmartPtr& study )
{
  // A study whose path is already listed is dropped without notice; studies with an empty path
  // pass this test, since FindPath never finds them.
  if ( study && this->FindPath( study->GetFileSystemPath() ) == this->end() )
    ( *this )[study];
}

Study::SmartPtr
StudyList::AddStudy( const std::string& path )
{
  if ( path.empty() || this->FindPath( path ) != this->end() )
    return Study::SmartPtr::Null();

  // The study comes with the plain name; the suffixes start where that one is taken.
  Study::SmartPtr study = Study::Read( path );
  // An empty name makes SetMakeName start again from the path, so suffixes do not pile up: with
  // "head" and "head<1>" taken, the study becomes "head<2>".
  for ( int suffix = 1; this->FindStudyName( study->GetName() ); ++suffix )
    study->SetMakeName( "", suffix );

  ( *this )[study];
  return study;
}

void
StudyList::AddXform( const Study::SmartPtr& study, const Study::SmartPtr& linkedStudy, const AffineXform::SmartPtr& affineXform,
                     const WarpXform::SmartPtr& warpXform )
{
  if ( !study || !linkedStudy )
    return;

  // The lookup adds the study to the list if it is absent, even when neither transformation is
  // given. The linked study gets no entry of its own here.
  StudyToXform& links = ( *this )[study];
  if ( affineXform )
    links.emplace( linkedStudy, affineXform );
  if ( warpXform )
    links.emplace( linkedStudy, warpXform );
}

void
StudyList::AddXform( const std::string& studyPath, const std::string& linkedStudyPath, const AffineXform::SmartPtr& affineXform,
                     const WarpXform::SmartPtr& warpXform )
{
  // Both paths are looked up or created before anything is linked. If one is empty, no link is
  // made, but the study of the other path may still have been added.
  this->AddXform( this->FindStudyPath( studyPath, true ), this->FindStudyPath( linkedStudyPath, true ), affineXform, warpXform );
}

// The study is matched by its address, not its path, and an unlisted one changes nothing. Its own
// links go with the entry, while links that other studies hold to it stay.
void
StudyList::DeleteStudy( const Study* study )
{
  const const_iterator entry
      = std::find_if( this->begin(), this->end(), [study]( const value_type& entry ) { return entry.first.GetPtr() == study; } );
  if ( entry != this->end() )
    this->erase( entry );
}

} // namespace plix

#include <io/archive/ClassStreamStudyList.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/image/StudyList.h>

#include <system/Console.h>
#include <system/StagedDirectory.h>

#include <cstring>

namespace plix
{

namespace
{

bool
WriteSources( ClassStreamOutput& stream, const StudyList& studyList )
{
  for ( const auto& [study, links] : studyList )
    {
      stream.Begin( "source" );
      stream.WriteString( "studyname", study->GetFileSystemPath() );
      stream.End();
    }
  return stream.Close();
}

/// One section for each pair of a study and a study it links to, holding every transformation of the pair;
/// the links to one study lie together, in the order they were added.
bool
WriteRegistrations( ClassStreamOutput& stream, const StudyList& studyList )
{
  for ( const auto& [study, links] : studyList )
    {
      for ( auto pairBegin = links.begin(); pairBegin != links.end(); )
        {
          const auto pairEnd = links.upper_bound( pairBegin->first );
          stream.Begin( "registration" );
          stream.WriteString( "reference_study", study->GetFileSystemPath() );
          stream.WriteString( "floating_study", pairBegin->first->GetFileSystemPath() );
          for ( ; pairBegin != pairEnd; ++pairBegin )
            {
              if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( pairBegin->second.GetPtr() ) )
                stream << *affine;
              else if ( const WarpXform* warp = dynamic_cast<const WarpXform*>( pairBegin->second.GetPtr() ) )
                stream.PutWarp( *warp );
            }
          stream.End();
        }
    }
  return stream.Close();
}

} // namespace

bool
ClassStreamStudyList::Write( const std::string& path, const StudyList& studyList )
{
  StagedDirectory directory( path );
  if ( !directory.IsValid() )
    {
      // Neither archive can be opened without a directory.
      StdErr << "ERROR: could not create studylist directory " << path << ": " << strerror( directory.GetErrno() ) << "\n"
             << "ERROR: could not open archive " << path << "/studylist\n"
             << "ERROR: could not open archive " << path << "/registration\n";
      return false;
    }

  bool success = true;
  ClassStreamOutput stream;
  if ( stream.Open( directory, "studylist", ClassStreamOutput::CREATE_PLAIN ) )
    {
      success = WriteSources( stream, studyList );
    }
  else
    {
      StdErr << "ERROR: could not open archive " << path << "/studylist\n";
      success = false;
    }

  if ( !stream.Open( directory, "registration", ClassStreamOutput::CREATE_GZIP ) )
    {
      StdErr << "ERROR: could not open archive " << path << "/registration\n";
      return false;
    }
  success = WriteRegistrations( stream, studyList ) && success;

  // The studylist archive, by which readers know the directory, goes in last.
  if ( success && !directory.Commit( { "studylist" } ) )
    {
      StdErr << "ERROR: could not move the archives into studylist directory " << path << ": " << strerror( directory.GetErrno() ) << "\n";
      return false;
    }
  return success;
}

std::vector<std::string>
ClassStreamStudyList::GetFileNames()
{
  // CREATE_GZIP appends ".gz".
  return { "studylist", "registration.gz" };
}

} // namespace plix

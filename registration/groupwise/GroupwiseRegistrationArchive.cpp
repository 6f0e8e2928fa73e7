/*
 * Saves a groupwise registration as a template section followed by a target line and
 * transformation per image, and restores it into a functional. Reading goes from the grid to the
 * target list and then to the image files, gathering the results in local variables; only when
 * everything has been accepted are they handed over and set on the functional. A grid that is
 * absent or malformed is reported and returned as a failure, while a bad target list or image ends
 * in an exception. Targets are read with affine transformations only, for the spline functional as
 * well.
 */
#include <registration/groupwise/GroupwiseRegistrationArchive.h>

#include <registration/framework/RegistrationImageCheck.h>

#include <base/xform/SplineWarpXform.h>
#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <cstdint>

namespace plix
{

void
GroupwiseRegistrationArchive::Write( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalBase& functional )
{
  const UniformVolume* templateGrid = functional.GetTemplateGrid();
  // Without a template grid nothing is written at all, the targets included.
  if ( !templateGrid )
    return;

  const int64_t dims[3] = { templateGrid->GetDims()[0], templateGrid->GetDims()[1], templateGrid->GetDims()[2] };
  stream.Begin( "template" );
  stream.WriteIntArray( "dims", dims, 3, 10 );
  stream.WriteCoordinateArray( "delta", templateGrid->Deltas().begin(), 3, 10 );
  stream.WriteCoordinateArray( "size", templateGrid->m_Size.begin(), 3, 10 );
  stream.WriteCoordinateArray( "origin", templateGrid->m_Offset.begin(), 3, 10 );
  stream.End();

  for ( size_t i = 0; i < functional.GetNumberOfTargetImages(); ++i )
    {
      stream.WriteString( "target", functional.GetOriginalTargetImage( i )->GetMetaInfo( "FILESYSTEM_PATH", "" ) );

      // The concrete type decides which kind of section follows the target line.
      const Xform* xform = functional.GetGenericXformByIndex( i );
      if ( const AffineXform* affineXform = dynamic_cast<const AffineXform*>( xform ) )
        stream << *affineXform;
      else if ( const SplineWarpXform* splineWarp = dynamic_cast<const SplineWarpXform*>( xform ) )
        stream.PutWarp( *splineWarp );
    }
}

UniformVolume::SmartPtr
GroupwiseRegistrationArchive::ReadTemplateGrid( ClassStreamInput& stream )
{
  if ( !stream.Seek( "template" ) )
    {
      StdErr << "ERROR: no 'template' section in input archive\n";
      return UniformVolume::SmartPtr::Null();
    }

  int dims[3];
  double size[3], origin[3];
  ClassStreamInput::ArrayRead read = stream.ReadCheckedArray( "dims", dims, 3 );
  // Each array is read only if the one before succeeded, so the first failure keeps its kind and
  // the message below can tell a missing entry from one already reported.
  if ( read == ClassStreamInput::ARRAY_READ )
    read = stream.ReadCheckedArray( "size", size, 3 );
  if ( read == ClassStreamInput::ARRAY_READ )
    read = stream.ReadCheckedArray( "origin", origin, 3 );
  // The section is left before the outcome is tested, so the stream is out of it on failure too.
  stream.End();
  if ( read != ClassStreamInput::ARRAY_READ )
    {
      // Values that end early, or are not finite numbers, have been reported as such.
      if ( read == ClassStreamInput::ARRAY_MISSING )
        StdErr << "ERROR: the 'template' section of " << stream.GetPath() << " lacks 'dims', 'size' or 'origin'\n";
      return UniformVolume::SmartPtr::Null();
    }

  // Checked before anything is made of them: the grid's pixel count sizes every buffer of the registration.
  long long pixels = 1;
  bool usable = true;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // The limit is divided rather than the count multiplied, so the product cannot overflow, and
      // the test for at least 1 comes first to rule out a division by zero. With a limit of 1000
      // and dimensions 20, 10 and 6, the count reaches 200 and is then refused, as 200 exceeds
      // 1000 / 6 = 166.
      usable = usable && ( dims[axis] >= 1 ) && ( pixels <= MaximumTemplatePixels / dims[axis] );
      if ( usable )
        pixels *= dims[axis];
      // The reader has refused values that are not finite.
      usable = usable && ( size[axis] >= 0 );
    }
  if ( !usable )
    {
      StdErr.printf( "ERROR: template grid of %d x %d x %d pixels and size %g x %g x %g mm in %s is not usable\n", dims[0], dims[1],
                     dims[2], size[0], size[1], size[2], stream.GetPath().c_str() );
      return UniformVolume::SmartPtr::Null();
    }

  DataGrid::IndexType gridDims;
  for ( int axis = 0; axis < 3; ++axis )
    gridDims[axis] = dims[axis];
  // Built from dimensions and size alone; the "delta" entry that Write stores is not read back.
  UniformVolume::SmartPtr grid( new UniformVolume( gridDims, UniformVolume::CoordinateVectorType::FromPointer( size ) ) );
  grid->SetOffset( UniformVolume::CoordinateVectorType::FromPointer( origin ) );
  return grid;
}

namespace
{

[[noreturn]] void
GroupwiseArchiveRefuseTarget( const std::string& path )
{
  StdErr << "ERROR: no affine transformation follows target " << path << "\n";
  throw ExitException( 1 );
}

} // namespace

// Both vectors must come in empty: the number of accepted paths serves as the index into the full
// target list.
void
GroupwiseRegistrationArchive::ReadTargets( ClassStreamInput& stream, std::vector<std::string>& paths,
                                           std::vector<AffineXform::SmartPtr>& xforms )
{
  // All targets first: the affine reader searches forward past the next target when one lacks its section, and
  // the target it skips would otherwise be lost without a word.
  std::vector<std::string> allPaths;
  stream.Begin();
  for ( std::optional<std::string> target = stream.ReadString( "target" ); target;
        target = stream.ReadString( "target", std::nullopt, true ) )
    allPaths.push_back( *target );

  // The second pass starts over at the top and pairs each target with its transformation. The last
  // argument of the later reads makes them search onward; otherwise the first target would be
  // found again and again.
  stream.Begin();
  for ( std::optional<std::string> target = stream.ReadString( "target" ); target;
        target = stream.ReadString( "target", std::nullopt, true ) )
    {
      const size_t k = paths.size();
      // A mismatch means that the previous target took the section of a later one. With targets A,
      // B and C, where A has no section, A receives B's, the next target read is C instead of B,
      // and the message names A.
      if ( ( k >= allPaths.size() ) || ( *target != allPaths[k] ) )
        GroupwiseArchiveRefuseTarget( allPaths[k ? k - 1 : 0] );

      AffineXform::SmartPtr xform;
      stream.Get( xform, ClassStreamInput::SCOPE_WITH_REGISTRATION );
      // A damaged transformation has been reported as such.
      if ( stream.HasRefusal() )
        throw ExitException( 1 );
      if ( !xform )
        GroupwiseArchiveRefuseTarget( *target );

      paths.push_back( *target );
      xforms.push_back( xform );
    }

  // Covers the case in which the skipped target was the last one, so that no further read could
  // reveal the mismatch. It also catches a skip between equal paths, which the comparison above
  // cannot see.
  if ( paths.size() < allPaths.size() )
    GroupwiseArchiveRefuseTarget( allPaths[paths.empty() ? 0 : paths.size() - 1] );

  // An affine section with no target line before it (a misspelt "target", say) stands for an image the archive's
  // author meant to register: running without it would drop that image without a word.
  size_t affineSections = 0;
  stream.Begin();
  while ( stream.Seek( "affine_xform", true ) )
    {
      ++affineSections;
      // Leaves the section just found, so that the next search continues behind it rather than
      // inside it.
      stream.End();
    }
  // Each accepted target has used one section, so three sections for two targets, say, means that
  // one belongs to none.
  if ( affineSections != paths.size() )
    {
      StdErr << "ERROR: an affine transformation in " << stream.GetPath() << " follows no target\n";
      throw ExitException( 1 );
    }
}

bool
GroupwiseRegistrationArchive::Read( ClassStreamInput& stream, Contents& contents )
{
  const UniformVolume::SmartPtr templateGrid = ReadTemplateGrid( stream );
  if ( !templateGrid )
    return false;
  RegistrationImageCheck::RequireUsableGrid( *templateGrid, "template grid of " + stream.GetPath() );

  std::vector<std::string> paths;
  std::vector<AffineXform::SmartPtr> xforms;
  // Done before any image is loaded, so that a faulty target list is refused without that cost.
  ReadTargets( stream, paths, xforms );

  GroupwiseRegistrationFunctionalBase::ImageVectorType images;
  for ( const std::string& path : paths )
    {
      const UniformVolume::SmartPtr image = VolumeIO::ReadOriented( path );
      if ( !image || !image->GetData() )
        {
          StdErr << "Could not open image " << path << "\n";
          throw ExitException( 1 );
        }
      // Checked here, while the data are at hand: preparing the targets may free them.
      RegistrationImageCheck::RequireUsable( *image, "target image " + path );
      images.push_back( image );
    }

  // Filled in only now, so the caller's contents stay untouched when anything above fails.
  contents.m_TemplateGrid = templateGrid;
  contents.m_Images = images;
  contents.m_Xforms = xforms;
  return true;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalBase& functional )
{
  GroupwiseRegistrationArchive::Write( stream, functional );
  return stream;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalXformTemplate<AffineXform>& functional )
{
  GroupwiseRegistrationArchive::Write( stream, functional );
  return stream;
}

ClassStreamOutput&
operator<<( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>& functional )
{
  GroupwiseRegistrationArchive::Write( stream, functional );
  return stream;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, GroupwiseRegistrationFunctionalXformTemplate<AffineXform>& functional )
{
  GroupwiseRegistrationArchive::Contents contents;
  // The stream is returned either way; after a failed read the functional simply keeps its earlier
  // state.
  if ( GroupwiseRegistrationArchive::Read( stream, contents ) )
    {
      functional.SetTargetImages( contents.m_Images );
      // No downsampling and no template data: the archive describes the geometry of the grid but
      // holds no pixel values.
      functional.SetTemplateGrid( contents.m_TemplateGrid, 1, false );
      functional.SetXforms( contents.m_Xforms );
    }
  return stream;
}

ClassStreamInput&
operator>>( ClassStreamInput& stream, GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>& functional )
{
  GroupwiseRegistrationArchive::Contents contents;
  if ( GroupwiseRegistrationArchive::Read( stream, contents ) )
    {
      // The archive's affine transformations serve as the starting point here and are set before
      // the images and the grid, whereas the affine functional above receives them last.
      functional.SetInitialAffineXforms( contents.m_Xforms );
      functional.SetTargetImages( contents.m_Images );
      functional.SetTemplateGrid( contents.m_TemplateGrid, 1, false );
    }
  return stream;
}

} // namespace plix

#include <io/xform/XformIO.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>
#include <io/archive/TypedStreamStudylist.h>
#include <io/image/FileFormat.h>
#include <io/xform/AffineXformITKIO.h>

#include <base/numerics/Matrix3x3.h>
#include <base/numerics/Matrix4x4.h>
#include <base/xform/AffineXform.h>
#include <base/xform/PolynomialXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/ExitException.h>
#include <system/FileUtils.h>
#include <system/MountPoints.h>

namespace plix
{

namespace
{

/// The transformation of a typed-stream archive: its warp, else its polynomial transformation, else its affine
/// transformation; each probe reads the archive from its start. Null after one "ERROR: " line naming the archive when
/// it cannot be opened, is damaged, holds no transformation, or holds a section its reader refuses: a refused section
/// ends the search, since another section of the file (the warp's initial affine transformation, say) is not what
/// the file stands for. A singular matrix passes through for the caller to report.
Xform::SmartPtr
ReadXformFromTypedStream( const std::string& path )
{
  {
    ClassStreamInput stream( path );
    if ( !stream.IsValid() )
      {
        stream.ReportUnusableIdentification( path );
        return Xform::SmartPtr::Null();
      }
    WarpXform::SmartPtr warp;
    stream >> warp;
    if ( warp || stream.HasRefusal() )
      return warp;
  }

  {
    ClassStreamInput stream( path );
    try
      {
        PolynomialXform polynomial( 0 );
        stream >> polynomial;
        return PolynomialXform::SmartPtr( new PolynomialXform( polynomial ) );
      }
    catch ( const Exception& )
      {
        // Refused sections have been reported, an unsupported degree among them; without a polynomial section the
        // affine probe follows.
        if ( stream.HasRefusal() )
          return Xform::SmartPtr::Null();
      }
  }

  ClassStreamInput stream( path );
  try
    {
      AffineXform affine;
      stream >> affine;
      return AffineXform::SmartPtr( new AffineXform( affine ) );
    }
  catch ( const Matrix3x3<double>::SingularMatrixException& )
    {
      throw;
    }
  catch ( const Matrix4x4<double>::SingularMatrixException& )
    {
      throw;
    }
  catch ( const Exception& exception )
    {
      if ( !stream.HasRefusal() )
        StdErr << "ERROR: archive " << path << " holds no transformation: " << exception.what() << "\n";
    }
  return Xform::SmartPtr::Null();
}

/// The transformation of a studylist directory, its warp before its affine transformation; null after one "ERROR: "
/// line when the directory cannot be read, a transformation in it is refused, or it holds none.
Xform::SmartPtr
ReadXformFromStudylist( const std::string& path )
{
  TypedStreamStudylist studylist;
  if ( !studylist.Read( path ) )
    return Xform::SmartPtr::Null();
  if ( studylist.GetWarpXform() )
    return studylist.GetWarpXform();
  if ( studylist.GetAffineXform() )
    return studylist.GetAffineXform();
  StdErr << "ERROR: studylist " << path << " holds no transformation\n";
  return Xform::SmartPtr::Null();
}

/// The kind of file a name asks for: the text from its last '.' on, compared exactly.
FileFormatID
XformFileFormatFromName( const std::string& path )
{
  const size_t dot = path.rfind( '.' );
  if ( dot == std::string::npos )
    return FILEFORMAT_TYPEDSTREAM;

  const std::string suffix = path.substr( dot );
  if ( suffix == ".nrrd" || suffix == ".nhdr" )
    return FILEFORMAT_NRRD;
  if ( suffix == ".nii" )
    return FILEFORMAT_NIFTI_SINGLEFILE;
  if ( suffix == ".img" )
    return FILEFORMAT_NIFTI_DETACHED;
  if ( suffix == ".tfm" || suffix == ".txt" )
    return FILEFORMAT_ITK_TFM;
  return FILEFORMAT_TYPEDSTREAM;
}

bool
WriteXformToTypedStream( const Xform& xform, const std::string& path )
{
  const AffineXform* affine = dynamic_cast<const AffineXform*>( &xform );
  const PolynomialXform* polynomial = dynamic_cast<const PolynomialXform*>( &xform );
  const SplineWarpXform* splineWarp = dynamic_cast<const SplineWarpXform*>( &xform );
  if ( !affine && !polynomial && !splineWarp )
    {
      StdErr << "ERROR: a transformation of this kind cannot be stored in a typedstream archive; '" << path << "' was not written.\n";
      return false;
    }

  ClassStreamOutput stream( path, ClassStreamOutput::CREATE_PLAIN );
  if ( !stream.IsValid() )
    return false;

  if ( affine )
    stream << *affine;
  else if ( polynomial )
    stream << *polynomial;
  else
    stream << *splineWarp;
  return stream.Close();
}

} // namespace

Xform::SmartPtr
XformIO::Read( const std::string& pathAsGiven )
{
  const std::string path = MountPoints::Translate( pathAsGiven );
  switch ( FileFormat::Identify( path, true ) )
    {
    case FILEFORMAT_NONEXISTENT:
      StdErr << "The file/directory " << path << " does not exist or cannot be read\n";
      throw ExitException( 1 );

    case FILEFORMAT_STUDYLIST:
      DebugOutput( 1 ) << "Reading transformation from studylist " << path << "\n";
      return ReadXformFromStudylist( path );

    case FILEFORMAT_TYPEDSTREAM:
      DebugOutput( 1 ) << "Reading transformation from typedstream file " << path << "\n";
      return ReadXformFromTypedStream( path );

    case FILEFORMAT_NRRD:
      // The field reader names the file and what it holds in every refusal.
      return ReadNrrd( path );

    case FILEFORMAT_ITK_TFM:
      return AffineXformITKIO::Read( path );

    default:
      StdErr << "The file/directory " << path << " does not seem to be in a supported transformation format\n";
      throw ExitException( 1 );
    }
}

bool
XformIO::Write( const Xform* xform, const std::string& path )
{
  if ( !xform )
    {
      StdErr << "ERROR: no transformation to write to '" << path << "'\n";
      return false;
    }

  const FileFormatID format = XformFileFormatFromName( path );
  switch ( format )
    {
    case FILEFORMAT_NIFTI_SINGLEFILE:
    case FILEFORMAT_NIFTI_DETACHED:
      return WriteNIFTI( xform, FileUtils::GetAbsolutePath( path ) );

    case FILEFORMAT_NRRD:
      return WriteNrrd( xform, FileUtils::GetAbsolutePath( path ) );

    case FILEFORMAT_ITK_TFM:
      if ( const AffineXform* affine = dynamic_cast<const AffineXform*>( xform ) )
        return AffineXformITKIO::Write( path, *affine );
      StdErr << "ERROR: ITK transform files hold only affine transformations; '" << path << "' was not written.\n";
      return false;

    default:
      return WriteXformToTypedStream( *xform, FileUtils::GetAbsolutePath( path ) );
    }
}

} // namespace plix

#include <base/xform/TransformChangeFromSpaceAffine.h>
#include <base/xform/TransformChangeToSpaceAffine.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/image/UniformVolume.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <string>

namespace plix
{

namespace
{

/// The image-to-physical matrix of a volume in the given space, or in the space its file stored it in when none
/// is given. An empty space name (a file that named none) leaves the volume's matrix as it stands, as does a
/// volume without a space of its own (after the warning of the change of space).
AffineXform::MatrixType
ImageToPhysicalInSpace( const UniformVolume& volume, const char* forceSpace )
{
  const UniformVolume::SmartPtr copy = volume.CloneGrid();
  const std::string space = forceSpace ? std::string( forceSpace ) : volume.GetMetaInfo( "SPACE_ORIGINAL", "" );
  if ( !space.empty() )
    copy->ChangeCoordinateSpace( space );
  return copy->GetImageToPhysicalMatrix();
}

} // namespace

TransformChangeToSpaceAffine::TransformChangeToSpaceAffine( const AffineXform& xform, const UniformVolume& reference,
                                                            const UniformVolume& floating, const char* forceSpace )
{
  const AffineXform::MatrixType referenceMatrix = ImageToPhysicalInSpace( reference, forceSpace );
  const AffineXform::MatrixType floatingMatrix = ImageToPhysicalInSpace( floating, forceSpace );

  AffineXform::MatrixType inverseReference;
  try
    {
      inverseReference = referenceMatrix.GetInverse();
    }
  catch ( const AffineXform::MatrixType::SingularMatrixException& )
    {
      StdErr << "ERROR: singular matrix in TransformChangeToSpaceAffine constructor.\n";
      throw ExitException( 1 );
    }

  m_NewXform.SetMatrix( inverseReference * xform.GetMatrix() * floatingMatrix );
}

TransformChangeFromSpaceAffine::TransformChangeFromSpaceAffine( const AffineXform& xform, const UniformVolume& reference,
                                                                const UniformVolume& floating, const char* forceSpace )
{
  const AffineXform::MatrixType referenceMatrix = ImageToPhysicalInSpace( reference, forceSpace );
  const AffineXform::MatrixType floatingMatrix = ImageToPhysicalInSpace( floating, forceSpace );

  m_NewXform.SetMatrix( referenceMatrix * xform.GetMatrix() * floatingMatrix.GetInverse() );
}

AffineXform
TransformChangeFromSpaceAffine::InStandardSpace( const AffineXform& xform, const UniformVolume& reference, const UniformVolume& floating )
{
  const std::string space = xform.GetMetaInfo( "SPACE", "" );
  AffineXform result
      = TransformChangeFromSpaceAffine( xform, reference, floating, space.empty() ? nullptr : space.c_str() ).GetTransformation();
  result.SetMetaInfo( "SPACE", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  return result;
}

} // namespace plix

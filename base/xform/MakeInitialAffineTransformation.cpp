/*
 * Builds a starting affine transformation from reference to floating coordinates, using only the
 * two volumes. Create picks the method by mode: two methods give pure translations between
 * centres, one combines principal axes with centres of mass, and one chains the image-to-physical
 * matrices. Failures are reported in two ways: unusable principal axes throw, while differing
 * coordinate spaces print an error and return null, so the result of Create has to be tested
 * before use.
 */
#include <base/xform/MakeInitialAffineTransformation.h>

#include <base/image/UniformVolume.h>

#include <system/Console.h>

#include <cmath>

namespace plix
{

std::string
MakeInitialAffineTransformation::GetModeName( const Mode mode )
{
  switch ( mode )
    {
    case NONE:
      return "none";
    case FIELDS_OF_VIEW:
      return "FieldsOfView";
    case CENTERS_OF_MASS:
      return "CentersOfMass";
    case PRINCIPAL_AXES:
      return "PrincipalAxes";
    case PHYSICAL_COORDINATES:
      return "PhysicalCoordinates";
    }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

AffineXform::SmartPtr
MakeInitialAffineTransformation::Create( const UniformVolume& referenceImage, const UniformVolume& floatingImage, const Mode mode )
{
  switch ( mode )
    {
    case FIELDS_OF_VIEW:
      return AlignFieldsOfView( referenceImage, floatingImage );
    case CENTERS_OF_MASS:
      return AlignCentersOfMass( referenceImage, floatingImage );
    case PRINCIPAL_AXES:
      return AlignPrincipalAxes( referenceImage, floatingImage );
    case PHYSICAL_COORDINATES:
      return AlignDirectionVectors( referenceImage, floatingImage, false );
    case NONE:
      break;
    }
  // Mode NONE and values outside the enumeration both end here, so neither yields null.
  return AffineXform::SmartPtr( new AffineXform );
}

namespace
{

AffineXform::SmartPtr
Translation( const AffineXform::SpaceVectorType& translation )
{
  AffineXform::SmartPtr xform( new AffineXform );
  xform->SetXlate( translation[0], translation[1], translation[2] );
  return xform;
}

/// A volume's principal axes as the rows of a matrix, and its centre of mass. Axes that are not finite (a volume
/// without intensity has no centre of mass) cannot be inverted.
Matrix3x3<double>
PrincipalAxes( const UniformVolume& volume, UniformVolume::CoordinateVectorType& centerOfMass )
{
  Matrix3x3<double> axes;
  volume.GetPrincipalAxes( axes, centerOfMass );
  // The floating axes are only multiplied, not inverted, so without this test their non-finite
  // entries would pass into the rotation. Using the singular-matrix exception gives callers one
  // type to catch for both kinds of unusable axes.
  for ( int i = 0; i < 3; ++i )
    for ( int j = 0; j < 3; ++j )
      if ( !std::isfinite( axes[i][j] ) )
        throw Matrix3x3<double>::SingularMatrixException();
  return axes;
}

/// An angle (degrees) in [-90, 90]: a half-turn more or less is the same axis with the other sign.
double
FoldHalfTurn( const double angle )
{
  // For example, 170 becomes -10 and -120 becomes 60, while exactly 90 or -90 is kept. One step is
  // enough for inputs from -270 to 270.
  if ( angle > 90 )
    return angle - 180;
  if ( angle < -90 )
    return angle + 180;
  return angle;
}

} // namespace

AffineXform::SmartPtr
MakeInitialAffineTransformation::AlignFieldsOfView( const UniformVolume& referenceImage, const UniformVolume& floatingImage )
{
  // Floating minus reference, because the result maps reference to floating: centres at 50 and 60
  // give a shift of +10.
  return Translation( floatingImage.GetCenterCropRegion() - referenceImage.GetCenterCropRegion() );
}

AffineXform::SmartPtr
MakeInitialAffineTransformation::AlignCentersOfMass( const UniformVolume& referenceImage, const UniformVolume& floatingImage )
{
  return Translation( floatingImage.GetCenterOfMass() - referenceImage.GetCenterOfMass() );
}

AffineXform::SmartPtr
MakeInitialAffineTransformation::AlignPrincipalAxes( const UniformVolume& referenceImage, const UniformVolume& floatingImage )
{
  UniformVolume::CoordinateVectorType referenceCenter, floatingCenter;
  const Matrix3x3<double> referenceAxes = PrincipalAxes( referenceImage, referenceCenter );
  const Matrix3x3<double> floatingAxes = PrincipalAxes( floatingImage, floatingCenter );

  // Row k of each matrix is the k-th axis. A point given by its coordinates along the reference axes goes to
  // the point with the same coordinates along the floating axes: x -> x Ar^-1 Af.
  const Matrix3x3<double> rotation = referenceAxes.GetInverse() * floatingAxes;
  // Solves referenceCenter * rotation + translation = floatingCenter for the translation, in
  // row-vector order. With an identity rotation, centres (10, 0, 0) and (15, 0, 0) give (5, 0, 0).
  const UniformVolume::CoordinateVectorType translation = floatingCenter - referenceCenter * rotation;

  AffineXform::MatrixType matrix = AffineXform::MatrixType::Identity();
  for ( int i = 0; i < 3; ++i )
    {
      for ( int j = 0; j < 3; ++j )
        matrix[i][j] = rotation[i][j];
      matrix[3][i] = translation[i];
    }

  AffineXform::SmartPtr xform( new AffineXform( matrix, nullptr ) );
  // The centre has to move before the angles are changed below. SetAngles then turns about the
  // reference's centre of mass, which therefore still lands on the floating one; about another
  // centre, folding an angle would shift it.
  xform->ChangeCenter( referenceCenter );

  // All three angles are collected before SetAngles, so each is read from the unmodified rotation.
  double angles[3];
  for ( int i = 0; i < 3; ++i )
    angles[i] = FoldHalfTurn( xform->RetAngles()[i] );
  xform->SetAngles( angles );
  return xform;
}

AffineXform::SmartPtr
MakeInitialAffineTransformation::AlignDirectionVectors( const UniformVolume& referenceImage, const UniformVolume& floatingImage,
                                                        const bool centerXformAtReference )
{
  const std::string referenceSpace = referenceImage.GetMetaInfo( "SPACE", "" );
  const std::string floatingSpace = floatingImage.GetMetaInfo( "SPACE", "" );
  // The two image-to-physical matrices can be combined only if they lead into the same physical
  // space, so both space checks come before any matrix is read.
  if ( referenceSpace != floatingSpace )
    {
      StdErr << "ERROR: coordinate spaces '" << referenceSpace << "' and '" << floatingSpace << "' do not match.\n";
      return AffineXform::SmartPtr::Null();
    }

  const std::string referenceExternal = referenceImage.GetMetaInfo( "SPACE_ID_EXTERNAL", "" );
  const std::string floatingExternal = floatingImage.GetMetaInfo( "SPACE_ID_EXTERNAL", "" );
  if ( referenceExternal != floatingExternal )
    {
      StdErr << "ERROR: semantic coordinate spaces '" << referenceExternal << "' and '" << floatingExternal << "' do not match.\n";
      return AffineXform::SmartPtr::Null();
    }

  AffineXform::SmartPtr xform( new AffineXform( referenceImage.GetImageToPhysicalMatrix() ) );
  const AffineXform floatingToPhysical( floatingImage.GetImageToPhysicalMatrix() );
  // Appends the way from physical space back into the floating grid. If the matrices are plain
  // shifts, with the reference origin at 30 and the floating origin at 10, reference coordinate 0
  // goes to 30 and then to floating coordinate 20.
  xform->Concat( *floatingToPhysical.GetInverse() );

  // Leaves the mapping as it is and matters only for later changes of parameters such as the
  // angles, which act about the centre.
  if ( centerXformAtReference )
    xform->ChangeCenter( referenceImage.GetCenterCropRegion() );
  return xform;
}

} // namespace plix

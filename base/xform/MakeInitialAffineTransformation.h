#pragma once

#include <base/xform/AffineXform.h>

#include <string>

namespace plix
{

class UniformVolume;

/// Starting transformations of affine registration, made from the two volumes alone. Every result maps
/// reference coordinates to floating coordinates.
class MakeInitialAffineTransformation
{
public:
  /// The ways of placing the floating volume over the reference; any other value gives the identity.
  enum Mode : int
  {
    NONE = 0,
    FIELDS_OF_VIEW = 1,
    CENTERS_OF_MASS = 2,
    PRINCIPAL_AXES = 3,
    PHYSICAL_COORDINATES = 4
  };

  /// The mode's name as command lines show it; "unknown" for any other value.
  static std::string GetModeName( const Mode mode );

  /// The transformation of the mode; null when mode PHYSICAL_COORDINATES finds the volumes in different spaces.
  static AffineXform::SmartPtr Create( const UniformVolume& referenceImage, const UniformVolume& floatingImage, const Mode mode );

  /// A translation taking the centre of the reference's crop region (of the whole volume without one) onto that
  /// of the floating volume.
  static AffineXform::SmartPtr AlignFieldsOfView( const UniformVolume& referenceImage, const UniformVolume& floatingImage );

  /// A translation taking the reference's centre of mass onto the floating volume's.
  static AffineXform::SmartPtr AlignCentersOfMass( const UniformVolume& referenceImage, const UniformVolume& floatingImage );

  /// The rotation taking the reference's principal axes of inertia onto the floating volume's, about the
  /// reference's centre of mass, which it takes onto the floating volume's. Half-turns from the sign ambiguity of
  /// the axes are removed by keeping every rotation angle within [-90, 90] degrees. Axes that cannot be inverted
  /// (also those of a volume without intensity, which are not finite) throw
  /// FixedSquareMatrix::SingularMatrixException.
  static AffineXform::SmartPtr AlignPrincipalAxes( const UniformVolume& referenceImage, const UniformVolume& floatingImage );

  /// The transformation that puts both volumes where their image-to-physical matrices place them: a reference
  /// grid point goes to its physical position and from there into the floating grid. Volumes in different
  /// coordinate spaces ("SPACE") or different external spaces ("SPACE_ID_EXTERNAL") give an error message and
  /// null. With centerXformAtReference the centre moves to the reference's crop-region centre (the mapping stays).
  static AffineXform::SmartPtr AlignDirectionVectors( const UniformVolume& referenceImage, const UniformVolume& floatingImage,
                                                      const bool centerXformAtReference = false );
};

} // namespace plix

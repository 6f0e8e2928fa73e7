/*
 * Checks that an affine between two volumes' image coordinates turns into one between their
 * physical coordinates, and back again. Two oblique volumes with different spacings and
 * orientations are built once per test, passed with an affine to the change under test, and its
 * result is compared with positions or matrices worked out independently. Matrices act on row
 * vectors, so a product reads from left to right in the order of application. The last tests cover
 * volumes without a usable space and matrices that have no inverse.
 */
#include <base/image/UniformVolume.h>
#include <base/xform/TransformChangeFromSpaceAffine.h>
#include <base/xform/TransformChangeToSpaceAffine.h>

#include <system/ExitException.h>

#include "SplineWarpTestHelpers.h"
#include "tests/common/StreamCapture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

using plix::Testing::Distance;
using plix::Testing::GeneralAffine;
using plix::Testing::StreamCapture;
using plix::Testing::V;
using plix::Testing::Vec3;

namespace
{

typedef plix::AffineXform::MatrixType Matrix;

/// Rounding tolerance of products of a few matrices with entries up to a few hundred.
constexpr double MatrixTolerance = 1e-9;

/// A volume whose grid axes point along rotated directions of its space, with its own spacing and origin.
plix::UniformVolume
ObliqueVolume( const Vec3& delta, const Vec3& angles, const Vec3& origin, const char* space, const char* originalSpace )
{
  // The temporary vector lives until the end of this declaration, so the pointer stays valid while
  // the constructor runs.
  plix::UniformVolume volume( plix::DataGrid::IndexType::FromPointer( std::vector<long long>{ 10, 12, 8 }.data() ), delta[0], delta[1],
                              delta[2] );
  plix::AffineXform placement;
  placement.SetAngles( angles.begin() );
  placement.SetTranslation( origin );
  // The placement holds rotation and translation without spacing, because it acts on image
  // coordinates that are already in millimetres.
  volume.SetImageToPhysicalMatrix( placement.GetMatrix() );
  // A null name leaves the key unset rather than empty; the test of volumes without a known space
  // depends on this.
  if ( space )
    volume.SetMetaInfo( "SPACE", space );
  if ( originalSpace )
    volume.SetMetaInfo( "SPACE_ORIGINAL", originalSpace );
  return volume;
}

plix::UniformVolume
ReferenceVolume()
{
  return ObliqueVolume( V( 1.5, 2, 2.5 ), V( 10, -20, 30 ), V( -40, 25, 12 ), "RAS", "LPS" );
}

plix::UniformVolume
FloatingVolume()
{
  return ObliqueVolume( V( 1, 1.25, 3 ), V( -5, 15, 80 ), V( 33, -7, -60 ), "RAS", "RAS" );
}

/// The physical position, in the volume's "SPACE" or with the first two axes negated, of a point given in image
/// coordinates (grid index times spacing).
Vec3
Physical( const plix::UniformVolume& volume, const Vec3& image, const bool flipToLPS )
{
  // IndexToPhysical expects a grid index, so the spacing is divided out first: with spacing (1.5,
  // 2, 2.5) the image point (3, 7, 11) becomes index (2, 3.5, 4.4).
  Vec3 p = volume.IndexToPhysical( ComponentDivide( image, volume.Deltas() ) );
  // Negating x and y leads from "RAS" to "LPS", the one flip these cases need.
  if ( flipToLPS )
    {
      p[0] = -p[0];
      p[1] = -p[1];
    }
  return p;
}

void
ExpectMatrix4x4Near( const Matrix& expected, const Matrix& actual, const char* name )
{
  for ( int i = 0; i < 4; ++i )
    for ( int j = 0; j < 4; ++j )
      EXPECT_NEAR( expected[i][j], actual[i][j], MatrixTolerance ) << name << " [" << i << "][" << j << "]";
}

} // namespace

TEST( TransformChangeSpaceAffineTest, ToSpaceMapsPhysicalPositionsOfTheReferenceOntoThoseOfTheFloatingVolume )
{
  // Forced "LPS" flips both volumes out of their "RAS"; without a space each volume goes to the space its file
  // stored it in: the reference to "LPS", the floating volume stays in "RAS".
  struct Case
  {
    const char* space;
    bool flipReference, flipFloating;
  };
  const Case cases[] = { { "LPS", true, true }, { "RAS", false, false }, { nullptr, true, false } };

  const plix::UniformVolume reference = ReferenceVolume(), floating = FloatingVolume();
  const plix::AffineXform xform = GeneralAffine();
  for ( const Case& c : cases )
    {
      const plix::TransformChangeToSpaceAffine change( xform, reference, floating, c.space );
      // The three points are the grid origin, a point between samples and the far corner of the
      // reference grid: (9, 11, 7) times (1.5, 2, 2.5) is (13.5, 22, 17.5).
      for ( const Vec3& image : { V( 0, 0, 0 ), V( 3, 7, 11 ), V( 13.5, 22, 17.5 ) } )
        {
          // The affine maps reference image coordinates to floating image coordinates, so its
          // result is converted with the floating volume's spacing and matrix, while the input
          // below is converted with the reference's.
          const Vec3 expected = Physical( floating, xform.Apply( image ), c.flipFloating );
          const Vec3 actual = change.GetTransformation().Apply( Physical( reference, image, c.flipReference ) );
          EXPECT_LT( Distance( expected, actual ), MatrixTolerance ) << ( c.space ? c.space : "stored spaces" );
        }
    }

  // The caller's volumes are not changed.
  EXPECT_EQ( "RAS", reference.GetMetaInfo( "SPACE" ) );
  // A freshly built volume supplies the expected matrix, since the tested one has been handed to
  // three constructors by now.
  ExpectMatrix4x4Near( ReferenceVolume().m_IndexToPhysicalMatrix, reference.m_IndexToPhysicalMatrix, "reference" );
}

TEST( TransformChangeSpaceAffineTest, ChangeToASpaceAndBackReproducesTheTransformation )
{
  const plix::UniformVolume reference = ReferenceVolume(), floating = FloatingVolume();
  const plix::AffineXform xform = GeneralAffine();
  // "SAL" reorders the axes as well as flipping them, which "LPS" does not. The cast gives the
  // list a single element type; a bare nullptr would prevent its deduction.
  for ( const char* space : { "LPS", "SAL", static_cast<const char*>( nullptr ) } )
    {
      const plix::TransformChangeToSpaceAffine to( xform, reference, floating, space );
      // The way back must get the same volumes, in the same order, and the same space as the way
      // there; otherwise the two changes do not cancel.
      const plix::TransformChangeFromSpaceAffine back( to.GetTransformation(), reference, floating, space );
      ExpectMatrix4x4Near( xform.GetMatrix(), back.GetTransformation().GetMatrix(), space ? space : "stored spaces" );
    }
}

TEST( TransformChangeSpaceAffineTest, SameVolumeGivesTheIdentityInAnySpace )
{
  const plix::UniformVolume volume = ReferenceVolume();
  const plix::AffineXform identity;
  for ( const char* space : { "RAS", "LPS", "SAL", static_cast<const char*>( nullptr ) } )
    {
      const char* name = space ? space : "stored space";
      // With one volume M on both sides the result is inverse(M) * identity * M, which is the
      // identity whatever space M is expressed in.
      ExpectMatrix4x4Near( Matrix::Identity(),
                           plix::TransformChangeToSpaceAffine( identity, volume, volume, space ).GetTransformation().GetMatrix(), name );
      ExpectMatrix4x4Near( Matrix::Identity(),
                           plix::TransformChangeFromSpaceAffine( identity, volume, volume, space ).GetTransformation().GetMatrix(), name );
    }
}

TEST( TransformChangeSpaceAffineTest, VolumesWithoutAKnownSpaceKeepTheirMatrices )
{
  // No "SPACE": the change warns and the matrices are used as they stand. A "SPACE" but no stored space: the
  // matrices are used as they stand, silently.
  struct Case
  {
    const char* space;
    const char* originalSpace;
    const char* forceSpace;
    bool warns;
  };
  const Case cases[] = { { nullptr, nullptr, "LPS", true }, { "RAS", nullptr, nullptr, false } };

  const plix::AffineXform xform = GeneralAffine();
  for ( const Case& c : cases )
    {
      const plix::UniformVolume reference = ObliqueVolume( V( 1.5, 2, 2.5 ), V( 10, -20, 30 ), V( -40, 25, 12 ), c.space, c.originalSpace );
      const plix::UniformVolume floating = ObliqueVolume( V( 1, 1.25, 3 ), V( -5, 15, 80 ), V( 33, -7, -60 ), c.space, c.originalSpace );

      // The capture has to be in place before the change is constructed, because the constructor
      // itself writes the warning.
      StreamCapture capture( std::cerr );
      const plix::TransformChangeToSpaceAffine change( xform, reference, floating, c.forceSpace );
      // Comparing the position with 0 requires the output to begin with the warning; when nothing
      // is found, find gives npos and the comparison is false.
      EXPECT_EQ( c.warns, capture.GetText().find( "WARNING: trying to change image coordinate space" ) == 0 ) << capture.GetText();

      // Read from the left: reference physical to reference image, through the affine to floating
      // image, then to floating physical.
      const Matrix expected = reference.GetImageToPhysicalMatrix().GetInverse() * xform.GetMatrix() * floating.GetImageToPhysicalMatrix();
      ExpectMatrix4x4Near( expected, change.GetTransformation().GetMatrix(), c.space ? c.space : "no space" );
    }
}

TEST( TransformChangeSpaceAffineTest, SingularMatricesAreReported )
{
  plix::UniformVolume singular = ReferenceVolume();
  // A row of zeros makes the determinant zero, so the matrix has no inverse.
  for ( int j = 0; j < 4; ++j )
    singular.m_IndexToPhysicalMatrix[2][j] = 0;
  const plix::UniformVolume regular = FloatingVolume();
  const plix::AffineXform xform;

  StreamCapture capture( std::cerr );
  try
    {
      // Changing to a space inverts the reference matrix, so the singular volume is passed as the
      // reference. The failure line below is reached when the constructor returns normally.
      plix::TransformChangeToSpaceAffine change( xform, singular, regular, "LPS" );
      ADD_FAILURE() << "no exit";
    }
  catch ( const plix::ExitException& e )
    {
      EXPECT_EQ( 1, e.ExitCode() );
    }
  EXPECT_EQ( "ERROR: singular matrix in TransformChangeToSpaceAffine constructor.\n", capture.GetText() );

  // Changing back inverts the floating matrix instead, so the singular volume moves to that place.
  // Here the matrix exception itself reaches the caller, with no exit in between.
  EXPECT_THROW( plix::TransformChangeFromSpaceAffine( xform, regular, singular, "LPS" ),
                plix::AffineXform::MatrixType::SingularMatrixException );
}

#include <io/xform/SplineWarpXformITKIO.h>

#include <io/xform/AffineXformITKIO.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/xform/TransformChangeToSpaceAffine.h>

#include <system/Console.h>

#include <cmath>
#include <vector>

namespace plix
{

namespace
{

/// Image coordinates (grid index times spacing) to physical "LPS" coordinates of a volume, as row-vector matrix.
AffineXform::MatrixType
ImageToPhysicalInItkSpace( const UniformVolume& volume )
{
  const UniformVolume::SmartPtr grid = volume.CloneGrid();
  grid->ChangeCoordinateSpace( AnatomicalOrientationBase::SPACE_ITK );
  return grid->GetImageToPhysicalMatrix();
}

/// The length of one row of the linear block: the physical length of one unit step along that image axis.
double
SplineWarpItkAxisLength( const AffineXform::MatrixType& matrix, const int axis )
{
  return std::sqrt( matrix[axis][0] * matrix[axis][0] + matrix[axis][1] * matrix[axis][1] + matrix[axis][2] * matrix[axis][2] );
}

bool
SameImageToPhysicalMatrices( const AffineXform::MatrixType& a, const AffineXform::MatrixType& b )
{
  for ( int row = 0; row < 4; ++row )
    for ( int column = 0; column < 4; ++column )
      if ( a[row][column] != b[row][column] )
        return false;
  return true;
}

void
WriteSplineWarpItkParameters( std::ostream& stream, const SplineWarpXform& splineWarp, const AffineXform::MatrixType& floatingToPhysical )
{
  // The warp is its initial affine transformation plus the B-spline of the displacements from it, because the
  // cubic B-spline reproduces affine functions of the control-point positions; ITK adds the same kind of
  // displacement to its bulk transform. A displacement in floating image axes becomes a physical one through the
  // linear block of the floating volume's matrix.
  const AffineXform::SmartConstPtr initialAffine = splineWarp.GetInitialAffineXform();
  const size_t numberOfControlPoints = splineWarp.GetNumberOfControlPoints();
  std::vector<Xform::SpaceVectorType> displacements( numberOfControlPoints );
  for ( size_t n = 0; n < numberOfControlPoints; ++n )
    {
      Xform::SpaceVectorType undeformed = splineWarp.GetOriginalControlPointPositionByOffset( n );
      if ( initialAffine )
        undeformed = initialAffine->Apply( undeformed );
      const Xform::SpaceVectorType displacement = splineWarp.GetShiftedControlPointPositionByOffset( n ) - undeformed;
      for ( int dim = 0; dim < 3; ++dim )
        displacements[n][dim] = displacement[0] * floatingToPhysical[0][dim] + displacement[1] * floatingToPhysical[1][dim]
                                + displacement[2] * floatingToPhysical[2][dim];
    }

  // ITK keeps one coefficient image per component: all x components first, then all y, then all z.
  stream << "Parameters:";
  for ( int dim = 0; dim < 3; ++dim )
    for ( size_t n = 0; n < numberOfControlPoints; ++n )
      stream << " " << displacements[n][dim];
  stream << "\n";
}

void
WriteSplineWarpItkFixedParameters( std::ostream& stream, const SplineWarpXform& splineWarp,
                                   const AffineXform::MatrixType& referenceToPhysical )
{
  // ITK places grid index i at origin + direction * diag( spacing ) * i: the origin is control point 0 carried
  // into physical space, and direction times spacing is the transposed linear block scaled by the warp's spacing.
  stream << "FixedParameters: ";
  for ( int axis = 0; axis < 3; ++axis )
    stream << splineWarp.m_Dims[axis] << " ";

  const Xform::SpaceVectorType origin = splineWarp.m_Offset * referenceToPhysical;
  for ( int axis = 0; axis < 3; ++axis )
    stream << origin[axis] << " ";
  for ( int axis = 0; axis < 3; ++axis )
    stream << splineWarp.m_Spacing[axis] * SplineWarpItkAxisLength( referenceToPhysical, axis ) << " ";

  for ( int row = 0; row < 3; ++row )
    for ( int column = 0; column < 3; ++column )
      {
        // Adding 0 turns the negative zeros of flipped axes into plain ones.
        stream << referenceToPhysical[column][row] / SplineWarpItkAxisLength( referenceToPhysical, column ) + 0.0;
        stream << ( ( row == 2 && column == 2 ) ? "\n" : " " );
      }
}

} // namespace

bool
SplineWarpXformITKIO::Write( const std::string& path, const SplineWarpXform& splineWarp, const UniformVolume& reference,
                             const UniformVolume& floating )
{
  const AffineXform::MatrixType referenceToPhysical = ImageToPhysicalInItkSpace( reference );
  const AffineXform::MatrixType floatingToPhysical = ImageToPhysicalInItkSpace( floating );

  // Made before the file is opened, so that a singular reference matrix, which ends the program, leaves no
  // incomplete file behind.
  const AffineXform identity;
  const AffineXform::SmartConstPtr initialAffine = splineWarp.GetInitialAffineXform();
  const TransformChangeToSpaceAffine bulk( initialAffine ? *initialAffine : identity, reference, floating,
                                           AnatomicalOrientationBase::SPACE_ITK );
  const bool writeBulk = initialAffine || !SameImageToPhysicalMatrices( referenceToPhysical, floatingToPhysical );

  return AffineXformITKIO::WriteFile( path, [&]( std::ostream& stream ) {
    stream << "# Transform 0\n";
    stream << "Transform: BSplineDeformableTransform_double_3_3\n";
    WriteSplineWarpItkParameters( stream, splineWarp, floatingToPhysical );
    WriteSplineWarpItkFixedParameters( stream, splineWarp, referenceToPhysical );
    if ( writeBulk )
      AffineXformITKIO::Write( stream, bulk.GetTransformation(), 1 );
  } );
}

} // namespace plix

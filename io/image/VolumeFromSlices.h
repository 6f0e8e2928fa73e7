#pragma once

#include <base/image/ScalarImage.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/FixedVector.h>
#include <base/numerics/ScalarDataType.h>
#include <base/numerics/TypedArray.h>

#include <string>
#include <vector>

namespace plix
{

/// One volume assembled from a sequence of 2-D slice images, each frame one plane.
///
/// Every frame must have the size, pixel size and orientation of the first, lie in a plane parallel to it,
/// stacked perpendicular to the planes in one direction, and be of the first slice's element type; the planes
/// must be evenly spaced within the relative tolerance. The slices carry DICOM ("LPS") geometry; the volume comes
/// out in the standard "RAS" space.
class VolumeFromSlices
{
public:
  typedef FixedVector<3, double> SpaceVectorType;

  /// Relative tolerance of the slice spacing.
  explicit VolumeFromSlices( const double tolerance ) : m_Tolerance( tolerance ) {}

  virtual ~VolumeFromSlices() = default;

  VolumeFromSlices( const VolumeFromSlices& ) = delete;
  VolumeFromSlices& operator=( const VolumeFromSlices& ) = delete;

  /// Start a volume of the given number of planes from its first slice image: its size, pixel size and element
  /// type.
  void InitSequence( const ScalarImage* image, const unsigned int numberOfPlanes );

  /// Append every frame of the image as a plane, from the given plane on, and advance the plane. Null, or the
  /// text of the first check that failed; nothing is copied for a failing frame.
  const char* FillPlane( unsigned int& plane, const ScalarImage* image );

  /// The volume of the planes filled; null after an "ERROR: " line when they are not evenly spaced or fewer than
  /// announced or than two.
  UniformVolume::SmartPtr FinishVolume();

  /// What makes a slice's pixel grid degenerate, so that no invertible index-to-physical mapping comes of it:
  /// empty when both pixel sizes are finite and above 0, the row and column directions finite, of non-zero length
  /// and not parallel, and the origin finite.
  static std::string DescribeDegenerateGeometry( const double pixelSizeX, const double pixelSizeY, const SpaceVectorType& rowDirection,
                                                 const SpaceVectorType& columnDirection, const SpaceVectorType& origin );

protected:
  /// The checks of one frame: null or an error text. The first plane sets the reference position and
  /// orientation, the second the direction of the stack.
  const char* CheckImage( const unsigned int plane, const ScalarImage* image, const unsigned int frame );

  /// The volume of evenly spaced grid positions: null after an "ERROR: " line when one axis is not evenly spaced.
  virtual UniformVolume::SmartPtr ConstructVolume( const DataGrid::IndexType& dims, const UniformVolume::CoordinateVectorType& size,
                                                   const std::vector<double> ( &points )[3], const TypedArray::SmartPtr& data ) const;

private:
  double m_Tolerance;

  /// Pixels per row, rows, planes.
  DataGrid::IndexType m_Dims = DataGrid::IndexType( 0LL );

  UniformVolume::CoordinateVectorType m_Size = UniformVolume::CoordinateVectorType( 0.0 );

  /// Per axis, the coordinate of every grid position: the pixel positions for x and y, for z each plane's
  /// distance from the first until FinishVolume turns them into positions along the stack.
  std::vector<double> m_Points[3];

  long long m_VoxelCount = 0;
  TypedArray::SmartPtr m_DataArray;
  size_t m_BytesPerPixel = 0;
  ScalarDataType m_DataType = TYPE_NONE;

  /// Planes filled so far.
  unsigned int m_PlanesFilled = 0;

  double m_PixelSize[2] = { 0, 0 };
  SpaceVectorType m_FirstImagePosition = SpaceVectorType( 0.0 );
  SpaceVectorType m_ImagePosition = SpaceVectorType( 0.0 );

  /// The text of the last degenerate-geometry failure, which CheckImage returns.
  std::string m_GeometryError;

  /// Row and column direction of the first plane.
  SpaceVectorType m_ImageOrientation[2] = { SpaceVectorType( 0.0 ), SpaceVectorType( 0.0 ) };

  /// From the first to the second plane, scaled so that its largest absolute component is 1.
  SpaceVectorType m_IncrementVector = SpaceVectorType( 0.0 );
};

} // namespace plix

#pragma once

#include <base/numerics/FixedVector.h>
#include <base/numerics/TypedArray.h>

#include <system/SmartPointer.h>

namespace plix
{

/// Two-dimensional image: one slice, or a stack of frames along the slice normal, with its pixel grid, pixel
/// size and placement in physical space.
///
/// The pixel operations (probe, mirror, aspect) treat the pixel array as one frame of dims[0] * dims[1] pixels,
/// x fastest. The direction vectors need not have unit length.
class ScalarImage
{
public:
  typedef ScalarImage Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<2, int> IndexType;
  typedef FixedVector<2, double> PixelSizeType;
  typedef FixedVector<3, double> SpaceVectorType;

  /// No pixels, one frame, unit pixel size, origin 0 and the x and y axes as directions.
  ScalarImage();

  /// As the default, with the given dims and frame count.
  ScalarImage( const int dimsX, const int dimsY, const int numberOfFrames = 1 );

  /// Geometry copied; the pixel array, when present, is cloned.
  ScalarImage( const ScalarImage& other );

  ScalarImage& operator=( const ScalarImage& ) = delete;

  virtual ~ScalarImage() = default;

  /// Sets the dims; the pixel array is not touched.
  virtual void SetDims( const IndexType& dims ) { m_Dims = dims; }
  const IndexType& GetDims() const { return m_Dims; }

  void SetPixelSize( const double* const pixelSize ) { this->SetPixelSize( pixelSize[0], pixelSize[1] ); }
  void SetPixelSize( const double x, const double y )
  {
    m_PixelSize[0] = x;
    m_PixelSize[1] = y;
  }
  const PixelSizeType& GetPixelSize() const { return m_PixelSize; }
  double GetPixelSize( const int axis ) const { return m_PixelSize[axis]; }

  void SetNumberOfFrames( const int numberOfFrames ) { m_NumberOfFrames = numberOfFrames; }
  int GetNumberOfFrames() const { return m_NumberOfFrames; }

  void SetFrameToFrameSpacing( const double spacing ) { m_FrameToFrameSpacing = spacing; }
  double GetFrameToFrameSpacing() const { return m_FrameToFrameSpacing; }

  void SetImageOrigin( const SpaceVectorType& origin ) { m_ImageOrigin = origin; }

  /// Origin of a frame: frame 0's origin moved along the slice normal by frame * frame-to-frame spacing.
  SpaceVectorType GetImageOrigin( const int frame = 0 ) const;

  void SetImageDirectionX( const SpaceVectorType& direction ) { m_ImageDirectionX = direction; }
  const SpaceVectorType& GetImageDirectionX() const { return m_ImageDirectionX; }
  void SetImageDirectionY( const SpaceVectorType& direction ) { m_ImageDirectionY = direction; }
  const SpaceVectorType& GetImageDirectionY() const { return m_ImageDirectionY; }

  void SetImageSlicePosition( const double position ) { m_ImageSlicePosition = position; }
  double GetImageSlicePosition() const { return m_ImageSlicePosition; }

  void SetPixelData( const TypedArray::SmartPtr& pixelData ) { m_PixelData = pixelData; }
  const TypedArray::SmartPtr& GetPixelData() { return m_PixelData; }
  const TypedArray::SmartConstPtr& GetPixelData() const { return m_PixelData; }

  /// Bilinear value at fractional pixel coordinates; false outside [0, dims - 1) on either axis (the last row
  /// and column included) and where one of the four neighbours is padding.
  bool GetPixelAt( double& value, const double x, const double y ) const;

  /// Mirror the pixels in place; origin and directions move so that every pixel keeps its physical location.
  void Mirror( const bool horizontal, const bool vertical );

  /// Resample along x to the pixel size of y (nothing for fewer than two rows).
  void AdjustAspectX( const bool interpolate = false );

  /// Resample along y to the pixel size of x (nothing for fewer than two columns).
  void AdjustAspectY( const bool interpolate = false );

  /// Resample the coarser axis to the finer pixel size.
  void AdjustAspect( const bool interpolate = false );

  /// Refine x to the given pixel size when it is finer than the current one, then y to the x pixel size when
  /// y is coarser.
  void AdjustToIsotropic( const double pixelSize, const bool interpolate = false );

  /// Nearest pixel indices of a physical point projected onto the image plane.
  void ProjectPixel( const SpaceVectorType& point, int& x, int& y ) const;

  virtual void Print() const;

private:
  int m_NumberOfFrames;
  TypedArray::SmartPtr m_PixelData;
  PixelSizeType m_PixelSize;
  double m_FrameToFrameSpacing;
  SpaceVectorType m_ImageOrigin;
  SpaceVectorType m_ImageDirectionX;
  SpaceVectorType m_ImageDirectionY;
  double m_ImageSlicePosition;
  IndexType m_Dims;
};

} // namespace plix

/*
 * Assembles a stack of parallel 2-D slices into one uniform volume. InitSequence sizes the buffers
 * from the first slice. FillPlane then runs CheckImage on each frame before copying its pixels and
 * noting the plane's distance from the first. FinishVolume turns these distances into grid
 * positions, has ConstructVolume test their spacing and sets the index-to-physical matrix. The
 * calls must come in this order, since they share the member state. A bad slice is reported as a
 * returned text, a bad stack as a null volume after an error line.
 */
#include <io/image/VolumeFromSlices.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/numerics/SurfaceNormal.h>

#include <system/Console.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace plix
{

namespace
{

/// Checks of the geometry: pixel sizes and directions of later slices, sideways drift of the stack.
constexpr double VolumeFromSlicesCalibrationTolerance = 1e-5;
constexpr double VolumeFromSlicesOrthogonalityThreshold = 1e-3;

/// Two slices closer than this, in the largest component of their step, lie at one position; steps that differ
/// by more are different steps.
constexpr double VolumeFromSlicesPositionTolerance = 0.01;

double
VolumeFromSlicesMaxAbs( const VolumeFromSlices::SpaceVectorType& v )
{
  return std::max( fabs( v[0] ), std::max( fabs( v[1] ), fabs( v[2] ) ) );
}

double
VolumeFromSlicesDot( const VolumeFromSlices::SpaceVectorType& a, const VolumeFromSlices::SpaceVectorType& b )
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// Below this sine of the angle between row and column direction the two count as parallel: the grid would be
/// all but flat.
constexpr double VolumeFromSlicesParallelSine = 1e-3;

bool
VolumeFromSlicesIsFinite( const VolumeFromSlices::SpaceVectorType& v )
{
  return std::isfinite( v[0] ) && std::isfinite( v[1] ) && std::isfinite( v[2] );
}

std::string
VolumeFromSlicesText( const VolumeFromSlices::SpaceVectorType& v )
{
  std::ostringstream text;
  text << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
  return text.str();
}

/// The vector scaled to the given length; a vector without length stays as it is.
VolumeFromSlices::SpaceVectorType
VolumeFromSlicesScaled( const VolumeFromSlices::SpaceVectorType& v, const double length )
{
  // The test keeps a zero vector from dividing by 0. For (0, 0.75, 1) the own length is 1.25, so a
  // wanted length of 2.5 doubles it to (0, 1.5, 2).
  const double own = v.RootSumOfSquares();
  return ( own > 0 ) ? ( length / own ) * v : v;
}

} // namespace

// Must run before the first FillPlane, which holds the images against the sizes and type taken
// here. No pixels are copied yet, so the first image has to be passed to FillPlane as well.
void
VolumeFromSlices::InitSequence( const ScalarImage* image, const unsigned int numberOfPlanes )
{
  m_PixelSize[0] = image->GetPixelSize( 0 );
  m_PixelSize[1] = image->GetPixelSize( 1 );
  m_ImagePosition = image->GetImageOrigin( 0 );

  m_Dims = DataGrid::IndexType( 0LL );
  m_Dims[0] = image->GetDims()[0];
  m_Dims[1] = image->GetDims()[1];
  m_Dims[2] = numberOfPlanes;
  m_PlanesFilled = 0;

  const TypedArray::SmartConstPtr& pixels = image->GetPixelData();
  m_DataType = pixels ? pixels->GetType() : TYPE_NONE;
  m_BytesPerPixel = pixels ? pixels->GetItemSize() : 0;

  // Sizes below 0 stay out of the product; FillPlane refuses such images before anything is copied.
  m_VoxelCount = std::max<long long>( 0, m_Dims[0] ) * std::max<long long>( 0, m_Dims[1] ) * m_Dims[2];
  m_DataArray = ( m_DataType != TYPE_NONE ) ? TypedArray::Create( m_DataType, m_VoxelCount ) : TypedArray::SmartPtr::Null();

  for ( int axis = 0; axis < 3; ++axis )
    m_Points[axis].assign( std::max<long long>( 0, m_Dims[axis] ), 0.0 );
  // Sizes run from the first to the last grid position: 5 pixels of 0.5 give positions 0 to 2 and
  // a size of 2, not 2.5.
  for ( int axis = 0; axis < 2; ++axis )
    {
      for ( size_t k = 0; k < m_Points[axis].size(); ++k )
        m_Points[axis][k] = k * m_PixelSize[axis];
      m_Size[axis] = ( m_Dims[axis] - 1 ) * m_PixelSize[axis];
    }
  m_Size[2] = 0;
}

// A failure at frame 2 of an image leaves frames 0 and 1 copied and the plane advanced by two; the
// checks ahead of the loop fail without such traces.
const char*
VolumeFromSlices::FillPlane( unsigned int& plane, const ScalarImage* image )
{
  const TypedArray::SmartConstPtr& pixels = image->GetPixelData();
  const int frames = image->GetNumberOfFrames();
  const size_t planePixels = static_cast<size_t>( std::max<long long>( 0, m_Dims[0] ) ) * std::max<long long>( 0, m_Dims[1] );

  // Everything the copies below rely on is checked before the first of them.
  if ( !pixels )
    return "Image has no pixel data";
  // ConstructVolume takes the difference of the first two positions on each axis, so a single
  // pixel per row or column would leave it nothing to read.
  if ( m_Dims[0] < 2 || m_Dims[1] < 2 )
    return "Image must have at least 2 pixels per row and column";
  if ( !m_DataArray || pixels->GetType() != m_DataType )
    return "Image data type mismatch";
  if ( frames < 1 || pixels->GetDataSize() < planePixels * frames )
    return "Image holds fewer pixels than its frames need";
  // The sum is taken in 64 bits so that it cannot wrap. With 10 planes announced, plane 8 and 3
  // frames give 11, and the image is refused before it writes past the array.
  if ( static_cast<long long>( plane ) + frames > m_Dims[2] )
    return "More image planes than announced";

  for ( int frame = 0; frame < frames; ++frame )
    {
      // This call also moves m_ImagePosition to the frame and, for plane 0, sets
      // m_FirstImagePosition. The distance below needs both, so the check has to come first.
      if ( const char* const error = this->CheckImage( plane, image, frame ) )
        return error;

      memcpy( m_DataArray->GetDataPtr( planePixels * plane ), pixels->GetDataPtr( planePixels * frame ), m_BytesPerPixel * planePixels );

      const double distance = ( m_ImagePosition - m_FirstImagePosition ).RootSumOfSquares();
      // Rounds to the nearest millionth, which keeps floating-point noise out of the later spacing
      // test: 2.49999996 becomes 2.5.
      m_Points[2][plane] = floor( distance * 1000000 + 0.5 ) * 1e-6;
      ++plane;
      m_PlanesFilled = std::max( m_PlanesFilled, plane );
    }
  return nullptr;
}

// The conditions are written as negated passes, so that NaN, which fails each comparison, is
// reported and not let through. The lengths are tested before the sine, which divides by them.
std::string
VolumeFromSlices::DescribeDegenerateGeometry( const double pixelSizeX, const double pixelSizeY, const SpaceVectorType& rowDirection,
                                              const SpaceVectorType& columnDirection, const SpaceVectorType& origin )
{
  // Every slice is checked: texts are made only for a failure.
  if ( !( std::isfinite( pixelSizeX ) && std::isfinite( pixelSizeY ) && ( pixelSizeX > 0 ) && ( pixelSizeY > 0 ) ) )
    {
      std::ostringstream text;
      text << "pixel size " << pixelSizeX << " x " << pixelSizeY << "; both must be finite and above 0";
      return text.str();
    }

  const char* const names[2] = { "row direction ", "column direction " };
  const SpaceVectorType* const directions[2] = { &rowDirection, &columnDirection };
  for ( int axis = 0; axis < 2; ++axis )
    if ( !VolumeFromSlicesIsFinite( *directions[axis] ) || !( directions[axis]->RootSumOfSquares() > 0 ) )
      return names[axis] + VolumeFromSlicesText( *directions[axis] ) + "; it must be finite and of non-zero length";

  // Dividing by both lengths makes the test independent of them. Directions (1, 0, 0) and (1,
  // 0.0005, 0) give a sine of about 0.0005, below 0.001, and count as parallel.
  const double sine = SurfaceNormal( rowDirection, columnDirection ).Get().RootSumOfSquares()
                      / ( rowDirection.RootSumOfSquares() * columnDirection.RootSumOfSquares() );
  if ( !( sine >= VolumeFromSlicesParallelSine ) )
    {
      return names[0] + VolumeFromSlicesText( rowDirection ) + " and " + names[1] + VolumeFromSlicesText( columnDirection )
             + " are parallel; they must span a plane";
    }

  if ( !VolumeFromSlicesIsFinite( origin ) )
    return "image position " + VolumeFromSlicesText( origin ) + "; every coordinate must be finite";
  return std::string();
}

// Size, pixel size and directions are compared with the first plane, the position with the
// previous one. m_ImagePosition moves on only after the last check, so a refused frame leaves the
// reference where it was.
const char*
VolumeFromSlices::CheckImage( const unsigned int plane, const ScalarImage* image, const unsigned int frame )
{
  if ( image->GetDims()[0] != m_Dims[0] || image->GetDims()[1] != m_Dims[1] )
    return "Image size mismatch";

  // Before the comparisons with the first plane, which a non-finite number would pass.
  const std::string degenerate
      = DescribeDegenerateGeometry( image->GetPixelSize( 0 ), image->GetPixelSize( 1 ), image->GetImageDirectionX(),
                                    image->GetImageDirectionY(), image->GetImageOrigin( frame ) );
  if ( !degenerate.empty() )
    {
      // Kept in a member because the caller receives just a pointer, which must outlive this call.
      m_GeometryError = "Degenerate slice geometry: " + degenerate;
      return m_GeometryError.c_str();
    }

  if ( fabs( image->GetPixelSize( 0 ) - m_PixelSize[0] ) > VolumeFromSlicesCalibrationTolerance
       || fabs( image->GetPixelSize( 1 ) - m_PixelSize[1] ) > VolumeFromSlicesCalibrationTolerance )
    return "Calibration mismatch";

  const SpaceVectorType origin = image->GetImageOrigin( frame );
  if ( plane == 0 )
    {
      m_FirstImagePosition = m_ImagePosition = origin;
      m_ImageOrientation[0] = image->GetImageDirectionX();
      m_ImageOrientation[1] = image->GetImageDirectionY();
      return nullptr;
    }

  // Comparing with the first plane, not the previous one, keeps small turns from adding up over
  // the stack.
  const SpaceVectorType* const directions[2] = { &image->GetImageDirectionX(), &image->GetImageDirectionY() };
  for ( int direction = 0; direction < 2; ++direction )
    for ( int axis = 0; axis < 3; ++axis )
      if ( fabs( ( *directions[direction] )[axis] - m_ImageOrientation[direction][axis] ) > VolumeFromSlicesCalibrationTolerance )
        return "Non-parallel image planes";

  SpaceVectorType step = origin - m_ImagePosition;
  const double stepLength = VolumeFromSlicesMaxAbs( step );
  if ( stepLength < VolumeFromSlicesPositionTolerance )
    {
      StdErr.printf( "Two slices at position (%f,%f,%f)\n", static_cast<float>( m_ImagePosition[0] ),
                     static_cast<float>( m_ImagePosition[1] ), static_cast<float>( m_ImagePosition[2] ) );
      return "Encountered two slices in identical location.";
    }

  // Scaling makes the sideways share independent of the slice distance. A step of (0.01, 0, 5)
  // becomes (0.002, 0, 1); along a row direction of (1, 0, 0) that is 0.002, above the threshold,
  // and the frame is refused.
  step *= 1.0 / stepLength;
  const double errX = fabs( VolumeFromSlicesDot( step, m_ImageOrientation[0] ) );
  const double errY = fabs( VolumeFromSlicesDot( step, m_ImageOrientation[1] ) );
  if ( errX > VolumeFromSlicesOrthogonalityThreshold || errY > VolumeFromSlicesOrthogonalityThreshold )
    {
      StdErr.printf( "errX = %f, errY = %f, thresh = %f\n", errX, errY, VolumeFromSlicesOrthogonalityThreshold );
      return "Data grid must be orthogonal.";
    }

  // Only the direction is compared here; even spacing is left to ConstructVolume. After a first
  // step of (0, 0, 1), a step back gives (0, 0, -1): the difference is 2 and the dot product
  // negative, so the stack has turned round.
  if ( plane == 1 )
    m_IncrementVector = step;
  else if ( VolumeFromSlicesMaxAbs( step - m_IncrementVector ) > VolumeFromSlicesPositionTolerance )
    return ( VolumeFromSlicesDot( step, m_IncrementVector ) > 0 ) ? "Field-of-view mismatch" : "Encountered altering slice direction.";

  m_ImagePosition = origin;
  return nullptr;
}

UniformVolume::SmartPtr
VolumeFromSlices::FinishVolume()
{
  if ( m_Dims[2] < 2 )
    {
      StdErr << "ERROR: a volume needs at least 2 image planes, not " << m_Dims[2] << "\n";
      return UniformVolume::SmartPtr::Null();
    }
  if ( !m_DataArray || m_PlanesFilled < m_Dims[2] )
    {
      StdErr << "ERROR: " << m_PlanesFilled << " of " << m_Dims[2] << " announced image planes were filled\n";
      return UniformVolume::SmartPtr::Null();
    }

  // Planes become positions along the stack: their distances from the first plane, accumulated as steps.
  double previousDistance = m_Points[2][0];
  m_Points[2][0] = 0;
  // The loop overwrites the distances as it goes, so the previous one is kept in a variable of its
  // own.
  for ( size_t k = 1; k < m_Points[2].size(); ++k )
    {
      const double distance = m_Points[2][k];
      m_Points[2][k] = m_Points[2][k - 1] + fabs( distance - previousDistance );
      previousDistance = distance;
    }
  m_Size[2] = m_Points[2].back();

  const UniformVolume::SmartPtr volume = this->ConstructVolume( m_Dims, m_Size, m_Points, m_DataArray );
  if ( !volume )
    return volume;

  // With the array released, another FillPlane or FinishVolume fails its checks until InitSequence
  // starts a new sequence.
  m_DataArray = TypedArray::SmartPtr::Null();
  for ( auto& points : m_Points )
    points.clear();

  volume->SetMetaInfo( "SPACE", "LPS" );
  volume->SetMetaInfo( "SPACE_ORIGINAL", "LPS" );

  // Each vector is the physical step for one index step. m_IncrementVector has a largest component
  // of 1, not unit length, so it too must be scaled to the grid spacing.
  const SpaceVectorType axes[3] = { VolumeFromSlicesScaled( m_ImageOrientation[0], volume->m_Delta[0] ),
                                    VolumeFromSlicesScaled( m_ImageOrientation[1], volume->m_Delta[1] ),
                                    VolumeFromSlicesScaled( m_IncrementVector, volume->m_Delta[2] ) };
  UniformVolume::AffineMatrixType& matrix = volume->m_IndexToPhysicalMatrix;
  matrix = UniformVolume::AffineMatrixType::Identity();
  for ( int axis = 0; axis < 3; ++axis )
    for ( int component = 0; component < 3; ++component )
      {
        // Rows 0 to 2 hold the axis steps and row 3 the first plane's position, so index (i, j, k)
        // maps to i * row 0 + j * row 1 + k * row 2 + row 3.
        matrix[axis][component] = axes[axis][component];
        matrix[3][component] = m_FirstImagePosition[component];
      }

  // Up to here the matrix is in LPS coordinates, as the tags set above say. The orientation is
  // derived after the change, so it describes the axes in the standard space.
  volume->ChangeCoordinateSpace( AnatomicalOrientationBase::ORIENTATION_STANDARD );

  const std::string orientation = volume->GetOrientationFromDirections();
  volume->SetMetaInfo( "IMAGE_ORIENTATION", orientation );
  volume->SetMetaInfo( "IMAGE_ORIENTATION_ORIGINAL", orientation );
  volume->SetMetaInfo( "SPACE_UNITS_STRING", "mm" );
  return volume;
}

UniformVolume::SmartPtr
VolumeFromSlices::ConstructVolume( const DataGrid::IndexType& dims, const UniformVolume::CoordinateVectorType& size,
                                   const std::vector<double> ( &points )[3], const TypedArray::SmartPtr& data ) const
{
  bool uniform = true;
  double error = 0;
  for ( int axis = 0; uniform && ( axis < 3 ); ++axis )
    {
      // The first gap is the yardstick for the axis. With a gap of 2.5 and a tolerance of 0.01,
      // later gaps may differ by 0.025: 2.52 passes, 2.53 does not.
      const double delta = points[axis][1] - points[axis][0];
      for ( size_t j = 2; uniform && ( j < points[axis].size() ); ++j )
        {
          error = fabs( delta - ( points[axis][j] - points[axis][j - 1] ) );
          uniform = ( error <= m_Tolerance * delta );
        }
    }

  if ( !uniform )
    {
      StdErr << "ERROR: not a uniform volume (error = " << error << ")\n";
      return UniformVolume::SmartPtr::Null();
    }
  return UniformVolume::SmartPtr( new UniformVolume( dims, size, data ) );
}

} // namespace plix

#pragma once

#include <base/image/AnatomicalOrientation.h>
#include <base/image/MetaInformationObject.h>
#include <base/image/Region.h>
#include <base/image/ScalarImage.h>

#include <base/numerics/FixedVector.h>
#include <base/numerics/ScalarDataType.h>
#include <base/numerics/TypedArray.h>

#include <system/SmartPointer.h>

#include <cstddef>

namespace plix
{

/// Regular three-dimensional grid of values without physical geometry: dims, one typed array with a value per
/// grid point (x fastest, then y, then z), an index crop region and precomputed neighbour offsets.
///
/// The data array holds dims[0] * dims[1] * dims[2] elements; every operation assumes this and none checks it.
/// Const operations only read and may run concurrently on one grid.
class DataGrid : public MetaInformationObject
{
public:
  typedef DataGrid Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;
  typedef FixedVector<3, long long> IndexType;
  typedef Region<3, long long> RegionType;
  typedef FixedVector<3, double> SpaceVectorType;

  /// Number of grid points along x, y, z; fixed at construction.
  IndexType m_Dims;

  /// Offsets from a grid point to its neighbours at +1 along x, y, z and their sums: with these the eight
  /// corners of the cell whose lowest corner has offset o are o, o + nextI, o + nextJ, o + nextIJ, o + nextK,
  /// o + nextIK, o + nextJK and o + nextIJK.
  long long nextI, nextJ, nextK, nextIJ, nextIK, nextJK, nextIJK;

  /// The data array is shared, and may be null; the crop region starts as the whole grid.
  explicit DataGrid( const IndexType& dims, const TypedArray::SmartPtr& data = TypedArray::SmartPtr::Null() );

  /// Meta information, dims and crop region copied; the data array (when present) is cloned.
  DataGrid( const DataGrid& other );

  DataGrid& operator=( const DataGrid& ) = delete;

  virtual ~DataGrid() = default;

  /// New grid holding the mean of the non-padding points of each block of factors[0] x factors[1] x
  /// factors[2] points (smaller blocks at the upper border); the caller owns it.
  virtual DataGrid* GetDownsampledAndAveraged( const long long factors[3] ) const;

  /// New grid holding the first point of each block; the caller owns it.
  virtual DataGrid* GetDownsampled( const long long factors[3] ) const;

  /// New array of the grid's size installed as its data: zeros when asked, otherwise unspecified contents.
  virtual TypedArray::SmartPtr CreateDataArray( const ScalarDataType dataType, const bool setToZero = false );

  /// Store the region, then normalise each axis: a negative bound counts from the end, and both bounds are
  /// clamped to [0, dims].
  virtual void SetCropRegion( const RegionType& region );

  /// Intensity-weighted centre in grid-index units over all points holding a finite value.
  virtual SpaceVectorType GetCenterOfMassGrid() const;

  /// The same centre; the output receives the weighted mean absolute deviation from it per axis.
  virtual SpaceVectorType GetCenterOfMassGrid( SpaceVectorType& firstOrderMoment ) const;

  /// One plane as a 2-D image of unit pixel size; a plane outside the grid gives a cleared image (padding
  /// where the grid has a padding value, else zeros).
  virtual ScalarImage::SmartPtr GetOrthoSlice( const int axis, const long long plane ) const;

  /// Write an image's pixels into a plane (creating the grid's data with the image's type when it has none);
  /// a plane outside the grid is ignored.
  virtual void SetOrthoSlice( const int axis, const long long plane, const ScalarImage& slice );

  /// New grid with the same dims and crop region: with copyData a clone of the data, otherwise this grid's
  /// data shared. No meta information.
  virtual DataGrid* CloneVirtual( const bool copyData );
  virtual DataGrid* CloneVirtual() const;

  SmartPtr Clone() const { return SmartPtr( this->CloneVirtual() ); }

  /// Recompute the grid increments and neighbour offsets from the dims.
  virtual void ComputeGridIncrements();

  const TypedArray::SmartPtr& GetData() { return m_Data; }
  const TypedArray::SmartConstPtr& GetData() const { return m_Data; }
  void SetData( const TypedArray::SmartPtr& data ) { m_Data = data; }

  const IndexType& GetDims() const { return m_Dims; }
  size_t GetNumberOfPixels() const { return static_cast<size_t>( m_Dims[0] * m_Dims[1] * m_Dims[2] ); }

  /// Linear offset of a grid point; also the relative offset of a vector of index steps (components may be
  /// negative).
  long long GetOffsetFromIndex( const long long i, const long long j, const long long k ) const { return i + nextJ * j + nextK * k; }
  long long GetOffsetFromIndex( const IndexType& index ) const { return this->GetOffsetFromIndex( index[0], index[1], index[2] ); }

  void GetIndexFromOffset( const size_t offset, long long& i, long long& j, long long& k ) const
  {
    k = offset / nextK;
    j = ( offset % nextK ) / nextJ;
    i = ( offset % nextK ) % nextJ;
  }

  IndexType GetIndexFromOffset( const size_t offset ) const
  {
    IndexType index;
    this->GetIndexFromOffset( offset, index[0], index[1], index[2] );
    return index;
  }

  long long GetNextI() const { return nextI; }
  long long GetNextJ() const { return nextJ; }
  long long GetNextK() const { return nextK; }

  /// The value at a grid point: false (value unspecified) when it holds padding.
  bool GetDataAt( double& value, const long long i, const long long j, const long long k ) const
  {
    return this->GetDataAt( value, this->GetOffsetFromIndex( i, j, k ) );
  }
  bool GetDataAt( double& value, const size_t offset ) const { return m_Data->Get( value, offset ); }

  /// The value at a grid point, or the default where it holds padding.
  double GetDataAt( const long long i, const long long j, const long long k, const double defaultValue = 0 ) const
  {
    return this->GetDataAt( static_cast<size_t>( this->GetOffsetFromIndex( i, j, k ) ), defaultValue );
  }
  double GetDataAt( const size_t offset, const double defaultValue = 0 ) const { return m_Data->ValueAt( offset, defaultValue ); }

  /// Store through the data array's own conversion.
  void SetDataAt( const double value, const size_t offset ) { m_Data->Set( value, offset ); }

  /// Equal dims.
  bool GridMatches( const DataGrid& other ) const { return m_Dims == other.m_Dims; }

  RegionType GetWholeImageRegion() const { return RegionType( IndexType( 0LL ), m_Dims ); }

  /// The whole grid restricted to one plane of an axis.
  RegionType GetSliceRegion( const int axis, const long long plane ) const;

  /// The crop region; writing through the reference bypasses the normalisation of SetCropRegion.
  RegionType& CropRegion() { return m_CropRegion; }
  const RegionType& CropRegion() const { return m_CropRegion; }

  /// Offsets for walking the crop region: the offset of its first point, the skip after each row and the
  /// skip after each plane.
  IndexType GetCropRegionIncrements() const;

  /// New grid whose axes are permuted and flipped from the current "IMAGE_ORIENTATION" (standard when absent
  /// or invalid) to the target code (standard when null); the values are copied byte for byte.
  SmartPtr GetReoriented( const char* newOrientation = nullptr ) const;

  /// Reverse the order of an array's grid points along one axis, in place; any other axis number does nothing.
  static void MirrorPlaneInPlace( TypedArray& data, const IndexType& dims, const int axis );

  void ApplyMirrorPlane( const int axis ) { MirrorPlaneInPlace( *m_Data, m_Dims, axis ); }

  /// A mirrored clone of the data; the grid stays unchanged.
  TypedArray::SmartPtr GetDataMirrorPlane( const int axis ) const;

  /// One plane as a grid of dims 1 along the axis (axis 0 to 2); no meta information.
  SmartPtr ExtractSlice( const int axis, const long long plane ) const;

  /// Trilinear value in the cell whose lowest corner is (i, j, k), with the location and the cell's corners
  /// in one coordinate frame; false for a cell not wholly inside the grid or touching padding.
  bool TrilinearInterpolation( double& value, const long long i, const long long j, const long long k, const SpaceVectorType& location,
                               const double* cellFrom, const double* cellTo ) const;

  /// The same on a raw buffer without any test, truncated toward zero to T; for the inner loops of probes.
  template <class T>
  T TrilinearInterpolation( const T* data, const long long i, const long long j, const long long k, const SpaceVectorType& location,
                            const double* cellFrom, const double* cellTo ) const
  {
    const double fx = ( location[0] - cellFrom[0] ) / ( cellTo[0] - cellFrom[0] );
    const double fy = ( location[1] - cellFrom[1] ) / ( cellTo[1] - cellFrom[1] );
    const double fz = ( location[2] - cellFrom[2] ) / ( cellTo[2] - cellFrom[2] );
    const T* c = data + this->GetOffsetFromIndex( i, j, k );
    return static_cast<T>(
        ( 1 - fz ) * ( ( 1 - fy ) * ( ( 1 - fx ) * c[0] + fx * c[nextI] ) + fy * ( ( 1 - fx ) * c[nextJ] + fx * c[nextIJ] ) )
        + fz * ( ( 1 - fy ) * ( ( 1 - fx ) * c[nextK] + fx * c[nextIK] ) + fy * ( ( 1 - fx ) * c[nextJK] + fx * c[nextIJK] ) ) );
  }

  /// New array of the values of a region inside the grid, x fastest, with the grid's data class but no padding
  /// value; null for a grid without data.
  TypedArray::SmartPtr GetRegionData( const RegionType& region ) const;

  /// Set the crop region to the bounding box of the points whose value is at least the threshold (searched
  /// in the current crop region with recrop, else the whole grid), widened by the margin within the grid;
  /// returns it. Without such points the box is inverted and empty.
  RegionType AutoCrop( const double threshold, const bool recrop = false, const int margin = 0 );

  /// Set every grid point outside the crop region to the value.
  void FillCropBackground( const double value );

  void Print() const;

  /// Downsampling factors as used: a factor below 1 would divide by zero and counts as 1.
  static IndexType DownsamplingFactors( const long long factors[3] );

protected:
  IndexType m_GridIncrements;
  TypedArray::SmartPtr m_Data;
  RegionType m_CropRegion;

  /// Width, height and depth of the slices along an axis, with the offset steps to the next pixel, row and
  /// plane; slices of axis 2 (and of any other axis number) lie in the x-y plane.
  struct SliceLayout
  {
    long long m_Width, m_Height, m_Depth;
    long long m_PixelStep, m_RowStep, m_PlaneStep;
  };
  SliceLayout GetSliceLayout( const int axis ) const;

  /// Copy one plane element by element (bytes, no conversion) into a buffer of width * height elements.
  void CopyPlane( void* const to, const SliceLayout& layout, const long long plane ) const;

  /// The permutation of GetReoriented from the current "IMAGE_ORIENTATION" (standard when absent or invalid) to
  /// the target code (standard when null); volumes carry their geometry along with it.
  AnatomicalOrientation::PermutationMatrix GetReorientation( const char* newOrientation ) const;

  /// The grid of GetReoriented, given the permutation from GetReorientation for the same target code.
  SmartPtr GetReorientedGrid( const AnatomicalOrientation::PermutationMatrix& permutation, const char* newOrientation ) const;
};

} // namespace plix

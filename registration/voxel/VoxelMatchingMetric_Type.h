#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/ScalarDataType.h>
#include <base/numerics/TypedArray.h>
#include <base/numerics/Types.h>

#include <cstddef>

namespace plix
{

/// The two prepared images of a voxel-matching metric: every voxel converted once into a compact sample (a bin
/// index of type T = unsigned char for the histogram metrics, a 16-bit value for the others), so that the inner
/// loops of the functionals only read small integers.
template <class T, ScalarDataType DT> class VoxelMatchingMetric_Type
{
public:
  typedef T Exchange;

  /// The samples of one image and the neighbour offsets of its grid cells. Copies share the sample array.
  class ImageData
  {
  public:
    /// Sample value that marks a missing sample.
    T padding() const { return m_Padding; }

    /// Pointer to the first sample.
    T* m_Data = nullptr;

    /// Value of the lower edge of bin 0 (unbinned: the lower end of the data range).
    double m_BinOffset = 0;

    /// Width of one bin (unbinned: 1).
    double m_BinWidth = 0;

    /// The samples' range: [0, B - 1] after binning, the converted data range otherwise.
    const Types::Range<double>& GetValueRange() const { return m_ValueRange; }

    DataGrid::IndexType ImageDims = DataGrid::IndexType( 0ll );

    size_t NumberOfSamples = 0;

    /// Offsets from a voxel to the other corners of the 2 x 2 x 2 cell it opens.
    int nextJ = 0;
    int nextIJ = 0;
    int nextK = 0;
    int nextIK = 0;
    int nextJK = 0;
    int nextIJK = 0;

    /// Bin indices of the volume's voxels, returns the number of bins B (at most 255). The limits come from the
    /// valid voxels of the crop region narrowed to the given range; every voxel gets an index in [0, B - 1] and
    /// padding voxels index 0. bins = 0 chooses B: one bin per label for label data (more than 254 labels end
    /// the program with exit code 1), the pairwise rule of JointHistogramBase otherwise. Afterwards the padding
    /// sample is B, a value no voxel has.
    size_t Init( const UniformVolume& volume, const size_t bins, const Types::Range<double>& valueRange );

    /// The volume's values converted to T (rounded, saturated); the padding sample is the data's padding value
    /// converted the same way, or the default padding value of T.
    void Init( const UniformVolume& volume );

    /// A fresh sample array of the size of the given data.
    void AllocDataArray( const TypedArray& templateArray );

    /// Grid dimensions and cell neighbour offsets of the volume.
    void PrecomputeIncrements( const UniformVolume& volume );

    /// A data value as the sample a voxel of that value would have: binned, clamp(floor((v - offset) / width),
    /// 0, B - 1); unbinned, rounded and saturated to T.
    T ValueToIndex( const double value ) const;

  private:
    T m_Padding = DataTypeTraits<T>::ChoosePaddingValue();
    TypedArray::SmartPtr m_DataArray;
    Types::Range<double> m_ValueRange = Types::Range<double>( 0, 0 );
    bool m_Binned = false;
  };

  ImageData DataX;
  ImageData DataY;

  /// Dimensions and offsets only; the samples stay.
  void SetDataX( const UniformVolume& volume ) { DataX.PrecomputeIncrements( volume ); }
  void SetDataY( const UniformVolume& volume ) { DataY.PrecomputeIncrements( volume ); }
  void SetDataXY( const UniformVolume& volumeX, const UniformVolume& volumeY )
  {
    DataX.PrecomputeIncrements( volumeX );
    DataY.PrecomputeIncrements( volumeY );
  }
};

extern template class VoxelMatchingMetric_Type<unsigned char, TYPE_BYTE>;
extern template class VoxelMatchingMetric_Type<short, TYPE_SHORT>;

} // namespace plix

/*
 * Turns the voxels of a volume into an array of compact samples for the matching metrics. One Init
 * takes value limits from the crop region and maps all voxels to bin indices, the other converts
 * the values directly to T. Both leave behind the offset, width, range and padding sample, and
 * ValueToIndex places a single value by the rules of whichever Init ran last. Neither sets the
 * neighbour offsets, which come from PrecomputeIncrements.
 */
#include <registration/voxel/VoxelMatchingMetric_Type.h>

#include <base/numerics/JointHistogramBase.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace plix
{

namespace
{

/// A bin position clamped to [0, bins - 1]; not a number goes to bin 0.
size_t
VoxelMatchingClampBin( const double position, const size_t bins )
{
  // Negated because a comparison with not a number is false, so this form catches it too.
  if ( !( position > 0 ) )
    return 0;
  // Tested before the cast, as converting a double beyond the range of size_t is undefined.
  if ( position >= static_cast<double>( bins - 1 ) )
    return bins - 1;
  return static_cast<size_t>( position );
}

} // namespace

template <class T, ScalarDataType DT>
void
VoxelMatchingMetric_Type<T, DT>::ImageData::AllocDataArray( const TypedArray& templateArray )
{
  NumberOfSamples = templateArray.GetDataSize();
  m_DataArray = TypedArray::Create( DT, NumberOfSamples );
  // A raw pointer into m_DataArray, so it has to be set again whenever that array is replaced.
  m_Data = static_cast<T*>( m_DataArray->GetDataPtr() );
}

template <class T, ScalarDataType DT>
void
VoxelMatchingMetric_Type<T, DT>::ImageData::PrecomputeIncrements( const UniformVolume& volume )
{
  ImageDims = volume.GetDims();
  // For a grid of 10 x 20 x 30 voxels nextJ is 10, nextK 200 and nextIJK 211.
  nextJ = static_cast<int>( ImageDims[0] );
  nextIJ = nextJ + 1;
  nextK = static_cast<int>( ImageDims[0] * ImageDims[1] );
  nextIK = nextK + 1;
  nextJK = nextK + nextJ;
  nextIJK = nextJK + 1;
}

template <class T, ScalarDataType DT>
size_t
VoxelMatchingMetric_Type<T, DT>::ImageData::Init( const UniformVolume& volume, const size_t bins, const Types::Range<double>& valueRange )
{
  const TypedArray& data = *volume.GetData();
  this->AllocDataArray( data );

  // The limits come from the crop region only, as the functionals compare only what lies inside it.
  double minimum = FLT_MAX, maximum = -FLT_MAX;
  const DataGrid::RegionType& crop = volume.CropRegion();
  const DataGrid::IndexType& dims = volume.GetDims();
  for ( long long z = crop.From()[2]; z < crop.To()[2]; ++z )
    for ( long long y = crop.From()[1]; y < crop.To()[1]; ++y )
      {
        size_t offset = crop.From()[0] + dims[0] * ( y + dims[1] * z );
        for ( long long x = crop.From()[0]; x < crop.To()[0]; ++x, ++offset )
          {
            double value;
            if ( data.Get( value, offset ) )
              {
                minimum = std::min( minimum, value );
                maximum = std::max( maximum, value );
              }
          }
      }
  // Infinite bounds leave the limits as found; finite ones can only narrow them.
  minimum = std::max( minimum, valueRange.m_LowerBound );
  maximum = std::min( maximum, valueRange.m_UpperBound );
  // No valid voxel, or a range that excludes them all: one value, so that everything lands in bin 0.
  if ( maximum < minimum )
    maximum = minimum;

  size_t numberOfBins = bins;
  m_Binned = true;
  if ( !numberOfBins && ( data.GetDataClass() == DATACLASS_LABEL ) )
    {
      // Compared as a double, so that a wide range cannot wrap around in an integer.
      if ( maximum - minimum >= 254 )
        {
          StdErr << "Fatal error: Cannot handle more than 254 different labels.\n";
          throw ExitException( 1 );
        }
      // Labels 3 to 7 give 5 bins, with label 3 in bin 0 and label 7 in bin 4; an unused label in
      // between keeps an empty bin.
      numberOfBins = static_cast<size_t>( maximum - minimum ) + 1;
      m_BinOffset = minimum;
      m_BinWidth = 1;
      for ( size_t idx = 0; idx < NumberOfSamples; ++idx )
        {
          double value;
          // Labels of voxels outside the crop region may lie beyond its limits: they join the nearest bin.
          m_Data[idx] = data.Get( value, idx ) ? static_cast<T>( VoxelMatchingClampBin( std::trunc( value - minimum ), numberOfBins ) ) : 0;
        }
    }
  else
    {
      if ( !numberOfBins )
        numberOfBins = JointHistogramBase::CalcNumBins( &volume );
      // B itself becomes the padding sample below and must still fit an unsigned char, hence at
      // most 255.
      PLIX_INTERNAL_CHECK( numberOfBins <= 255 );

      m_BinOffset = minimum;
      // Dividing by B - 1 gives the maximum a bin of its own: values 0 to 100 in 11 bins have
      // width 10, so 37 falls in bin 3 and only 100 reaches bin 10.
      m_BinWidth = ( numberOfBins > 1 ) ? ( maximum - minimum ) / ( numberOfBins - 1 ) : 0;
      // A constant image has no width to divide by: all its voxels share bin 0.
      const double factor = ( m_BinWidth > 0 ) ? 1.0 / m_BinWidth : 0;
      for ( size_t idx = 0; idx < NumberOfSamples; ++idx )
        {
          double value;
          if ( data.Get( value, idx ) )
            {
              const double clamped = std::min( maximum, std::max( minimum, value ) );
              m_Data[idx] = static_cast<T>( VoxelMatchingClampBin( std::floor( factor * ( clamped - minimum ) ), numberOfBins ) );
            }
          else
            {
              m_Data[idx] = 0;
            }
        }
    }

  m_ValueRange = Types::Range<double>( 0, static_cast<double>( numberOfBins - 1 ) );
  m_Padding = static_cast<T>( numberOfBins );
  return numberOfBins;
}

template <class T, ScalarDataType DT>
void
VoxelMatchingMetric_Type<T, DT>::ImageData::Init( const UniformVolume& volume )
{
  const TypedArray& data = *volume.GetData();
  m_DataArray = data.Convert( DT );
  m_Data = static_cast<T*>( m_DataArray->GetDataPtr() );
  NumberOfSamples = m_DataArray->GetDataSize();
  m_ValueRange = m_DataArray->GetRange();
  m_BinOffset = m_ValueRange.m_LowerBound;
  m_BinWidth = 1;
  m_Binned = false;
  m_Padding = data.GetPaddingFlag() ? DataTypeTraits<T>::Convert( data.GetPaddingValue() ) : DataTypeTraits<T>::ChoosePaddingValue();
}

template <class T, ScalarDataType DT>
T
VoxelMatchingMetric_Type<T, DT>::ImageData::ValueToIndex( const double value ) const
{
  if ( !m_Binned )
    return DataTypeTraits<T>::Convert( value );

  // Zero width means a constant image or a single bin, where Init put every voxel in bin 0.
  if ( !( m_BinWidth > 0 ) )
    return 0;
  const size_t bins = static_cast<size_t>( m_ValueRange.m_UpperBound ) + 1;
  return static_cast<T>( VoxelMatchingClampBin( std::floor( ( value - m_BinOffset ) / m_BinWidth ), bins ) );
}

// The member functions are defined in this source file, so a further sample type needs its own
// instantiation here to link.
template class VoxelMatchingMetric_Type<unsigned char, TYPE_BYTE>;
template class VoxelMatchingMetric_Type<short, TYPE_SHORT>;

} // namespace plix

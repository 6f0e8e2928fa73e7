#include <registration/imagepair/ImagePairSimilarityJointHistogram.h>

#include <base/numerics/JointHistogramBase.h>

#include <system/Console.h>
#include <system/ExitException.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace plix
{

ImagePairSimilarityJointHistogram::ImagePairSimilarityJointHistogram( const UniformVolume::SmartConstPtr& refVolume,
                                                                      const UniformVolume::SmartConstPtr& fltVolume,
                                                                      const Interpolators::InterpolationEnum interpolation )
    : Superclass( interpolation )
{
  this->SetReferenceVolume( refVolume );
  this->SetFloatingVolume( fltVolume );
}

void
ImagePairSimilarityJointHistogram::SetReferenceVolume( const UniformVolume::SmartConstPtr& refVolume )
{
  if ( !refVolume || !refVolume->GetData() )
    throw Exception( "ImagePairSimilarityJointHistogram: the reference volume has no data" );
  Superclass::SetReferenceVolume( PrescaleData( *refVolume, m_NumberOfBinsX, m_ScaleFactorX, m_ScaleOffsetX ) );
  m_JointHistogram.Resize( m_NumberOfBinsX, m_NumberOfBinsY );
}

void
ImagePairSimilarityJointHistogram::SetFloatingVolume( const UniformVolume::SmartConstPtr& fltVolume )
{
  if ( !fltVolume || !fltVolume->GetData() )
    throw Exception( "ImagePairSimilarityJointHistogram: the floating volume has no data" );
  Superclass::SetFloatingVolume( PrescaleData( *fltVolume, m_NumberOfBinsY, m_ScaleFactorY, m_ScaleOffsetY ) );
  m_JointHistogram.Resize( m_NumberOfBinsX, m_NumberOfBinsY );
}

namespace
{

/// The smallest and largest finite non-padding value inside the crop region; lower above upper when there is none.
Types::Range<double>
CropRegionValueRange( const UniformVolume& volume )
{
  const TypedArray& data = *volume.GetData();
  const DataGrid::RegionType& crop = volume.CropRegion();
  double lower = std::numeric_limits<float>::max();
  double upper = -std::numeric_limits<float>::max();
  for ( long long z = crop.From()[2]; z < crop.To()[2]; ++z )
    for ( long long y = crop.From()[1]; y < crop.To()[1]; ++y )
      for ( long long x = crop.From()[0]; x < crop.To()[0]; ++x )
        {
          double value;
          if ( data.Get( value, volume.GetOffsetFromIndex( x, y, z ) ) && std::isfinite( value ) )
            {
              lower = std::min( lower, value );
              upper = std::max( upper, value );
            }
        }
  return Types::Range<double>( lower, upper );
}

/// Writes f( value ) for every finite non-padding element of the source, padding for every other.
template <class TMap>
void
MapToBins( const TypedArray& source, TypedArray& target, TMap&& map )
{
  for ( size_t idx = 0; idx < source.GetDataSize(); ++idx )
    {
      double value;
      if ( source.Get( value, idx ) && std::isfinite( value ) )
        target.Set( map( value ), idx );
      else
        target.SetPaddingAt( idx );
    }
}

} // namespace

UniformVolume::SmartPtr
ImagePairSimilarityJointHistogram::PrescaleData( const UniformVolume& volume, size_t& numberOfBins, double& scaleFactor,
                                                 double& scaleOffset )
{
  const TypedArray& data = *volume.GetData();
  const Types::Range<double> range = CropRegionValueRange( volume );
  const bool hasValues = !( range.m_LowerBound > range.m_UpperBound );

  UniformVolume::SmartPtr result = volume.CloneGrid();
  result->CropRegion() = volume.CropRegion();
  TypedArray& binned = *result->CreateDataArray( TYPE_DOUBLE );
  binned.SetDataClass( data.GetDataClass() );

  if ( data.GetDataClass() == DATACLASS_LABEL )
    {
      // The width is compared as a double: a wide range must not wrap around in an integer and pass.
      const double width = hasValues ? range.Width() : 0.0;
      if ( width >= MaximumNumberOfLabels )
        {
          StdErr << "Fatal error: Cannot handle more than 254 different labels.\n";
          throw ExitException( 1 );
        }
      numberOfBins = static_cast<size_t>( width ) + 1;
      const double minimum = hasValues ? range.m_LowerBound : 0.0;
      scaleFactor = 1;
      scaleOffset = -minimum;
      MapToBins( data, binned, [minimum]( const double value ) { return value - minimum; } );
      return result;
    }

  numberOfBins = JointHistogramBase::CalcNumBins( &volume );

  // A range without width (a constant image, or nothing but padding in the crop region) puts every sample into bin
  // 0: the factor of the linear map would divide by zero. So does a range so narrow that the map overflows.
  scaleFactor = scaleOffset = 0;
  if ( hasValues && ( range.Width() > 0 ) )
    {
      const double factor = ( numberOfBins - 1 ) / range.Width();
      const double offset = -range.m_LowerBound * factor;
      if ( std::isfinite( factor * range.m_LowerBound + offset ) && std::isfinite( factor * range.m_UpperBound + offset ) )
        {
          scaleFactor = factor;
          scaleOffset = offset;
        }
    }

  if ( scaleFactor == 0 )
    {
      MapToBins( data, binned, []( const double ) { return 0.0; } );
      return result;
    }

  // Voxels outside the crop region are clamped into its range first, so that no voxel leaves the bins.
  const double factor = scaleFactor, offset = scaleOffset;
  MapToBins( data, binned, [&range, factor, offset]( const double value ) {
    return std::floor( factor * std::clamp( value, range.m_LowerBound, range.m_UpperBound ) + offset );
  } );
  return result;
}

namespace
{

/// Counts below this have c ln c from a table.
constexpr unsigned int CountLogCountTableSize = 1u << 16;

/// c ln c, from a table for small counts: the entropies are read once per gradient parameter, and a logarithm
/// for every non-empty bin would cost more than the samples of a small region.
inline double
CountLogCount( const unsigned int count )
{
  static const std::vector<double> table = [] {
    std::vector<double> values( CountLogCountTableSize, 0.0 );
    for ( unsigned int c = 1; c < CountLogCountTableSize; ++c )
      values[c] = c * std::log( static_cast<double>( c ) );
    return values;
  }();
  return ( count < CountLogCountTableSize ) ? table[count] : count * std::log( static_cast<double>( count ) );
}

/// The entropy of counts with the given total: -sum p ln p = ln N - (sum c ln c) / N.
inline double
EntropyFromCountLogCountSum( const double sum, const double total )
{
  return std::log( total ) - sum / total;
}

} // namespace

void
ImagePairSimilarityJointHistogram::GetEntropies( double& hX, double& hY, double& hXY ) const
{
  hX = hY = hXY = 0;

  // Marginals on the stack: evaluations of the gradient read this once per parameter and must not allocate.
  unsigned int countsX[MaximumNumberOfLabels + 2] = {};
  PLIX_INTERNAL_CHECK( m_NumberOfBinsX <= MaximumNumberOfLabels + 2 );

  unsigned int total = 0;
  double sumJoint = 0, sumY = 0;
  for ( size_t y = 0; y < m_NumberOfBinsY; ++y )
    {
      unsigned int rowSum = 0;
      for ( size_t x = 0; x < m_NumberOfBinsX; ++x )
        {
          const unsigned int count = m_JointHistogram.GetBin( x, y );
          countsX[x] += count;
          rowSum += count;
          sumJoint += CountLogCount( count );
        }
      sumY += CountLogCount( rowSum );
      total += rowSum;
    }
  if ( !total )
    return;

  double sumX = 0;
  for ( size_t x = 0; x < m_NumberOfBinsX; ++x )
    sumX += CountLogCount( countsX[x] );

  const double sampleCount = total;
  hX = EntropyFromCountLogCountSum( sumX, sampleCount );
  hY = EntropyFromCountLogCountSum( sumY, sampleCount );
  hXY = EntropyFromCountLogCountSum( sumJoint, sampleCount );
}

} // namespace plix

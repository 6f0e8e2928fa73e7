#include <base/filter/OverlapMeasures.h>

#include <base/filter/TruncatedLabel.h>

#include <system/Exception.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>

namespace plix
{

namespace
{

/// Values are read in blocks of this many, so that no voxel costs a virtual call.
constexpr size_t OverlapBlockSize = 4096;

/// The label index (label - firstLabel) of every value of a block: -1 for a value without label or outside the
/// range. Padding reads as NaN, which no label equals.
void
OverlapLabelIndices( const TypedArray& data, const size_t from, const size_t length, const int firstLabel, const int numberOfLabels,
                     std::vector<double>& values, long long* const indices )
{
  data.GetSubArray( values.data(), from, length, std::numeric_limits<double>::quiet_NaN() );
  for ( size_t n = 0; n < length; ++n )
    {
      const double value = values[n];
      const long long index = std::isnan( value ) ? -1 : static_cast<long long>( TruncatedLabel::FromValue( value ) ) - firstLabel;
      indices[n] = ( ( index >= 0 ) && ( index < numberOfLabels ) ) ? index : -1;
    }
}

} // namespace

OverlapMeasures::OverlapMeasures( const DataArrayListType& dataArrays ) : m_DataArrays( dataArrays ), m_NumberOfImages( dataArrays.size() )
{
  if ( m_DataArrays.empty() )
    throw Exception( "OverlapMeasures: no label images to compare" );
  m_NumberOfPixels = std::numeric_limits<size_t>::max();
  for ( const TypedArray::SmartPtr& data : m_DataArrays )
    {
      if ( !data )
        throw Exception( "OverlapMeasures: a label image has no data" );
      m_NumberOfPixels = std::min( m_NumberOfPixels, data->GetDataSize() );
    }
}

void
OverlapMeasures::ComputePairwiseOverlapMinMax( double& overlapMin, double& overlapMax, const TypedArray::SmartPtr& data0,
                                               const TypedArray::SmartPtr& data1, const int label ) const
{
  if ( !data0 || !data1 || ( data0->GetDataSize() < m_NumberOfPixels ) || ( data1->GetDataSize() < m_NumberOfPixels ) )
    throw Exception( "OverlapMeasures: both images of a pair need at least " + std::to_string( m_NumberOfPixels ) + " values" );

  overlapMin = overlapMax = 0;
  std::vector<double> values0( OverlapBlockSize ), values1( OverlapBlockSize );
  for ( size_t from = 0; from < m_NumberOfPixels; from += OverlapBlockSize )
    {
      const size_t length = std::min( OverlapBlockSize, m_NumberOfPixels - from );
      data0->GetSubArray( values0.data(), from, length, std::numeric_limits<double>::quiet_NaN() );
      data1->GetSubArray( values1.data(), from, length, std::numeric_limits<double>::quiet_NaN() );
      for ( size_t n = 0; n < length; ++n )
        {
          const int a = ( values0[n] == label ) ? 1 : 0;
          const int b = ( values1[n] == label ) ? 1 : 0;
          overlapMin += std::min( a, b );
          overlapMax += std::max( a, b );
        }
    }
}

size_t
OverlapMeasures::ComputeGroupwiseOverlap( const int firstLabel, const int numberOfLabels, double& overlapEqualWeighted,
                                          double& overlapVolumeWeighted, double& overlapInverseWeighted ) const
{
  const size_t numberOfImages = m_NumberOfImages;
  std::vector<double> values( OverlapBlockSize );
  std::vector<long long> indices( numberOfImages * OverlapBlockSize );

  // The accumulators are sized by the labels present, which the first pass finds: a wide label range costs
  // nothing for the labels that do not occur.
  // Neighbouring voxels mostly share their label, so the last label's entry is kept at hand.
  std::unordered_map<long long, std::vector<unsigned long long>> volumesOfLabel;
  for ( size_t i = 0; i < numberOfImages; ++i )
    {
      long long lastIndex = -1;
      std::vector<unsigned long long>* lastVolumes = nullptr;
      for ( size_t from = 0; from < m_NumberOfPixels; from += OverlapBlockSize )
        {
          const size_t length = std::min( OverlapBlockSize, m_NumberOfPixels - from );
          OverlapLabelIndices( *m_DataArrays[i], from, length, firstLabel, numberOfLabels, values, indices.data() );
          for ( size_t n = 0; n < length; ++n )
            {
              if ( indices[n] < 0 )
                continue;
              if ( indices[n] != lastIndex )
                {
                  lastIndex = indices[n];
                  lastVolumes = &volumesOfLabel[lastIndex];
                  lastVolumes->resize( numberOfImages );
                }
              ++( *lastVolumes )[i];
            }
        }
    }

  std::vector<long long> presentLabels;
  for ( const auto& entry : volumesOfLabel )
    presentLabels.push_back( entry.first );
  std::sort( presentLabels.begin(), presentLabels.end() );
  const size_t numberOfPresentLabels = presentLabels.size();
  if ( !numberOfPresentLabels )
    return 0;

  std::unordered_map<long long, size_t> presentIndex;
  for ( size_t l = 0; l < numberOfPresentLabels; ++l )
    presentIndex[presentLabels[l]] = l;

  // Entry (l, i, j) for present label l and images j < i, in that order.
  const size_t numberOfPairs = numberOfImages * ( numberOfImages - 1 ) / 2;
  std::vector<double> intersections( numberOfPresentLabels * numberOfPairs, 0.0 ), unions( numberOfPresentLabels * numberOfPairs, 0.0 );

  // min(a, b) and max(a, b) are 0 for every label that neither image of a pair holds, so each pair adds only to
  // the labels it holds; the sums are whole counts and do not depend on the order of addition.
  Progress::Begin( 0, static_cast<double>( m_NumberOfPixels ), 1e5, "Overlap computation" );
  std::vector<long long> present( numberOfImages );
  for ( size_t from = 0; from < m_NumberOfPixels; from += OverlapBlockSize )
    {
      const size_t length = std::min( OverlapBlockSize, m_NumberOfPixels - from );
      // Label indices become indices into the present labels, block by block.
      for ( size_t i = 0; i < numberOfImages; ++i )
        {
          long long* const block = &indices[i * OverlapBlockSize];
          OverlapLabelIndices( *m_DataArrays[i], from, length, firstLabel, numberOfLabels, values, block );
          long long lastIndex = -1, lastPresent = -1;
          for ( size_t n = 0; n < length; ++n )
            {
              if ( block[n] < 0 )
                continue;
              if ( block[n] != lastIndex )
                {
                  lastIndex = block[n];
                  lastPresent = static_cast<long long>( presentIndex.find( lastIndex )->second );
                }
              block[n] = lastPresent;
            }
        }

      for ( size_t n = 0; n < length; ++n )
        {
          const size_t offset = from + n;
          if ( !( offset % 100000 ) )
            Progress::SetProgress( static_cast<double>( offset ) );

          for ( size_t i = 0; i < numberOfImages; ++i )
            present[i] = indices[i * OverlapBlockSize + n];

          size_t pair = 0;
          for ( size_t i = 0; i < numberOfImages; ++i )
            for ( size_t j = 0; j < i; ++j, ++pair )
              {
                const long long li = present[i], lj = present[j];
                if ( li >= 0 )
                  unions[li * numberOfPairs + pair] += 1;
                if ( lj >= 0 && lj != li )
                  unions[lj * numberOfPairs + pair] += 1;
                if ( li >= 0 && li == lj )
                  intersections[li * numberOfPairs + pair] += 1;
              }
        }
    }
  Progress::Done();

  double sumI = 0, sumU = 0, sumI1 = 0, sumU1 = 0, sumI2 = 0, sumU2 = 0;
  for ( size_t l = 0; l < numberOfPresentLabels; ++l )
    {
      const std::vector<unsigned long long>& volumes = volumesOfLabel.find( presentLabels[l] )->second;
      size_t pair = 0;
      for ( size_t i = 0; i < numberOfImages; ++i )
        for ( size_t j = 0; j < i; ++j, ++pair )
          {
            const double intersection = intersections[l * numberOfPairs + pair];
            const double unionCount = unions[l * numberOfPairs + pair];
            const double volume = static_cast<double>( volumes[i] + volumes[j] );
            sumI += intersection;
            sumU += unionCount;
            if ( volume != 0 )
              {
                sumI1 += intersection / volume;
                sumU1 += unionCount / volume;
                sumI2 += intersection / ( volume * volume );
                sumU2 += unionCount / ( volume * volume );
              }
          }
    }

  if ( sumU1 != 0 )
    overlapEqualWeighted = sumI1 / sumU1;
  if ( sumU != 0 )
    overlapVolumeWeighted = sumI / sumU;
  if ( sumU2 != 0 )
    overlapInverseWeighted = sumI2 / sumU2;
  return numberOfPresentLabels;
}

} // namespace plix

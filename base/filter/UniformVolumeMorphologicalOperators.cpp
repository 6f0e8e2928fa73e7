/*
 * Computes distance maps of the volume, thresholds them at the radius plus 0.5 and writes the
 * outcome to new label arrays. Erosion measures depth inside the foreground; dilation measures
 * distance to it and so has to invert its thresholded map. The multi-label variant builds one map
 * per distinct positive label, so its cost grows with their number.
 */
#include <base/filter/UniformVolumeMorphologicalOperators.h>

#include <base/filter/TruncatedLabel.h>
#include <base/filter/UniformDistanceMap.h>

#include <base/numerics/TemplateArray.h>

#include <set>

namespace plix
{

TypedArray::SmartPtr
UniformVolumeMorphologicalOperators::GetErodedByDistance( const double erodeBy ) const
{
  if ( !m_UniformVolume->GetData() )
    return TypedArray::SmartPtr::Null();

  const TypedArray::SmartPtr distance
      = UniformDistanceMap<double>( *m_UniformVolume, UniformDistanceMap<double>::DISTANCE_INSIDE ).Get()->GetData();
  // With erodeBy 1 and 1 mm spacing the threshold is 1.5: a voxel at distance 1 from the
  // background goes, one at distance 2 stays.
  distance->Binarize( erodeBy + 0.5 );

  const TypedArray::SmartPtr result = distance->Convert( TYPE_BYTE );
  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

TypedArray::SmartPtr
UniformVolumeMorphologicalOperators::GetDilatedByDistance( const double dilateBy ) const
{
  if ( !m_UniformVolume->GetData() )
    return TypedArray::SmartPtr::Null();

  const TypedArray::SmartPtr distance = UniformDistanceMap<double>( *m_UniformVolume ).Get()->GetData();
  distance->Binarize( dilateBy + 0.5 );
  // The threshold marks voxels beyond the radius with 1; -1 * v + 1 swaps 0 and 1, so that the
  // dilated mask is the part within reach.
  distance->Rescale( -1, 1 );

  const TypedArray::SmartPtr result = distance->Convert( TYPE_BYTE );
  result->SetDataClass( DATACLASS_LABEL );
  return result;
}

TypedArray::SmartPtr
UniformVolumeMorphologicalOperators::GetErodedByDistanceMultiLabels( const double erodeBy ) const
{
  const TypedArray::SmartConstPtr& data = m_UniformVolume->GetData();
  if ( !data )
    return TypedArray::SmartPtr::Null();

  const size_t size = data->GetDataSize();
  std::set<int> labels;
  for ( size_t n = 0; n < size; ++n )
    {
      const int label = TruncatedLabel::FromValue( data->ValueAt( n, 0 ) );
      if ( label > 0 )
        labels.insert( label );
    }

  // The set is ordered, so its last element is the largest label; a largest label of 300, for
  // example, selects the 16-bit type.
  const int largest = labels.empty() ? 0 : *labels.rbegin();
  const ScalarDataType type = ( largest <= 255 ) ? TYPE_BYTE : ( ( largest <= 65535 ) ? TYPE_USHORT : TYPE_UINT );
  const TypedArray::SmartPtr result = TypedArray::Create( type, size );
  result->SetDataClass( DATACLASS_LABEL );
  // Only voxels that survive erosion are written below; the rest keep this 0.
  result->ClearArray();

  // Label regions are disjoint, so no voxel is written twice.
  for ( const int label : labels )
    {
      // Selecting the exact value makes other labels count as background, so touching labels also
      // erode along their shared border.
      UniformDistanceMap<double> map( *m_UniformVolume,
                                      UniformDistanceMap<double>::DISTANCE_INSIDE | UniformDistanceMap<double>::SELECT_EXACT_VALUE, label );
      const double* const distance = static_cast<const double*>( map.Get()->GetData()->GetDataPtr() );
      for ( size_t n = 0; n < size; ++n )
        if ( distance[n] > erodeBy + 0.5 )
          result->Set( label, n );
    }
  return result;
}

} // namespace plix

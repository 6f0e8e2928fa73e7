#include <io/operations/ImageOperationThreshold.h>

#include <base/numerics/TemplateArray.h>

#include <type_traits>

namespace plix
{

UniformVolume::SmartPtr
ImageOperationThreshold::Apply( UniformVolume::SmartPtr& volume )
{
  TypedArray& data = *volume->GetData();
  if ( m_Binarize )
    {
      data.Binarize( m_Threshold );
      return volume;
    }

  Types::Range<double> range = data.GetRange();
  if ( m_Above )
    range.m_UpperBound = m_Threshold;
  else
    range.m_LowerBound = m_Threshold;

  if ( m_ToPadding )
    {
      // Values beyond the threshold take the array's padding value; an array without one first gets its element
      // type's default padding value, as a filter marking a voxel without result does, so that those values
      // read as padding rather than as the number that happens to be stored.
      if ( !data.GetPaddingFlag() )
        VisitTemplateArray( data, []( auto& array ) {
          array.SetPaddingValueTemplate( std::remove_cvref_t<decltype( array )>::TypeTraits::ChoosePaddingValue() );
        } );
      data.ThresholdToPadding( range );
    }
  else
    {
      data.Threshold( range );
    }
  return volume;
}

} // namespace plix

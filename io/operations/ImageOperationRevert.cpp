/*
 * Overwrites each voxel with 1 or 0 in the array's own element type.
 */
#include <io/operations/ImageOperationRevert.h>

#include <base/numerics/TemplateArray.h>

namespace plix
{

UniformVolume::SmartPtr
ImageOperationRevert::Apply( UniformVolume::SmartPtr& volume )
{
  VisitTemplateArray( *volume->GetData(), []( auto& data ) {
    const size_t size = data.GetDataSize();
    // Padding reads as the fallback 0, so it becomes 1 like a stored 0, while a stored 7 becomes
    // 0.
    for ( size_t n = 0; n < size; ++n )
      data.Set( ( data.ValueAt( n, 0 ) == 0 ) ? 1 : 0, n );
  } );
  return volume;
}

} // namespace plix

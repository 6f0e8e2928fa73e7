#pragma once

#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/TemplateArray.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace plix
{

/// Marking result voxels as padding from several workers at once.
///
/// Giving an array its padding value changes the array itself, which concurrent tasks must not do. So the
/// workers store the array's padding value, or its element type's default when it has none, and note that they
/// did; after the run, an array without padding value that received such a voxel takes the default as its
/// padding value, as marking the voxels one by one would have done.
class DataGridFilterPadding
{
public:
  explicit DataGridFilterPadding( const size_t numberOfWorkers ) : m_Marked( numberOfWorkers, 0 ) {}

  template <class T> void MarkAt( TemplateArray<T>& array, const size_t offset, const size_t worker )
  {
    array.GetDataPtrConcrete()[offset] = array.GetPaddingFlag() ? array.GetPaddingValueTemplate() : DataTypeTraits<T>::ChoosePaddingValue();
    m_Marked[worker] = 1;
  }

  /// Call once all workers are done.
  template <class T> void Adopt( TemplateArray<T>& array ) const
  {
    if ( !array.GetPaddingFlag() && ( std::find( m_Marked.begin(), m_Marked.end(), 1 ) != m_Marked.end() ) )
      array.SetPaddingValueTemplate( DataTypeTraits<T>::ChoosePaddingValue() );
  }

private:
  /// One flag per worker; char rather than bool, so that workers write separate bytes.
  std::vector<char> m_Marked;
};

} // namespace plix

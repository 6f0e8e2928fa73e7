#pragma once

#include <base/image/UniformVolume.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// Uniform volume carrying one value of type T per grid point (x fastest) beside its data array, e.g. a
/// gradient vector field.
template <class T> class ImageTemplate : public UniformVolume
{
public:
  typedef ImageTemplate<T> Self;
  typedef SmartPointer<Self> SmartPtr;

  /// Copy of the volume (geometry, meta information and a deep copy of its data), with default elements.
  explicit ImageTemplate( const UniformVolume& volume ) : UniformVolume( volume ), m_Values( this->GetNumberOfPixels() ) {}

  /// A volume without data, with default elements.
  ImageTemplate( const IndexType& dims, const CoordinateVectorType& size )
      : UniformVolume( dims, size ), m_Values( this->GetNumberOfPixels() )
  {}

  /// Element n; unchecked.
  T& operator[]( const size_t n ) { return m_Values[n]; }
  const T& operator[]( const size_t n ) const { return m_Values[n]; }

private:
  std::vector<T> m_Values;
};

} // namespace plix

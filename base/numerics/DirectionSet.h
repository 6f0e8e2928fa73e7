#pragma once

#include <base/numerics/Vector.h>

#include <system/SmartPointer.h>

#include <vector>

namespace plix
{

/// Directions of one common dimension, each a shared vector: the modes of a shape model.
class DirectionSet : public std::vector<SmartPointer<Vector<double>>>
{
public:
  typedef DirectionSet Self;
  typedef SmartPointer<Self> SmartPtr;

  /// An empty set for directions of the given dimension.
  explicit DirectionSet( const unsigned int dimension ) : m_Dimension( dimension ) {}

  unsigned int GetDimension() const { return m_Dimension; }
  size_t GetNumberOfDirections() const { return this->size(); }

  /// Scales every direction to the given largest absolute element. A zero direction becomes NaN.
  void NormalizeMaxNorm( const double value );

  /// Scales every direction to the given Euclidean length. A zero direction becomes NaN.
  void NormalizeEuclidNorm( const double value );

private:
  unsigned int m_Dimension;
};

} // namespace plix

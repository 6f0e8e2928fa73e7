#pragma once

#include <base/image/UniformVolume.h>

#include <system/SmartPointer.h>

namespace plix
{

/// Holder of a functional's master metric, created on the two volumes with automatic bin counts.
template <class VM> class VoxelMatchingFunctional_Template
{
public:
  typedef VM MetricType;

  VoxelMatchingFunctional_Template( const UniformVolume::SmartPtr& reference, const UniformVolume::SmartPtr& floating )
      : m_Metric( new VM( reference, floating ) )
  {}

  virtual ~VoxelMatchingFunctional_Template() {}

protected:
  SmartPointer<VM> m_Metric;
};

} // namespace plix

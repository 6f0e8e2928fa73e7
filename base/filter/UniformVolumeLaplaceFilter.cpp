/*
 * Applies the half kernel {2, -1}, centre first, unnormalised because the full weights -1, 2, -1
 * sum to zero.
 */
#include <base/filter/UniformVolumeLaplaceFilter.h>

#include <vector>

namespace plix
{

TypedArray::SmartPtr
UniformVolumeLaplaceFilter::Get() const
{
  const std::vector<double> secondDifference = { 2.0, -1.0 };
  return this->GetDataKernelFiltered( secondDifference, secondDifference, secondDifference, false );
}

} // namespace plix

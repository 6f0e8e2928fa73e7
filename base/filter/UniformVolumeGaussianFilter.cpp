/*
 * Converts a world-unit width into one half kernel per axis and hands the three kernels to the
 * separable convolution inherited from DataGridFilter. The 3D and 1D entry points differ only in
 * which axes receive a real Gaussian.
 */
#include <base/filter/UniformVolumeGaussianFilter.h>

#include <base/filter/GaussianKernel.h>

namespace plix
{

// Dividing by the spacing turns sigma into samples: 2 mm gives 4 samples at 0.5 mm spacing, but
// 0.5 samples at 4 mm.
std::vector<double>
UniformVolumeGaussianFilter::GetAxisKernel( const int axis, const Units::GaussianSigma& sigma, const double maxError ) const
{
  // Taps at a distance of the axis length or more never reach a sample of the grid.
  return GaussianKernel<double>::GetHalfKernel( sigma / m_UniformVolume->Deltas()[axis], maxError,
                                                static_cast<size_t>( m_UniformVolume->GetDims()[axis] ) );
}

TypedArray::SmartPtr
UniformVolumeGaussianFilter::GetFiltered3D( const Units::GaussianSigma& sigma, const double maxError ) const
{
  const std::vector<double> kernelX = this->GetAxisKernel( 0, sigma, maxError );
  const std::vector<double> kernelY = this->GetAxisKernel( 1, sigma, maxError );
  const std::vector<double> kernelZ = this->GetAxisKernel( 2, sigma, maxError );
  return this->GetDataKernelFiltered( kernelX, kernelY, kernelZ, true );
}

TypedArray::SmartPtr
UniformVolumeGaussianFilter::GetFiltered1D( const int direction, const Units::GaussianSigma& sigma, const double maxError ) const
{
  const int axis = ( ( direction == 1 ) || ( direction == 2 ) ) ? direction : 0;
  // A single tap of weight 1 leaves its axis alone, so only the kernel replaced below smooths.
  std::vector<double> kernels[3] = { std::vector<double>( 1, 1.0 ), std::vector<double>( 1, 1.0 ), std::vector<double>( 1, 1.0 ) };
  kernels[axis] = this->GetAxisKernel( axis, sigma, maxError );
  return this->GetDataKernelFiltered( kernels[0], kernels[1], kernels[2], true );
}

} // namespace plix

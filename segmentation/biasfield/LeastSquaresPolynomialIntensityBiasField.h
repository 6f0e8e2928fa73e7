#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/TypedArray.h>

#include <system/Exception.h>

#include <vector>

namespace plix
{

/// A smooth multiplicative intensity bias estimated in one step: a polynomial of the voxel's physical position
/// (without constant term) is fitted by linear least squares to the intensities of the mask voxels divided by
/// their mean absolute value, minus 1. The bias is 1 plus that polynomial; the corrected image is the input
/// divided by it.
///
/// The whole computation runs in the constructor; the object then only hands out its two result arrays, which
/// outlive it when the caller keeps them.
class LeastSquaresPolynomialIntensityBiasField
{
public:
  /// The mask selects no voxel.
  class EmptyMaskException : public Exception
  {
  };

  /// Fits a polynomial of the given degree (0 to 4) to the voxels whose mask entry (one per voxel, x fastest) is
  /// true. Throws EmptyMaskException for a mask without a voxel and then, for a degree outside -1 to 4,
  /// PolynomialHelper::DegreeUnsupported.
  LeastSquaresPolynomialIntensityBiasField( const UniformVolume& image, const std::vector<bool>& mask, const int degree );

  /// One double per voxel, the fitted bias; null after a fit of degree 0 or below.
  TypedArray::SmartPtr GetBiasFieldArray() { return m_BiasFieldArray; }

  /// One value per voxel in the input's type, input divided by bias; padding where the input is padding or the
  /// bias is 0. After a fit of degree 0 or below, the input's own data array.
  TypedArray::SmartPtr GetCorrectedArray() { return m_CorrectedArray; }

private:
  /// The constructor's work on the input's element class.
  template <class TArray> void Fit( const UniformVolume& image, const TArray& input, const std::vector<bool>& mask, const int degree );

  TypedArray::SmartPtr m_BiasFieldArray;
  TypedArray::SmartPtr m_CorrectedArray;
};

} // namespace plix

#pragma once

#include <registration/framework/Functional.h>

#include <base/image/UniformVolume.h>
#include <base/numerics/BitVector.h>
#include <base/numerics/Histogram.h>
#include <base/numerics/TemplateArray.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>
#include <system/ThreadParameters.h>

#include <cstddef>

namespace plix
{

/// Intensity-bias correction by entropy minimisation: the functional scores a pair of smooth bias fields by the
/// negated entropy of the intensities they correct, so that maximising it sharpens the histogram of a tissue
/// whose intensity drifts across the image.
///
/// Every input value v becomes v * m + a, with m the voxel's value of the multiplicative and a that of the
/// additive field (neutral: m = 1, a = 0). This base owns the images, the foreground mask and its subsampling,
/// the histogram and the application of the fields; how the fields follow from the parameters is left to the
/// derived class (the polynomial functionals), which also supplies the parameter vector.
///
/// Calling order: SetInputImage, then SetForegroundMask, then the optimiser's calls.
class EntropyMinimizationIntensityCorrectionFunctionalBase : public Functional
{
public:
  typedef EntropyMinimizationIntensityCorrectionFunctionalBase Self;
  typedef Functional Superclass;
  typedef SmartPointer<Self> SmartPtr;

  EntropyMinimizationIntensityCorrectionFunctionalBase() = default;
  ~EntropyMinimizationIntensityCorrectionFunctionalBase() override = default;

  EntropyMinimizationIntensityCorrectionFunctionalBase( const Self& ) = delete;
  Self& operator=( const Self& ) = delete;

  /// Number of additive parameters; they come first in the parameter vector.
  virtual size_t GetNumberOfMonomialsAdd() const = 0;

  /// Number of multiplicative parameters.
  virtual size_t GetNumberOfMonomialsMul() const = 0;

  /// Sets the image to correct and (re)creates histogram, neutral fields and output. A set foreground mask is
  /// kept for an image of the same voxel count (and the normalisation recomputed), and dropped for another.
  virtual void SetInputImage( const UniformVolume::SmartConstPtr& inputImage );

  /// The foreground: the voxels of positive mask value (padding reads as 0), thinned at random by the sampling
  /// density. The mask must have the input's voxel count; otherwise plix::Exception is thrown and nothing changes.
  virtual void SetForegroundMask( const UniformVolume& foregroundMask );

  /// Fraction of mask voxels kept in the foreground at the next SetForegroundMask; outside (0, 1) all are kept.
  virtual void SetSamplingDensity( const float samplingDensity ) { m_SamplingDensity = samplingDensity; }

  /// Bins of the entropy histogram from the next SetInputImage on.
  virtual void SetNumberOfHistogramBins( const size_t numberOfHistogramBins ) { m_NumberOfHistogramBins = numberOfHistogramBins; }

  /// Logarithmically spaced histogram bins from the next SetInputImage on.
  void SetUseLogIntensities( const bool useLogIntensities ) { m_UseLogIntensities = useLogIntensities; }

  /// The negated entropy of the output image's intensities; padding voxels do not count.
  ReturnType Evaluate() override;

  /// Sets the parameters, updates fields and output over the foreground only, and evaluates.
  ReturnType EvaluateAt( ParameterVectorType& v ) override;

  /// The functional's own output image (shared, changed by later updates); with update set, first corrected at
  /// every voxel from the current fields.
  virtual UniformVolume::SmartPtr GetOutputImage( const bool update = false );

  /// The corrected image for parameters v, over the foreground only or at every voxel: after an optimisation,
  /// the call that produces the result.
  virtual UniformVolume::SmartPtr GetOutputImage( ParameterVectorType& v, const bool foregroundOnly = false );

  /// A volume on the output's grid whose data array is the live additive field, not a copy; with update set,
  /// the field is first computed at every voxel.
  virtual UniformVolume::SmartPtr GetBiasFieldAdd( const bool update = false );

  /// Copies the first values of an image into the additive field, one per input voxel; the parameters are not
  /// changed. An image with fewer voxels than the input throws plix::Exception and changes nothing.
  virtual void SetBiasFieldAdd( const UniformVolume& biasFieldAdd );

  /// As GetBiasFieldAdd, for the multiplicative field.
  virtual UniformVolume::SmartPtr GetBiasFieldMul( const bool update = false );

  /// As SetBiasFieldAdd, for the multiplicative field.
  virtual void SetBiasFieldMul( const UniformVolume& biasFieldMul );

  /// Recomputes the normalisation of the parameterisation from the input and the foreground.
  virtual void UpdateCorrectionFactors() = 0;

  /// Recomputes the output from input and fields: at foreground voxels only (the others become padding) or at
  /// every voxel. Input padding stays padding.
  virtual void UpdateOutputImage( const bool foregroundOnly = true );

  /// Recompute both fields, or one, from the current parameters; with foregroundOnly only foreground voxels get
  /// computed values, the others neutral ones.
  virtual void UpdateBiasFields( const bool foregroundOnly = true ) = 0;
  virtual void UpdateBiasFieldAdd( const bool foregroundOnly = true ) = 0;
  virtual void UpdateBiasFieldMul( const bool foregroundOnly = true ) = 0;

protected:
  /// The image to correct; never changed.
  UniformVolume::SmartConstPtr m_InputImage;

  /// Width of the input's value range: the histogram spans three times it, and it scales the parameter steps.
  double m_InputImageRangeWidth = 0;

  /// Corrected image on the input's grid, float data.
  UniformVolume::SmartPtr m_OutputImage;

  /// Plain or logarithmic; range fixed by SetInputImage.
  Histogram<unsigned int>::SmartPtr m_EntropyHistogram;

  /// One bit per input voxel, or null while no mask is set.
  BitVector::SmartPtr m_ForegroundMask;

  FloatArray::SmartPtr m_BiasFieldAdd;
  FloatArray::SmartPtr m_BiasFieldMul;

  /// Voxel count of the input; 0 until an input is set.
  size_t m_NumberOfPixels = 0;

  float m_SamplingDensity = 1.0f;
  size_t m_NumberOfHistogramBins = 256;
  bool m_UseLogIntensities = false;

  /// Whether voxel i takes part in foreground-only updates; false while no mask is set.
  bool IsForeground( const size_t offset ) const { return m_ForegroundMask && ( *m_ForegroundMask )[offset]; }

private:
  /// Task record of UpdateOutputImage.
  class UpdateOutputImageThreadParameters : public ThreadParameters<Self>
  {
  public:
    bool m_ForegroundOnly = true;

    /// What the tasks store at padding voxels.
    float m_PaddingValue = 0;

    /// Set by the task when it wrote a padding voxel; the padding flag is set once, after all tasks.
    bool m_WrotePadding = false;
  };

  static void UpdateOutputImageThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                           const size_t threadCnt );

  /// A volume on the output's grid sharing a field array.
  UniformVolume::SmartPtr MakeFieldVolume( const FloatArray::SmartPtr& field ) const;

  /// Copies an image's values into a field; the image must have at least one value per input voxel.
  void CopyIntoField( const UniformVolume& image, FloatArray& field ) const;
};

} // namespace plix

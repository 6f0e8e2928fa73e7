#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <cstddef>

namespace plix
{

/// The groupwise base with its transformation type fixed (AffineXform or SplineWarpXform) and every prepared image
/// turned into 8-bit bin indices, the form in which all groupwise metrics read their data.
///
/// Prepared values run from the first bin (m_HistogramKernelRadiusMax) to the first bin + bins - 1; 255 is kept
/// free for template pixels that fall outside a target, so the last bin may reach 254 at most.
template <class TXform> class GroupwiseRegistrationFunctionalXformTemplateBase : public GroupwiseRegistrationFunctionalBase
{
public:
  typedef GroupwiseRegistrationFunctionalXformTemplateBase<TXform> Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef GroupwiseRegistrationFunctionalBase Superclass;
  typedef TXform XformType;
  typedef typename XformType::SmartPtr XformPointer;

  /// Highest bin index a prepared value may take: 255 marks a template pixel without data.
  static constexpr size_t MaximumBinIndex = 254;

  /// Stores the bin count; targets already set are prepared again (with a warning), so that their values use it.
  /// Throws Exception for fewer than 2 bins or bins that would reach 255.
  virtual void SetNumberOfHistogramBins( const size_t numberOfBins );

  /// Clamp the brightest intensities of each image before binning; effective at the next preparation.
  virtual void SetCropImageHistograms( const bool crop ) { m_CropImageHistograms = crop; }

  /// Transformation i as the template's type; null when it is of another type or absent.
  virtual const XformType* GetXformByIndex( const size_t idx ) const
  {
    return dynamic_cast<const XformType*>( this->GetGenericXformByIndex( idx ) );
  }
  virtual XformPointer GetXformByIndex( const size_t idx ) { return XformPointer::DynamicCastFrom( this->GetGenericXformByIndex( idx ) ); }

  /// Transformation m_ActiveXformsFrom + i as the template's type.
  virtual const XformType* GetActiveXformByIndex( const size_t idx ) const { return this->GetXformByIndex( m_ActiveXformsFrom + idx ); }
  virtual XformPointer GetActiveXformByIndex( const size_t idx ) { return this->GetXformByIndex( m_ActiveXformsFrom + idx ); }

  /// The base preparation, then optional cropping of the top of the histogram, linear rescaling onto the bins
  /// and conversion to bytes.
  UniformVolume::SmartPtr PrepareSingleImage( const UniformVolume::SmartPtr& image ) override;

  /// Every target prepared, and the user background value translated into bins. Throws Exception for a user
  /// background value outside the bins.
  void PrepareTargetImages() override;

protected:
  GroupwiseRegistrationFunctionalXformTemplateBase() = default;

  /// Throws Exception unless the bins lie within 0 .. MaximumBinIndex and are at least two.
  void CheckHistogramBins( const size_t numberOfBins, const size_t firstBin ) const;

  /// Number of intensity bins of the prepared images.
  size_t m_HistogramBins = 64;

  /// First bin index; metrics with histogram kernels leave room below it.
  size_t m_HistogramKernelRadiusMax = 0;

  /// The user background value in bin units.
  ByteType m_PrescaledBackgroundValue = 0;

  bool m_CropImageHistograms = false;

  /// The value of a template pixel outside its target.
  ByteType GetOutsideValue() const { return m_UserBackgroundFlag ? m_PrescaledBackgroundValue : 255; }
};

} // namespace plix

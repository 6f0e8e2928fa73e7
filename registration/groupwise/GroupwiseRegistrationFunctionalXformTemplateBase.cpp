/*
 * Turns target images into bytes that serve directly as histogram bin indices, for both the affine
 * and the B-spline functional. The bin range is checked first, then each image is optionally
 * cropped, rescaled linearly onto the bins and converted. Changing the bin count after targets
 * were set runs the preparation again, because prepared bytes are meaningful only for the count
 * they were made with.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplateBase.h>

#include <base/numerics/Types.h>
#include <base/xform/AffineXform.h>
#include <base/xform/SplineWarpXform.h>

#include <system/Exception.h>

#include <iostream>
#include <string>

namespace plix
{

template <class TXform>
void
GroupwiseRegistrationFunctionalXformTemplateBase<TXform>::CheckHistogramBins( const size_t numberOfBins, const size_t firstBin ) const
{
  // A single bin would give the rescaling a target range of zero width.
  if ( numberOfBins < 2 )
    throw Exception( "Groupwise registration needs at least 2 histogram bins, not " + std::to_string( numberOfBins ), this );
  // Starting at bin 0, 255 bins end at 254 and pass, whereas 256 bins would end at 255 and are
  // refused.
  if ( firstBin + numberOfBins - 1 > MaximumBinIndex )
    throw Exception( "Histogram bins " + std::to_string( firstBin ) + " to " + std::to_string( firstBin + numberOfBins - 1 )
                         + " reach the value 255, which marks pixels without data",
                     this );
}

template <class TXform>
void
GroupwiseRegistrationFunctionalXformTemplateBase<TXform>::SetNumberOfHistogramBins( const size_t numberOfBins )
{
  // Checked before the member changes, so a refused count leaves the old one in force.
  this->CheckHistogramBins( numberOfBins, m_HistogramKernelRadiusMax );
  m_HistogramBins = numberOfBins;

  if ( m_OriginalTargetImages.empty() )
    return;

  std::cerr << "WARNING: you called GroupwiseRegistrationFunctionalBase::SetNumberOfHistogramBins(),\n"
            << "         but target images were already set. To be safe, I am re-generating\n"
            << "         pre-scaled images.\n\n";
  // A copy, so that the argument does not alias the member while SetTargetImages runs.
  const ImageVectorType targets = m_OriginalTargetImages;
  this->SetTargetImages( targets );
  // Without a template grid the targets are prepared by SetTemplateGrid, which needs the grid to smooth them.
  if ( m_TemplateGrid )
    this->PrepareTargetImages();
}

template <class TXform>
UniformVolume::SmartPtr
GroupwiseRegistrationFunctionalXformTemplateBase<TXform>::PrepareSingleImage( const UniformVolume::SmartPtr& image )
{
  // Metrics may have moved the first bin; check before anything is read or freed.
  this->CheckHistogramBins( m_HistogramBins, m_HistogramKernelRadiusMax );

  UniformVolume::SmartPtr prepared = Superclass::PrepareSingleImage( image );
  TypedArray& data = *prepared->GetData();
  // Cropping has to precede the rescaling, or a few very bright pixels would still stretch the
  // range and squeeze the rest into the low bins.
  if ( m_CropImageHistograms )
    data.PruneHistogram( true, false, m_HistogramBins, 1024 );

  const double firstBin = static_cast<double>( m_HistogramKernelRadiusMax );
  // With 64 bins and a first bin of 2, the darkest value maps to 2 and the brightest to 65.
  data.RescaleToRange( Types::Range<double>( firstBin, firstBin + m_HistogramBins - 1 ) );
  prepared->SetData( data.Convert( TYPE_BYTE ) );
  return prepared;
}

template <class TXform>
void
GroupwiseRegistrationFunctionalXformTemplateBase<TXform>::PrepareTargetImages()
{
  // The metrics count the background in their histograms, whose bins it must not leave.
  if ( m_UserBackgroundFlag && ( m_UserBackgroundValue >= m_HistogramBins ) )
    throw Exception( "User background value " + std::to_string( m_UserBackgroundValue ) + " lies outside the "
                         + std::to_string( m_HistogramBins ) + " histogram bins",
                     this );

  m_ImageVector.resize( m_OriginalTargetImages.size() );
  for ( size_t i = 0; i < m_OriginalTargetImages.size(); ++i )
    m_ImageVector[i] = this->PrepareSingleImage( m_OriginalTargetImages[i] );

  // The user value counts from the first bin, so it is shifted like the image data: value 5 with a
  // first bin of 2 is stored as 7. GetOutsideValue uses the result only when the background flag
  // is set.
  m_PrescaledBackgroundValue = static_cast<ByteType>( m_UserBackgroundValue + m_HistogramKernelRadiusMax );
}

// The member definitions live in this source file, so each transformation type in use needs an
// explicit instantiation here.
template class GroupwiseRegistrationFunctionalXformTemplateBase<AffineXform>;
template class GroupwiseRegistrationFunctionalXformTemplateBase<SplineWarpXform>;

} // namespace plix

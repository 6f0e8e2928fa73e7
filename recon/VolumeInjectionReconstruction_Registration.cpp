/*
 * Registers the passes rigidly to a common reference and stores one transformation per pass, in
 * pass order, which the injection methods look up by pass index. The corrected image must exist
 * first, since its spacing sets the step sizes.
 */
#include <recon/VolumeInjectionReconstruction.h>

#include <registration/voxel/AffineRegistration.h>

namespace plix
{

void
VolumeInjectionReconstruction::ComputeTransformationsToPassImages( const int registrationMetric )
{
  m_TransformationsToPassImages.clear();
  // Without a reference image the first pass serves, so the list of passes must not be empty then.
  const UniformVolume::SmartPtr reference = m_ReferenceImage ? m_ReferenceImage : m_OriginalPassImages[0];

  // Steps follow the reconstruction grid: the passes are registered only as finely as the grid resolves them.
  const double largestPixel = m_CorrectedImage->GetMaxDelta();
  const double smallestPixel = m_CorrectedImage->GetMinDelta();
  for ( const UniformVolume::SmartPtr& passImage : m_OriginalPassImages )
    {
      if ( passImage == reference )
        {
          m_TransformationsToPassImages.push_back( Xform::SmartPtr( new AffineXform ) );
          continue;
        }

      AffineRegistration registration;
      registration.SetVolume_1( reference );
      registration.SetVolume_2( passImage );
      registration.AddNumberDOFs( 6 );
      registration.SetInitialAlignCenters( false );
      registration.SetNoSwitch( true );
      registration.SetMetric( registrationMetric );
      // Grid spacings of 1, 1 and 3 give exploration 12, accuracy 0.1 and sampling 6.
      registration.SetExploration( 4 * largestPixel );
      registration.SetAccuracy( 0.1 * smallestPixel );
      registration.SetSampling( 2 * largestPixel );
      registration.Register();
      m_TransformationsToPassImages.push_back( registration.GetTransformation() );
    }
}

} // namespace plix

/*
 * Produces a label map for the target by steps that pull in one another on demand: GetLabelMap
 * reformats, which asks for the warp, which asks for the affine transformation. The member
 * pointers serve as the cache, and a null one means the step has yet to run. The fast flag is read
 * while a registration is set up, so it has to be chosen before the first request.
 */
#include <segmentation/atlas/AtlasSegmentation.h>

#include <registration/voxel/AffineRegistration.h>
#include <registration/voxel/ElasticRegistration.h>

#include <base/filter/ReformatVolume.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/ExitException.h>

#include <algorithm>
#include <cmath>

namespace plix
{

AtlasSegmentation::AtlasSegmentation( const UniformVolume::SmartPtr& targetImage, const UniformVolume::SmartPtr& atlasImage,
                                      const UniformVolume::SmartPtr& atlasLabels )
    : m_TargetImage( targetImage ), m_AtlasImage( atlasImage ), m_AtlasLabels( atlasLabels )
{}

double
AtlasSegmentation::GetSmallestExtent() const
{
  return std::min( { m_TargetImage->m_Size[0], m_TargetImage->m_Size[1], m_TargetImage->m_Size[2] } );
}

void
AtlasSegmentation::RegisterAffine()
{
  const double maxDelta = m_TargetImage->GetMaxDelta();
  AffineRegistration registration;
  registration.SetVolume_1( m_TargetImage );
  registration.SetVolume_2( m_AtlasImage );
  registration.AddNumberDOFs( 6 );
  registration.AddNumberDOFs( 9 );
  registration.SetInitialAlignCenters( true );
  // A largest voxel size of 1.5 gives exploration 6, accuracy 0.15 and sampling 3.
  registration.SetExploration( 4 * maxDelta );
  registration.SetAccuracy( 0.1 * maxDelta );
  registration.SetSampling( 2 * maxDelta );
  registration.SetUseOriginalData( !m_Fast );

  Console& debug = DebugOutput( 1 ).GetStream();
  debug << "Affine registration...";
  // Flushed so that the unfinished line shows while the registration runs.
  debug.flush();
  // An interrupted run passes the check below, so the parameters reached by then are used.
  const CallbackResult result = registration.Register();
  DebugOutput( 1 ) << " done.\n";

  // Without a result there is nothing to segment with; the driver said why.
  if ( result == CALLBACK_FAILED )
    {
      StdErr << "ERROR: the affine registration of the atlas could not run.\n";
      throw ExitException( 1 );
    }

  try
    {
      m_AffineXform = registration.GetTransformation();
    }
  catch ( const Exception& )
    {
      StdErr << "ERROR: singular matrix in AffineRegistration::GetTransformation()\n";
      throw ExitException( 1 );
    }
}

void
AtlasSegmentation::RegisterSpline()
{
  const double maxDelta = m_TargetImage->GetMaxDelta();
  const double extent = this->GetSmallestExtent();

  ElasticRegistration registration;
  registration.SetVolume_1( m_TargetImage );
  registration.SetVolume_2( m_AtlasImage );
  registration.SetInitialTransformation( this->GetAffineXform() );
  registration.SetUseOriginalData( !m_Fast );
  registration.SetFastMode( m_Fast );
  registration.SetGridSpacing( extent / 2 );
  // An extent of 256 with voxels of size 1 gives log2(256) - 3 = 5 refinements; the bound at 0
  // catches images only a few voxels wide, where the difference turns negative.
  registration.SetRefineGrid( std::max( 0, static_cast<int>( std::log2( extent / maxDelta ) - 3 ) ) );
  registration.SetDelayRefineGrid( !m_Fast );
  registration.SetGridEnergyWeight( 0.1f );
  registration.SetAdaptiveFixParameters( true );
  registration.SetAlgorithm( 3 );
  registration.SetExploration( extent / 8 );
  // Follows the smallest voxel size, unlike the affine step: voxels of 1 x 1 x 3 give 0.1 here and
  // 0.3 there.
  registration.SetAccuracy( 0.1 * m_TargetImage->GetMinDelta() );
  registration.SetSampling( 2 * maxDelta );

  Console& debug = DebugOutput( 1 ).GetStream();
  debug << "Nonrigid registration...";
  debug.flush();
  const CallbackResult result = registration.Register();
  DebugOutput( 1 ) << " done.\n";

  if ( result == CALLBACK_FAILED )
    {
      StdErr << "ERROR: the nonrigid registration of the atlas could not run.\n";
      throw ExitException( 1 );
    }
  m_WarpXform = registration.GetTransformation();
}

void
AtlasSegmentation::ReformatLabels()
{
  ReformatVolume reformat;
  // Blending label numbers would invent labels, such as 3 between 2 and 4, so the interpolation
  // has to pick existing ones.
  reformat.SetInterpolation( Interpolators::PARTIALVOLUME );
  reformat.SetPaddingValue( 0 );
  reformat.SetUsePaddingValue( true );
  reformat.SetReferenceVolume( m_TargetImage );
  reformat.SetFloatingVolume( m_AtlasLabels );
  reformat.SetWarpXform( this->GetWarpXform() );
  m_LabelMap = reformat.PlainReformat();
}

const AffineXform::SmartPtr&
AtlasSegmentation::GetAffineXform()
{
  if ( !m_AffineXform )
    this->RegisterAffine();
  return m_AffineXform;
}

WarpXform::SmartPtr
AtlasSegmentation::GetWarpXform()
{
  if ( !m_WarpXform )
    this->RegisterSpline();
  return m_WarpXform;
}

UniformVolume::SmartPtr
AtlasSegmentation::GetLabelMap()
{
  // Later calls return this same volume, shared with the caller, so a change made to it shows in
  // later results.
  if ( !m_LabelMap )
    this->ReformatLabels();
  return m_LabelMap;
}

} // namespace plix

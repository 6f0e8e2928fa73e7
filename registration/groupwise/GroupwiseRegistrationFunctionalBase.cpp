/*
 * Holds the shared state of a groupwise registration and readies it for metric evaluations.
 * Storing the targets only records them; setting the template grid then copies and optionally
 * downsamples the template and prepares every target from its original. Allocation has to follow,
 * because the buffer length comes from the final template's pixel count and the sample density.
 * Reformatting goes back to the original targets, while the debug images come from the byte
 * buffers.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <base/filter/ReformatVolume.h>
#include <base/filter/UniformVolumeGaussianFilter.h>
#include <base/image/AnatomicalOrientationBase.h>
#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>
#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace plix
{

// The task count is computed from the thread count, so m_NumberOfThreads must stay declared before
// m_NumberOfTasks. One thread gives 1 task, 8 threads give 29.
GroupwiseRegistrationFunctionalBase::GroupwiseRegistrationFunctionalBase()
    : m_NumberOfThreads( static_cast<int64_t>( ThreadPoolGCD::GetGlobalThreadPool().GetNumberOfThreads() ) ),
      m_NumberOfTasks( 4 * m_NumberOfThreads - 3 )
{}

GroupwiseRegistrationFunctionalBase::~GroupwiseRegistrationFunctionalBase() = default;

void
GroupwiseRegistrationFunctionalBase::SetRepeatIntensityHistogramMatching( const bool flag )
{
  m_RepeatIntensityHistogramMatching = flag;
  // Matching again needs the original intensities.
  if ( flag )
    this->SetFreeAndRereadImages( false );
}

void
GroupwiseRegistrationFunctionalBase::SetUserBackgroundValue( const ByteType value )
{
  m_UserBackgroundValue = value;
  m_UserBackgroundFlag = true;
}

// Any narrower active range set earlier is lost here. The prepared images still belong to the
// previous targets until the next SetTemplateGrid.
void
GroupwiseRegistrationFunctionalBase::SetTargetImages( const ImageVectorType& targets )
{
  m_OriginalTargetImages = targets;
  m_ActiveImagesFrom = 0;
  m_ActiveImagesTo = targets.size();
  m_ActiveXformsFrom = 0;
  m_ActiveXformsTo = targets.size();
  m_ProbabilisticSampleUpdatesSince = 0;
}

void
GroupwiseRegistrationFunctionalBase::CreateTemplateGridFromTargets( const ImageVectorType& targets, const int downsample )
{
  UniformVolume::CoordinateVectorType size( 0.0 );
  double delta = 1e10;
  for ( const UniformVolume::SmartPtr& target : targets )
    {
      for ( int axis = 0; axis < 3; ++axis )
        size[axis] = std::max( size[axis], target->m_Size[axis] );
      delta = std::min( delta, target->GetMinDelta() );
    }

  DataGrid::IndexType dims;
  for ( int axis = 0; axis < 3; ++axis )
    {
      // Truncating to whole steps keeps the spacing exactly delta, at the cost of less than one
      // step of extent. A size of 100 at delta 0.9 gives 111 steps, so 112 pixels and a size of
      // 99.9.
      dims[axis] = static_cast<long long>( size[axis] / delta ) + 1;
      size[axis] = ( dims[axis] - 1 ) * delta;
    }

  this->SetTemplateGrid( UniformVolume::SmartPtr( new UniformVolume( dims, size ) ), downsample, false );
}

void
GroupwiseRegistrationFunctionalBase::CreateTemplateGrid( const DataGrid::IndexType& dims, const UniformVolume::CoordinateVectorType& size )
{
  this->SetTemplateGrid( UniformVolume::SmartPtr( new UniformVolume( dims, size ) ), 1, false );
}

void
GroupwiseRegistrationFunctionalBase::SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid, const int downsample,
                                                      const bool useTemplateData )
{
  // Working on a clone keeps the metadata and image data set below out of the caller's grid
  // object.
  m_TemplateGrid = templateGrid->Clone();
  m_UseTemplateData = useTemplateData;

  if ( m_UseTemplateData && !m_TemplateGrid->GetData() )
    {
      const UniformVolume::SmartPtr image = VolumeIO::ReadOriented( templateGrid->GetMetaInfo( "FILESYSTEM_PATH" ) );
      if ( image->GetNumberOfPixels() != m_TemplateGrid->GetNumberOfPixels() )
        throw Exception( "Template image " + templateGrid->GetMetaInfo( "FILESYSTEM_PATH" ) + " does not match the template grid", this );
      m_TemplateGrid->SetData( image->GetData() );
    }

  for ( const char* key : { "IMAGE_ORIENTATION", "IMAGE_ORIENTATION_ORIGINAL", "SPACE", "SPACE_ORIGINAL" } )
    if ( !m_TemplateGrid->MetaKeyExists( key ) )
      m_TemplateGrid->SetMetaInfo( key, AnatomicalOrientationBase::ORIENTATION_STANDARD );

  // Preparation before downsampling, so that a template that takes part is averaged in bins like the targets.
  if ( m_UseTemplateData )
    m_TemplateGrid = this->PrepareSingleImage( m_TemplateGrid );

  if ( downsample > 1 )
    m_TemplateGrid = UniformVolume::SmartPtr( m_TemplateGrid->GetDownsampledAndAveraged( downsample, true ) );

  // Counted only after downsampling, since AllocateStorage sizes the image buffers from this
  // number.
  m_TemplateNumberOfPixels = m_TemplateGrid->GetNumberOfPixels();

  if ( m_UseTemplateData )
    this->CopyTemplateData();

  // Comes last because smoothing of the targets is scaled by the spacing of the final grid: with
  // sigma 1, a 1 mm template downsampled by 2 smooths them with 2 mm.
  this->PrepareTargetImages();
}

// Fractions are cut off and the range is clamped: 12.7 becomes 12, 300 becomes 255, and -3 or NaN
// becomes 0. A template without a data array leaves m_TemplateData as it was.
void
GroupwiseRegistrationFunctionalBase::CopyTemplateData()
{
  const TypedArray::SmartPtr& data = m_TemplateGrid->GetData();
  if ( !data )
    return;

  const size_t size = data->GetDataSize();
  m_TemplateData.resize( size );
  for ( size_t i = 0; i < size; ++i )
    {
      double value;
      if ( !data->Get( value, i ) )
        m_TemplateData[i] = 255;
      else
        // Clamped first: a double beyond the byte range (or NaN) has no defined conversion.
        m_TemplateData[i] = ( value > 0 ) ? static_cast<ByteType>( std::min( value, 255.0 ) ) : 0;
    }
}

UniformVolume::SmartPtr
GroupwiseRegistrationFunctionalBase::WithData( const UniformVolume::SmartPtr& image )
{
  if ( image->GetData() )
    return image;
  // The reread volume is handed to the caller alone; the original stays without data, so a later
  // call reads the file again.
  return VolumeIO::ReadOriented( image->GetMetaInfo( "FILESYSTEM_PATH" ) );
}

UniformVolume::SmartPtr
GroupwiseRegistrationFunctionalBase::PrepareSingleImage( const UniformVolume::SmartPtr& image )
{
  if ( !image->GetData() )
    image->SetData( VolumeIO::ReadOriented( image->GetMetaInfo( "FILESYSTEM_PATH" ) )->GetData() );

  TypedArray::SmartPtr data;
  // Smoothing needs m_TemplateGrid to be set, as its smallest spacing turns the relative sigma
  // into a physical one: 2 at a spacing of 1.5 gives 3.
  if ( m_GaussianSmoothImagesSigma > 0 )
    {
      data = UniformVolumeGaussianFilter( image ).GetFiltered3D(
          Units::GaussianSigma( m_GaussianSmoothImagesSigma * m_TemplateGrid->GetMinDelta() ), 0.01 );
      if ( m_FreeAndRereadImages )
        image->SetData( TypedArray::SmartPtr::Null() );
    }
  else if ( m_FreeAndRereadImages )
    {
      // The array is taken over before the image lets go of it, so it lives on in the prepared
      // volume without a copy. The caller's volume loses its data too, because targets are shared.
      data = image->GetData();
      image->SetData( TypedArray::SmartPtr::Null() );
    }
  else
    {
      // A copy of its own lets the prepared values be changed while the original intensities stay
      // intact.
      data = image->GetData()->Clone();
    }

  UniformVolume::SmartPtr prepared = image->CloneGrid();
  prepared->SetData( data );
  return prepared;
}

// Starting from the originals each time keeps smoothing from adding up when the grid is set again
// for another resolution level.
void
GroupwiseRegistrationFunctionalBase::PrepareTargetImages()
{
  m_ImageVector.resize( m_OriginalTargetImages.size() );
  for ( size_t i = 0; i < m_OriginalTargetImages.size(); ++i )
    m_ImageVector[i] = this->PrepareSingleImage( m_OriginalTargetImages[i] );
}

void
GroupwiseRegistrationFunctionalBase::AllocateStorage()
{
  if ( !m_TemplateGrid )
    {
      StdErr << "FATAL: must set template grid for groupwise registration before allocating storage\n";
      exit( 1 );
    }

  if ( !m_TemplateNumberOfPixels )
    return;

  m_TemplateNumberOfSamples = m_TemplateNumberOfPixels;
  // The product is cut to a whole number: 1000 pixels at density 0.25 give 250 samples, 10 pixels
  // give 2.
  if ( this->IsSampling() )
    m_TemplateNumberOfSamples = static_cast<size_t>( static_cast<float>( m_TemplateNumberOfPixels ) * m_ProbabilisticSampleDensity );

  // Earlier contents are discarded and all buffers start at zero, so the images must be resampled
  // before a metric reads them. The cost is one byte per sample and target: 20 targets on 256 x
  // 256 x 256 pixels take about 336 MB.
  m_Data.assign( m_OriginalTargetImages.size(), std::vector<ByteType>( m_TemplateNumberOfSamples ) );
  m_TempData.assign( m_TemplateNumberOfSamples, 0 );
}

// Uses the target as given, not its smoothed preparation, so the result shows the original
// intensities. The index is not checked and must be valid for both the targets and the
// transformations.
UniformVolume::SmartPtr
GroupwiseRegistrationFunctionalBase::GetReformattedImage( const UniformVolume::SmartPtr& targetGrid, const size_t idx ) const
{
  ReformatVolume reformat;
  reformat.SetInterpolation( Interpolators::LINEAR );
  reformat.SetReferenceVolume( targetGrid );
  // Targets whose data were freed after preparation are read again.
  reformat.SetFloatingVolume( WithData( m_OriginalTargetImages[idx] ) );

  // The casts pick the matching setter by the actual type; a transformation of neither kind is not
  // passed on.
  const Xform::SmartPtr& xform = m_XformVector[idx];
  const AffineXform::SmartPtr affineXform = AffineXform::SmartPtr::DynamicCastFrom( xform );
  if ( affineXform )
    reformat.SetAffineXform( affineXform );
  const WarpXform::SmartPtr warpXform = WarpXform::SmartPtr::DynamicCastFrom( xform );
  if ( warpXform )
    reformat.SetWarpXform( warpXform );

  if ( m_UserBackgroundFlag )
    {
      reformat.SetPaddingValue( m_UserBackgroundValue );
      reformat.SetUsePaddingValue( true );
    }

  UniformVolume::SmartPtr result = reformat.PlainReformat();
  // The background is an ordinary intensity to the statistics, not missing data.
  if ( m_UserBackgroundFlag )
    result->GetData()->ClearPaddingFlag();
  return result;
}

void
GroupwiseRegistrationFunctionalBase::DebugWriteImages()
{
  // Only full buffers and a template of values can be written as images of the template grid.
  if ( this->IsSampling() || m_TemplateData.size() != m_TemplateNumberOfPixels || !m_TemplateNumberOfPixels )
    return;

  this->InterpolateAllImages();

  const UniformVolume::SmartPtr volume = m_TemplateGrid->CloneGrid();
  // One byte volume serves all the files, so each must be written before the next buffer is copied
  // over it.
  ByteType* const pixels = static_cast<ByteType*>( volume->CreateDataArray( TYPE_BYTE )->GetDataPtr() );

  std::copy( m_TemplateData.begin(), m_TemplateData.end(), pixels );
  VolumeIO::Write( *volume, "template.nii" );

  for ( size_t k = 0; k < m_ImageVector.size() && k < m_Data.size(); ++k )
    {
      std::copy( m_Data[k].begin(), m_Data[k].end(), pixels );
      char name[32];
      // The index is padded to two digits but may grow longer: 7 gives target07.nii and 123 gives
      // target123.nii.
      snprintf( name, sizeof( name ), "target%02d.nii", static_cast<int>( k ) );
      VolumeIO::Write( *volume, name );
    }
}

} // namespace plix

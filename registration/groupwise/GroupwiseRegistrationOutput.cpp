/*
 * Turns the state of a finished functional into files: its archive, one studylist per target, and
 * a mean image on the template grid. Each writer takes an empty or null path as a request to skip
 * that output and reports success. Paths pass through PrefixRoot before use, image names by way of
 * GetImageOutputPath. The transformations are read from the functional through the generic
 * interface and told apart by dynamic casts, so affine and warp results share the same loops.
 * WriteAverageImage also replaces the data of the functional's template grid, which later users of
 * that grid will see.
 */
#include <registration/groupwise/GroupwiseRegistrationOutput.h>

#include <registration/framework/ReformattedImageOutput.h>
#include <registration/groupwise/GroupwiseRegistrationArchive.h>

#include <io/archive/ClassStreamOutput.h>
#include <io/archive/ClassStreamStudyList.h>
#include <io/image/StudyList.h>
#include <io/image/VolumeIO.h>

#include <base/filter/ReformatVolume.h>
#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>

#include <system/DebugOutput.h>

#include <cstdio>
#include <vector>

namespace plix
{

std::string
GroupwiseRegistrationOutput::GetImageOutputPath( const std::string& path ) const
{
  // Only the file name part may be prefixed, since a root put before the format word would hide
  // it. With root "out", "NIFTI:average" splits after 6 characters and becomes
  // "NIFTI:out/average".
  const std::string fileName = VolumeIO::GetFileName( path );
  return path.substr( 0, path.size() - fileName.size() ) + this->PrefixRoot( fileName );
}

bool
GroupwiseRegistrationOutput::WriteGroupwiseArchive( const char* path ) const
{
  if ( !path )
    return true;

  ClassStreamOutput stream( this->PrefixRoot( path ), ClassStreamOutput::CREATE_GZIP );
  if ( !stream.IsValid() )
    return false;

  stream << *m_Functional;
  // Success is decided by closing the stream, not by the insertion before it.
  return stream.Close();
}

std::string
GroupwiseRegistrationOutput::GetStudyListName( const size_t idx )
{
  char name[48];
  // Three digits are a minimum width: index 7 gives "target-007.list", index 1234 gives
  // "target-1234.list". The longest 64-bit index needs 33 characters with the terminator, so the
  // buffer never truncates.
  snprintf( name, sizeof( name ), "target-%03zu.list", idx );
  return name;
}

bool
GroupwiseRegistrationOutput::WriteXformsSeparateArchives( const std::string& path, const std::string& templatePath )
{
  if ( path.empty() )
    return true;

  bool allWritten = true;
  for ( size_t idx = 0; idx < m_Functional->GetNumberOfTargetImages(); ++idx )
    {
      // A fresh list per target keeps every output directory to one template-target pair.
      StudyList studyList;
      // No template image means no template study: a root prefix alone would name the directory as an image.
      const Study::SmartPtr templateStudy
          = templatePath.empty() ? Study::SmartPtr::Null() : studyList.AddStudy( this->PrefixRoot( templatePath ) );
      const Study::SmartPtr targetStudy
          = studyList.AddStudy( m_Functional->GetOriginalTargetImage( idx )->GetMetaInfo( "FILESYSTEM_PATH", "" ) );

      const Xform::SmartPtr xform = m_Functional->GetGenericXformByIndex( idx );
      // A warp is stored together with the affine transformation it started from; anything else is
      // passed on as affine.
      const WarpXform::SmartPtr warpXform = WarpXform::SmartPtr::DynamicCastFrom( xform );
      if ( warpXform )
        studyList.AddXform( templateStudy, targetStudy, warpXform->GetInitialAffineXform(), warpXform );
      else
        studyList.AddXform( templateStudy, targetStudy, AffineXform::SmartPtr::DynamicCastFrom( xform ) );

      // The write stands before the && so that it still runs after an earlier failure; the other
      // way round, one failed target would suppress all that follow.
      allWritten = ClassStreamStudyList::Write( this->PrefixRoot( path + "/" + GetStudyListName( idx ) ), studyList ) && allWritten;
    }
  return allWritten;
}

namespace
{

/// A target with its voxel data: its own, or read again when they were freed after preparation.
UniformVolume::SmartPtr
GroupwiseOutputTargetWithData( const UniformVolume::SmartPtr& target )
{
  // Reread data is not put back into the target, so the functional's memory use stays as it was.
  if ( target->GetData() )
    return target;
  return VolumeIO::ReadOriented( target->GetMetaInfo( "FILESYSTEM_PATH" ) );
}

} // namespace

bool
GroupwiseRegistrationOutput::WriteAverageImage( const char* path, const Interpolators::InterpolationEnum interpolation,
                                                const ScalarDataType dataType, const bool useTemplateData )
{
  if ( !path )
    return true;

  const UniformVolume::SmartPtr templateGrid = m_Functional->GetTemplateGrid();
  if ( !templateGrid )
    return false;
  const size_t numberOfPixels = templateGrid->GetNumberOfPixels();

  // Sums in single precision whatever the stored type, converted once at the end.
  std::vector<float> sums( numberOfPixels, 0.0f );
  // Targets may cover different parts of the template, so each pixel needs its own divisor.
  std::vector<unsigned int> counts( numberOfPixels, 0 );

  if ( useTemplateData )
    {
      if ( !templateGrid->GetData() )
        templateGrid->SetData( VolumeIO::ReadOriented( templateGrid->GetMetaInfo( "FILESYSTEM_PATH" ) )->GetData() );
      // The template enters as one more image of equal weight. It has to be summed here, before
      // its data are replaced by the average at the end.
      for ( size_t px = 0; px < numberOfPixels; ++px )
        {
          sums[px] = static_cast<float>( templateGrid->GetDataAt( px, 0.0 ) );
          counts[px] = 1;
        }
    }

  DebugOutput( 1 ) << "Reformating output images\n";

  for ( size_t idx = 0; idx < m_Functional->GetNumberOfTargetImages(); ++idx )
    {
      // Created anew in each pass, so no transformation or volume carries over from the previous
      // target.
      ReformatVolume reformat;
      reformat.SetInterpolation( interpolation );
      reformat.SetReferenceVolume( templateGrid );
      reformat.SetFloatingVolume( GroupwiseOutputTargetWithData( m_Functional->GetOriginalTargetImage( idx ) ) );

      const Xform::SmartPtr xform = m_Functional->GetGenericXformByIndex( idx );
      const AffineXform::SmartPtr affineXform = AffineXform::SmartPtr::DynamicCastFrom( xform );
      if ( affineXform )
        reformat.SetAffineXform( affineXform );
      const WarpXform::SmartPtr warpXform = WarpXform::SmartPtr::DynamicCastFrom( xform );
      if ( warpXform )
        reformat.SetWarpXform( warpXform );

      const TypedArray::SmartPtr reformatted = reformat.PlainReformat()->GetData();
      for ( size_t px = 0; px < numberOfPixels; ++px )
        {
          double value;
          // Pixels without a value add neither to the sum nor to the count: values 10 and 20 plus
          // one missing give 30 / 2 = 15, not 10.
          if ( reformatted->Get( value, px ) )
            {
              sums[px] += static_cast<float>( value );
              ++counts[px];
            }
        }
    }

  const TypedArray::SmartPtr average = TypedArray::Create( dataType, numberOfPixels );
  if ( !average )
    return false;
  for ( size_t px = 0; px < numberOfPixels; ++px )
    {
      if ( counts[px] )
        average->Set( sums[px] / static_cast<float>( counts[px] ), px );
      else
        average->SetPaddingAt( px );
    }

  // Done last, after every target has used the grid as its reference; the image is then written
  // with the template's own geometry.
  templateGrid->SetData( average );
  return ReformattedImageOutput::Write( *templateGrid, this->GetImageOutputPath( path ), "average image" );
}

} // namespace plix

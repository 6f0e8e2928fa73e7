/*
 * Turns a study into a volume by one of two routes, chosen by the study's dynamic type. An image
 * set is read file by file as DICOM and fed to the inherited slice assembly, which is set up at
 * the first image and finished after the last; other studies go to the general volume reader. A
 * failed assembly ends in a null volume.
 */
#include <io/image/VolumeFromStudy.h>

#include <io/dicom/DICOM.h>
#include <io/image/VolumeIO.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/MountPoints.h>
#include <system/Progress.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace plix
{

namespace
{

/// Closes the progress range however the assembly ends.
class VolumeFromStudyProgressRange
{
public:
  VolumeFromStudyProgressRange( const double end, const std::string& taskName ) { Progress::Begin( 0, end, 1, taskName ); }
  ~VolumeFromStudyProgressRange() { Progress::Done(); }

  // A copy would call Progress::Done a second time for the same range.
  VolumeFromStudyProgressRange( const VolumeFromStudyProgressRange& ) = delete;
  VolumeFromStudyProgressRange& operator=( const VolumeFromStudyProgressRange& ) = delete;
};

} // namespace

UniformVolume::SmartPtr
VolumeFromStudy::Read( const Study* study, const double tolerance )
{
  if ( !study )
    return UniformVolume::SmartPtr::Null();

  if ( const StudyImageSet* const imageSet = dynamic_cast<const StudyImageSet*>( study ) )
    {
      // A temporary assembler gives each call fresh slice state.
      const UniformVolume::SmartPtr volume = VolumeFromStudy( tolerance ).AssembleVolume( imageSet );
      if ( !volume )
        StdErr << "ERROR: volume assembly failed in directory " << imageSet->GetImageDirectory() << "\n";
      return volume;
    }

  return VolumeIO::Read( study->GetFileSystemPath() );
}

UniformVolume::SmartPtr
VolumeFromStudy::AssembleVolume( const StudyImageSet* study )
{
  const std::string directory = MountPoints::Translate( study->GetImageDirectory() );
  DebugOutput( 2 ) << "Reading images from path " << directory << "\n";

  try
    {
      const VolumeFromStudyProgressRange progress( study->size(), "Volume image assembly" );

      unsigned int plane = 0;
      for ( const std::string& name : *study )
        {
          DebugOutput( 2 ) << "\r" << name;
          // A set without directory holds files of the current directory.
          const std::string path = directory.empty() ? name : directory + "/" + name;
          // The image lives for one pass of the loop; FillPlane has copied its pixels by then.
          const std::unique_ptr<ScalarImage> image( DICOM::Read( path.c_str() ) );
          if ( !image )
            return UniformVolume::SmartPtr::Null();

          // True for the first image only, since a successful FillPlane advances the plane by at
          // least one and a failure returns.
          if ( !plane )
            {
              // With one file per slice, 120 files announce 120 planes; otherwise the set's third
              // dimension counts. A negative count is clamped to 0, and FillPlane then refuses the
              // image.
              const long long planes = study->GetMultiFile() ? static_cast<long long>( study->size() ) : study->GetDims()[2];
              this->InitSequence( image.get(), static_cast<unsigned int>( std::clamp<long long>( planes, 0, UINT_MAX ) ) );
            }

          const char* const error = this->FillPlane( plane, image.get() );
          Progress::SetProgress( plane );
          if ( error )
            {
              StdErr << "ERROR: " << path << ": " << error << "\n";
              return UniformVolume::SmartPtr::Null();
            }
        }
    }
  catch ( const Exception& )
    {
      // The DICOM reader throws for a file that is no DICOM image; the assembly simply ends.
      return UniformVolume::SmartPtr::Null();
    }

  // An empty set never reaches InitSequence, so the plane count is still 0 and this returns null.
  const UniformVolume::SmartPtr volume = this->FinishVolume();
  // Padding already flagged on the pixel data takes precedence over the study's value.
  if ( volume && volume->GetData() && study->GetPadding() && !volume->GetData()->GetPaddingFlag() )
    volume->GetData()->SetPaddingValue( study->GetPaddingValue() );
  return volume;
}

} // namespace plix

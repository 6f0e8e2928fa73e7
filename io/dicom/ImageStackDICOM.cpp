/*
 * Collects the files of one series in order of instance number and turns them into a volume with
 * descriptive metadata. A caller asks Match whether a file fits and then calls AddImageFile, which
 * only sorts and checks nothing itself. WriteImage reads the volume, attaches the description,
 * phase-encoding direction and slice timing, writes it unless this is a dry run, and prints a
 * summary. Facts about the whole series are taken from the first file, so reading, writing and the
 * summary need a stack that is not empty.
 */
#include <io/dicom/ImageStackDICOM.h>

#include <io/image/StudyImageSet.h>
#include <io/image/VolumeFromFile.h>
#include <io/image/VolumeFromStudy.h>
#include <io/image/VolumeIO.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

namespace plix
{

namespace
{

// Keys for GetTagValue. Each of them is in the list of elements whose text ImageFileDICOM stores;
// a tag outside that list would read as empty even when the file has it.
constexpr DICOMTag StackTagImagePosition( 0x0020, 0x0032 );
constexpr DICOMTag StackTagImageOrientation( 0x0020, 0x0037 );
constexpr DICOMTag StackTagPhaseEncodeDirection( 0x0018, 0x1312 );
constexpr DICOMTag StackTagStudyID( 0x0020, 0x0010 );
constexpr DICOMTag StackTagStudyDate( 0x0008, 0x0020 );
constexpr DICOMTag StackTagPatientName( 0x0010, 0x0010 );
constexpr DICOMTag StackTagSeriesDescription( 0x0008, 0x103E );
constexpr DICOMTag StackTagSeriesUID( 0x0020, 0x000E );
constexpr DICOMTag StackTagStudyUID( 0x0020, 0x000D );
constexpr DICOMTag StackTagRepetitionTime( 0x0018, 0x0080 );
constexpr DICOMTag StackTagEchoTime( 0x0018, 0x0081 );

/// Two slice-time steps closer than this count as equal.
constexpr double StackSliceTimeTolerance = 1e-6;

} // namespace

bool
ImageStackDICOM::Match( const ImageFileDICOM& newImage, const double numericalTolerance, const bool disableCheckOrientation,
                        const bool ignoreAcquisitionNumber ) const
{
  // An empty stack accepts any file, including one with several slices. After such a file nothing
  // else matches, because the file comparison rejects it, so it stays alone.
  if ( this->empty() )
    return true;

  const ImageFileDICOM::SmartConstPtr& first = this->front();
  if ( !first )
    return false;

  // Comparing with the first file only is enough for the values that must be equal. Orientations
  // are thus held within the tolerance of the first file, not of each other.
  if ( !first->Match( newImage, numericalTolerance, disableCheckOrientation, ignoreAcquisitionNumber ) )
    return false;

  // A series never holds two files at one position.
  const std::string position = newImage.GetTagValue( StackTagImagePosition );
  // Positions are compared as text. Files without a position all have the empty text, so a second
  // one of them is refused.
  return std::none_of( this->begin(), this->end(), [&position]( const ImageFileDICOM::SmartConstPtr& file ) {
    return file->GetTagValue( StackTagImagePosition ) == position;
  } );
}

// Keeps the stack in ascending order by inserting before the first file with a larger number, or
// at the end if there is none. Files with equal numbers stay in the order in which they were
// added: a second 3 added to 1, 3, 5 goes between 3 and 5. The pointer must not be null.
void
ImageStackDICOM::AddImageFile( const ImageFileDICOM::SmartConstPtr& newImage )
{
  const int instance = newImage->GetInstanceNumber();
  const auto before = std::find_if( this->begin(), this->end(), [instance]( const ImageFileDICOM::SmartConstPtr& file ) {
    return file->GetInstanceNumber() > instance;
  } );
  this->insert( before, newImage );
}

// Appends the times in stack order, so that the position in the result can serve as the slice
// index. Files without slice times add nothing.
std::vector<double>
ImageStackDICOM::AssembleSliceTimes() const
{
  std::vector<double> sliceTimes;
  for ( const auto& file : *this )
    sliceTimes.insert( sliceTimes.end(), file->GetSliceTimes().begin(), file->GetSliceTimes().end() );
  return sliceTimes;
}

bool
ImageStackDICOM::GetSliceOrder( const std::vector<double>& sliceTimes, std::string& sliceOrder, double& sliceDuration )
{
  const size_t n = sliceTimes.size();
  // One time has no step, and n - 1 would be a zero divisor below. The output arguments are left
  // untouched in this case.
  if ( n < 2 )
    return false;

  // For the times 0, 1, 2, 3 both the mean step and the duration are 1, which means sequential.
  // For 0, 2, 1, 3 the steps 2, 1, 2 average 5/3 while the duration is still 3/3 = 1, which means
  // interleaved.
  double meanStep = 0;
  for ( size_t i = 1; i < n; ++i )
    meanStep += fabs( sliceTimes[i] - sliceTimes[i - 1] );
  meanStep /= ( n - 1 );

  const auto [earliest, latest] = std::minmax_element( sliceTimes.begin(), sliceTimes.end() );
  sliceDuration = ( *latest - *earliest ) / ( n - 1 );

  // Times that all rise or all fall with the slice index have a mean step equal to the duration; every other
  // order has a larger one.
  if ( fabs( sliceDuration - meanStep ) < StackSliceTimeTolerance )
    {
      sliceOrder = ( sliceTimes[n - 1] > sliceTimes[0] ) ? "SEQ-INC" : "SEQ-DEC";
      return true;
    }

  // An interleaved acquisition runs in ascending slice order when, of the two slices acquired first, the later
  // one has the larger index.
  const size_t firstAcquired = earliest - sliceTimes.begin();
  // Starts at any index other than the earliest one, so that the earliest time is never compared
  // with itself and taken as second.
  size_t secondAcquired = ( firstAcquired == 0 ) ? 1 : 0;
  for ( size_t i = 0; i < n; ++i )
    if ( i != firstAcquired && sliceTimes[i] < sliceTimes[secondAcquired] )
      secondAcquired = i;

  // The neighbours at the starting end tell the variants apart. Times 0, 2, 1, 3 give "ALT-INC"
  // and 2, 0, 3, 1 give "ALT-INC2"; the reversed lists 3, 1, 2, 0 and 1, 3, 0, 2 give "ALT-DEC"
  // and "ALT-DEC2".
  if ( secondAcquired > firstAcquired )
    sliceOrder = ( sliceTimes[1] > sliceTimes[0] ) ? "ALT-INC" : "ALT-INC2";
  else
    sliceOrder = ( sliceTimes[n - 1] < sliceTimes[n - 2] ) ? "ALT-DEC" : "ALT-DEC2";
  return true;
}

UniformVolume::SmartPtr
ImageStackDICOM::ReadVolume() const
{
  const ImageFileDICOM& first = *this->front();
  // A file with several slices is already a whole volume and is read directly from its own path.
  if ( first.IsMultislice() )
    return VolumeFromFile::ReadDICOM( first.GetFilePath() );

  StudyImageSet study;
  study.SetImageFormat( FILEFORMAT_DICOM );
  // One directory serves for all files because Match accepts only files from the same one; the
  // loop below therefore adds bare names, in order of instance number.
  study.SetImageDirectory( first.GetFileDir() );
  study.SetMultiFile( true );
  for ( const auto& file : *this )
    study.push_back( file->GetFileName() );
  return VolumeFromStudy::Read( &study, m_Tolerance );
}

UniformVolume::SmartConstPtr
ImageStackDICOM::WriteImage( const std::string& fname, const EmbedInfoEnum embedInfo, const bool dryRun ) const
{
  // The next line takes the first file, which is undefined for an empty stack.
  PLIX_INTERNAL_CHECK( !this->empty() );
  const ImageFileDICOM& first = *this->front();
  const UniformVolume::SmartPtr volume = this->ReadVolume();

  // If reading gave no volume, nothing is written, but the summary is still printed and the null
  // pointer is returned to the caller.
  if ( volume )
    {
      // All metadata are set before the volume is written, and also in a dry run, so the returned
      // volume is described the same way in both cases.
      switch ( embedInfo )
        {
        case EMBED_STUDYID_STUDYDATE:
          volume->SetMetaInfo( "IMAGE_DESCRIPTION", first.GetTagValue( StackTagStudyID ) + "_" + first.GetTagValue( StackTagStudyDate ) );
          break;
        case EMBED_PATIENTNAME:
          volume->SetMetaInfo( "IMAGE_DESCRIPTION", first.GetTagValue( StackTagPatientName ) );
          break;
        case EMBED_SERIESDESCR:
          volume->SetMetaInfo( "IMAGE_DESCRIPTION", first.GetTagValue( StackTagSeriesDescription ) );
          break;
        default:
          break;
        }

      const std::string phaseEncodeDirection = first.GetTagValue( StackTagPhaseEncodeDirection );
      if ( !phaseEncodeDirection.empty() )
        volume->SetMetaInfo( "IMAGE_SLICE_PEDIRECTION", phaseEncodeDirection );

      std::string sliceOrder;
      double sliceDuration = 0;
      // Without at least two slice times in the whole stack neither the order nor the duration is
      // set.
      if ( GetSliceOrder( this->AssembleSliceTimes(), sliceOrder, sliceDuration ) )
        {
          std::ostringstream duration;
          duration << sliceDuration;
          volume->SetMetaInfo( "IMAGE_SLICEORDER", sliceOrder );
          volume->SetMetaInfo( "IMAGE_SLICEDURATION", duration.str() );
        }

      const DataGrid::IndexType& dims = volume->GetDims();
      Console& out = DebugOutput( 1 ).GetStream();
      if ( !dryRun )
        {
          VolumeIO::Write( *volume, fname );
          out << "\nOutput file:" << fname;
        }
      // The casts are required because the format reads int, and a wider index type passed through
      // variable arguments would be misread.
      out.printf( "\nImage size: %3dx%3dx%3d pixels\nPixel size: %.4fx%.4fx%.4f mm\n\n", static_cast<int>( dims[0] ),
                  static_cast<int>( dims[1] ), static_cast<int>( dims[2] ), volume->m_Delta[0], volume->m_Delta[1], volume->m_Delta[2] );
    }

  this->PrintSummary();
  return volume;
}

void
ImageStackDICOM::PrintSummary() const
{
  // The first file has the lowest instance number, so the position printed below is that of this
  // file and not of the whole stack.
  const ImageFileDICOM& first = *this->front();
  Console& out = DebugOutput( 1 ).GetStream();
  out << "DICOM Information: \n";
  out << "  Description:   " << first.GetTagValue( StackTagSeriesDescription ) << "\n";
  out << "  Series:        " << first.GetTagValue( StackTagSeriesUID ) << "\n";
  out << "  Study:         " << first.GetTagValue( StackTagStudyUID ) << "\n";
  out << "  Acquisition:   " << first.GetAcquisitionNumber() << "\n";
  out << "  TR / TE:       " << first.GetTagValue( StackTagRepetitionTime ) << "ms / " << first.GetTagValue( StackTagEchoTime ) << "ms\n";
  out << "  Position:      " << first.GetTagValue( StackTagImagePosition ) << "\n";
  out << "  Orientation:   " << first.GetTagValue( StackTagImageOrientation ) << "\n";
  out << "  Raw Data Type: " << first.GetRawDataType() << "\n";

  out << "\nImage List:\n";
  for ( const auto& file : *this )
    out << file->GetFileName() << " ";
  out << "\n" << std::string( 52, '=' ) << "\n";
}

} // namespace plix

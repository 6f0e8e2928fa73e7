/*
 * Reads one DICOM file into plain members and a map of element texts, and decides from them
 * whether two files belong to one series. The constructor does all the reading: it loads the data
 * set, wraps it in a document, copies the listed elements into the map, and last hands over to one
 * vendor step chosen by the manufacturer text. Every later step needs the document that Load
 * builds, and the vendor steps also need the stored texts. GetTagValue, Match and Print work on
 * what was stored, while the two pattern tests go back to the document and can therefore test
 * elements that were never stored.
 */
#include <io/dicom/ImageFileDICOM.h>

#include <io/dicom/DICOMElementAccess.h>
#include <io/dicom/DICOMToolkit.h>
#include <io/image/FileFormat.h>

#include <system/Console.h>
#include <system/DebugOutput.h>
#include <system/MountPoints.h>
#include <system/StrUtility.h>

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/didocu.h>
#include <dcmtk/dcmimgle/diutils.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace plix
{

namespace
{

// The toolkit looks elements up by its own key type, while the text map is keyed by DICOMTag; this
// converts at each call to the document.
DcmTagKey
ImageFileDICOMKey( const DICOMTag& tag )
{
  return DcmTagKey( tag.m_Group, tag.m_Element );
}

/// The elements whose whole text is kept, in the order in which they are read.
const DICOMTag ImageFileDICOMStoredTags[] = {
  { 0x0028, 0x0030 }, // Pixel Spacing
  { 0x0008, 0x0070 }, // Manufacturer
  { 0x0008, 0x1090 }, // Manufacturer's Model Name
  { 0x0018, 0x1000 }, // Device Serial Number
  { 0x0008, 0x1010 }, // Station Name
  { 0x0018, 0x1020 }, // Software Versions
  { 0x0008, 0x0032 }, // Acquisition Time
  { 0x0010, 0x0010 }, // Patient's Name
  { 0x0008, 0x0060 }, // Modality
  { 0x0018, 0x0081 }, // Echo Time
  { 0x0018, 0x0080 }, // Repetition Time
  { 0x0018, 0x0082 }, // Inversion Time
  { 0x0018, 0x0084 }, // Imaging Frequency
  { 0x0018, 0x0024 }, // Sequence Name
  { 0x0018, 0x1312 }, // In-plane Phase Encoding Direction
  { 0x0018, 0x1314 }, // Flip Angle
  { 0x0018, 0x0087 }, // Magnetic Field Strength
  { 0x0028, 0x0004 }, // Photometric Interpretation
  { 0x0018, 0x0050 }, // Slice Thickness
  { 0x0020, 0x000D }, // Study Instance UID
  { 0x0020, 0x0010 }, // Study ID
  { 0x0008, 0x0020 }, // Study Date
  { 0x0020, 0x0052 }, // Frame of Reference UID
  { 0x0020, 0x000E }, // Series Instance UID
  { 0x0008, 0x103E }, // Series Description
  { 0x0020, 0x0032 }, // Image Position (Patient)
  { 0x0020, 0x0037 }, // Image Orientation (Patient)
  { 0x0028, 0x1052 }, // Rescale Intercept
  { 0x0028, 0x1053 }, // Rescale Slope
  { 0x0019, 0x109C }, // GE pulse sequence name
  { 0x0019, 0x109D }, // GE pulse sequence date
  { 0x0019, 0x109E }, // GE internal pulse sequence name
  { 0x0043, 0x1083 }, // GE acceleration factors
};

constexpr DICOMTag ImageFileDICOMTagManufacturer( 0x0008, 0x0070 );
constexpr DICOMTag ImageFileDICOMTagModality( 0x0008, 0x0060 );
constexpr DICOMTag ImageFileDICOMTagImageType( 0x0008, 0x0008 );
// Columns, Rows and Acquisition Matrix are missing from the table above because they hold binary
// numbers; DoFOV and DoAcquisitionMatrix turn them into text.
constexpr DICOMTag ImageFileDICOMTagColumns( 0x0028, 0x0011 );
constexpr DICOMTag ImageFileDICOMTagRows( 0x0028, 0x0010 );
constexpr DICOMTag ImageFileDICOMTagNumberOfFrames( 0x0028, 0x0008 );
constexpr DICOMTag ImageFileDICOMTagAcquisitionMatrix( 0x0018, 0x1310 );
constexpr DICOMTag ImageFileDICOMTagInstanceNumber( 0x0020, 0x0013 );
constexpr DICOMTag ImageFileDICOMTagAcquisitionNumber( 0x0020, 0x0012 );
constexpr DICOMTag ImageFileDICOMTagImagePosition( 0x0020, 0x0032 );
constexpr DICOMTag ImageFileDICOMTagImageOrientation( 0x0020, 0x0037 );
constexpr DICOMTag ImageFileDICOMTagFrameOfReference( 0x0020, 0x0052 );
constexpr DICOMTag ImageFileDICOMTagSeriesUID( 0x0020, 0x000E );
constexpr DICOMTag ImageFileDICOMTagStudyUID( 0x0020, 0x000D );
constexpr DICOMTag ImageFileDICOMTagEchoTime( 0x0018, 0x0081 );
constexpr DICOMTag ImageFileDICOMTagRepetitionTime( 0x0018, 0x0080 );
constexpr DICOMTag ImageFileDICOMTagInversionTime( 0x0018, 0x0082 );

/// The six numbers of an orientation text; false unless all six are there.
bool
ImageFileDICOMParseOrientation( const std::string& text, double ( &orientation )[6] )
{
  // Each %*c swallows one separator of whatever kind and is not counted by sscanf, so
  // "1\0\0\0\1\0" gives 6 and "1\0\0" gives 3, which fails. An empty text gives EOF and fails too.
  // On failure the array may be partly filled and must not be used.
  return sscanf( text.c_str(), "%30lf%*c%30lf%*c%30lf%*c%30lf%*c%30lf%*c%30lf", orientation, orientation + 1, orientation + 2,
                 orientation + 3, orientation + 4, orientation + 5 )
         == 6;
}

} // namespace

ImageFileDICOM::ImageFileDICOM( const std::string& path )
{
  // Compressed files are left to the caller: the toolkit loads plain files only, and a series is read plain.
  if ( FileFormat::Identify( path, false /*decompress*/ ) != FILEFORMAT_DICOM )
    throw 0;

  // Load has to come before the steps that follow, since each of them dereferences m_Document. An
  // exception from here on destroys the members already built, so nothing leaks.
  this->SplitPath( path );
  this->Load( path );
  this->StoreElementTexts();
  this->DoFOV();
  this->DoAcquisitionMatrix();

  const DICOMElementAccess access( *m_Document );
  // This one variable serves three reads. Its value counts only when the read succeeds, so a
  // number left from an earlier element is never taken for a missing one.
  int number = 0;
  if ( access.GetInteger( ImageFileDICOMKey( ImageFileDICOMTagNumberOfFrames ), number ) )
    m_IsMultislice = ( number > 1 );

  // A file without the element gets 0, the same as one that states 0. The stack sorts by this
  // number, so such files come before those with positive numbers.
  m_InstanceNumber = access.GetInteger( ImageFileDICOMKey( ImageFileDICOMTagInstanceNumber ), number ) ? number : 0;
  m_AcquisitionNumber = access.GetInteger( ImageFileDICOMKey( ImageFileDICOMTagAcquisitionNumber ), number ) ? number : 0;

  // Upper case makes the prefix tests below independent of spelling, so "Siemens" and "SIEMENS"
  // take the same branch. The cast to unsigned char is needed because toupper is undefined for
  // negative values, which accented letters can have as plain char.
  std::string vendor = m_TagToStringMap[ImageFileDICOMTagManufacturer];
  for ( char& c : vendor )
    c = static_cast<char>( toupper( static_cast<unsigned char>( c ) ) );

  // Comparing only the first characters lets any company suffix follow the name. A text shorter
  // than the prefix, even an empty one, simply compares unequal, and then no vendor step runs and
  // the vendor members keep their defaults.
  if ( !vendor.compare( 0, 7, "SIEMENS" ) )
    this->DoVendorTagsSiemens();
  else if ( !vendor.compare( 0, 7, "PHILIPS" ) )
    this->DoVendorTagsPhilips();
  else if ( !vendor.compare( 0, 2, "GE" ) )
    this->DoVendorTagsGE();
}

// Defined here and not in the header, because the unique_ptr members need the complete toolkit
// types to delete them, and the header only declares those types.
ImageFileDICOM::~ImageFileDICOM() = default;

void
ImageFileDICOM::SplitPath( const std::string& path )
{
  // For "/data/s1//im.dcm" the last slash gives the name "im.dcm" and the directory "/data/s1/",
  // which the loop below trims to "/data/s1". Trimming matters because Match compares directories
  // as text.
  const size_t slash = path.rfind( '/' );
  if ( slash == std::string::npos )
    {
      // The directory stays empty here, which marks a file in the current directory.
      m_FileName = path;
      return;
    }

  m_FileName = path.substr( slash + 1 );
  m_FileDir = path.substr( 0, slash );
  while ( !m_FileDir.empty() && ( m_FileDir.back() == '/' || m_FileDir.back() == '\\' ) )
    m_FileDir.pop_back();
  // A file in the root directory keeps its directory, which an empty one would lose: GetFilePath would then
  // name a file in the current directory.
  if ( m_FileDir.empty() )
    m_FileDir.assign( 1, '/' );
}

std::string
ImageFileDICOM::GetFilePath() const
{
  // An empty directory must not get a separator: "im.dcm" would otherwise turn into "/im.dcm" in
  // the root directory.
  return m_FileDir.empty() ? m_FileName : m_FileDir + "/" + m_FileName;
}

void
ImageFileDICOM::Load( const std::string& path )
{
  // Comes before loading so that the setting already holds while the toolkit parses the file.
  DICOMToolkit::SilenceLog();

  DcmFileFormat fileFormat;
  // Only the toolkit sees the translated path; the error message and the stored name and directory
  // keep the path as the caller gave it.
  const OFCondition status = fileFormat.loadFile( OFFilename( MountPoints::Translate( path ).c_str() ) );
  if ( status.bad() )
    {
      StdErr << "Error: cannot read DICOM file " << path << " (" << status.text() << ")\n";
      throw 0;
    }

  // Takes ownership away from the local file object, which would otherwise delete the data set at
  // the end of this method and leave the document pointing at freed memory.
  m_Dataset.reset( fileFormat.getAndRemoveDataset() );
  if ( !m_Dataset )
    throw 1;

  // The document works on the data set without owning it, so m_Dataset has to stay alive and in
  // place as long as m_Document is used.
  m_Document = std::make_unique<DiDocument>( m_Dataset.get(), m_Dataset->getOriginalXfer(), CIF_AcrNemaCompatibility, 0, 0 );
  if ( !m_Document->good() )
    throw 2;
}

void
ImageFileDICOM::StoreElementTexts()
{
  // Elements that cannot be read get no entry, so GetTagValue returns the caller's default for
  // them.
  const DICOMElementAccess access( *m_Document );
  for ( const DICOMTag& tag : ImageFileDICOMStoredTags )
    {
      std::string text;
      if ( access.GetText( ImageFileDICOMKey( tag ), text ) )
        m_TagToStringMap[tag] = text;
    }
}

// Stores the image size as decimal text beside the other elements, so a value of 256 can be
// fetched with GetTagValue as "256". A missing element gets no entry.
void
ImageFileDICOM::DoFOV()
{
  const DICOMElementAccess access( *m_Document );
  for ( const DICOMTag& tag : { ImageFileDICOMTagColumns, ImageFileDICOMTagRows } )
    {
      unsigned short size = 0;
      if ( access.GetUint16( ImageFileDICOMKey( tag ), size ) )
        m_TagToStringMap[tag] = std::to_string( size );
    }
}

// Joins the values with backslashes, the way DICOM separates multiple values in text: 0, 256, 192
// and 0 become "0\256\192\0". The entry is set even when there are no values, so a caller's
// default is never returned for this tag.
void
ImageFileDICOM::DoAcquisitionMatrix()
{
  const DICOMElementAccess access( *m_Document );
  const DcmTagKey key = ImageFileDICOMKey( ImageFileDICOMTagAcquisitionMatrix );

  std::vector<std::string> values;
  unsigned short value = 0;
  // The return value of this first read is the number of values, which bounds the loop; the value
  // itself is read again there.
  const unsigned long count = access.GetUint16( key, value, 0 );
  for ( unsigned long n = 0; n < count; ++n )
    if ( access.GetUint16( key, value, n ) )
      values.push_back( std::to_string( value ) );
  m_TagToStringMap[ImageFileDICOMTagAcquisitionMatrix] = join( values, "\\" );
}

std::string
ImageFileDICOM::GetTagValue( const DICOMTag& tag, const std::string& defaultValue ) const
{
  // Uses find because operator[] would add an empty entry for an unknown tag and cannot be called
  // in a const method.
  const auto it = m_TagToStringMap.find( tag );
  return ( it != m_TagToStringMap.end() ) ? it->second : defaultValue;
}

bool
ImageFileDICOM::Match( const Self& other, const double numericalTolerance, const bool disableCheckOrientation,
                       const bool ignoreAcquisitionNumber ) const
{
  // A file with several slices is a volume by itself, so it matches nothing, not even another such
  // file.
  if ( m_IsMultislice || other.m_IsMultislice )
    return false;

  // Orientations are compared as numbers, so "1" and "1.0" agree even with a tolerance of 0. A
  // file whose orientation is missing or incomplete matches nothing unless this check is disabled.
  if ( !disableCheckOrientation )
    {
      double orientation[2][6];
      const Self* const files[2] = { this, &other };
      for ( int file = 0; file < 2; ++file )
        {
          const std::string text = files[file]->GetTagValue( ImageFileDICOMTagImageOrientation );
          if ( !ImageFileDICOMParseOrientation( text, orientation[file] ) )
            {
              StdErr << "ERROR: unable to parse image orientation from '" << text << "'\n";
              return false;
            }
        }
      // Each component is tested by itself and a difference equal to the tolerance still passes.
      // With a tolerance of 0.001, 0.9998 and 1 agree, while 0.998 and 1 do not.
      for ( int n = 0; n < 6; ++n )
        if ( fabs( orientation[0][n] - orientation[1][n] ) > numericalTolerance )
          return false;
    }

  if ( m_FileDir != other.m_FileDir )
    return false;

  // These are compared as text, without tolerance: echo times "2.5" and "2.50" differ. An element
  // missing from both files counts as equal, since both give the empty default.
  for ( const DICOMTag& tag : { ImageFileDICOMTagFrameOfReference, ImageFileDICOMTagSeriesUID, ImageFileDICOMTagStudyUID,
                                ImageFileDICOMTagEchoTime, ImageFileDICOMTagRepetitionTime, ImageFileDICOMTagInversionTime } )
    if ( this->GetTagValue( tag ) != other.GetTagValue( tag ) )
      return false;

  // Diffusion values must be exactly equal. Files without diffusion data keep zero for both the
  // b-value and the vector and so agree here.
  return ( m_BValue == other.m_BValue ) && ( m_BVector == other.m_BVector )
         && ( ignoreAcquisitionNumber || m_AcquisitionNumber == other.m_AcquisitionNumber ) && ( m_RawDataType == other.m_RawDataType );
}

// Searches for a plain, case-sensitive substring and stops at the first hit. An empty map gives
// false, and an empty pattern matches any element that has a readable text.
bool
ImageFileDICOM::MatchAnyPattern( const TagToStringMapType& patterns ) const
{
  const DICOMElementAccess access( *m_Document );
  for ( const auto& [tag, pattern] : patterns )
    {
      std::string text;
      if ( access.GetText( ImageFileDICOMKey( tag ), text ) && text.find( pattern ) != std::string::npos )
        return true;
    }
  return false;
}

// Stops at the first element that is readable but lacks its pattern. An empty map gives true, and
// so does a file that has none of the elements.
bool
ImageFileDICOM::MatchAllPatterns( const TagToStringMapType& patterns ) const
{
  const DICOMElementAccess access( *m_Document );
  for ( const auto& [tag, pattern] : patterns )
    {
      std::string text;
      if ( access.GetText( ImageFileDICOMKey( tag ), text ) && text.find( pattern ) == std::string::npos )
        return false;
    }
  return true;
}

// The lines named SeriesID and StudyID show the Series and Study Instance UIDs. The timing lines
// appear for MR files only.
void
ImageFileDICOM::Print() const
{
  const DebugOutput out( 1 );
  out << "  File Name =            [" << this->GetFilePath() << "]\n";
  out << "  SeriesID =             [" << this->GetTagValue( ImageFileDICOMTagSeriesUID ) << "]\n";
  out << "  StudyID =              [" << this->GetTagValue( ImageFileDICOMTagStudyUID ) << "]\n";
  out << "  ImagePositionPatient = [" << this->GetTagValue( ImageFileDICOMTagImagePosition ) << "]\n";
  out << "  AcquisitionNumber =    [" << m_AcquisitionNumber << "]\n";
  out << "  Modality =             [" << this->GetTagValue( ImageFileDICOMTagModality ) << "]\n";
  if ( this->GetTagValue( ImageFileDICOMTagModality ) == "MR" )
    {
      out << "  EchoTime =          [" << this->GetTagValue( ImageFileDICOMTagEchoTime ) << "]\n";
      out << "  RepetitionTime =      [" << this->GetTagValue( ImageFileDICOMTagRepetitionTime ) << "]\n";
    }
}

} // namespace plix

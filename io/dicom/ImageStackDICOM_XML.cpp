/*
 * Turns a DICOM series into an XML sidecar: it builds a Mini-XML node tree in memory, then saves
 * that tree to a staged file. Facts of the whole series come from the first file's tags, while
 * positions, acquisition times and rescale values come from each file in stack order; the volume
 * serves the gradient directions alone. The Sidecar helpers append elements to a parent node, and
 * the order of those calls is the order of elements in the document. While saving, the library
 * calls back for the whitespace around every element, which is looked up by name in a table. The
 * line-wrap margin is library state shared with other users, so it is changed just around the
 * save.
 */
#include <io/dicom/ImageStackDICOM.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Console.h>
#include <system/InternalCheck.h>
#include <system/StagedFile.h>

#include <mxml.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace plix
{

namespace
{

/// Where the sidecar's namespaces are described: the project's own schemas.
const char* const SidecarNamespaceDICOM = "https://plix.example.org/schemas/dicom";
// Bound to the prefix "GE" on the enclosing element when namespaces are in use; mungeXMLNs then
// gives vendor elements that short prefix.
const char* const SidecarNamespaceGE = "https://plix.example.org/schemas/dicom/ge";

/// Lines wrap after this column where an element holds several numbers.
constexpr int SidecarWrapMargin = 120;

/// What the XML library wraps at unless told otherwise; restored after writing, since the setting is shared.
constexpr int SidecarDefaultWrapMargin = 72;

// The tags down to SidecarTagImageOrientation are read from the first file and stand for the whole
// series. The four after it, from SidecarTagAcquisitionTime on, are read from every file.
constexpr DICOMTag SidecarTagModality( 0x0008, 0x0060 );
constexpr DICOMTag SidecarTagManufacturer( 0x0008, 0x0070 );
constexpr DICOMTag SidecarTagManufacturerModel( 0x0008, 0x1090 );
constexpr DICOMTag SidecarTagStationName( 0x0008, 0x1010 );
constexpr DICOMTag SidecarTagDeviceSerialNumber( 0x0018, 0x1000 );
constexpr DICOMTag SidecarTagSoftwareVersions( 0x0018, 0x1020 );
constexpr DICOMTag SidecarTagRepetitionTime( 0x0018, 0x0080 );
constexpr DICOMTag SidecarTagEchoTime( 0x0018, 0x0081 );
constexpr DICOMTag SidecarTagInversionTime( 0x0018, 0x0082 );
constexpr DICOMTag SidecarTagImagingFrequency( 0x0018, 0x0084 );
constexpr DICOMTag SidecarTagPhaseEncodeDirection( 0x0018, 0x1312 );
// An odd group number marks a private element in DICOM, here and in the 0x0019 tags below. Their
// elements are left out of the sidecar when the tag text is empty.
constexpr DICOMTag SidecarTagGEEffectiveEchoSpacing( 0x0043, 0x102C );
constexpr DICOMTag SidecarTagSequenceName( 0x0018, 0x0024 );
constexpr DICOMTag SidecarTagGEPulseSequenceName( 0x0019, 0x109C );
constexpr DICOMTag SidecarTagGEPulseSequenceDate( 0x0019, 0x109D );
constexpr DICOMTag SidecarTagGEInternalPulseSequenceName( 0x0019, 0x109E );
constexpr DICOMTag SidecarTagStudyUID( 0x0020, 0x000D );
constexpr DICOMTag SidecarTagSeriesUID( 0x0020, 0x000E );
constexpr DICOMTag SidecarTagFrameOfReferenceUID( 0x0020, 0x0052 );
constexpr DICOMTag SidecarTagImageOrientation( 0x0020, 0x0037 );
constexpr DICOMTag SidecarTagAcquisitionTime( 0x0008, 0x0032 );
constexpr DICOMTag SidecarTagImagePosition( 0x0020, 0x0032 );
constexpr DICOMTag SidecarTagRescaleIntercept( 0x0028, 0x1052 );
constexpr DICOMTag SidecarTagRescaleSlope( 0x0028, 0x1053 );

/// The image acquisition elements that extended MR documents hold as text.
const struct
{
  // The full element name, "dicom:" prefix included; it is written as it stands, without
  // mungeXMLNs.
  const char* m_Name;
  DICOMTag m_Tag;
} SidecarExtendedMRElements[] = {
  { "dicom:FlipAngle", { 0x0018, 0x1314 } },
  { "dicom:MagneticFieldStrength", { 0x0018, 0x0087 } },
  { "dicom:PhotometricInterpretation", { 0x0028, 0x0004 } },
  { "dicom:AcquisitionMatrix", { 0x0018, 0x1310 } },
  { "dicom:SliceThickness", { 0x0018, 0x0050 } },
  { "dicom:Columns", { 0x0028, 0x0011 } },
  { "dicom:Rows", { 0x0028, 0x0010 } },
  { "dicom:PixelSpacing", { 0x0028, 0x0030 } },
};

// Appends an element holding the text as the last child of the parent. The library copies both
// strings, so temporaries may be passed. The returned node belongs to the tree and must not be
// deleted on its own.
mxml_node_t*
SidecarTextElement( mxml_node_t* const parent, const std::string& name, const std::string& text )
{
  mxml_node_t* const node = mxmlNewElement( parent, name.c_str() );
  // The 0 says that no whitespace comes before the text, so the writer puts no blank between the
  // opening tag and the value.
  mxmlNewText( node, 0, text.c_str() );
  return node;
}

// Like SidecarTextElement, but with a number as the content. The "units" attribute appears only
// when units are given; the returned node lets the caller add further attributes, as WriteXML does
// for the slice index.
mxml_node_t*
SidecarRealElement( mxml_node_t* const parent, const std::string& name, const double value, const char* const units = nullptr )
{
  mxml_node_t* const node = mxmlNewElement( parent, name.c_str() );
  if ( units )
    mxmlElementSetAttr( node, "units", units );
  mxmlNewReal( node, value );
  return node;
}

/// A text as the C library converts it to a number: 0 for text that is no number.
double
SidecarNumber( const std::string& text )
{
  // atof reads the longest leading number and ignores the rest, so a text with several values such
  // as "2.5\3.5" gives 2.5, and an empty text gives 0.
  return atof( text.c_str() );
}

/// Whether the text can name an element in a document with namespaces: a letter or '_', then letters, digits,
/// '.', '-' and '_'. Other characters, non-ASCII ones included, are refused rather than judged.
bool
SidecarIsElementName( const std::string& name )
{
  // The test for an empty name must come first, as name[0] is no character of the name otherwise.
  // The cast is needed because isalpha is undefined for negative char values. "mr" passes; "2d"
  // fails here at its first character.
  if ( name.empty() || !( isalpha( static_cast<unsigned char>( name[0] ) ) || name[0] == '_' ) )
    return false;
  // Starts again at the first character, so a non-ASCII letter that isalpha accepts under some
  // locale is still refused by the 0x80 limit. A ':' is refused too, since it would read as a
  // namespace prefix.
  return std::all_of( name.begin(), name.end(), []( const char c ) {
    const unsigned char u = static_cast<unsigned char>( c );
    return u < 0x80 && ( isalnum( u ) || c == '.' || c == '-' || c == '_' );
  } );
}

/// b as a row vector times the upper-left 3 x 3 block of the inverse of the grid's image-to-physical matrix: the
/// gradient direction along the grid axes. False for a singular matrix.
bool
SidecarImageBVector( const UniformVolume& grid, const FixedVector<3, double>& b, FixedVector<3, double>& result )
{
  // The inverse is computed before anything is stored, so result is untouched when the matrix is
  // singular. Callers must not use it after false.
  try
    {
      const UniformVolume::AffineMatrixType inverse = grid.GetImageToPhysicalMatrix().GetInverse();
      // Index 3 of the matrix is left out, so the translation has no effect on a direction. The
      // result is not normalised: b = (0, 0, 1) with an inverse block of diag(0.5, 0.5, 0.25)
      // gives (0, 0, 0.25).
      for ( int k = 0; k < 3; ++k )
        result[k] = b[0] * inverse[0][k] + b[1] * inverse[1][k] + b[2] * inverse[2][k];
      return true;
    }
  catch ( const UniformVolume::AffineMatrixType::SingularMatrixException& )
    {
      return false;
    }
}

// Appends one element with a single attribute naming the axes and three numbers as sibling nodes.
// The writer separates sibling numbers itself, with a blank or with a line break past the wrap
// margin.
void
SidecarVectorElement( mxml_node_t* const parent, const char* const name, const char* const attribute, const std::string& value,
                      const FixedVector<3, double>& v )
{
  mxml_node_t* const node = mxmlNewElement( parent, name );
  mxmlElementSetAttr( node, attribute, value.c_str() );
  for ( int k = 0; k < 3; ++k )
    mxmlNewReal( node, v[k] );
}

/// The gradient direction in patient space, in the grid's own axes, and in the axes of the standard orientation.
void
SidecarBVectorElements( mxml_node_t* const dwi, const UniformVolume& volume, const FixedVector<3, double>& b )
{
  // Written as it was read, without conversion; the two elements below are computed from this same
  // vector.
  SidecarVectorElement( dwi, "bVector", "coordinateSpace", "LPS", b );

  // The matrix has to map into the same space as b, which is LPS, before its inverse can be
  // applied to b. The change is made on a clone because the caller's volume is const and must keep
  // its own coordinate space.
  const UniformVolume::SmartPtr grid = volume.CloneGrid();
  grid->ChangeCoordinateSpace( "LPS" );

  FixedVector<3, double> inImage;
  // A singular matrix costs just this element and a warning; the standard orientation is still
  // tried below, and the sidecar is still written.
  if ( SidecarImageBVector( *grid, b, inImage ) )
    SidecarVectorElement( dwi, "bVectorImage", "imageOrientation", grid->GetMetaInfo( "IMAGE_ORIENTATION" ), inImage );
  else
    StdErr << "WARNING: singular image-to-physical matrix; cannot determine b vector orientation in image space (bVectorImage).\n";

  // Reorients the converted grid rather than the volume, so this step too starts from LPS
  // coordinates.
  const UniformVolume::SmartPtr standard = grid->GetReoriented( AnatomicalOrientationBase::ORIENTATION_STANDARD );
  FixedVector<3, double> inStandard;
  if ( SidecarImageBVector( *standard, b, inStandard ) )
    SidecarVectorElement( dwi, "bVectorStandard", "imageOrientation", standard->GetMetaInfo( "IMAGE_ORIENTATION" ), inStandard );
  else
    StdErr << "WARNING: singular image-to-physical matrix; cannot determine b vector orientation in standard space (bVectorStandard).\n";
}

/// Whitespace around the elements by name: before the opening tag, after it, before the closing tag, after it.
const struct
{
  // Compared as a whole with the element name, prefix included, which is why the vendor elements
  // have one row with "GE:" and one with "dicom:GE:". A new element needs a row here to be
  // indented, and a null name ends the search, so that row must stay last.
  const char* m_Name;
  // Indexed directly by the library's MXML_WS_ constants, 0 to 3; null adds nothing. "dwi" has
  // line breaks after both of its tags because it holds child elements, whereas "bValue" keeps its
  // value on the line of its tags.
  const char* m_Whitespace[4];
} wsLookup[] = {
  { "dicom:Manufacturer", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:ManufacturerModel", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:DeviceSerialNumber", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:SoftwareVersions", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:StationName", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:RepetitionTime", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:EchoTime", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:InversionTime", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:ImagingFrequency", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:Modality", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:FlipAngle", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:MagneticFieldStrength", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:PhotometricInterpretation", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:AcquisitionMatrix", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:SliceThickness", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:Columns", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:Rows", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:PixelSpacing", { "\t", nullptr, nullptr, "\n" } },
  { "dwellTime", { "\t", nullptr, nullptr, "\n" } },
  { "phaseEncodeDirection", { "\t", nullptr, nullptr, "\n" } },
  { "phaseEncodeDirectionSign", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:SequenceName", { "\t", nullptr, nullptr, "\n" } },
  { "GE:PulseSequenceName", { "\t", nullptr, nullptr, "\n" } },
  { "GE:PulseSequenceDate", { "\t", nullptr, nullptr, "\n" } },
  { "GE:InternalPulseSequenceName", { "\t", nullptr, nullptr, "\n" } },
  { "GE:EffectiveEchoSpacing", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:GE:PulseSequenceName", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:GE:PulseSequenceDate", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:GE:InternalPulseSequenceName", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:GE:EffectiveEchoSpacing", { "\t", nullptr, nullptr, "\n" } },
  { "type", { "\t", nullptr, nullptr, "\n" } },
  { "dcmFileDirectory", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:StudyInstanceUID", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:SeriesInstanceUID", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:FrameOfReferenceUID", { "\t", nullptr, nullptr, "\n" } },
  { "dicom:ImageOrientationPatient", { "\t", nullptr, nullptr, "\n" } },
  { "sliceTime", { "\t", nullptr, nullptr, "\n" } },
  { "dwi", { "\t", "\n", "\t", "\n" } },
  { "image", { "\t", "\n", "\t", "\n" } },
  { "bValue", { "\t\t", nullptr, nullptr, "\n" } },
  { "bVector", { "\t\t", nullptr, nullptr, "\n" } },
  { "bVectorImage", { "\t\t", nullptr, nullptr, "\n" } },
  { "bVectorStandard", { "\t\t", nullptr, nullptr, "\n" } },
  { "dcmFile", { "\t\t", nullptr, nullptr, "\n" } },
  { "dicom:AcquisitionTime", { "\t\t", nullptr, nullptr, "\n" } },
  { "dicom:ImagePositionPatient", { "\t\t", nullptr, nullptr, "\n" } },
  { "dicom:RescaleIntercept", { "\t\t", nullptr, nullptr, "\n" } },
  { "dicom:RescaleSlope", { "\t\t", nullptr, nullptr, "\n" } },
  { nullptr, { nullptr, nullptr, nullptr, nullptr } },
};

} // namespace

// Builds the name of a vendor element: "EffectiveEchoSpacing" with the prefixes "dicom:GE" and
// "GE" becomes "GE:EffectiveEchoSpacing" with namespaces and "dicom:GE:EffectiveEchoSpacing"
// without.
std::string
mungeXMLNs( const std::string& longPrefix, const std::string& shortPrefix, const std::string& name,
            const ImageOperationXMLOptions& options )
{
  return ( options.m_UseNamespaces ? shortPrefix : longPrefix ) + ":" + name;
}

// Called by mxmlSaveFile at up to four places for each element. The strings returned are literals,
// so nobody has to free them.
const char*
ImageStackDICOM::WhitespaceWriteMiniXML( mxml_node_t* node, int where )
{
  // Keeps the table index within 0 to 3 in case the library passes another position.
  if ( where < MXML_WS_BEFORE_OPEN || where > MXML_WS_AFTER_CLOSE )
    return nullptr;

  // Null for a node that is not an element, and strcmp must not be given null.
  const char* const name = mxmlGetElement( node );
  if ( name )
    for ( size_t row = 0; wsLookup[row].m_Name; ++row )
      if ( !strcmp( name, wsLookup[row].m_Name ) )
        return wsLookup[row].m_Whitespace[where];

  // Elements without a row, such as "device", "stack" and the modality element, get a line break
  // after each tag and no indentation.
  return ( where == MXML_WS_AFTER_OPEN || where == MXML_WS_AFTER_CLOSE ) ? "\n" : nullptr;
}

void
ImageStackDICOM::WriteXML( const std::string& fname, const UniformVolume& volume, const bool includeIdentifiers ) const
{
  this->WriteXML( fname, volume, ImageOperationXMLOptions( false, false, includeIdentifiers ) );
}

void
ImageStackDICOM::WriteXML( const std::string& fname, const UniformVolume& volume, const ImageOperationXMLOptions& options ) const
{
  // front() of an empty vector is undefined, so this check has to stay ahead of the next line.
  PLIX_INTERNAL_CHECK( !this->empty() );
  const ImageFileDICOM& first = *this->front();
  const bool identifiers = options.m_IncludeIdentifiers;
  const bool extended = options.m_IncludeExtendedTags;

  // Every node made below hangs from this one, so the single mxmlDelete at the end frees them all.
  // An early return added in between would have to make that call as well.
  mxml_node_t* const document = mxmlNewXML( "1.0" );
  // Parent of the device, modality and stack elements: the document node itself, or the "plix"
  // element when namespaces are used.
  mxml_node_t* top = document;
  if ( options.m_UseNamespaces )
    {
      // The prefixes are declared on the element that encloses all others, which puts them in
      // scope for every "dicom:" and "GE:" name inside it.
      top = mxmlNewElement( document, "plix" );
      mxmlElementSetAttr( top, "xmlns:dicom", SidecarNamespaceDICOM );
      mxmlElementSetAttr( top, "xmlns:GE", SidecarNamespaceGE );
    }

  const std::string modality = first.GetTagValue( SidecarTagModality );
  // Either option brings in the device element with its four identifying texts; software versions
  // and modality need the extended option.
  if ( identifiers || extended )
    {
      mxml_node_t* const device = mxmlNewElement( top, "device" );
      SidecarTextElement( device, "dicom:Manufacturer", first.GetTagValue( SidecarTagManufacturer ) );
      SidecarTextElement( device, "dicom:ManufacturerModel", first.GetTagValue( SidecarTagManufacturerModel ) );
      SidecarTextElement( device, "dicom:StationName", first.GetTagValue( SidecarTagStationName ) );
      SidecarTextElement( device, "dicom:DeviceSerialNumber", first.GetTagValue( SidecarTagDeviceSerialNumber ) );
      if ( extended )
        {
          SidecarTextElement( device, "dicom:SoftwareVersions", first.GetTagValue( SidecarTagSoftwareVersions ) );
          SidecarTextElement( device, "dicom:Modality", modality );
        }
    }

  // Serves both as the element name and as the key for the MR branch: "MR" gives "mr", while an
  // empty text or one with a blank falls back to the element "modality".
  std::string modalityName = modality;
  std::transform( modalityName.begin(), modalityName.end(), modalityName.begin(),
                  []( const char c ) { return static_cast<char>( tolower( static_cast<unsigned char>( c ) ) ); } );
  // A modality text that cannot name an element would make the document unreadable.
  mxml_node_t* const modalityElement = mxmlNewElement( top, SidecarIsElementName( modalityName ) ? modalityName.c_str() : "modality" );
  // Other modalities keep an element without children, since all the details below are specific to
  // MR.
  if ( modalityName == "mr" )
    {
      // These four are written without testing for the tag, so an empty text shows up as 0 rather
      // than as a missing element. The optional ones further down are left out instead.
      SidecarRealElement( modalityElement, "dicom:RepetitionTime", SidecarNumber( first.GetTagValue( SidecarTagRepetitionTime ) ), "ms" );
      SidecarRealElement( modalityElement, "dicom:EchoTime", SidecarNumber( first.GetTagValue( SidecarTagEchoTime ) ), "ms" );
      SidecarRealElement( modalityElement, "dicom:InversionTime", SidecarNumber( first.GetTagValue( SidecarTagInversionTime ) ), "ms" );
      SidecarRealElement( modalityElement, "dicom:ImagingFrequency", SidecarNumber( first.GetTagValue( SidecarTagImagingFrequency ) ) );

      // The comparison is also false for NaN, so just a real positive dwell time is written.
      if ( first.GetDwellTime() > 0 )
        SidecarRealElement( modalityElement, "dwellTime", first.GetDwellTime(), "s" );

      const std::string phaseEncodeDirection = first.GetTagValue( SidecarTagPhaseEncodeDirection );
      if ( !phaseEncodeDirection.empty() )
        SidecarTextElement( modalityElement, "phaseEncodeDirection", phaseEncodeDirection );

      if ( !first.GetPhaseEncodeDirectionSign().empty() )
        SidecarTextElement( modalityElement, "phaseEncodeDirectionSign", first.GetPhaseEncodeDirectionSign() );

      const std::string echoSpacing = first.GetTagValue( SidecarTagGEEffectiveEchoSpacing );
      if ( !echoSpacing.empty() )
        SidecarRealElement( modalityElement, mungeXMLNs( "dicom:GE", "GE", "EffectiveEchoSpacing", options ),
                            SidecarNumber( echoSpacing ) );

      if ( identifiers )
        {
          const std::string sequenceName = first.GetTagValue( SidecarTagSequenceName );
          if ( !sequenceName.empty() )
            SidecarTextElement( modalityElement, "dicom:SequenceName", sequenceName );

          // Names without a prefix, because mungeXMLNs adds the one that fits the options. Each
          // element is left out by itself when its tag is empty.
          const struct
          {
            const char* m_Name;
            DICOMTag m_Tag;
          } vendorElements[] = { { "PulseSequenceName", SidecarTagGEPulseSequenceName },
                                 { "PulseSequenceDate", SidecarTagGEPulseSequenceDate },
                                 { "InternalPulseSequenceName", SidecarTagGEInternalPulseSequenceName } };
          for ( const auto& element : vendorElements )
            {
              const std::string text = first.GetTagValue( element.m_Tag );
              if ( !text.empty() )
                SidecarTextElement( modalityElement, mungeXMLNs( "dicom:GE", "GE", element.m_Name, options ), text );
            }
        }

      // "unknown" is the value that means no type was determined, so it yields no element.
      if ( first.GetRawDataType() != "unknown" )
        SidecarTextElement( modalityElement, "type", first.GetRawDataType() );

      if ( first.IsDWI() )
        {
          // Present for every diffusion-weighted series, even without a gradient direction; it
          // then holds the b value alone.
          mxml_node_t* const dwi = mxmlNewElement( modalityElement, "dwi" );
          // Truncated toward zero; a value beyond the integers (a damaged file) is held at their ends.
          const double bValue
              = std::isnan( first.GetBValue() ) ? 0.0 : std::clamp( first.GetBValue(), double( INT_MIN ), double( INT_MAX ) );
          // 1000.7 is written as 1000. NaN had to be replaced beforehand because std::clamp passes
          // it through, and converting NaN to int is undefined, as is converting a value outside
          // the range of int.
          mxmlNewInteger( mxmlNewElement( dwi, "bValue" ), static_cast<int>( bValue ) );
          if ( first.HasBVector() )
            SidecarBVectorElements( dwi, volume, first.GetBVector() );
        }

      // No test for empty text here, so all elements of the table appear whenever the option is
      // set, some of them possibly empty.
      if ( extended )
        for ( const auto& element : SidecarExtendedMRElements )
          SidecarTextElement( modalityElement, element.m_Name, first.GetTagValue( element.m_Tag ) );
    }

  mxml_node_t* const stack = mxmlNewElement( top, "stack" );
  // The file directory, the UIDs and, further down, the file names appear only on request;
  // orientation, positions and times are written in any case.
  if ( identifiers )
    {
      SidecarTextElement( stack, "dcmFileDirectory", first.GetFileDir() );
      SidecarTextElement( stack, "dicom:StudyInstanceUID", first.GetTagValue( SidecarTagStudyUID ) );
      SidecarTextElement( stack, "dicom:SeriesInstanceUID", first.GetTagValue( SidecarTagSeriesUID ) );
      // The second argument marks an absent tag, so that the element can be left out.
      const std::string frameOfReference = first.GetTagValue( SidecarTagFrameOfReferenceUID, "missing" );
      if ( frameOfReference != "missing" )
        SidecarTextElement( stack, "dicom:FrameOfReferenceUID", frameOfReference );
    }
  SidecarTextElement( stack, "dicom:ImageOrientationPatient", first.GetTagValue( SidecarTagImageOrientation ) );

  for ( const auto& file : *this )
    {
      mxml_node_t* const image = mxmlNewElement( stack, "image" );
      if ( identifiers )
        SidecarTextElement( image, "dcmFile", file->GetFileName() );
      SidecarTextElement( image, "dicom:AcquisitionTime", file->GetTagValue( SidecarTagAcquisitionTime ) );
      SidecarTextElement( image, "dicom:ImagePositionPatient", file->GetTagValue( SidecarTagImagePosition ) );

      for ( const auto& [name, tag] : { std::pair<const char*, DICOMTag>( "dicom:RescaleIntercept", SidecarTagRescaleIntercept ),
                                        std::pair<const char*, DICOMTag>( "dicom:RescaleSlope", SidecarTagRescaleSlope ) } )
        {
          // Absence has to be recognised before the conversion: SidecarNumber would turn the word
          // into 0, and a slope of 0 would wipe out every value a reader rescales.
          const std::string text = file->GetTagValue( tag, "missing" );
          if ( text != "missing" )
            SidecarRealElement( image, name, SidecarNumber( text ) );
        }
    }

  const std::vector<double> sliceTimes = this->AssembleSliceTimes();
  // min_element of an empty range returns end(), which must not be dereferenced.
  if ( !sliceTimes.empty() )
    {
      // Times are written relative to the earliest slice, wherever it lies in the stack: 10.5,
      // 10.0 and 10.25 become 0.5, 0 and 0.25. No written time is negative.
      const double earliest = *std::min_element( sliceTimes.begin(), sliceTimes.end() );
      for ( size_t slice = 0; slice < sliceTimes.size(); ++slice )
        {
          mxml_node_t* const node = SidecarRealElement( stack, "sliceTime", sliceTimes[slice] - earliest );
          // The index counts from 0 in stack order, not in order of acquisition.
          mxmlElementSetAttr( node, "slice", std::to_string( slice ).c_str() );
        }
    }

  // The text goes to the staged path, and Commit is reached only once everything was written and
  // the file closed.
  StagedFile staged( fname );
  // An invalid staging gives a null file, so it takes the same error path as a failed fopen.
  FILE* const file = staged.IsValid() ? fopen( staged.GetPath().c_str(), "w" ) : nullptr;
  if ( !file )
    StdErr << "ERROR: could not open file " << fname << " for writing\n";
  else
    {
      mxmlSetWrapMargin( SidecarWrapMargin );
      // The result is kept rather than acted on at once, so that the margin is restored and the
      // file closed after a failure too.
      bool written = ( mxmlSaveFile( document, file, WhitespaceWriteMiniXML ) == 0 );
      mxmlSetWrapMargin( SidecarDefaultWrapMargin );
      // fputs stands first so that it runs whatever the earlier result; "&& written" then carries
      // an earlier failure on.
      written = ( fputs( "\n", file ) != EOF ) && written;
      // The order matters: fclose comes first so that the file is closed even after a failed
      // write. Buffered data may reach the disk only at that point, so its result counts, and
      // Commit runs last, after success of all the rest.
      written = ( fclose( file ) == 0 ) && written && staged.Commit();
      if ( !written )
        StdErr << "ERROR: could not write file " << fname << "\n";
    }

  // Outside the branches above, so the tree is freed when the file could not be opened as well.
  mxmlDelete( document );
}

} // namespace plix

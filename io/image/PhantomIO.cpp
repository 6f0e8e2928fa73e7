#include <io/image/PhantomIO.h>

#include <base/image/AnatomicalOrientationBase.h>

#include <system/Console.h>
#include <system/StagedFile.h>

#include <mxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace plix
{

namespace
{

/// Lines wrap after this column where an element holds several numbers.
constexpr int PhantomWrapMargin = 120;

/// What the XML library wraps at unless told otherwise; restored after writing, since the setting is shared.
constexpr int PhantomDefaultWrapMargin = 72;

/// Whitespace around the elements by name: before the opening tag, after it, before the closing tag, after it.
const struct
{
  const char* m_Name;
  const char* m_Whitespace[4];
} PhantomWhitespace[] = {
  { "phantom", { nullptr, "\n", nullptr, "\n" } },
  { "phantomType", { nullptr, nullptr, nullptr, "\n" } },
  { "fallbackOrientationCNR", { nullptr, "\n", nullptr, "\n" } },
  { "fallbackCentroidCNR", { nullptr, "\n", nullptr, "\n" } },
  { "snr", { nullptr, nullptr, nullptr, "\n" } },
  { "cnr", { nullptr, nullptr, nullptr, "\n" } },
  { "maxDimming", { nullptr, nullptr, nullptr, "\n" } },
  { "scale", { nullptr, nullptr, nullptr, "\n" } },
  { "nonlinear", { nullptr, nullptr, nullptr, "\n" } },
  { "landmarkList", { nullptr, "\n", nullptr, "\n" } },
  { "landmark", { "\t", "\n", "\t", "\n" } },
  { "name", { "\t\t", nullptr, nullptr, "\n" } },
  { "expected", { "\t\t", nullptr, nullptr, "\n" } },
  { "detected", { "\t\t", nullptr, nullptr, "\n" } },
  { "isPrecise", { "\t\t", nullptr, nullptr, "\n" } },
  { "fitResidual", { "\t\t", nullptr, nullptr, "\n" } },
};

void
PhantomRealsElement( mxml_node_t* const parent, const char* const name, const double* const values, const int count )
{
  mxml_node_t* const node = mxmlNewElement( parent, name );
  for ( int i = 0; i < count; ++i )
    mxmlNewReal( node, values[i] );
}

void
PhantomTextElement( mxml_node_t* const parent, const char* const name, const std::string& text )
{
  mxmlNewText( mxmlNewElement( parent, name ), 0, text.c_str() );
}

void
AddPhantomLandmark( mxml_node_t* const list, const LandmarkPair& pair )
{
  mxml_node_t* const landmark = mxmlNewElement( list, "landmark" );
  PhantomTextElement( landmark, "name", pair.m_Name );
  PhantomRealsElement( landmark, "expected", pair.m_Location.begin(), 3 );
  PhantomRealsElement( landmark, "detected", pair.m_TargetLocation.begin(), 3 );
  PhantomTextElement( landmark, "isPrecise", pair.m_Active ? "yes" : "no" );
  PhantomRealsElement( landmark, "fitResidual", &pair.m_Precision, 1 );
}

mxml_node_t*
MakePhantomDocument( const DetectedPhantomMagphanEMR051& phantom )
{
  mxml_node_t* const document = mxmlNewXML( "1.0" );
  mxml_node_t* const top = mxmlNewElement( document, "phantom" );
  PhantomTextElement( top, "phantomType", "MagphanEMR051" );

  const DetectedPhantomMagphanEMR051::StatusFlags& flags = phantom.GetStatusFlags();
  if ( flags.m_FallbackOrientationCNR )
    mxmlNewElement( top, "fallbackOrientationCNR" );
  if ( flags.m_FallbackCentroidCNR )
    {
      // Large enough for every double in this format, so no digit is cut.
      char distance[400];
      snprintf( distance, sizeof( distance ), "%8f", flags.m_Distance );
      mxmlElementSetAttr( mxmlNewElement( top, "fallbackCentroidCNR" ), "distance", distance );
    }

  const double snr = phantom.GetEstimatedSNR();
  PhantomRealsElement( top, "snr", &snr, 1 );
  PhantomRealsElement( top, "cnr", phantom.GetEstimatedCNR(), 4 );
  const double maxDimming = phantom.GetMaxDimming();
  PhantomRealsElement( top, "maxDimming", &maxDimming, 1 );
  PhantomRealsElement( top, "scale", phantom.GetLinearFitXform().GetScales().begin(), 3 );
  PhantomRealsElement( top, "nonlinear", phantom.GetEstimatedNonLinear(), 3 );

  const LandmarkPairList& pairs = phantom.LandmarkPairsList();
  mxml_node_t* const list = mxmlNewElement( top, "landmarkList" );
  mxmlElementSetAttr( list, "coordinates", "physical" );
  mxmlElementSetAttr( list, "space", AnatomicalOrientationBase::ORIENTATION_STANDARD );
  mxmlElementSetAttr( list, "count", std::to_string( pairs.size() ).c_str() );
  for ( const LandmarkPair& pair : pairs )
    AddPhantomLandmark( list, pair );

  return document;
}

/// The text pieces directly inside an element, at most count of them.
std::vector<std::string>
PhantomTextPieces( mxml_node_t* const element, const size_t count )
{
  std::vector<std::string> pieces;
  for ( mxml_node_t* child = mxmlGetFirstChild( element ); child && pieces.size() < count; child = mxmlGetNextSibling( child ) )
    if ( mxmlGetType( child ) == MXML_TEXT )
      pieces.emplace_back( mxmlGetText( child, nullptr ) );
  return pieces;
}

/// How the contents of an element load: a name whole, with its blanks, so that every name the writer stores reads
/// back as it was; numbers and flags as whitespace-separated pieces.
mxml_type_t
PhantomLoadType( mxml_node_t* const element )
{
  const char* const name = mxmlGetElement( element );
  return ( name && !strcmp( name, "name" ) ) ? MXML_OPAQUE : MXML_TEXT;
}

/// The whole text of the landmark's "name" element, empty when the element is; false when there is no such
/// element or it holds anything but text.
bool
PhantomLandmarkName( mxml_node_t* const landmark, std::string& name )
{
  mxml_node_t* const element = mxmlFindElement( landmark, landmark, "name", nullptr, nullptr, MXML_DESCEND );
  if ( !element )
    return false;
  name.clear();
  for ( mxml_node_t* child = mxmlGetFirstChild( element ); child; child = mxmlGetNextSibling( child ) )
    {
      if ( mxmlGetType( child ) != MXML_OPAQUE )
        return false;
      name += mxmlGetOpaque( child );
    }
  return true;
}

/// The first count text pieces of the landmark's element of that name, when it has them all.
bool
PhantomLandmarkTexts( mxml_node_t* const landmark, const char* const name, const size_t count, std::vector<std::string>& pieces )
{
  // The landmark itself is the top of the search, so an element it lacks is never taken from a later landmark.
  mxml_node_t* const element = mxmlFindElement( landmark, landmark, name, nullptr, nullptr, MXML_DESCEND );
  if ( !element )
    return false;
  pieces = PhantomTextPieces( element, count );
  return pieces.size() == count;
}

/// Numbers from text pieces that are numbers and nothing else.
bool
PhantomNumbers( const std::vector<std::string>& pieces, double* const values )
{
  for ( size_t i = 0; i < pieces.size(); ++i )
    {
      char* end = nullptr;
      values[i] = strtod( pieces[i].c_str(), &end );
      if ( end == pieces[i].c_str() || *end )
        return false;
    }
  return true;
}

/// The pair that a landmark element describes; false when it lacks an element or a number.
bool
ReadPhantomLandmark( mxml_node_t* const landmark, DetectedPhantomMagphanEMR051& phantom )
{
  std::string name;
  std::vector<std::string> expected, detected, precise, residual;
  if ( !PhantomLandmarkName( landmark, name ) || !PhantomLandmarkTexts( landmark, "expected", 3, expected )
       || !PhantomLandmarkTexts( landmark, "detected", 3, detected ) || !PhantomLandmarkTexts( landmark, "isPrecise", 1, precise )
       || !PhantomLandmarkTexts( landmark, "fitResidual", 1, residual ) )
    return false;

  LandmarkPair::SpaceVectorType expectedLocation, detectedLocation;
  double residualValue;
  if ( !PhantomNumbers( expected, expectedLocation.begin() ) || !PhantomNumbers( detected, detectedLocation.begin() )
       || !PhantomNumbers( residual, &residualValue ) )
    return false;

  phantom.AddLandmarkPair( name, expectedLocation, detectedLocation, residualValue, precise[0] == "yes" );
  return true;
}

} // namespace

const char*
PhantomIO::WhitespaceWriteMiniXML( mxml_node_t* node, int where )
{
  if ( where < MXML_WS_BEFORE_OPEN || where > MXML_WS_AFTER_CLOSE )
    return nullptr;

  const char* const name = mxmlGetElement( node );
  if ( name )
    for ( const auto& row : PhantomWhitespace )
      if ( !strcmp( name, row.m_Name ) )
        return row.m_Whitespace[where];

  return ( where == MXML_WS_AFTER_OPEN || where == MXML_WS_AFTER_CLOSE ) ? "\n" : nullptr;
}

void
PhantomIO::Write( const DetectedPhantomMagphanEMR051& phantom, const std::string& path )
{
  StagedFile staged( path );
  FILE* const file = staged.IsValid() ? fopen( staged.GetPath().c_str(), "w" ) : nullptr;
  if ( !file )
    {
      StdErr << "ERROR: could not open file " << path << " for writing\n";
      return;
    }

  mxml_node_t* const document = MakePhantomDocument( phantom );
  mxmlSetWrapMargin( PhantomWrapMargin );
  bool written = ( mxmlSaveFile( document, file, WhitespaceWriteMiniXML ) == 0 );
  mxmlSetWrapMargin( PhantomDefaultWrapMargin );
  mxmlDelete( document );

  written = ( fputs( "\n", file ) != EOF ) && written;
  written = ( fclose( file ) == 0 ) && written && staged.Commit();
  if ( !written )
    StdErr << "ERROR: could not write file " << path << "\n";
}

DetectedPhantomMagphanEMR051::SmartPtr
PhantomIO::Read( const std::string& path )
{
  FILE* const file = fopen( path.c_str(), "r" );
  if ( !file )
    {
      StdErr << "ERROR: could not open file " << path << " for reading\n";
      return DetectedPhantomMagphanEMR051::SmartPtr::Null();
    }
  mxml_node_t* const document = mxmlLoadFile( nullptr, file, PhantomLoadType );
  fclose( file );

  if ( !document || !mxmlFindElement( document, document, "landmarkList", nullptr, nullptr, MXML_DESCEND ) )
    {
      StdErr << "ERROR: could not file 'landmarks' XML element in file " << path << "\n";
      mxmlDelete( document );
      return DetectedPhantomMagphanEMR051::SmartPtr::Null();
    }

  DetectedPhantomMagphanEMR051::SmartPtr result( new DetectedPhantomMagphanEMR051( AffineXform() ) );
  for ( mxml_node_t* landmark = mxmlFindElement( document, document, "landmark", nullptr, nullptr, MXML_DESCEND ); landmark;
        landmark = mxmlFindElement( landmark, document, "landmark", nullptr, nullptr, MXML_DESCEND ) )
    ReadPhantomLandmark( landmark, *result );

  mxmlDelete( document );
  return result;
}

} // namespace plix

#pragma once

#include <io/image/DetectedPhantomMagphanEMR051.h>

#include <system/MiniXML.h>

#include <string>

namespace plix
{

/// The XML document of a detected phantom: its type, the status flags, the image quality figures, the scales of
/// the linear fit and the landmark pairs. Only the landmark pairs are read back. Never instantiated.
class PhantomIO
{
public:
  /// Reports a path that cannot be opened or written with an "ERROR: " line on the error console.
  static void Write( const DetectedPhantomMagphanEMR051& phantom, const std::string& path );

  /// The landmark pairs of the document, with an identity linear fit; null after an "ERROR: " line when the
  /// file cannot be opened or holds no landmark list. A name is the whole text of its element, blanks and all,
  /// and may be empty. A landmark lacking one of its elements, or with fewer than three numbers for a position, is
  /// left out.
  static DetectedPhantomMagphanEMR051::SmartPtr Read( const std::string& path );

  /// The writer's whitespace around each element of the document: every element on a line of its own, the
  /// elements of a landmark indented by two tabs.
  static const char* WhitespaceWriteMiniXML( mxml_node_t* node, int where );
};

} // namespace plix

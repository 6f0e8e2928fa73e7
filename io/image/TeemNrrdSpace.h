#pragma once

#include <string>

namespace plix
{

/// The NRRD spaces that a volume's or field's "SPACE" names, by Teem's space codes. The anatomical ones also name
/// the reference space of an orientation code; their time variants are read like them but never written.
class TeemNrrdSpace
{
public:
  /// The "SPACE" of a Teem space; null for a space without one.
  static const char* GetName( int nrrdSpace );

  /// The same for an anatomical space only.
  static const char* GetAnatomicalName( int nrrdSpace );

  /// Teem's space for a "SPACE", unknown (0) for a name that is not written.
  static int GetForWriting( const std::string& name );
};

} // namespace plix

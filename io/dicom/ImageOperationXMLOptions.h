#pragma once

#include <string>

namespace plix
{

/// What the XML sidecar of a DICOM series holds.
class ImageOperationXMLOptions
{
public:
  ImageOperationXMLOptions( const bool useNamespaces = false, const bool includeExtendedTags = false,
                            const bool includeIdentifiers = false )
      : m_UseNamespaces( useNamespaces ), m_IncludeExtendedTags( includeExtendedTags ), m_IncludeIdentifiers( includeIdentifiers )
  {}

  /// One root element declares the namespaces, and vendor elements carry the short vendor prefix.
  bool m_UseNamespaces;

  /// Software version and modality of the device, and the image acquisition elements of MR series.
  bool m_IncludeExtendedTags;

  /// Device identification, sequence names, study, series and frame-of-reference identifiers, file names.
  bool m_IncludeIdentifiers;
};

/// The name of a vendor element: short prefix, ':' and name with namespaces ("GE:EffectiveEchoSpacing"),
/// otherwise the long prefix, ':' and name ("dicom:GE:EffectiveEchoSpacing").
std::string mungeXMLNs( const std::string& longPrefix, const std::string& shortPrefix, const std::string& name,
                        const ImageOperationXMLOptions& options );

} // namespace plix

#pragma once

// The XML library's node type, declared here so that public headers can pass nodes around without pulling in
// the library's own header.
typedef struct _mxml_node_s mxml_node_t;

namespace plix
{

/// Whitespace callback for the XML writer: a line break after an opening tag, before a closing tag and after a
/// closing tag, nothing before an opening tag or anywhere else.
const char* plixWhitespaceWriteMiniXML( mxml_node_t* node, int where );

} // namespace plix

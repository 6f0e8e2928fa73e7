#pragma once

#include <compare>

namespace plix
{

/// Group and element number of a DICOM element, ordered by group, then element, as the DICOM toolkit orders its
/// own tag keys. Public headers take this instead of the toolkit's key, whose headers bring its whole
/// configuration along.
struct DICOMTag
{
  unsigned short m_Group = 0;
  unsigned short m_Element = 0;

  constexpr DICOMTag( const unsigned short group, const unsigned short element ) : m_Group( group ), m_Element( element ) {}

  constexpr auto operator<=>( const DICOMTag& ) const = default;
};

} // namespace plix

/*
 * Translates Teem's space codes to names and back by searching one table, so both directions rest
 * on the same rows.
 */
#include <io/image/TeemNrrdSpace.h>

#include <teem/nrrd.h>

namespace plix
{

namespace
{

const struct
{
  int m_NrrdSpace;
  const char* m_Name;
  bool m_Anatomical;
  // Set in just one row per name, which keeps the way back unambiguous: "RAS" stands in two rows,
  // and GetForWriting finds the one without time.
  bool m_Written;
} TeemNrrdSpaces[] = {
  { nrrdSpaceRightAnteriorSuperior, "RAS", true, true }, { nrrdSpaceRightAnteriorSuperiorTime, "RAS", true, false },
  { nrrdSpaceLeftAnteriorSuperior, "LAS", true, true },  { nrrdSpaceLeftAnteriorSuperiorTime, "LAS", true, false },
  { nrrdSpaceLeftPosteriorSuperior, "LPS", true, true }, { nrrdSpaceLeftPosteriorSuperiorTime, "LPS", true, false },
  { nrrdSpace3DRightHanded, "3DRH", false, true },       { nrrdSpace3DLeftHanded, "3DLH", false, true },
  { nrrdSpace3DRightHandedTime, "3DRHT", false, true },  { nrrdSpace3DLeftHandedTime, "3DLHT", false, true },
};

} // namespace

const char*
TeemNrrdSpace::GetName( const int nrrdSpace )
{
  for ( const auto& entry : TeemNrrdSpaces )
    if ( entry.m_NrrdSpace == nrrdSpace )
      return entry.m_Name;
  return nullptr;
}

const char*
TeemNrrdSpace::GetAnatomicalName( const int nrrdSpace )
{
  // A row that matches the code but is not anatomical is passed over, so nrrdSpace3DRightHanded
  // gives null here and "3DRH" from GetName.
  for ( const auto& entry : TeemNrrdSpaces )
    if ( entry.m_NrrdSpace == nrrdSpace && entry.m_Anatomical )
      return entry.m_Name;
  return nullptr;
}

int
TeemNrrdSpace::GetForWriting( const std::string& name )
{
  for ( const auto& entry : TeemNrrdSpaces )
    if ( entry.m_Written && name == entry.m_Name )
      return entry.m_NrrdSpace;
  // The comparison is exact, so "ras" ends here too.
  return nrrdSpaceUnknown;
}

} // namespace plix

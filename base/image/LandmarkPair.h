#pragma once

#include <base/image/Landmark.h>

#include <istream>
#include <ostream>
#include <string>

namespace plix
{

/// A named source location (the landmark part) with its target location in a second image.
class LandmarkPair : public Landmark
{
public:
  LandmarkPair( const Landmark& source, const SpaceVectorType& target, const double precision, const bool active )
      : Landmark( source ), m_TargetLocation( target ), m_Precision( precision ), m_Active( active )
  {}

  LandmarkPair( const std::string& name, const SpaceVectorType& source, const SpaceVectorType& target, const double precision,
                const bool active )
      : Landmark( name, source ), m_TargetLocation( target ), m_Precision( precision ), m_Active( active )
  {}

  SpaceVectorType m_TargetLocation;

  /// -1 for a pair made by matching two landmark lists.
  double m_Precision;

  bool m_Active;
};

/// Source coordinates, a tab, target coordinates, a tab and the name; the line end flushes the stream. Precision
/// and active flag are not written.
std::ostream& operator<<( std::ostream& stream, const LandmarkPair& pair );

/// Source and target coordinates, then one blank-delimited word as the name; precision and flag keep their values.
std::istream& operator>>( std::istream& stream, LandmarkPair& pair );

} // namespace plix

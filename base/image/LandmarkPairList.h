#pragma once

#include <base/image/LandmarkList.h>
#include <base/image/LandmarkPair.h>
#include <base/image/NamedList.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <ostream>

namespace plix
{

/// Corresponding points of two images, as the landmark fits and landmark error measures consume them.
class LandmarkPairList : public NamedList<LandmarkPair>
{
public:
  typedef SmartPointer<LandmarkPairList> SmartPtr;
  typedef SmartConstPointer<LandmarkPairList> SmartConstPtr;

  /// Appends one pair per source landmark that has a namesake in the target list (the first one there), in source
  /// order, with precision -1 and active. Unmatched landmarks of either list are skipped.
  void AddLandmarkLists( const LandmarkList& sourceList, const LandmarkList& targetList );
};

/// Each pair on its own line, in list order.
std::ostream& operator<<( std::ostream& stream, const LandmarkPairList& list );

} // namespace plix

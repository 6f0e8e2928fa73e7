#pragma once

#include <base/image/Landmark.h>
#include <base/image/NamedList.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <istream>
#include <ostream>

namespace plix
{

/// Landmarks in the order they were read or added. Names need not be unique.
class LandmarkList : public NamedList<Landmark>
{
public:
  typedef SmartPointer<LandmarkList> SmartPtr;
  typedef SmartConstPointer<LandmarkList> SmartConstPtr;
};

/// One landmark per line, in list order.
std::ostream& operator<<( std::ostream& stream, const LandmarkList& list );

/// Appends landmarks until the stream ends or a line does not begin with three numbers; the list is not cleared.
std::istream& operator>>( std::istream& stream, LandmarkList& list );

} // namespace plix

#pragma once

#include <base/image/UniformVolume.h>

#include <system/SmartPointer.h>

#include <list>
#include <string>

namespace plix
{

/// An operation that a command line queues on the image it works on.
///
/// Each option that names an operation calls a static creator of that operation's class with the option's
/// argument; the creator parses it, makes the operation and appends it to the process-wide list. After parsing,
/// the caller runs the list in order, handing each operation the current volume and taking the volume it returns
/// as the new current volume. Operations that change voxel values work in place and return the volume they were
/// given; the others return a new volume.
///
/// The creators run while the command line is parsed, on one thread; the list is not locked.
class ImageOperation
{
public:
  typedef ImageOperation Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef std::list<SmartPtr> ImageOperationListType;

  virtual ~ImageOperation() = default;

  /// The volume that takes the place of the given one; the base returns it unchanged.
  virtual UniformVolume::SmartPtr Apply( UniformVolume::SmartPtr& volume ) { return volume; }

  /// The process-wide list of operations in order of creation: empty before main and released at exit, with
  /// the operations it still holds. Held by a function-local static, so that creators called from any static
  /// initialiser find it made.
  static ImageOperationListType& GetImageOperationList();

protected:
  /// Take ownership of a new operation and append it to the list.
  static void Append( ImageOperation* const operation ) { GetImageOperationList().push_back( SmartPtr( operation ) ); }

  /// Print the line on the error console and end the process with exit code 1: the way creators reject a
  /// value that the operation cannot work with.
  [[noreturn]] static void ExitWithError( const std::string& line );

  /// Whether a number of histogram bins from the command line can be used: at least 2, at most the largest.
  static bool IsValidNumberOfBins( const long long bins, const unsigned long long largest );
};

} // namespace plix

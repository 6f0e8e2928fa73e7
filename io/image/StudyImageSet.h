#pragma once

#include <io/image/FileFormatID.h>
#include <io/image/Study.h>

#include <list>
#include <string>

namespace plix
{

/// A study whose image is a series of 2-D files in one directory; the list holds the file names of the slices
/// in order.
class StudyImageSet : public Study, public std::list<std::string>
{
public:
  typedef StudyImageSet Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  StudyImageSet() = default;

  void SetImageFormat( const FileFormatID format ) { m_ImageFormat = format; }
  FileFormatID GetImageFormat() const { return m_ImageFormat; }

  /// The directory of the files.
  void SetImageDirectory( const std::string& directory ) { m_ImageDirectory = directory; }
  const std::string& GetImageDirectory() const { return m_ImageDirectory; }

  /// Whether each file holds one slice; otherwise one file holds them all, as many as the third dimension says.
  void SetMultiFile( const bool multiFile ) { m_MultiFile = multiFile; }
  bool GetMultiFile() const { return m_MultiFile; }

private:
  bool m_MultiFile = false;
  std::string m_ImageDirectory;
  FileFormatID m_ImageFormat = FILEFORMAT_UNKNOWN;
};

} // namespace plix

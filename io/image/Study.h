#pragma once

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <string>

namespace plix
{

/// One image data set named by its file-system path (an image file or a directory of slices), with a short
/// name that is unique within a study list and the settings under which its images are shown.
class Study
{
public:
  typedef Study Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// An empty study: no path, no name.
  Study() = default;

  /// A study of the path, without trailing '/', described by what file-format identification finds there, and
  /// named by SetMakeName( name ). No image is read.
  Study( const std::string& fileSystemPath, const std::string& name = "" );

  virtual ~Study() = default;

  /// A new study of the path, named after it.
  static SmartPtr Read( const std::string& path );

  const std::string& GetFileSystemPath() const { return m_FileSystemPath; }
  void SetFileSystemPath( const std::string& path ) { m_FileSystemPath = path; }

  const std::string& GetName() const { return m_Name; }
  void SetName( const std::string& name ) { m_Name = name; }

  /// The file-format description of the path when the study was made.
  const std::string& GetDescription() const { return m_Description; }

  /// Set the name, or, when it is empty, make one from the last component of the path cut before its first
  /// '.'; a non-zero suffix n is appended as "<n>". Returns the new name.
  std::string SetMakeName( const std::string& name = "", const int suffix = 0 );

  /// Whether the study's images mark missing data with a padding value, and that value.
  bool GetPadding() const { return m_Padding; }
  double GetPaddingValue() const { return m_PaddingValue; }

  /// @name Display settings
  ///@{
  double GetMinimumValue() const { return m_MinimumValue; }
  void SetMinimumValue( const double value ) { m_MinimumValue = value; }
  double GetMaximumValue() const { return m_MaximumValue; }
  void SetMaximumValue( const double value ) { m_MaximumValue = value; }

  /// Index of one of the standard colormaps.
  unsigned char GetStandardColormap() const { return m_StandardColormap; }
  void SetStandardColormap( const unsigned char colormap ) { m_StandardColormap = colormap; }
  bool GetReverseColormap() const { return m_ReverseColormap; }
  void SetReverseColormap( const bool reverse ) { m_ReverseColormap = reverse; }

  /// The display window.
  double GetBlack() const { return m_Black; }
  void SetBlack( const double black ) { m_Black = black; }
  double GetWhite() const { return m_White; }
  void SetWhite( const double white ) { m_White = white; }

  double GetGamma() const { return m_Gamma; }
  void SetGamma( const double gamma ) { m_Gamma = gamma; }

  /// Take the value range, colormap, display window and gamma of another study.
  void CopyColormap( const Study& other );
  ///@}

private:
  std::string m_FileSystemPath;
  std::string m_Name;
  std::string m_Description;

  double m_MinimumValue = 0;
  double m_MaximumValue = 0;

  bool m_Padding = false;
  double m_PaddingValue = 0;

  unsigned char m_StandardColormap = 0;
  bool m_ReverseColormap = false;
  double m_Black = 0;
  double m_White = 0;
  double m_Gamma = 1.0;
};

} // namespace plix

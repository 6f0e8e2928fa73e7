#pragma once

#include <base/image/LandmarkList.h>
#include <base/image/SegmentationLabel.h>
#include <base/image/UniformVolume.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <map>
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

  /// Read the volume from the path, reoriented to the orientation code unless it is empty; with reRead also
  /// when the study has a volume already. A volume read takes the dimensions, the middle slice as displayed
  /// image and, when it has data, the value range, the display window of its 1% and 99% percentiles and the
  /// first standard colormap. True when the study then has a volume with data; otherwise the study keeps the
  /// volume it had. Errors are those of the volume reader, which ends the program.
  bool ReadVolume( const bool reRead = false, const std::string& orientation = "" );

  /// The volume, null until read or set.
  const UniformVolume::SmartPtr& GetVolume() const { return m_Volume; }
  void SetVolume( const UniformVolume::SmartPtr& volume ) { m_Volume = volume; }

  /// The landmarks, null when there are none.
  const LandmarkList::SmartPtr& GetLandmarkList() const { return m_LandmarkList; }
  void SetLandmarkList( const LandmarkList::SmartPtr& landmarkList ) { m_LandmarkList = landmarkList; }

  /// Grid dimensions of the volume once read; for a set of slice images the third one counts the slices that
  /// a single file holds.
  const DataGrid::IndexType& GetDims() const { return m_Dims; }
  void SetDims( const DataGrid::IndexType& dims ) { m_Dims = dims; }

  /// Names and colours of the values of a label volume.
  std::map<int, SegmentationLabel>& GetLabelMap() { return m_LabelMap; }
  const std::map<int, SegmentationLabel>& GetLabelMap() const { return m_LabelMap; }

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

  /// Index of the slice shown, -1 before a volume is read.
  int GetDisplayedImage() const { return m_DisplayedImage; }
  void SetDisplayedImage( const int image ) { m_DisplayedImage = image; }

  int GetZoomFactor() const { return m_ZoomFactor; }
  void SetZoomFactor( const int zoomFactor ) { m_ZoomFactor = zoomFactor; }

  /// Axis normal to the slices shown, 2 (z) by default.
  int GetSliceNormal() const { return m_SliceNormal; }
  void SetSliceNormal( const int sliceNormal ) { m_SliceNormal = sliceNormal; }

  /// Take the value range, colormap, display window and gamma of another study.
  void CopyColormap( const Study& other );
  ///@}

private:
  std::string m_FileSystemPath;
  std::string m_Name;
  std::string m_Description;

  UniformVolume::SmartPtr m_Volume;
  LandmarkList::SmartPtr m_LandmarkList;
  DataGrid::IndexType m_Dims = DataGrid::IndexType( 0LL );

  double m_MinimumValue = 0;
  double m_MaximumValue = 0;

  bool m_Padding = false;
  double m_PaddingValue = 0;

  unsigned char m_StandardColormap = 0;
  bool m_ReverseColormap = false;
  double m_Black = 0;
  double m_White = 0;
  double m_Gamma = 1.0;

  int m_DisplayedImage = -1;
  int m_ZoomFactor = 1;
  int m_SliceNormal = 2;

  std::map<int, SegmentationLabel> m_LabelMap;
};

} // namespace plix

#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/DataClass.h>

#include <system/CommandLine.h>
#include <system/SmartPointer.h>

#include <string>

namespace plix
{

class ClassStreamOutput;

/// The preparation of one input image of a registration (reference or floating): data class, padding, value
/// thresholds, histogram operations, filters and cropping. It declares its settings as command-line options whose
/// names end in the image's key ("ref", "flt"), applies them to a copy of a volume in a fixed order, and records
/// them in a section of a result's settings archive.
///
/// The image-pair and the voxel registrations share it; the voxel registration does without the median filter
/// and the automatic crop threshold options (its automatic crop runs only when a caller sets the flag).
///
/// The text settings point into the argument vector the command line parsed, which must outlive them.
class ImagePreprocessor
{
public:
  /// Which options AttachToCommandLine declares.
  enum OptionSet
  {
    /// Every option, the median filter and the automatic crop threshold included.
    OPTIONS_IMAGE_PAIR,
    /// Without the median filter and the automatic crop threshold.
    OPTIONS_VOXEL
  };

  /// name is the option group's name ("Reference", "Floating"); key the suffix of the option names and of the
  /// settings section ("ref", "flt").
  ImagePreprocessor( const std::string& name, const std::string& key, const OptionSet optionSet = OPTIONS_IMAGE_PAIR );

  /// Declares the options in a group of their own, left out of the XML self-description.
  void AttachToCommandLine( CommandLine& cl );

  /// A processed copy of the volume; the input is not changed. Records the data class for WriteSettings.
  /// A malformed crop text, a negative median filter radius, or an empty crop region after cropping prints
  /// "ERROR: ..." (the crop texts: the messages of the option's format) and throws ExitException(1).
  UniformVolume::SmartPtr GetProcessedImage( const UniformVolume* volume );

  /// Writes the section "preprocessing_" + key into an open archive.
  void WriteSettings( ClassStreamOutput& stream ) const;

  /// \name Settings, in the order the options are declared; set by the command line.
  /// @{
  const char* m_DataClassString = nullptr;
  /// Set from m_DataClassString by GetProcessedImage.
  DataClass m_DataClass = DATACLASS_GREY;
  bool m_PaddingFlag = false;
  double m_PaddingValue = 0;
  bool m_LowerThresholdActive = false;
  double m_LowerThresholdValue;
  bool m_UpperThresholdActive = false;
  double m_UpperThresholdValue;
  bool m_UsePruneHistogramBins = false;
  /// 0 means no pruning.
  unsigned int m_PruneHistogramBins = 0;
  bool m_HistogramEqualization = false;
  /// 0 means no median filter.
  int m_MedianFilterRadius = 0;
  bool m_SobelFilter = false;
  /// Six integers i0,j0,k0,i1,j1,k1; the upper corner is exclusive and a negative upper value counts from the
  /// end (-1 is the last voxel included).
  const char* m_CropIndex = nullptr;
  /// Six numbers x0,y0,z0,x1,y1,z1 in millimetres; a negative upper value counts back from the extent.
  const char* m_CropWorld = nullptr;
  bool m_AutoCropFlag = false;
  double m_AutoCropLevel = 0;
  /// @}

  const std::string& GetName() const { return m_Name; }
  const std::string& GetKey() const { return m_Key; }

private:
  std::string m_Name;
  std::string m_Key;
  OptionSet m_OptionSet;

  /// Histogram pruning and equalization, median and Sobel filters.
  void ApplyValueFilters( const UniformVolume::SmartPtr& volume ) const;

  /// The index crop, the world crop and the automatic crop, in that order.
  void ApplyCrops( UniformVolume& volume ) const;
};

} // namespace plix

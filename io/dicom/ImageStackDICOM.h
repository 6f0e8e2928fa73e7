#pragma once

#include <io/dicom/ImageFileDICOM.h>
#include <io/dicom/ImageOperationXMLOptions.h>

#include <base/image/UniformVolume.h>

#include <string>
#include <vector>

// The XML library's node type, as system/MiniXML.h declares it.
typedef struct _mxml_node_s mxml_node_t;

namespace plix
{

/// The files of one DICOM series in ascending instance-number order, read as one volume with the acquisition
/// facts of the series (description, phase-encoding direction, slice order and duration) and described by an
/// XML sidecar.
///
/// A caller offers each file to a stack with Match and adds it with AddImageFile when it matches; the first
/// file stands for the whole series.
class ImageStackDICOM : public std::vector<ImageFileDICOM::SmartConstPtr>
{
public:
  typedef ImageStackDICOM Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// What WriteImage stores as the volume's "IMAGE_DESCRIPTION".
  typedef enum
  {
    EMBED_NONE = 0,
    /// Study ID, "_", Study Date.
    EMBED_STUDYID_STUDYDATE = 1,
    EMBED_PATIENTNAME = 2,
    EMBED_SERIESDESCR = 3
  } EmbedInfoEnum;

  /// An empty stack whose slices are assembled with the given relative tolerance of the slice spacing.
  explicit ImageStackDICOM( const double tolerance ) : m_Tolerance( tolerance ) {}

  /// Whether the file belongs to this stack: always for an empty stack; otherwise it matches the first file as a
  /// series (ImageFileDICOM::Match) and lies at a position (by its text) that no file of the stack holds.
  bool Match( const ImageFileDICOM& newImage, const double numericalTolerance = 0, const bool disableCheckOrientation = false,
              const bool ignoreAcquisitionNumber = false ) const;

  /// Inserts the file behind every file of equal or smaller instance number.
  void AddImageFile( const ImageFileDICOM::SmartConstPtr& newImage );

  /// The slice times of all files in stack order.
  std::vector<double> AssembleSliceTimes() const;

  /// Reads the stack as one volume and annotates it; unless dryRun, writes it to the path through the volume
  /// writer. Prints a summary of the series at debug level 1 in any case. Null when the files could not be read
  /// as one volume (the readers say why).
  UniformVolume::SmartConstPtr WriteImage( const std::string& fname, const EmbedInfoEnum embedInfo = EMBED_NONE,
                                           const bool dryRun = false ) const;

  /// Writes the XML sidecar of the stack and the volume written from it.
  void WriteXML( const std::string& fname, const UniformVolume& volume, const ImageOperationXMLOptions& options ) const;

  /// The same with only the identifiers chosen or not.
  void WriteXML( const std::string& fname, const UniformVolume& volume, const bool includeIdentifiers = false ) const;

  /// The whitespace callback of the XML writer: tabs before the value elements and line breaks after them.
  static const char* WhitespaceWriteMiniXML( mxml_node_t* node, int where );

  /// The NIfTI-1 slice order label ("SEQ-INC", "SEQ-DEC", "ALT-INC", "ALT-INC2", "ALT-DEC" or "ALT-DEC2") and
  /// slice duration of slice acquisition times in stack order; false for fewer than two times.
  static bool GetSliceOrder( const std::vector<double>& sliceTimes, std::string& sliceOrder, double& sliceDuration );

private:
  /// Relative tolerance of the slice spacing, for the volume assembly.
  double m_Tolerance;

  /// The volume of the stack: a multi-slice first file alone, otherwise all files assembled.
  UniformVolume::SmartPtr ReadVolume() const;

  void PrintSummary() const;
};

} // namespace plix

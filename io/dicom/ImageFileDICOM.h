#pragma once

#include <io/dicom/DICOMTag.h>

#include <base/numerics/FixedVector.h>

#include <system/CannotBeCopied.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class DcmDataset;
class DiDocument;

namespace plix
{

class SiemensCSAHeader;

/// The facts of one DICOM file that series stacking needs: where it lies, the text of the identifying and
/// acquisition elements, whether it holds several slices, and the vendors' acquisition parameters (dwell time,
/// phase-encoding sign, diffusion weighting, raw data type, slice times). The pixel data are not read.
///
/// The file stays loaded (without its pixel data, which the toolkit reads only on demand) for the life of the
/// object, so that patterns can test any element.
class ImageFileDICOM : private CannotBeCopied
{
public:
  typedef ImageFileDICOM Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// Element texts by tag.
  typedef std::map<DICOMTag, std::string> TagToStringMapType;

  /// Reads the file. Throws an int and no object exists: 0 when the file is not identified as DICOM (so also
  /// when it is compressed) or the toolkit cannot load it (after an "Error: cannot read DICOM file" message),
  /// 1 when loading gave no data set, 2 when the document cannot be built.
  explicit ImageFileDICOM( const std::string& path );

  ~ImageFileDICOM();

  /// The stored text of an element, or the default when none is stored.
  std::string GetTagValue( const DICOMTag& tag, const std::string& defaultValue = "" ) const;

  /// Whether the other file belongs to the same series: neither holds several slices, the orientations agree
  /// within the tolerance (unless that check is disabled), and directory, identifiers, timing, diffusion
  /// weighting, acquisition number (unless ignored) and raw data type are equal.
  bool Match( const Self& other, const double numericalTolerance = 0, const bool disableCheckOrientation = false,
              const bool ignoreAcquisitionNumber = false ) const;

  /// Whether the text of any patterned element contains its pattern; elements the file lacks are skipped.
  bool MatchAnyPattern( const TagToStringMapType& patterns ) const;

  /// Whether the text of every patterned element contains its pattern; elements the file lacks are skipped.
  bool MatchAllPatterns( const TagToStringMapType& patterns ) const;

  /// A summary on the debug console of level 1.
  void Print() const;

  /// Last component of the path, compression suffix included.
  const std::string& GetFileName() const { return m_FileName; }

  /// The path before its last component without trailing separators: empty for a bare file name, which lies in
  /// the current directory, and "/" for a file in the root directory.
  const std::string& GetFileDir() const { return m_FileDir; }

  /// The path to open the file again: directory and name.
  std::string GetFilePath() const;

  /// Multi-frame file or Siemens mosaic.
  bool IsMultislice() const { return m_IsMultislice; }
  int GetAcquisitionNumber() const { return m_AcquisitionNumber; }
  int GetInstanceNumber() const { return m_InstanceNumber; }

  /// Diffusion-weighted image.
  bool IsDWI() const { return m_IsDWI; }

  /// From the vendor elements: the reciprocal of Siemens' value; GE's value times 1e-6 times its first
  /// acceleration factor.
  double GetDwellTime() const { return m_DwellTime; }

  /// "POS", "NEG" or "UNKNOWN" when known, else empty.
  const std::string& GetPhaseEncodeDirectionSign() const { return m_PhaseEncodeDirectionSign; }

  double GetBValue() const { return m_BValue; }
  const FixedVector<3, double>& GetBVector() const { return m_BVector; }
  bool HasBVector() const { return m_HasBVector; }

  /// "magnitude", "phase", "real" or "imaginary" when known, else "unknown".
  const std::string& GetRawDataType() const { return m_RawDataType; }

  /// Acquisition time of each slice, as the Siemens header lists them.
  const std::vector<double>& GetSliceTimes() const { return m_SliceTimes; }

private:
  std::string m_FileName;
  std::string m_FileDir;
  bool m_IsMultislice = false;
  int m_AcquisitionNumber = 0;
  int m_InstanceNumber = 0;
  bool m_IsDWI = false;
  double m_DwellTime = 0;
  std::string m_PhaseEncodeDirectionSign;
  double m_BValue = 0;
  FixedVector<3, double> m_BVector = FixedVector<3, double>( 0.0 );
  bool m_HasBVector = false;
  std::string m_RawDataType = "unknown";
  std::vector<double> m_SliceTimes;

  /// Declared before the document, so that the document, which refers to it, goes first.
  std::unique_ptr<DcmDataset> m_Dataset;
  std::unique_ptr<DiDocument> m_Document;

  TagToStringMapType m_TagToStringMap;

  /// Construction steps.
  void SplitPath( const std::string& path );
  void Load( const std::string& path );
  void StoreElementTexts();
  void DoFOV();
  void DoAcquisitionMatrix();
  void DoVendorTagsSiemens();
  void DoVendorTagsPhilips();
  void DoVendorTagsGE();

  /// Each returns whether it found its value; the CSA image header may be null.
  bool DoVendorTagsSiemensDwellTime( const SiemensCSAHeader* csaHeader );
  bool DoVendorTagsSiemensPhaseEncodeDirection( const SiemensCSAHeader* csaHeader );
  bool DoVendorTagsSiemensDiffusionBValue( const SiemensCSAHeader* csaHeader );
  bool DoVendorTagsSiemensDiffusionBVector( const SiemensCSAHeader* csaHeader );

  /// Diffusion directionality from the private element or the CSA header.
  void DoVendorTagsSiemensDirectionality( const SiemensCSAHeader* csaHeader );

  /// The first value of a Siemens private element when it is not empty, else item 0 of a CSA tag (which may be
  /// empty); false when neither exists.
  bool GetSiemensText( const DICOMTag& tag, const SiemensCSAHeader* csaHeader, const char* csaTag, std::string& text ) const;
};

} // namespace plix

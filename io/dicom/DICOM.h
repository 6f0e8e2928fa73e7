#pragma once

#include <base/image/ScalarImage.h>
#include <base/numerics/FixedArray.h>
#include <base/numerics/FixedVector.h>
#include <base/numerics/TypedArray.h>

#include <system/CannotBeCopied.h>

#include <cstddef>
#include <memory>
#include <string>

class DcmDataset;
class DcmTagKey;
class DiDocument;

namespace plix
{

/// One loaded DICOM file: a single image, a multi-frame image or a Siemens mosaic, and the geometry and pixel
/// questions that the volume reader and the slice-image reader ask of it.
///
/// Coordinates are those of the file, patient space "LPS" in millimetres. Every failure throws plix::Exception
/// with a message that names what is wrong, not the file. Files that are compressed on disk (".gz" and the other
/// compression suffixes) are decompressed in memory.
class DICOM : private CannotBeCopied
{
public:
  typedef FixedVector<3, double> SpaceVectorType;
  typedef FixedVector<3, int> DimsType;

  /// Row direction (index 0) and column direction (index 1).
  typedef FixedArray<2, SpaceVectorType> OrientationType;

  /// Opens and loads the file; throws plix::Exception when it cannot.
  explicit DICOM( const std::string& path );

  ~DICOM();

  /// The loading step of the constructor.
  void InitFromFile( const std::string& path );

  /// Columns, rows and number of frames (1 when the file does not say).
  DimsType GetDims() const;

  /// Number of pixels of all frames; throws plix::Exception unless every size is at least 1.
  static size_t GetPixelCount( const DimsType& dims );

  /// Pixel size along rows and columns, and the spacing between slices (0 when the file does not say).
  SpaceVectorType GetPixelSize() const;

  /// Position of the first pixel's centre; (0,0,0) unless the file gives all three numbers.
  SpaceVectorType GetImageOrigin() const;

  /// The unit axes unless the file gives all six numbers.
  OrientationType GetImageOrientation() const;

  /// The pixels of all frames, x fastest, copied into a new array and rescaled to modality values. The array
  /// keeps 8 or 16 bits where every value that Bits Stored and the rescale allow fits them; else it holds 32-bit
  /// integers, or floats where slope or intercept has a fraction. A fractional slope always gives floats; an
  /// integral one with a fractional intercept rounds where the values fit 8 or 16 bits. Throws plix::Exception
  /// when the element holds fewer than pixelCount pixels, when the pixel data are compressed, and for pixel
  /// widths other than 8 and 16 bits and images of several samples.
  TypedArray::SmartPtr GetPixelDataArray( const size_t pixelCount );

  /// The slice normal, from the Siemens CSA header when it has one, else the cross product of the directions.
  /// For a Siemens mosaic whose tile grid fits the image, dims, pixel data and origin become those of the
  /// stack of tiles; a mosaic that does not fit is left as stored, after a warning.
  SpaceVectorType DemosaicAndGetNormal( const OrientationType& orientation, const SpaceVectorType& pixelSize, DimsType& dims,
                                        TypedArray::SmartPtr& pixelData, SpaceVectorType& origin );

  /// Reads the tile size, image count and slice normal that one CSA header element holds, where it holds them;
  /// 0, or the non-zero status of the failed element lookup.
  int ParseSiemensCSA( const DcmTagKey& tag, int& tileColumns, int& tileRows, int& imageCount, SpaceVectorType& normal );

  const DiDocument& Document() const { return *m_Document; }
  DiDocument& Document() { return *m_Document; }
  DcmDataset& Dataset() { return *m_Dataset; }

  /// The file as a 2-D image of one or more frames, owned by the caller; no mosaic handling. Throws
  /// plix::Exception.
  static ScalarImage* Read( const char* path );

private:
  /// Messages name the file by the path as given.
  std::string m_Path;

  /// Declared before the document, so that the document, which refers to it, goes first.
  std::unique_ptr<DcmDataset> m_Dataset;

  std::unique_ptr<DiDocument> m_Document;
};

} // namespace plix

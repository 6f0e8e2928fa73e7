#pragma once

#include <base/image/UniformVolume.h>

#include <optional>
#include <string>

namespace plix
{

/// Readers and writers of the individual image file formats, behind the front end VolumeIO.
///
/// A reader prints one "ERROR: " line and returns a null pointer when the header cannot be used, and returns a
/// volume without data when only the data cannot be read. A writer reports open and write failures on the
/// error console and returns; nothing here throws for problems with files.
class VolumeFromFile
{
public:
  /// A NIfTI-1 single file, or the header of a header/image pair (detached), whose name must end in ".hdr"
  /// (before an optional compression suffix) for its ".img" file to be found. Without readData only the grid,
  /// geometry and meta information are read. Only the first 3-D volume of a larger image is read.
  static UniformVolume::SmartPtr ReadNifti( const std::string& path, const bool detached, const bool readData = true );

  /// A NIfTI-1 single file, or a header/image pair when the name ends in ".img" (before an optional ".gz",
  /// which forces compression). The data are written gzip-compressed when VolumeIO says so; the caller's
  /// volume is never changed. True when every file was written completely.
  static bool WriteNifti( const std::string& path, const UniformVolume& volume );

  /// An Analyze 7.5 header and its ".img" file, whose compressed variants are read too; the header itself is
  /// read only as a plain file. bigEndian as identification found the header. Without readData only the grid,
  /// orientation and description are read.
  static UniformVolume::SmartPtr ReadAnalyzeHdr( const std::string& path, const bool bigEndian, const bool readData = true );

  /// An Analyze 7.5 header at a name ending in ".hdr" (a ".gz" after it asks for a compressed image file) and the
  /// image file beside it, in the closest orientation the header can express; the caller's volume is never changed.
  /// True when both files were written completely.
  static bool WriteAnalyzeHdr( const std::string& path, const UniformVolume& volume );

  /// A NRRD file with attached or detached header; always reads the data, which must lie in a single data file.
  static UniformVolume::SmartPtr ReadNRRD( const std::string& path );

  /// A NRRD file, with detached header for names ending in ".nhdr", in the space in which the volume was read.
  /// True when it was written.
  static bool WriteNRRD( const std::string& path, const UniformVolume& volume );

  /// A single MetaImage file: text header and raw voxels, never compressed. True when it was written completely.
  static bool WriteMetaImage( const std::string& path, const UniformVolume& volume );

  /// The image file of a header/image pair: the header's name, without a compression suffix, with ".hdr" turned
  /// into ".img". Nothing for any other name, which would leave the header to be read as its own image file.
  static std::optional<std::string> GetPairImagePath( const std::string& headerPath );
  /// A single DICOM file (one image, several frames or a Siemens mosaic, which becomes the stack of its tiles),
  /// in the standard space "RAS" and in the voxel order of the file. Prints one "ERROR: " line and returns null
  /// when the file cannot be read.
  static UniformVolume::SmartPtr ReadDICOM( const std::string& path );

  /// A Vanderbilt text header and the big-endian signed 16-bit voxels of the file "image.bin" beside it (or a
  /// compressed variant), in the orientation that the header names ("IMAGE_ORIENTATION"; no "SPACE"). Null
  /// without a message when the header cannot be opened, null with an error when its grid cannot be used; ends
  /// the program (plix::ExitException with code 1) when the data file cannot be opened.
  static UniformVolume::SmartPtr ReadVanderbilt( const std::string& path );

  /// A BioRad file (possibly compressed): little-endian binary header, unsigned 8- or 16-bit voxels and notes
  /// that may give the pixel spacings, in the units of the file. Axes with negative spacing are mirrored. No
  /// orientation or space is set.
  static UniformVolume::SmartPtr ReadBioRad( const std::string& path );
};

} // namespace plix

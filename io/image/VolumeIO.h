#pragma once

#include <io/image/FileFormatID.h>

#include <base/image/AnatomicalOrientationBase.h>
#include <base/image/UniformVolume.h>

#include <string>
#include <vector>

namespace plix
{

/// The one place through which programs read image volumes from files and write them back.
///
/// Reading identifies the file by its contents, calls the reader of its format, records where the volume
/// came from ("FILESYSTEM_PATH", "FILEFORMAT_ORIGINAL") and ends the program (plix::ExitException with code 1,
/// after an "ERROR: " line) when the file cannot be found, identified or read. Writing picks the format from
/// the name, creates missing directories and restores the orientation in which the volume was read; an image (both
/// files of a header/image pair) appears only when written whole, and files that were there keep their contents
/// otherwise. It reports problems, tells whether the file was written and never throws. Never instantiated.
class VolumeIO
{
public:
  /// Grid, geometry, meta information and data; never null.
  static UniformVolume::SmartPtr Read( const std::string& path );

  /// Grid and geometry; NIfTI and Analyze files are read without their data, other formats in full.
  static UniformVolume::SmartPtr ReadGrid( const std::string& path );

  /// Read, then reoriented to the given three-letter code.
  static UniformVolume::SmartPtr ReadOriented( const std::string& path,
                                               const std::string& orientation = AnatomicalOrientationBase::ORIENTATION_STANDARD );

  /// ReadGrid, then reoriented to the given three-letter code.
  static UniformVolume::SmartPtr ReadGridOriented( const std::string& path,
                                                   const std::string& orientation = AnatomicalOrientationBase::ORIENTATION_STANDARD );

  /// The format from the suffix (".nii", ".img", ".hdr", ".mha", ".nrrd", ".nhdr", each optionally followed by
  /// ".gz") or from a format word before a colon ("NIFTI", "ANALYZE", "NRRD", "METAIMAGE"), which is not part of
  /// the file name; single-file NIfTI when neither is known. True when the image was written completely.
  static bool Write( const UniformVolume& volume, const std::string& path );

  /// The file name of a name for Write: the text after a format word and its colon, else the whole name.
  static std::string GetFileName( const std::string& path );

  /// The files that Write( volume, path ) makes of a name, the one by which the image is opened again first: the
  /// file name with ".gz" appended where the writer compresses a NIfTI file or the image file of a header/image
  /// pair (compressed writing on, or the name ending in ".gz" already, which then stays as it is); for a pair
  /// (NIfTI ".img", Analyze ".hdr") the plain header, then the image file; for a detached NRRD header, the header,
  /// then its data file. Other NRRD and MetaImage files keep their names. Empty for a name that the writer refuses
  /// (Analyze without ".hdr"). The names are as given, relative ones not made absolute.
  static std::vector<std::string> GetWrittenFilePaths( const std::string& path );

  /// Where the format suffix of a name for Write begins (".nii", ".img", ".hdr", ".mha", ".nrrd" or ".nhdr", with
  /// the ".gz" that may follow it); npos when the name has none.
  static size_t FindFormatSuffix( const std::string& path );

  /// Writes in the given format; formats without a writer write nothing and give false.
  static bool Write( const UniformVolume& volume, const FileFormatID format, const std::string& path );

  /// Whether writers compress their output with gzip: on unless switched off at start-up.
  static bool GetWriteCompressed() { return WriteCompressedOn; }

  /// Compressed writing can only be switched off; nothing switches it on again.
  static void SetWriteCompressedOff() { WriteCompressedOn = false; }

  /// Switches compressed writing off before main runs when "ZEV_WRITE_UNCOMPRESSED" or
  /// "PLIX_WRITE_UNCOMPRESSED" is set, to any value including the empty one.
  class Initializer
  {
  private:
    Initializer();
    static Initializer Instance;
  };

private:
  static bool WriteCompressedOn;

  /// Identify the path and call the reader of its format with or without the data (readers that cannot skip
  /// the data read them all the same); the error of a missing or unidentified file ends the program.
  static UniformVolume::SmartPtr ReadWithFormat( const std::string& path, const bool readData, FileFormatID& format );

  /// Reoriented to the code; the volume as read when it carries no orientation.
  static UniformVolume::SmartPtr Reorient( const UniformVolume::SmartPtr& volume, const std::string& orientation, const char* note );

  /// Where the volume came from, in its meta information and on the debug console.
  static void RecordOrigin( UniformVolume& volume, const std::string& path, const FileFormatID format );

  static void PrintGeometry( const char* verb, const std::string& path, const UniformVolume& volume );
};

} // namespace plix

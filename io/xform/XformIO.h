#pragma once

#include <base/xform/Xform.h>

#include <string>

namespace plix
{

/// The one place through which programs read transformations from files and write them to files.
///
/// Reading recognises the kind of file by its contents: typed-stream archives (probed for a warp, then a
/// polynomial, then an affine transformation), studylist directories, NRRD deformation fields and ITK affine
/// transform files. Writing chooses the format by the name's last suffix: ".nrrd" or ".nhdr" a NRRD deformation
/// field, ".nii" a single NIfTI file and ".img" a NIfTI header/image pair of a deformation field, ".tfm" or
/// ".txt" an ITK transform file of an affine transformation, anything else a typed-stream archive. Writing makes
/// no change of anatomical space: callers that need the ITK convention convert first. Never instantiated.
class XformIO
{
public:
  /// The transformation at a file or directory path (mount-point rules applied). Ends the program
  /// (ExitException with code 1, after a message) when the path does not exist or holds no supported kind of
  /// transformation file. Null when a recognised file holds no readable transformation, is damaged (a typed-stream
  /// archive cut off inside a section or with values missing, a malformed ITK transform file) or holds a
  /// transformation its reader refuses (an unusable warp, an unsupported polynomial degree, an ITK transform type
  /// that is not read): then the reason, naming the file, has been written as an "ERROR: " line (a deformation
  /// field may add the field reader's lines), so callers end without a message of their own. No other section of a
  /// file stands in for a refused one. A singular matrix in an archive throws its exception.
  static Xform::SmartPtr Read( const std::string& path );

  /// Writes in the format the path's suffix selects, creating missing directories; a file appears only when written
  /// whole (StagedFile), and one that was there keeps its contents otherwise. False, after an "ERROR: " line, when
  /// the transformation cannot be stored in that format or the file cannot be written.
  static bool Write( const Xform* xform, const std::string& path );

  /// A deformation field from a 4-D NRRD file whose first axis holds the three vector components; null after an
  /// error message otherwise.
  static Xform::SmartPtr ReadNrrd( const std::string& path );

  /// A deformation field as a 4-D NRRD file (gzip-encoded when the library can); false after an error message
  /// for any other transformation or a failed write.
  static bool WriteNrrd( const Xform* xform, const std::string& path );

  /// A deformation field as a 5-D NIfTI-1 displacement-vector image: a single file, or a header/image pair when
  /// the name ends in ".img" (before an optional ".gz", which asks for compression). False after an error
  /// message for any other transformation, a grid too wide for the header or a failed write.
  static bool WriteNIFTI( const Xform* xform, const std::string& path );
};

} // namespace plix

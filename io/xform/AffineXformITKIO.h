#pragma once

#include <base/xform/AffineXform.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace plix
{

/// Affine transformations in ITK's plain-text transform file format.
///
/// ITK acts on column vectors: its matrix M is the transpose of the linear block of the row-vector matrix used
/// here. ITK files are in "LPS" space; the writers write what they are given (callers convert first), and the
/// reader marks its result with "SPACE" "LPS". Numbers are written with six significant digits. Never
/// instantiated.
class AffineXformITKIO
{
public:
  /// A file of one affine transformation, as WriteFile writes it. False after an "ERROR: " line when the
  /// file cannot be opened or written.
  static bool Write( const std::string& path, const AffineXform& affineXform );

  /// A transform file: the ITK header line, then what writeTransforms writes. Missing folders are created, and the
  /// file is staged (StagedFile): it replaces an existing file only when written whole. False after an "ERROR: "
  /// line naming the file when it cannot be opened or written.
  static bool WriteFile( const std::string& path, const std::function<void( std::ostream& )>& writeTransforms );

  /// The transform block with the given index (from its "# Transform" line to its fixed parameters, which are
  /// the centre (0, 0, 0)) to an open stream.
  static std::ostream& Write( std::ostream& stream, const AffineXform& affineXform, const size_t index );

  /// The first transformation of a file that starts with the ITK header and an affine transform of index 0,
  /// also when the file exists only compressed; lines may end in a line feed or, as written on other systems, in
  /// a carriage return and a line feed. The fixed parameters, when present, are ITK's centre of the
  /// transformation. Null after an "ERROR: " line naming the file (and the line) when the file cannot be opened,
  /// its header lines do not match, its transform is of another type than the affine ones (the message names the
  /// type and the types read), its parameters or fixed parameters are not exactly 12 and 3 finite numbers, or its
  /// matrix is singular.
  static AffineXform::SmartPtr Read( const std::string& path );
};

} // namespace plix

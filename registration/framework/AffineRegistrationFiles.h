#pragma once

#include <base/image/UniformVolume.h>
#include <base/numerics/Vector.h>
#include <base/xform/AffineXform.h>

#include <functional>
#include <string>

namespace plix
{

class ClassStreamOutput;

/// The files that the affine registration command lines (voxel and image-pair) read and write: the initial
/// transformation file, and the matrix, parameter, time, ITK and result-directory outputs (the time file also for
/// the nonrigid command lines, voxel elastic and image-pair).
///
/// Fatal input errors print their "ERROR: " line and throw ExitException with code 1; the messages that name the
/// command line take its name as the context. Output errors are reported and returned as false.
class AffineRegistrationFiles
{
public:
  /// Reads an affine transformation file and carries it into the standard space when it was stored in another one,
  /// using the two (preprocessed) images.
  static AffineXform::SmartPtr ReadInitialTransformation( const std::string& path, const UniformVolume& reference,
                                                          const UniformVolume& floating, const std::string& context );

  /// The matrix acting on column vectors, four lines of four tab-separated numbers rounded to single precision.
  static bool WriteMatrixFile( const std::string& path, const AffineXform& xform );

  /// One line "#index: value" per parameter.
  static bool WriteParameterFile( const std::string& path, const Vector<double>& v );

  /// The whole CPU seconds of the registration; a file that cannot be opened is reported on standard error.
  static bool WriteTimeFile( const std::string& path, const int seconds );

  /// The transformation in the ITK space ("LPS") of the two images, as an ITK transform file.
  static bool WriteItkFile( const std::string& path, const AffineXform& xform, const UniformVolume& reference,
                            const UniformVolume& floating, const std::string& context );

  /// The result archive directory: "studylist", "registration" (the image paths without compression suffix and
  /// the transformation), "settings" (written by the caller) and "statistics" (the three elapsed times in
  /// seconds, host and system). Nothing is written when the directory's "studylist" cannot be created.
  static bool WriteResultDirectory( const std::string& path, const std::string& referencePath, const std::string& floatingPath,
                                    const AffineXform& xform, const std::function<void( ClassStreamOutput& )>& writeSettings,
                                    const double time, const double walltime, const double threadTime );
};

} // namespace plix

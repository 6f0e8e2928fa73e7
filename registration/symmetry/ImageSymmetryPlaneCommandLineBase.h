#pragma once

#include <registration/symmetry/ImageSymmetryPlaneFunctionalBase.h>

#include <base/filter/Interpolators.h>
#include <base/image/UniformVolume.h>
#include <base/numerics/ParametricPlane.h>
#include <base/numerics/Types.h>
#include <base/numerics/Units.h>

#include <system/CannotBeCopied.h>
#include <system/CommandLine.h>
#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <string>

namespace plix
{

/// The front end of a symmetry-plane tool: declares the command line, reads one image, searches the plane about
/// which it is most nearly mirror-symmetric over a pyramid of resolutions (or takes a given plane), and writes the
/// plane's parameters, its alignment transformation and on request the image realigned, marked, mirrored or
/// subtracted from its mirror image.
///
/// A tool derives from it and supplies the functional that scores a plane on one resolution level; Run does the
/// whole job once.
class ImageSymmetryPlaneCommandLineBase : private CannotBeCopied
{
public:
  /// Orientation of the coordinate plane the search starts from.
  typedef enum
  {
    /// The XY plane.
    INITIAL_PLANE_AXIAL = 0,
    /// The XZ plane.
    INITIAL_PLANE_CORONAL = 1,
    /// The YZ plane.
    INITIAL_PLANE_SAGITTAL = 2
  } InitialPlaneEnum;

  /// Declares the command line; nothing is parsed yet.
  ImageSymmetryPlaneCommandLineBase();

  virtual ~ImageSymmetryPlaneCommandLineBase() = default;

  /// Parses, searches and writes: 0, 2 after a command-line error or an option value outside its range, 1 after a
  /// parameter file that gives no plane or a library error (each with its "ERROR: " line). Help, version and
  /// self-description end the program inside the parser, an unreadable image inside the reader.
  int Run( const int argc, const char* argv[] );

protected:
  /// The functional for one resolution level.
  virtual ImageSymmetryPlaneFunctionalBase::SmartPtr CreateFunctional( UniformVolume::SmartPtr& volume ) = 0;

  /// The same on the volume's values clamped to the range.
  virtual ImageSymmetryPlaneFunctionalBase::SmartPtr CreateFunctional( UniformVolume::SmartPtr& volume,
                                                                       const Types::Range<double>& valueRange )
      = 0;

  /// Parses the arguments and takes pre-computed parameters given as text; false after a command-line error or a
  /// sampling or accuracy of zero or less, which is printed.
  bool ParseCommandLine( const int argc, const char* argv[] );

  /// The image writers below give false when the file could not be written.

  /// The image resampled so that the plane becomes the coordinate plane of the initial orientation.
  bool WriteAligned( const UniformVolume::SmartConstPtr& volume ) const;

  /// The image with the voxel just after every change of side of the plane, along each row, set to the mark value.
  bool WriteMarkPlane( const UniformVolume::SmartConstPtr& volume ) const;

  /// The absolute difference of the image and its mirror image.
  bool WriteDifference( const UniformVolume::SmartConstPtr& volume ) const;

  /// The image mirrored through the plane.
  bool WriteMirror( const UniformVolume::SmartConstPtr& volume ) const;

private:
  ParametricPlane m_SymmetryPlane;
  float m_MinValue;
  bool m_MinValueSet;
  float m_MaxValue;
  bool m_MaxValueSet;
  double m_Sampling;
  double m_Accuracy;
  Interpolators::InterpolationEnum m_Interpolation;
  int m_Levels;
  bool m_DisableOptimization;
  double m_Rho;
  Units::Degrees m_Theta;
  Units::Degrees m_Phi;
  bool m_FixOffset;
  const char* m_MirrorOutFile;
  const char* m_AlignedOutFile;
  bool m_MarkPlaneAligned;
  const char* m_MarkedOutFile;
  const char* m_DifferenceOutFile;
  const char* m_WriteXformPath;
  double m_MarkPlaneValue;
  bool m_PadOutValueSet;
  double m_PadOutValue;
  const char* m_SymmetryOutFileName;
  const char* m_SymmetryParameters;
  const char* m_SymmetryParametersFile;
  std::string m_InFileName;
  InitialPlaneEnum m_InitialPlane;
  CommandLine m_CommandLine;

  /// Run without the boundary that reports library errors.
  int RunReportingNothing( const int argc, const char* argv[] );

  /// The plane of the --output-only-file archive, whose values win over --output-only; false after its message.
  bool ReadSymmetryParametersFile();

  /// The searched plane's parameters, from the initial orientation through the centre of mass.
  void Search( const UniformVolume::SmartPtr& volume, Functional::ParameterVectorType& parameters );

  /// The axis of the coordinate plane of the initial orientation: 2 axial, 1 coronal, 0 otherwise.
  unsigned char GetAlignmentAxis() const;
};

} // namespace plix

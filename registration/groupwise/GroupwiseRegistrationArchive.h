#pragma once

#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate.h>

#include <io/archive/ClassStreamInput.h>
#include <io/archive/ClassStreamOutput.h>

#include <base/xform/AffineXform.h>

#include <string>
#include <vector>

namespace plix
{

/// The groupwise archive: a "template" section with the template grid ("dims", "delta", "size", "origin"), then
/// per target a "target" key with the image's path followed by the target's transformation section.
///
/// One writer serves every groupwise functional. The readers take archives of affine groupwise results.
class GroupwiseRegistrationArchive
{
public:
  /// What an archive of affine groupwise results holds, in file order.
  struct Contents
  {
    UniformVolume::SmartPtr m_TemplateGrid;
    GroupwiseRegistrationFunctionalBase::ImageVectorType m_Images;
    std::vector<AffineXform::SmartPtr> m_Xforms;
  };

  /// Writes the template grid and, per target, its path and its transformation when that is an affine
  /// transformation or a spline warp. Nothing is written without a template grid.
  static void Write( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalBase& functional );

  /// Reads the template grid (without data; its spacing follows from "dims" and "size"), the target images and
  /// their affine transformations. False after an "ERROR: " line when the archive has no usable template section
  /// (also one whose values end early or are not finite numbers); a template grid or target that cannot be registered
  /// (RegistrationImageCheck), a target that cannot be read, or one that no affine transformation of its own follows
  /// or whose transformation is damaged, ends the program (ExitException with code 1) after a message.
  static bool Read( ClassStreamInput& stream, Contents& contents );

  /// Largest number of template pixels an archive may ask for.
  static constexpr long long MaximumTemplatePixels = ( 1LL << 31 ) - 1;

private:
  /// The template grid of the "template" section, or null after an error message.
  static UniformVolume::SmartPtr ReadTemplateGrid( ClassStreamInput& stream );

  /// The target paths and their affine transformations; ends the program when a target has none of its own.
  static void ReadTargets( ClassStreamInput& stream, std::vector<std::string>& paths, std::vector<AffineXform::SmartPtr>& xforms );
};

/// The groupwise archive of any groupwise functional.
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalBase& functional );
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalXformTemplate<AffineXform>& functional );
ClassStreamOutput& operator<<( ClassStreamOutput& stream, const GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>& functional );

/// An archive of affine groupwise results into an affine functional: targets, template grid (prepared with the
/// functional's settings) and copies of the transformations. The functional is left unchanged when the archive
/// has no usable template section.
ClassStreamInput& operator>>( ClassStreamInput& stream, GroupwiseRegistrationFunctionalXformTemplate<AffineXform>& functional );

/// The same into a B-spline functional, whose initial affine transformations the archive's become; the warps
/// are made from them by InitializeXforms.
ClassStreamInput& operator>>( ClassStreamInput& stream, GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>& functional );

} // namespace plix

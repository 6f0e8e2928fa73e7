#pragma once

namespace plix
{

class GroupwiseRegistrationFunctionalBase;

/// First affine transformations of a groupwise registration: each image's centre (geometric or intensity centre of
/// mass) moved onto a common centre, and optionally its scales set from its intensity moments so that images of
/// different size start at a common size.
class GroupwiseRegistrationFunctionalAffineInitializer
{
public:
  /// Replaces the functional's transformations by new affine ones with logarithmic scale factors, centred on the
  /// template, one per prepared target (the template grid and the targets must be set). With alignCenters each is
  /// translated by its image's centre minus the common centre: the template centre with centerTemplate, else the
  /// mean of the image centres (without alignCenters every transformation is the identity); alignCenterOfMass takes intensity centres of
  /// mass for the image centres, and initScales with both sets the log scales per axis to the log of the image's first-order moment minus
  /// the mean of those logs. An axis on which any image has a moment that is zero or not finite keeps scale 1 for all images. Without
  /// images nothing is done.
  static void InitializeXforms( GroupwiseRegistrationFunctionalBase& functional, const bool alignCenters = true,
                                const bool alignCenterOfMass = false, const bool initScales = false, const bool centerTemplate = false );
};

} // namespace plix

/*
 * Builds the starting transformations of a groupwise registration from where each prepared target
 * lies and, on request, how far its intensities spread. It collects one centre per image, settles
 * on a common centre, makes one affine transformation per image that links the two, and last
 * balances the scales. The functional's template grid and prepared targets must exist beforehand,
 * and its previous transformations are dropped.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalAffineInitializer.h>

#include <registration/groupwise/GroupwiseRegistrationFunctionalBase.h>

#include <base/xform/AffineXform.h>

#include <cmath>
#include <vector>

namespace plix
{

void
GroupwiseRegistrationFunctionalAffineInitializer::InitializeXforms( GroupwiseRegistrationFunctionalBase& functional,
                                                                    const bool alignCenters, const bool alignCenterOfMass,
                                                                    const bool initScales, const bool centerTemplate )
{
  typedef UniformVolume::CoordinateVectorType VectorType;

  const size_t n = functional.m_ImageVector.size();
  // Leaving here also keeps the divisions by n and the use of the first moment below valid.
  if ( !n )
    return;

  const VectorType templateCenter = functional.m_TemplateGrid->GetCenterCropRegion();
  // Moments exist only where they are computed: with the centres of mass and scale initialisation.
  const bool useMoments = alignCenters && alignCenterOfMass && initScales;

  std::vector<VectorType> centers( n, VectorType( 0.0 ) );
  std::vector<VectorType> moments( n, VectorType( 0.0 ) );
  if ( alignCenters )
    for ( size_t i = 0; i < n; ++i )
      {
        const UniformVolume& image = *functional.m_ImageVector[i];
        if ( useMoments )
          centers[i] = image.GetCenterOfMass( moments[i] );
        else if ( alignCenterOfMass )
          centers[i] = image.GetCenterOfMass();
        else
          centers[i] = image.GetCenter();
      }

  // Without aligning, no image moves, whichever common centre was asked for.
  VectorType commonCenter = alignCenters ? templateCenter : VectorType( 0.0 );
  // The mean makes the translations sum to zero: centres 90 and 110 on an axis give 100, hence -10
  // and +10.
  if ( alignCenters && !centerTemplate )
    {
      VectorType sum( 0.0 );
      for ( const VectorType& center : centers )
        sum += center;
      commonCenter = ( 1.0 / n ) * sum;
    }

  functional.m_XformVector.resize( n );
  std::vector<AffineXform::SmartPtr> xforms( n );
  for ( size_t i = 0; i < n; ++i )
    {
      xforms[i] = AffineXform::SmartPtr( new AffineXform );
      xforms[i]->SetUseLogScaleFactors( true );
      xforms[i]->SetCenter( templateCenter );
      xforms[i]->SetTranslation( centers[i] - commonCenter );
      functional.m_XformVector[i] = xforms[i];
    }

  if ( !useMoments )
    return;

  for ( int axis = 0; axis < 3; ++axis )
    {
      // One image without spread on an axis leaves no common size on it: every image keeps its size there.
      bool usable = true;
      for ( size_t i = 0; i < n; ++i )
        usable = usable && std::isfinite( moments[i][axis] ) && ( moments[i][axis] > 0 );
      if ( !usable )
        for ( size_t i = 0; i < n; ++i )
          moments[i][axis] = 0;
      else
        {
          // The reference cancels once the mean is subtracted. Moments 10, 20 and 40 give logs 0,
          // 0.69 and 1.39, then -0.69, 0 and 0.69, which are factors 0.5, 1 and 2 with product 1.
          const double reference = moments[0][axis];
          double sum = 0;
          for ( size_t i = 0; i < n; ++i )
            sum += ( moments[i][axis] = std::log( moments[i][axis] / reference ) );
          const double mean = ( 1.0 / n ) * sum;
          for ( size_t i = 0; i < n; ++i )
            moments[i][axis] -= mean;
        }
    }

  // The values are logarithms, so this relies on the log scale factors switched on above; an axis
  // cleared to 0 means factor 1.
  for ( size_t i = 0; i < n; ++i )
    xforms[i]->SetScales( moments[i].begin() );
}

} // namespace plix

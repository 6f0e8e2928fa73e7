/*
 * Fits one B-spline warp to a transformation chain that was sampled on a volume's grid at
 * construction. Both Fit overloads build a coarsest warp, place it at the field's offset and pass
 * it to FitSpline, which computes and approximates residuals level by level. Every level
 * overwrites the same residual buffer, so one object cannot run two fits at once.
 */
#include <base/xform/FitSplineWarpToXformList.h>

#include <base/xform/SplineWarpMultilevelFit.h>

namespace plix
{

FitSplineWarpToXformList::FitSplineWarpToXformList( const UniformVolume& volume, const XformList& xformList )
    : FitAffineToXformList( volume, xformList ), m_Residuals( volume.GetNumberOfPixels() )
{}

AffineXform::SmartPtr
FitSplineWarpToXformList::GetInitialAffine( const bool fitAffineFirst )
{
  // The qualified call is needed because the Fit overloads of this class hide the inherited one.
  return fitAffineFirst ? this->FitAffineToXformList::Fit( false ) : AffineXform::SmartPtr::Null();
}

SplineWarpXform::SmartPtr
FitSplineWarpToXformList::Fit( const ControlPointIndexType& finalDims, const int levels, const bool fitAffineFirst )
{
  const AffineXform::SmartPtr initialAffine = this->GetInitialAffine( fitAffineFirst );
  // MakeCoarsestWarp may lower this copy; FitSpline has to run the lowered count to end on
  // finalDims.
  int adjustedLevels = levels;
  SplineWarpXform::SmartPtr warp = SplineWarpMultilevelFit::MakeCoarsestWarp( "FitSplineWarpToXformList", m_XformField->m_Size, finalDims,
                                                                              adjustedLevels, initialAffine.GetConstPtr() );
  SplineWarpMultilevelFit::PlaceDomain( *warp, m_XformField->m_Offset );
  this->FitSpline( *warp, adjustedLevels );
  return warp;
}

SplineWarpXform::SmartPtr
FitSplineWarpToXformList::Fit( const double finalSpacing, const int levels, const bool fitAffineFirst )
{
  const AffineXform::SmartPtr initialAffine = this->GetInitialAffine( fitAffineFirst );
  SplineWarpXform::SmartPtr warp = SplineWarpMultilevelFit::MakeCoarsestWarp( "FitSplineWarpToXformList", m_XformField->m_Size,
                                                                              finalSpacing, levels, initialAffine.GetConstPtr() );
  SplineWarpMultilevelFit::PlaceDomain( *warp, m_XformField->m_Offset );
  this->FitSpline( *warp, levels );
  return warp;
}

void
FitSplineWarpToXformList::FitSpline( SplineWarpXform& warp, const int levels )
{
  SplineWarpMultilevelFit update;
  SplineWarpMultilevelFit::RunLevels( warp, levels, [&]( SplineWarpXform& level ) {
    // Registration precedes the residuals, which are read through the registered grid, and is
    // repeated because the control grid changes between levels.
    level.RegisterVolume( *m_XformField );
    this->ComputeResiduals( level );
    update.ApproximateOnRegisteredGrid( level, m_Residuals, [this]( const size_t offset ) { return m_XformValidAt[offset]; } );
  } );
}

void
FitSplineWarpToXformList::ComputeResiduals( const SplineWarpXform& warp )
{
  const DataGrid::IndexType& dims = m_XformField->GetDims();
  // Advances for invalid points too, which keeps it in step with the field and the mask: with dims
  // 4, 3, 2 the point (1, 2, 1) is element 21.
  size_t offset = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++offset )
        {
          if ( m_XformValidAt[offset] )
            m_Residuals[offset] = ( *m_XformField )[offset]
                                  - warp.GetTransformedGrid( static_cast<int>( x ), static_cast<int>( y ), static_cast<int>( z ) );
        }
}

} // namespace plix

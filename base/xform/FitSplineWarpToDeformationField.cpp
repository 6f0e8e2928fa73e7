/*
 * Fits a warp to a dense field by approximating, level after level, what the warp does not yet
 * reproduce. Both Fit overloads make a coarse warp, place it at the field's origin and pass it to
 * FitSpline. There each level registers the field's grid, computes the residuals and feeds them to
 * the update, in that order, since each step uses the result of the one before. The residuals are
 * shared through m_Residuals, which is overwritten on every level.
 */
#include <base/xform/FitSplineWarpToDeformationField.h>

#include <base/xform/SplineWarpMultilevelFit.h>

#include <cmath>
#include <limits>

namespace plix
{

FitSplineWarpToDeformationField::FitSplineWarpToDeformationField( const DeformationField::SmartConstPtr& deformationField,
                                                                  const bool fieldIsRelative )
    : m_FieldIsRelative( fieldIsRelative ), m_DeformationField( deformationField )
{}

SplineWarpXform::SmartPtr
FitSplineWarpToDeformationField::Fit( const ControlPointIndexType& finalDims, const int levels, const AffineXform* initialAffine )
{
  // The call below may lower this copy, and FitSpline has to run with the lowered count, or it
  // would refine past finalDims.
  int adjustedLevels = levels;
  SplineWarpXform::SmartPtr warp = SplineWarpMultilevelFit::MakeCoarsestWarp(
      "FitSplineWarpToDeformationField", m_DeformationField->m_Domain, finalDims, adjustedLevels, initialAffine );
  SplineWarpMultilevelFit::PlaceDomain( *warp, m_DeformationField->m_Offset );
  this->FitSpline( *warp, adjustedLevels );
  return warp;
}

SplineWarpXform::SmartPtr
FitSplineWarpToDeformationField::Fit( const double finalSpacing, const int levels, const AffineXform* initialAffine )
{
  // The level count sets the starting grid here and is not adjusted: a final spacing of 5 with 3
  // levels starts at 5 * 4 = 20.
  SplineWarpXform::SmartPtr warp = SplineWarpMultilevelFit::MakeCoarsestWarp(
      "FitSplineWarpToDeformationField", m_DeformationField->m_Domain, finalSpacing, levels, initialAffine );
  SplineWarpMultilevelFit::PlaceDomain( *warp, m_DeformationField->m_Offset );
  this->FitSpline( *warp, levels );
  return warp;
}

void
FitSplineWarpToDeformationField::FitSpline( SplineWarpXform& warp, const int levels )
{
  const DeformationField& field = *m_DeformationField;
  SplineWarpXform::GridDimsType dims;
  for ( int axis = 0; axis < 3; ++axis )
    dims[axis] = field.m_Dims[axis];

  SplineWarpMultilevelFit update;
  SplineWarpMultilevelFit::RunLevels( warp, levels, [&]( SplineWarpXform& level ) {
    // Repeated on every level because the control grid has changed since the last one;
    // ComputeResiduals then looks nodes up by grid index.
    level.RegisterVolumePoints( dims, field.m_Spacing, field.m_Offset );
    this->ComputeResiduals( level );
    update.ApproximateOnRegisteredGrid( level, m_Residuals,
                                        [this]( const size_t offset ) { return std::isfinite( m_Residuals[offset][0] ); } );
  } );
}

void
FitSplineWarpToDeformationField::ComputeResiduals( const SplineWarpXform& warp )
{
  const DeformationField& field = *m_DeformationField;
  m_Residuals.resize( field.GetNumberOfControlPoints() );

  const double* displacement = field.GetDisplacements();
  size_t offset = 0;
  for ( int z = 0; z < field.m_Dims[2]; ++z )
    for ( int y = 0; y < field.m_Dims[1]; ++y )
      for ( int x = 0; x < field.m_Dims[0]; ++x, ++offset, displacement += 3 )
        {
          SpaceVectorType& residual = m_Residuals[offset];
          if ( !std::isfinite( displacement[0] ) )
            {
              // A zero would count as a node that already fits and hold the warp back there; NaN
              // makes the update's filter skip the node. The loop header still advances offset and
              // displacement after the continue.
              residual = SpaceVectorType( std::numeric_limits<double>::quiet_NaN() );
              continue;
            }

          residual = SpaceVectorType::FromPointer( displacement ) - warp.GetTransformedGrid( x, y, z );
          // A displacement becomes a target position by adding the node's own position. With
          // offset 10, spacing 2 and x = 3 the node is at 16; a displacement of 0.5 and a warp
          // image of 16.2 leave 0.5 - 16.2 + 16 = 0.3.
          if ( m_FieldIsRelative )
            {
              // The node's undeformed position, formed as the field forms it.
              residual[0] += field.m_Offset[0] + x * field.m_Spacing[0];
              residual[1] += field.m_Offset[1] + y * field.m_Spacing[1];
              residual[2] += field.m_Offset[2] + z * field.m_Spacing[2];
            }
        }
}

} // namespace plix

/*
 * Manages one B-spline warp per target and resamples targets through them row by row.
 * Initialisation, refinement and a new template grid all end in UpdateVolumesOfInfluence, because
 * the pixel region moved by each control point depends on both grids. Parameters come in triples,
 * one per control point, so parameter index / 3 links the step array, the active flags and the
 * regions. The warps must have the same control point layout, since warp 0 stands for all of them.
 * The zero-sum constraint can be applied with the initial rotations taken out.
 */
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate_SplineWarp.h>

#include <base/image/RegionIndexIterator.h>
#include <base/numerics/FixedSquareMatrix.h>

#include <system/DebugOutput.h>
#include <system/Exception.h>
#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>

namespace plix
{

GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::GroupwiseRegistrationFunctionalXformTemplate()
{
  this->SetFreeAndRereadImages( true );
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::SetProbabilisticSampleDensity( const float density )
{
  // The worker below writes whole template rows, which would overrun a buffer sized for samples
  // alone. Densities of 0 or less and of 1 or more are passed on.
  if ( ( density > 0 ) && ( density < 1 ) )
    throw Exception( "B-spline groupwise registration resamples every template pixel and cannot sample a fraction of them", this );
  Superclass::SetProbabilisticSampleDensity( density );
}

UniformVolume::CoordinateRegionType
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::GetTemplateBox() const
{
  // The box is in physical coordinates and includes the grid's offset, so that it can be compared
  // with control point supports.
  return UniformVolume::CoordinateRegionType( m_TemplateGrid->m_Offset, m_TemplateGrid->m_Offset + m_TemplateGrid->m_Size );
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::InitializeXformsFromAffine( const double gridSpacing,
                                                                                           const AffineXformVectorType& initialAffineXforms,
                                                                                           const bool exactSpacing )
{
  if ( !m_TemplateGrid )
    throw Exception( "The template grid must be set before the warps of a groupwise registration", this );
  if ( initialAffineXforms.size() != m_ImageVector.size() )
    throw Exception( "Groupwise registration needs one initial affine transformation per prepared target image", this );

  // Copied first: the argument may be this very vector.
  const AffineXformVectorType affineXforms = initialAffineXforms;
  m_InitialAffineXformsVector = affineXforms;

  const size_t numberOfXforms = m_ImageVector.size();
  // Three vectors stay parallel from here on: entry i of the warps, the rotations and the initial
  // affine transformations belongs to target i.
  m_XformVector.resize( numberOfXforms );
  m_InitialRotationsVector.resize( numberOfXforms );
  for ( size_t i = 0; i < numberOfXforms; ++i )
    {
      // May be null. The warp then starts without an affine part, and the rotation below keeps its
      // default angles.
      const AffineXform* affine = affineXforms[i].GetPtr();
      SplineWarpXform::SmartPtr warp( new SplineWarpXform( m_TemplateGrid->m_Size, gridSpacing, affine, exactSpacing ) );
      // Registration ties the warp to the template's pixels; InterpolateImageThread later asks for
      // positions by grid index alone.
      warp->RegisterVolume( *m_TemplateGrid );
      m_XformVector[i] = warp;

      // A new object: the caller's transformation stays as it is. Logarithmic scale factors of 0 are unit
      // scales, so the linear part is the rotation alone.
      AffineXform::SmartPtr rotation( new AffineXform );
      rotation->SetUseLogScaleFactors( true );
      if ( affine )
        rotation->SetAngles( affine->RetAngles() );
      m_InitialRotationsVector[i] = rotation;
    }

  // The warps were built with the same domain and spacing, so the first one gives the block size
  // for all. This has to be set before the next call, which sizes its array from it.
  m_ParametersPerXform = numberOfXforms ? this->GetWarp( 0 ).VariableParamVectorDim() : 0;
  this->UpdateVolumesOfInfluence();
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::InitializeXforms( const double gridSpacing, const bool exactSpacing )
{
  // The temporary copy keeps the argument separate from the member that the callee overwrites.
  this->InitializeXformsFromAffine( gridSpacing, AffineXformVectorType( m_InitialAffineXformsVector ), exactSpacing );
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::SetTemplateGrid( const UniformVolume::SmartPtr& templateGrid,
                                                                                const int downsample, const bool useTemplateData )
{
  Superclass::SetTemplateGrid( templateGrid, downsample, useTemplateData );
  if ( m_XformVector.empty() )
    return;

  // The control points keep their values, but the registration and the pixel regions still refer
  // to the old grid and must both be renewed.
  for ( size_t i = 0; i < m_XformVector.size(); ++i )
    this->GetWarp( i ).RegisterVolume( *m_TemplateGrid );
  this->UpdateVolumesOfInfluence();
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::RefineTransformationGrids()
{
  for ( size_t i = 0; i < m_XformVector.size(); ++i )
    {
      SplineWarpXform& warp = this->GetWarp( i );
      warp.Refine();
      // Refinement changes the control point grid, so what was registered for the coarser grid no
      // longer fits.
      warp.RegisterVolume( *m_TemplateGrid );
    }

  // Refinement adds parameters. Until this is updated, splitting an index into transformation and
  // parameter would give wrong results.
  m_ParametersPerXform = m_XformVector.empty() ? 0 : this->GetWarp( 0 ).VariableParamVectorDim();
  this->UpdateVolumesOfInfluence();
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::UpdateVolumesOfInfluence()
{
  // Three parameters per control point: 3000 parameters give 1000 regions.
  m_VolumeOfInfluenceArray.resize( m_ParametersPerXform / 3 );
  m_MaximumNumberOfPixelsVOI = 0;
  m_MaximumNumberOfPixelsPerLineVOI = 0;
  if ( m_XformVector.empty() )
    return;

  // All warps share the grid layout, so the first stands for all.
  const SplineWarpXform& warp = this->GetWarp( 0 );
  const UniformVolume::CoordinateRegionType templateBox = this->GetTemplateBox();
  for ( size_t c = 0; c < m_VolumeOfInfluenceArray.size(); ++c )
    {
      // Parameter 3 * c is the x coordinate of control point c; its region serves for y and z too.
      const DataGrid::RegionType voi = m_TemplateGrid->GetGridRange( warp.GetVolumeOfInfluence( 3 * c, templateBox ) );
      m_VolumeOfInfluenceArray[c] = voi;
      // The maxima over all control points bound the pixels in any one region and the length of
      // its rows.
      m_MaximumNumberOfPixelsVOI = std::max<size_t>( m_MaximumNumberOfPixelsVOI, voi.Size() );
      // A region that misses the template can have its end before its start; the clamp keeps a
      // negative length from turning into a huge unsigned one.
      m_MaximumNumberOfPixelsPerLineVOI
          = std::max<size_t>( m_MaximumNumberOfPixelsPerLineVOI, std::max( 0LL, voi.To()[0] - voi.From()[0] ) );
    }
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::UpdateActiveControlPoints()
{
  const size_t numberOfControlPoints = m_VolumeOfInfluenceArray.size();
  if ( numberOfControlPoints )
    {
      // Flags start afresh at each call, so a control point disabled earlier is active again
      // unless the mask disables it below. The count comes from the regions, hence
      // UpdateVolumesOfInfluence must have run for the current grid.
      m_ActiveControlPointFlags.assign( numberOfControlPoints, true );
      m_NumberOfActiveControlPoints = numberOfControlPoints;
    }

  if ( !m_DisableControlPointsMask )
    return;

  size_t disabled = 0;
  const UniformVolume& mask = *m_DisableControlPointsMask;
  if ( mask.GetData() && !m_XformVector.empty() )
    {
      const SplineWarpXform& warp = this->GetWarp( 0 );
      const UniformVolume::CoordinateRegionType templateBox = this->GetTemplateBox();
      for ( size_t c = 0; c < numberOfControlPoints; ++c )
        {
          // The accurate support: a control point is kept only when nothing it moves at all is masked.
          const DataGrid::RegionType range = mask.GetGridRange( warp.GetVolumeOfInfluence( 3 * c, templateBox, false ) );
          // Pixels are looked up in the mask's own grid, which need not match the template's. A
          // mask pixel without data does not disable anything.
          for ( RegionIndexIterator<DataGrid::RegionType> it( range ); it != it.end(); ++it )
            {
              double value;
              if ( mask.GetDataAt( value, mask.GetOffsetFromIndex( it.Index() ) ) && ( value > 0 ) )
                {
                  m_ActiveControlPointFlags[c] = false;
                  ++disabled;
                  // One masked pixel is enough, and stopping here also counts the control point
                  // just once.
                  break;
                }
            }
        }
    }

  DebugOutput( 2 ) << "Disabled " << disabled << " control points due to provided mask.\n";
}

bool
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::UpdateParamStepArray()
{
  const size_t dim = this->ParamVectorDim();
  m_ParamStepArray.resize( dim );

  // The flags are ignored unless they fit the current control point grid; after a refinement they
  // keep their old length until UpdateActiveControlPoints runs.
  const bool useFlags = ( m_DeactivateUninformativeMode || m_DisableControlPointsMask ) && m_ParametersPerXform
                        && ( m_ActiveControlPointFlags.size() == m_ParametersPerXform / 3 );
  bool changed = false;
  for ( size_t k = 0; k < dim; ++k )
    {
      // Already 0 for transformations outside the active range.
      double step = this->GetParamStep( k, 1.0 );
      // The flags are shared by all transformations. With 3000 parameters each, k = 3007 is
      // parameter 7 of transformation 1 and belongs to control point 2.
      if ( useFlags && !m_ActiveControlPointFlags[( k % m_ParametersPerXform ) / 3] )
        step = 0;
      // Written so that a NaN step counts as a change.
      if ( !( m_ParamStepArray[k] == step ) )
        changed = true;
      m_ParamStepArray[k] = step;
    }
  return changed;
}

bool
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::Wiggle()
{
  bool wiggled = Superclass::Wiggle();
  if ( m_PartialGradientMode )
    wiggled = wiggled || this->UpdateParamStepArray();
  return wiggled;
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::SetActiveXformsFromTo( const size_t from, const size_t to )
{
  Superclass::SetActiveXformsFromTo( from, to );
  // The steps depend on the active range: those of transformations that left it must become 0, and
  // those that entered need a real step again.
  this->UpdateParamStepArray();
}

namespace
{

/// Every control point's gradient triple in the block of one transformation, mapped by the linear part of an affine
/// transformation.
void
GroupwiseSplineWarpRotateGradientBlock( Functional::ParameterVectorType& g, const size_t blockStart, const size_t blockSize,
                                        const AffineXform& xform )
{
  // Both bounds ask for a complete triple, so a block cut short by the end of g is not read past
  // it.
  for ( size_t p = blockStart; ( p + 3 <= blockStart + blockSize ) && ( p + 3 <= g.Dim() ); p += 3 )
    {
      // The rotated vector is complete before the first component is written back; otherwise y and
      // z would be computed from an already changed x.
      const AffineXform::SpaceVectorType rotated
          = xform.RotateScaleShear( AffineXform::SpaceVectorType::FromPointer( g.GetElements() + p ) );
      for ( int axis = 0; axis < 3; ++axis )
        g[p + axis] = rotated[axis];
    }
}

} // namespace

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::ForceZeroSumGradient( ParameterVectorType& g ) const
{
  const size_t numberOfXforms = std::min( m_XformVector.size(), m_InitialRotationsVector.size() );
  // Each warp's control point vectors carry the rotation of its initial affine transformation.
  // Undoing it brings the blocks into a common orientation, where averaging them across
  // transformations makes sense. Under a 90 degree rotation, for instance, the same displacement
  // could appear along x in one block and along y in another.
  if ( m_ForceZeroSumNoAffine )
    for ( size_t i = 0; i < numberOfXforms; ++i )
      {
        if ( !m_InitialRotationsVector[i] )
          continue;
        AffineXform::SmartPtr inverse;
        try
          {
            inverse = m_InitialRotationsVector[i]->GetInverse();
          }
        catch ( const FixedSquareMatrix<4, double>::SingularMatrixException& )
          {
            continue;
          }
        if ( inverse )
          GroupwiseSplineWarpRotateGradientBlock( g, i * m_ParametersPerXform, m_ParametersPerXform, *inverse );
      }

  // Averages and subtracts in the common orientation, so the zero sum holds there and not for the
  // rotated blocks produced below.
  Superclass::ForceZeroSumGradient( g );

  // Turns each block back into the orientation of its own warp, so that the gradient matches the
  // parameters it will be added to.
  if ( m_ForceZeroSumNoAffine )
    for ( size_t i = 0; i < numberOfXforms; ++i )
      if ( m_InitialRotationsVector[i] )
        GroupwiseSplineWarpRotateGradientBlock( g, i * m_ParametersPerXform, m_ParametersPerXform, *m_InitialRotationsVector[i] );
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::InterpolateImage( const size_t idx, ByteType* const destination )
{
  PLIX_INTERNAL_CHECK( idx < m_XformVector.size() );
  // A transformation of another type throws here, in the caller, rather than in a worker.
  (void)this->GetWarp( idx );

  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  // One task per worker, unlike in the affine case: every row here costs a full spline evaluation
  // whether or not it meets the target.
  std::vector<InterpolateImageThreadParameters> params( threadPool.GetNumberOfThreads() );
  for ( InterpolateImageThreadParameters& param : params )
    {
      param.m_ThisObject = this;
      param.m_Idx = idx;
      param.m_Destination = destination;
    }
  threadPool.Run( InterpolateImageThread, params );
}

void
GroupwiseRegistrationFunctionalXformTemplate<SplineWarpXform>::InterpolateImageThread( void* args, const size_t taskIdx,
                                                                                       const size_t taskCnt, const size_t, const size_t )
{
  const InterpolateImageThreadParameters& param = *static_cast<const InterpolateImageThreadParameters*>( args );
  const Self& self = *param.m_ThisObject;

  const SplineWarpXform& warp = self.GetWarp( param.m_Idx );
  const UniformVolume& target = *self.m_ImageVector[param.m_Idx];
  const ByteType* const data = static_cast<const ByteType*>( target.GetData()->GetDataPtr() );
  const ByteType outside = self.GetOutsideValue();

  const DataGrid::IndexType& dims = self.m_TemplateGrid->GetDims();
  const size_t dimsX = dims[0];
  const size_t dimsY = dims[1];
  const auto [rowFrom, rowTo] = GetTaskBlock( dimsY * dims[2], taskIdx, taskCnt );

  // One row of positions per task, reused for every row it takes.
  std::vector<SplineWarpXform::SpaceVectorType> positions( dimsX );
  // Blocks of rows do not overlap, so tasks write to the destination without locking.
  ByteType* out = param.m_Destination + rowFrom * dimsX;
  for ( size_t row = rowFrom; row < rowTo; ++row )
    {
      // The whole row is transformed in one call, starting at x = 0. Row numbers run through y
      // first: with dimsY = 8, row 19 is y = 3 in plane z = 2.
      warp.GetTransformedGridRow( static_cast<int>( dimsX ), positions.data(), 0, static_cast<int>( row % dimsY ),
                                  static_cast<int>( row / dimsY ) );
      for ( size_t x = 0; x < dimsX; ++x, ++out )
        {
          ByteType value;
          *out = target.ProbeData( value, data, positions[x] ) ? value : outside;
        }
    }
}

} // namespace plix

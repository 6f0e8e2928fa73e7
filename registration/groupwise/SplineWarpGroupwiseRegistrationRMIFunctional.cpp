/*
 * Finds the gradient of a metric computed from sums and sums of products of the image values, by
 * updating those sums for small moves of single warp parameters. The value at v comes first and
 * leaves the totals from which the tasks start. For a control point, a task copies the totals once
 * per moved parameter and direction, corrects the copies at the pixels the control point reaches,
 * and computes the metric from each. The warps are only read, since the moved coordinates are
 * computed beside the unmoved ones. Information, active flags, steps and schedule are renewed
 * together when they no longer fit the control point grid.
 */
#include <registration/groupwise/SplineWarpGroupwiseRegistrationRMIFunctional.h>

#include <system/DebugOutput.h>
#include <system/InternalCheck.h>
#include <system/ThreadPoolGCD.h>

#include <algorithm>

namespace plix
{

namespace
{

/// One axis of UniformVolume::ProbeData with its arithmetic: the cell of a grid-frame coordinate and the fraction
/// inside it, false outside. A location moved along one axis then needs only that axis found again.
inline bool
RMIGradientFindCell( const UniformVolume& volume, const int axis, const double location, long long& index, double& fraction )
{
  double relative = location - volume.m_Offset[axis];
  const double q = relative / volume.m_Delta[axis];
  // The negated form of this test also sends NaN away from the cast. Within the range q is not
  // negative, so truncation gives the lower grid position.
  if ( ( q >= 0 ) && ( q < volume.GetDims()[axis] - 1 ) )
    index = static_cast<long long>( q );
  else if ( UniformVolume::FindCellAtAxisEnd( q, volume.GetDims()[axis], index, fraction ) )
    relative = ( index + fraction ) * volume.m_Delta[axis];
  else
    return false;
  const double from = index * volume.m_Delta[axis];
  const double to = from + volume.m_Delta[axis];
  fraction = ( relative - from ) / ( to - from );
  return true;
}

/// The trilinear value of UniformVolume::ProbeData in a cell, from the cell's lowest corner and the fractions.
inline unsigned char
RMIGradientTrilinear( const unsigned char* c, const long long nextJ, const long long nextK, const double fx, const double fy,
                      const double fz )
{
  // The result is truncated and not rounded: corners 10 and 20 with fx = 0.25 and the other
  // fractions 0 give 12.5, stored as 12. Rounding here alone would make b differ from the stored a
  // for samples that have not really changed.
  return static_cast<unsigned char>(
      ( 1 - fz ) * ( ( 1 - fy ) * ( ( 1 - fx ) * c[0] + fx * c[1] ) + fy * ( ( 1 - fx ) * c[nextJ] + fx * c[1 + nextJ] ) )
      + fz
            * ( ( 1 - fy ) * ( ( 1 - fx ) * c[nextK] + fx * c[1 + nextK] )
                + fy * ( ( 1 - fx ) * c[nextJ + nextK] + fx * c[1 + nextJ + nextK] ) ) );
}

} // namespace

// Only sets a flag. The information is measured on resampled image values, so it is renewed in
// EvaluateWithGradient once the value for the refined warps has been computed.
void
SplineWarpGroupwiseRegistrationRMIFunctional::RefineTransformationGrids()
{
  Superclass::RefineTransformationGrids();
  m_NeedsUpdateInformationByControlPoint = true;
}

// Takes as information the widest value range that any one active image shows inside the volume of
// influence. Ranges are found per image and never across images, so a constant brightness
// difference between two images does not count.
void
SplineWarpGroupwiseRegistrationRMIFunctional::UpdateInformationByControlPoint()
{
  m_NeedsUpdateInformationByControlPoint = false;

  const size_t numberOfControlPoints = m_VolumeOfInfluenceArray.size();
  m_InformationByControlPoint.resize( numberOfControlPoints );
  const DataGrid::IndexType& dims = m_TemplateGrid->GetDims();
  for ( size_t c = 0; c < numberOfControlPoints; ++c )
    {
      const DataGrid::RegionType& voi = m_VolumeOfInfluenceArray[c];
      ByteType information = 0;
      for ( size_t image = m_ActiveImagesFrom; image < m_ActiveImagesTo; ++image )
        {
          const ByteType* data = m_Data[image].data();
          // These starting values are reversed on purpose. If an image has no valid sample in the
          // region, lowest stays above highest and the image is passed over below.
          ByteType lowest = 255, highest = 0;
          for ( long long z = voi.From()[2]; z < voi.To()[2]; ++z )
            for ( long long y = voi.From()[1]; y < voi.To()[1]; ++y )
              {
                const size_t row = dims[0] * ( y + dims[1] * z );
                for ( long long x = voi.From()[0]; x < voi.To()[0]; ++x )
                  {
                    const ByteType value = data[row + x];
                    if ( value != 255 )
                      {
                        lowest = std::min( lowest, value );
                        highest = std::max( highest, value );
                      }
                  }
              }
          // Values from 40 to 110 give 70, and a single constant value gives 0. Both bounds are at
          // most 254 here, so the difference fits the byte type.
          if ( lowest <= highest )
            information = std::max( information, static_cast<ByteType>( highest - lowest ) );
        }
      m_InformationByControlPoint[c] = information;
    }

  // Applies the new information to the flags and then renews steps and schedule, so one call
  // settles all the conditions that EvaluateWithGradient tests.
  this->UpdateActiveControlPoints();
}

void
SplineWarpGroupwiseRegistrationRMIFunctional::UpdateActiveControlPoints()
{
  Superclass::UpdateActiveControlPoints();

  const size_t numberOfControlPoints = m_ActiveControlPointFlags.size();
  // Information of another length belongs to a different control point grid and is ignored, which
  // leaves the base flags unchanged.
  if ( m_DeactivateUninformativeMode && ( m_InformationByControlPoint.size() == numberOfControlPoints ) )
    {
      // A quarter of the bins: 63 for 255.
      const size_t threshold = m_HistogramBins / 4;
      for ( size_t c = 0; c < numberOfControlPoints; ++c )
        if ( m_ActiveControlPointFlags[c] )
          m_ActiveControlPointFlags[c] = ( threshold < m_InformationByControlPoint[c] );
    }

  m_NumberOfActiveControlPoints = std::count( m_ActiveControlPointFlags.begin(), m_ActiveControlPointFlags.end(), true );
  if ( m_DeactivateUninformativeMode )
    DebugOutput( 2 ) << "Enabled " << m_NumberOfActiveControlPoints << "/" << numberOfControlPoints << " control points as informative.\n";

  // The steps are renewed after the flags are final. The gradient reads only the steps and does
  // not look at the flags.
  this->UpdateParamStepArray();
  this->UpdateControlPointSchedule();
}

// Lists each control point once, in 64 phases given by the remainders of its x, y and z index
// divided by 4. Along an axis of 9 control points, remainder 0 takes 0, 4 and 8, and remainder 1
// takes 1 and 5. Inactive control points are listed too; their steps decide whether they do any
// work.
void
SplineWarpGroupwiseRegistrationRMIFunctional::UpdateControlPointSchedule()
{
  m_ControlPointSchedule.clear();
  m_ControlPointSchedulePhaseStarts.clear();
  m_ControlPointScheduleOverlapFreeMaxLength = 0;
  if ( m_XformVector.empty() )
    return;

  // Control points 4 grid steps apart have disjoint supports: a cubic B-spline spans 4 cells.
  const WarpXform::ControlPointIndexType& dims = this->GetWarp( 0 ).m_Dims;
  m_ControlPointSchedule.reserve( static_cast<size_t>( dims[0] ) * dims[1] * dims[2] );
  m_ControlPointScheduleOverlapFreeMaxLength = static_cast<size_t>( dims[0] / 4 ) * ( dims[1] / 4 ) * ( dims[2] / 4 );
  for ( int pz = 0; pz < 4; ++pz )
    for ( int py = 0; py < 4; ++py )
      for ( int px = 0; px < 4; ++px )
        {
          m_ControlPointSchedulePhaseStarts.push_back( m_ControlPointSchedule.size() );
          for ( int z = pz; z < dims[2]; z += 4 )
            for ( int y = py; y < dims[1]; y += 4 )
              for ( int x = px; x < dims[0]; x += 4 )
                m_ControlPointSchedule.push_back( x + dims[0] * ( y + dims[1] * z ) );
        }
  // The closing entry lets phase p be read as the range from start p to start p + 1, including the
  // last phase. A phase without control points has two equal starts.
  m_ControlPointSchedulePhaseStarts.push_back( m_ControlPointSchedule.size() );
}

SplineWarpGroupwiseRegistrationRMIFunctional::ReturnType
SplineWarpGroupwiseRegistrationRMIFunctional::EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step )
{
  ThreadPoolGCD& threadPool = ThreadPoolGCD::GetGlobalThreadPool();
  const size_t numberOfThreads = threadPool.GetNumberOfThreads();
  const size_t numberOfXforms = m_XformVector.size();

  // Must run before anything below: it provides the pixel values for the information and the sums,
  // sample count and base value that the tasks start from.
  const ReturnType value = this->EvaluateAt( v );
  // New warps leave information, steps and schedule behind as a refinement does.
  if ( m_NeedsUpdateInformationByControlPoint || ( m_InformationByControlPoint.size() != m_VolumeOfInfluenceArray.size() )
       || ( m_ParamStepArray.size() != this->ParamVectorDim() ) || ( m_ControlPointSchedule.size() != m_VolumeOfInfluenceArray.size() ) )
    this->UpdateInformationByControlPoint();

  PLIX_INTERNAL_CHECK( g.Dim() >= this->ParamVectorDim() );

  // Grown only: the buffers are reused from one gradient to the next.
  if ( m_ThreadSumOfProductsMatrix.size() < 6 * numberOfXforms * numberOfThreads )
    {
      m_ThreadSumOfProductsMatrix.resize( 6 * numberOfXforms * numberOfThreads );
      m_ThreadSumsVector.resize( 6 * numberOfXforms * numberOfThreads );
    }
  // A whole template row is the upper limit for any pixel box, so these buffers fit every control
  // point. Sizing them before the tasks start matters because the workers keep raw pointers into
  // them.
  const size_t rowLength = static_cast<size_t>( m_TemplateGrid->GetDims()[0] );
  m_LocalGradientScratch.resize( numberOfThreads );
  for ( LocalGradientScratch& scratch : m_LocalGradientScratch )
    {
      scratch.m_Locations.resize( rowLength );
      scratch.m_PixelCounts.resize( rowLength );
      scratch.m_ChangedCoordinates.resize( SplineWarpGridTables::MaximumRowChanges * rowLength );
      scratch.m_RowCells.resize( 3 * rowLength );
      scratch.m_RowFractions.resize( 3 * rowLength );
      scratch.m_RowInside.resize( 3 * rowLength );
      scratch.m_SampleCounts.resize( 6 * numberOfXforms );
      scratch.m_Deltas.resize( 3 * numberOfXforms );
      scratch.m_ActiveData.resize( this->GetNumberOfActiveImages() );
    }

  // More tasks than workers keep the load even: 4 workers get 13 tasks, and a single worker gets
  // 1.
  std::vector<EvaluateLocalGradientThreadParameters> params( 4 * numberOfThreads - 3 );
  for ( EvaluateLocalGradientThreadParameters& param : params )
    {
      param.m_ThisObject = this;
      param.m_Step = step;
      param.m_Gradient = g.GetElements();
      param.m_MetricBaseValue = value;
    }
  threadPool.Run( EvaluateLocalGradientThreadFunc, params );

  this->FinishLocalGradient( g );
  return value;
}

void
SplineWarpGroupwiseRegistrationRMIFunctional::EvaluateLocalGradientThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt,
                                                                               const size_t threadIdx, const size_t )
{
  const EvaluateLocalGradientThreadParameters& param = *static_cast<const EvaluateLocalGradientThreadParameters*>( args );
  Self& self = *param.m_ThisObject;
  // Stepping by the task count gives each schedule position to exactly one task. No two tasks
  // therefore write the same gradient component, and the working copies are kept apart by the
  // worker index.
  for ( size_t position = taskIdx; position < self.m_ControlPointSchedule.size(); position += taskCnt )
    self.EvaluateLocalGradient( position, threadIdx, param );
}

// Trims the volume of influence to the pixels whose spline cell really uses the control point. The
// grid tables of warp 0 serve for all warps, so the warps must share one control point grid.
DataGrid::RegionType
SplineWarpGroupwiseRegistrationRMIFunctional::GetControlPointPixelBox( const size_t c ) const
{
  const SplineWarpXform& warp = this->GetWarp( 0 );
  const WarpXform::ControlPointIndexType& dims = warp.m_Dims;
  // Splits the linear index into x, y and z, the reverse of the formula in
  // UpdateControlPointSchedule. With dims 10 and 8, c = 237 gives 7, 7 and 2, and 7 + 10 * (7 + 8
  // * 2) is 237 again.
  const long long index[3] = { static_cast<long long>( c % dims[0] ), static_cast<long long>( ( c / dims[0] ) % dims[1] ),
                               static_cast<long long>( c / ( static_cast<size_t>( dims[0] ) * dims[1] ) ) };

  // A pixel in cell i reads control points i .. i + 3 along each axis; cells rise with the pixel index.
  DataGrid::RegionType box = m_VolumeOfInfluenceArray[c];
  for ( int axis = 0; axis < 3; ++axis )
    {
      const std::vector<int>& cells = warp.GetGridTables().GetGridIndexes( axis );
      long long& from = box.From()[axis];
      long long& to = box.To()[axis];
      // For control point index 5 the cells kept are 2 to 5. Because cells never fall along the
      // axis, trimming both ends is enough, and the test against the other end stops an unused
      // axis at an empty range.
      while ( ( from < to ) && ( cells[from] < index[axis] - 3 ) )
        ++from;
      while ( ( to > from ) && ( cells[to - 1] > index[axis] ) )
        --to;
    }
  return box;
}

// Works in three stages: copy the totals for each parameter that moves, correct the copies row by
// row, then compare the resulting metrics with the base value. The slot selects buffers that no
// other running task uses.
void
SplineWarpGroupwiseRegistrationRMIFunctional::EvaluateLocalGradient( const size_t position, const size_t slot,
                                                                     const EvaluateLocalGradientThreadParameters& param )
{
  const size_t c = m_ControlPointSchedule[position];
  const size_t numberOfXforms = m_XformVector.size();
  const size_t imagesFrom = m_ActiveImagesFrom;
  const size_t numberOfImages = this->GetNumberOfActiveImages();
  // Only warps of active images change the sums; the others have no gradient.
  const size_t firstXform = std::min( imagesFrom, numberOfXforms );
  const size_t lastXform = std::min( m_ActiveImagesTo, numberOfXforms );

  LocalGradientScratch& scratch = m_LocalGradientScratch[slot];
  SumOfProductsVectorType* const sumOfProducts = m_ThreadSumOfProductsMatrix.data() + slot * 6 * numberOfXforms;
  SumsVectorType* const sums = m_ThreadSumsVector.data() + slot * 6 * numberOfXforms;
  int64_t* const sampleCounts = scratch.m_SampleCounts.data();
  double* const deltas = scratch.m_Deltas.data();
  std::fill( scratch.m_SampleCounts.begin(), scratch.m_SampleCounts.end(), static_cast<int64_t>( m_TotalNumberOfSamples ) );
  // Cleared because the buffer still holds the steps of the worker's previous control point. A
  // delta of 0 later marks a parameter without a usable step.
  std::fill( scratch.m_Deltas.begin(), scratch.m_Deltas.end(), 0.0 );
  for ( size_t k = firstXform; k < lastXform; ++k )
    for ( size_t d = 0; d < 3; ++d )
      {
        const double delta = m_ParamStepArray[k * m_ParametersPerXform + 3 * c + d] * param.m_Step;
        if ( !( delta > 0 ) )
          continue;
        deltas[3 * k + d] = delta;
        // The even copy is for the lowered parameter and the odd one for the raised: warp 2,
        // coordinate 1 uses copies 14 and 15. Copies of parameters that do not move keep old
        // contents and are not read.
        for ( size_t e = 2 * ( 3 * k + d ); e < 2 * ( 3 * k + d ) + 2; ++e )
          {
            sumOfProducts[e] = m_SumOfProductsMatrix;
            sums[e] = m_SumsVector;
          }
      }

  const ByteType** const activeData = scratch.m_ActiveData.data();
  for ( size_t l = 0; l < numberOfImages; ++l )
    activeData[l] = m_Data[imagesFrom + l].data();

  const DataGrid::RegionType box = this->GetControlPointPixelBox( c );
  const long long xFrom = box.From()[0];
  const size_t length = static_cast<size_t>( std::max( 0LL, box.To()[0] - xFrom ) );
  // If the box is empty along x, the z range is made empty as well, so no row is visited.
  const long long zTo = length ? box.To()[2] : box.From()[2];
  PLIX_INTERNAL_CHECK( length <= scratch.m_Locations.size() );
  SplineWarpXform::SpaceVectorType* const locations = scratch.m_Locations.data();
  size_t* const pixelCounts = scratch.m_PixelCounts.data();
  double* const changedCoordinates = scratch.m_ChangedCoordinates.data();
  long long* const rowCells = scratch.m_RowCells.data();
  double* const rowFractions = scratch.m_RowFractions.data();
  unsigned char* const rowInside = scratch.m_RowInside.data();
  const DataGrid::IndexType& dims = m_TemplateGrid->GetDims();

  for ( long long z = box.From()[2]; z < zTo; ++z )
    for ( long long y = box.From()[1]; y < box.To()[1]; ++y )
      {
        const size_t rowOffset = xFrom + dims[0] * ( y + dims[1] * z );
        for ( size_t i = 0; i < length; ++i )
          {
            // Counted once per row and shared by all warps and changes, which is valid because the
            // tasks never modify the image values.
            pixelCounts[i] = 0;
            for ( size_t l = 0; l < numberOfImages; ++l )
              pixelCounts[i] += ( activeData[l][rowOffset + i] != 255 );
          }

        for ( size_t k = firstXform; k < lastXform; ++k )
          {
            const SplineWarpXform& warp = this->GetWarp( k );
            const UniformVolume& image = *m_ImageVector[k];
            const ByteType* imageData = static_cast<const ByteType*>( image.GetData()->GetDataPtr() );
            // The working sums are indexed by position among the active images, not by warp
            // number: if the active images start at 2, warp 5 has position 3.
            const size_t kk = k - imagesFrom;
            const long long nextJ = image.GetNextJ(), nextK = image.GetNextK();

            // Each coordinate of the control point lowered and raised by its step: change j moves coordinate
            // changeCoordinate[j] and feeds working copy changeCopy[j].
            size_t changeParameters[SplineWarpGridTables::MaximumRowChanges], changeCoordinate[SplineWarpGridTables::MaximumRowChanges],
                changeCopy[SplineWarpGridTables::MaximumRowChanges];
            double changeValues[SplineWarpGridTables::MaximumRowChanges];
            size_t numberOfChanges = 0;
            for ( size_t d = 0; d < 3; ++d )
              {
                const double delta = deltas[3 * k + d];
                if ( !( delta > 0 ) )
                  continue;
                const size_t q = 3 * c + d;
                const double x0 = warp.GetParameter( q );
                // Lowered comes before raised, matching the even and odd copies. With all three
                // coordinates moving this makes 6 changes.
                for ( size_t h = 0; h < 2; ++h, ++numberOfChanges )
                  {
                    changeParameters[numberOfChanges] = q;
                    changeValues[numberOfChanges] = h ? x0 + delta : x0 - delta;
                    changeCoordinate[numberOfChanges] = d;
                    changeCopy[numberOfChanges] = 2 * ( 3 * k + d ) + h;
                  }
              }
            if ( !numberOfChanges )
              continue;

            // Yields the unmoved locations and, for each change, one row holding just the
            // coordinate that moved. The warp itself is not altered, so all workers can use the
            // same one without cloning.
            warp.GetTransformedGridRowWithChanges( static_cast<int>( length ), locations, static_cast<int>( xFrom ), static_cast<int>( y ),
                                                   static_cast<int>( z ), changeParameters, changeValues, numberOfChanges,
                                                   changedCoordinates );
            // The cells of the unmoved row are found once and serve all changes. A change then
            // needs a new search on one axis instead of three.
            for ( size_t i = 0; i < length; ++i )
              for ( int axis = 0; axis < 3; ++axis )
                rowInside[3 * i + axis]
                    = RMIGradientFindCell( image, axis, locations[i][axis], rowCells[3 * i + axis], rowFractions[3 * i + axis] );

            for ( size_t change = 0; change < numberOfChanges; ++change )
              {
                const size_t e = changeCopy[change];
                const size_t d = changeCoordinate[change];
                const double* const moved = changedCoordinates + change * length;
                int64_t* const sumOfProductsE = sumOfProducts[e].data();
                int64_t* const sumsE = sums[e].data();
                for ( size_t i = 0; i < length; ++i )
                  {
                    const size_t pixel = rowOffset + i;
                    const ByteType a = activeData[kk][pixel];
                    const size_t count = pixelCounts[i];
                    // With 5 images, a pixel matters if all 5 have a value, or if 4 do and image k
                    // is the one missing. If another image lacks a value, moving image k cannot
                    // make the stack complete.
                    if ( !( ( count == numberOfImages ) || ( ( count + 1 == numberOfImages ) && ( a == 255 ) ) ) )
                      continue;

                    // As ProbeData at the moved location: the unmoved axes' cells were found with the row.
                    ByteType b = 255;
                    long long cell[3];
                    double fraction[3];
                    bool inside = true;
                    for ( int axis = 0; axis < 3; ++axis )
                      if ( axis != static_cast<int>( d ) )
                        {
                          inside = inside && rowInside[3 * i + axis];
                          cell[axis] = rowCells[3 * i + axis];
                          fraction[axis] = rowFractions[3 * i + axis];
                        }
                    // If any axis falls outside the image, b keeps the value 255, the mark of a
                    // missing sample.
                    if ( inside && RMIGradientFindCell( image, static_cast<int>( d ), moved[i], cell[d], fraction[d] ) )
                      b = RMIGradientTrilinear( imageData + image.GetOffsetFromIndex( cell[0], cell[1], cell[2] ), nextJ, nextK,
                                                fraction[0], fraction[1], fraction[2] );
                    // Also covers a sample that is missing both before and after the move, so at
                    // least one of a and b is a real value below.
                    if ( b == a )
                      continue;

                    // Only image k's own terms of the pixel leave or enter the sums.
                    if ( a != 255 )
                      {
                        // The old terms are taken out here and the new ones put in below. For a =
                        // 100, b = 103 and another image at 50, the sum rises by 3, the product
                        // with that image by 150 and the square by 609. Integer arithmetic keeps
                        // this exact, however many pixels are updated.
                        sumsE[kk] -= a;
                        for ( size_t l = 0; l < numberOfImages; ++l )
                          sumOfProductsE[PairIndex( kk, l )] -= static_cast<int64_t>( a ) * ( ( l == kk ) ? a : activeData[l][pixel] );
                      }
                    if ( b == 255 )
                      {
                        if ( count == numberOfImages )
                          --sampleCounts[e];
                      }
                    else
                      {
                        if ( count + 1 == numberOfImages )
                          ++sampleCounts[e];
                        sumsE[kk] += b;
                        for ( size_t l = 0; l < numberOfImages; ++l )
                          sumOfProductsE[PairIndex( kk, l )] += static_cast<int64_t>( b ) * ( ( l == kk ) ? b : activeData[l][pixel] );
                      }
                  }
              }
          }
      }

  // Working space handed to each metric call; being local, it is not shared between workers.
  SymmetricMatrix<double> covariance;
  // Runs over all warps, including those of inactive images, because g may hold old values and
  // each component of this control point has to be written.
  for ( size_t k = 0; k < numberOfXforms; ++k )
    for ( size_t d = 0; d < 3; ++d )
      {
        double& component = param.m_Gradient[k * m_ParametersPerXform + 3 * c + d];
        component = 0;
        if ( !( deltas[3 * k + d] > 0 ) )
          continue;

        const size_t e = 2 * ( 3 * k + d );
        const double down = this->GetMetric( sumOfProducts[e], sums[e], sampleCounts[e], covariance );
        const double up = this->GetMetric( sumOfProducts[e + 1], sums[e + 1], sampleCounts[e + 1], covariance );
        // With a base value of 1.50, metrics of 1.52 up and 1.49 down give 0.03. If both are 1.50
        // or lower the component stays 0, since neither step improves the metric.
        if ( ( up > param.m_MetricBaseValue ) || ( down > param.m_MetricBaseValue ) )
          component = up - down;
      }
}

} // namespace plix

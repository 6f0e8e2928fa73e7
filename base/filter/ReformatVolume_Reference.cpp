/*
 * Fills a new grid by pulling values back through the reference's B-spline warp: each output
 * voxel's location is inverted to a reference location u, and the reference is read at u while
 * listed volumes are read at the image of u under their own transformations. The public operations
 * validate their inputs, fill a prototype parameter block and choose a task function. A common
 * runner then creates the output, gives each task a copy of the block and waits for the tasks. The
 * tasks share one output array without locks because each voxel belongs to exactly one task. The
 * array's padding setting must therefore be fixed before the tasks start or changed after they
 * end.
 */
#include <base/filter/ReformatVolume.h>

#include <base/filter/TruncatedLabel.h>

#include <base/image/ProbeInfo.h>
#include <base/numerics/DataTypeTraits.h>
#include <base/numerics/TemplateArray.h>

#include <system/Console.h>
#include <system/Exception.h>
#include <system/Progress.h>
#include <system/Threads.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace plix
{

namespace
{

typedef ReformatVolume::GetTransformedReferenceTP ReferenceTaskParameters;
typedef UniformVolume::CoordinateVectorType ReferenceVectorType;

/// The location in the reference that the warp maps onto the given location, to a tenth of the smallest output
/// spacing; false when the iteration does not get there. A singular Jacobian on the way counts as a failure, so
/// that no exception leaves a task.
bool
InvertReferenceWarp( const SplineWarpXform& warp, const ReferenceVectorType& location, ReferenceVectorType& u, const double accuracy )
{
  try
    {
      return warp.ApplyInverse( location, u, accuracy );
    }
  catch ( const Exception& )
    {
      return false;
    }
}

/// The output grid as the tasks see it: voxel locations and the inversion accuracy.
class ReferenceOutputGrid
{
public:
  // The spacing taken here is the one CreateTransformedReference handed out, which is the
  // reference's own, so neighbouring output voxels are mapped back from points one reference
  // spacing apart.
  explicit ReferenceOutputGrid( const ReferenceTaskParameters& p ) : m_Dims( p.m_Dims )
  {
    for ( int axis = 0; axis < 3; ++axis )
      {
        m_Origin[axis] = p.m_Origin[axis];
        m_Delta[axis] = p.m_Delta[axis];
      }
    // The tolerance follows the finest axis, so that it is a small part of a voxel along every
    // axis: spacings of 1, 1 and 2 give 0.1.
    m_Accuracy = 0.1 * std::min( m_Delta[0], std::min( m_Delta[1], m_Delta[2] ) );
  }

  ReferenceVectorType Location( const long long x, const long long y, const long long z ) const
  {
    ReferenceVectorType location;
    location[0] = m_Origin[0] + x * m_Delta[0];
    location[1] = m_Origin[1] + y * m_Delta[1];
    location[2] = m_Origin[2] + z * m_Delta[2];
    return location;
  }

  // Linear index with x running fastest. With dims of 10 and 20 in x and y, voxel (3, 2, 1) has
  // offset 3 + 10 * (2 + 20 * 1) = 223. GetTransformedReferenceGreyAvg undoes this formula by
  // hand, so the two must change together.
  size_t Offset( const long long x, const long long y, const long long z ) const
  {
    return static_cast<size_t>( x + m_Dims[0] * ( y + m_Dims[1] * z ) );
  }

  /// The reference location of an output voxel; false when the warp cannot be inverted there.
  bool Invert( const SplineWarpXform& warp, const long long x, const long long y, const long long z, ReferenceVectorType& u ) const
  {
    // The tasks read u only after a true result; on failure they go straight to padding and its
    // content does not matter.
    return InvertReferenceWarp( warp, this->Location( x, y, z ), u, m_Accuracy );
  }

  const DataGrid::IndexType& Dims() const { return m_Dims; }

  /// Calls voxel(x, y, z, offset) for every voxel of the planes from, from + step, ... before to; the first task
  /// reports the progress by plane.
  template <class TVoxel>
  void ForEachVoxel( const ReferenceTaskParameters& p, const long long from, const long long to, const long long step,
                     TVoxel&& voxel ) const
  {
    // The caller's from and step decide how planes are shared out. From the task index in steps of
    // the task count, task 1 of 3 takes planes 1, 4 and 7 of 8; a step of 1 gives a contiguous
    // block. A task whose first plane is already at or past the end does nothing, which happens
    // when there are more tasks than planes.
    for ( long long z = from; z < to; z += step )
      {
        if ( !p.m_ThisThreadIndex )
          Progress::SetProgress( static_cast<double>( z ) );
        for ( long long y = 0; y < m_Dims[1]; ++y )
          for ( long long x = 0; x < m_Dims[0]; ++x )
            voxel( x, y, z, this->Offset( x, y, z ) );
      }
  }

private:
  DataGrid::IndexType m_Dims;
  double m_Origin[3];
  double m_Delta[3];
  double m_Accuracy;
};

/// Store the padding value the caller chose for the run; the array takes it as its own after the run when it
/// has none, as marking voxels one by one would have done.
inline void
MarkReferencePadding( ReferenceTaskParameters& p, const size_t offset )
{
  // Only the voxel and this task's own flag are written. The array's padding setting is shared by
  // all tasks, so it is left to RunTransformedReferenceTasks, which reads the flags once the tasks
  // have ended.
  p.m_DataArray->Set( p.m_PaddingValue, offset );
  p.m_Padded = true;
}

/// Weighted label votes of the probes at one voxel: at most eight labels per probed image, so a short list
/// searched linearly serves better than a table over all labels, whose size a single large label would dictate.
class ReferenceLabelVotes
{
public:
  // Each image adds at most eight distinct labels, so with this reservation the list does not have
  // to grow while votes are added.
  explicit ReferenceLabelVotes( const size_t numberOfImages ) { m_Votes.reserve( 8 * numberOfImages ); }

  // Clearing a vector keeps its capacity, so one object can serve all voxels of a task without
  // allocating again.
  void Clear() { m_Votes.clear(); }

  /// Every corner of the probe votes for its label (negative labels do not vote) with its trilinear weight.
  void Add( const ProbeInfo& probe )
  {
    // Weights of equal labels add up across corners and across images. If three corners hold label
    // 2 and five hold label 5, each with weight 0.125, the votes are 0.375 and 0.625 and label 5
    // leads.
    for ( int corner = 0; corner < 8; ++corner )
      {
        const int label = TruncatedLabel::FromValue( probe.m_Values[corner] );
        if ( label < 0 )
          continue;
        const double weight = probe.GetWeight( corner );
        auto it
            = std::find_if( m_Votes.begin(), m_Votes.end(), [label]( const std::pair<int, double>& vote ) { return vote.first == label; } );
        if ( it == m_Votes.end() )
          m_Votes.emplace_back( label, weight );
        else
          it->second += weight;
      }
  }

  /// The label of the largest vote, the lowest of those tied; 0 when no label has a positive vote.
  int GetWinner() const
  {
    // Starting from label 0 with a vote of 0 means that a label whose weights sum to 0 cannot win:
    // it only ties, and no voting label is below 0. The tie rule makes the result independent of
    // the order of the votes: with 0.5 each for labels 7 and 3, label 3 wins whichever was added
    // first.
    int winner = 0;
    double best = 0;
    for ( const std::pair<int, double>& vote : m_Votes )
      if ( ( vote.second > best ) || ( ( vote.second == best ) && ( vote.first < winner ) ) )
        {
          winner = vote.first;
          best = vote.second;
        }
    return winner;
  }

private:
  std::vector<std::pair<int, double>> m_Votes;
};

} // namespace

UniformVolume*
ReformatVolume::CreateTransformedReference( double* const origin, double* const spacing, double* const volumeOffset ) const
{
  if ( !m_ReferenceVolume )
    throw Exception( "ReformatVolume: no reference volume is set", this );

  // The box starts as the unwarped reference and can only grow below, so it still holds the
  // original extent when the warp moves all corners inwards.
  ReferenceVectorType lower( 0.0 ), upper = m_ReferenceVolume->m_Size;
  if ( volumeOffset )
    {
      const SplineWarpXform::SmartConstPtr warp = SplineWarpXform::SmartConstPtr::DynamicCastFrom( m_WarpXform );
      if ( !warp )
        throw Exception( "ReformatVolume: the enclosing grid of a warped reference needs a B-spline warp", this );

      const ReferenceVectorType size = m_ReferenceVolume->m_Size;
      // Bit n of the corner number selects the far end of axis n: corner 5, binary 101, lies at
      // the full size in x and z and at 0 in y.
      for ( int corner = 0; corner < 8; ++corner )
        {
          ReferenceVectorType v;
          for ( int axis = 0; axis < 3; ++axis )
            v[axis] = ( corner & ( 1 << axis ) ) ? size[axis] : 0.0;
          const ReferenceVectorType mapped = warp->Apply( v );
          for ( int axis = 0; axis < 3; ++axis )
            {
              lower[axis] = std::min( lower[axis], mapped[axis] );
              upper[axis] = std::max( upper[axis], mapped[axis] );
            }
        }
      for ( int axis = 0; axis < 3; ++axis )
        volumeOffset[axis] = lower[axis];
    }

  UniformVolume::IndexType dims;
  ReferenceVectorType size;
  for ( int axis = 0; axis < 3; ++axis )
    {
      origin[axis] = lower[axis];
      spacing[axis] = m_ReferenceVolume->m_Delta[axis];
      size[axis] = upper[axis] - lower[axis];
      const double steps = size[axis] / spacing[axis];
      // This test has to come before the conversion to an integer below, because converting a
      // double that is not finite or does not fit is undefined in C++. The bound applies to each
      // axis separately, not to the total number of voxels.
      if ( !std::isfinite( steps ) || !( steps >= 0 ) || ( steps > 1e9 ) )
        throw Exception( "ReformatVolume: the warped reference spans " + std::to_string( size[axis] ) + " mm at a spacing of "
                             + std::to_string( spacing[axis] ) + " mm along axis " + std::to_string( axis ),
                         this );
      // A box from -2 to 12 at spacing 2 spans 14, which is 7 steps and 8 grid points. A partial
      // last step is dropped: 10.5 at spacing 2 gives 5 steps and 6 points.
      dims[axis] = static_cast<long long>( steps ) + 1;
    }
  return new UniformVolume( dims, size );
}

// Gate for both public operations: after a non-null return the task functions dereference the
// warp, the listed transformations and the volumes without further tests. The pointer returned is
// still owned by m_WarpXform, so the caller must not delete it.
const SplineWarpXform*
ReformatVolume::CheckTransformedReferenceInputs( const char* operation, const SplineWarpXformListType* xformList,
                                                 const UniformVolumeListType* volumeList, const bool withVolumes ) const
{
  if ( !m_ReferenceVolume || !m_ReferenceVolume->GetData() )
    throw Exception( "ReformatVolume: no reference volume with data is set", this );

  // The cast of a null pointer gives null, so an unset warp ends in the same error message as a
  // warp of another kind.
  const SplineWarpXform* const warp = dynamic_cast<const SplineWarpXform*>( m_WarpXform.GetConstPtr() );
  if ( !warp )
    {
      StdErr << "ERROR: ReformatVolume::" << operation << " supports spline warp only.\n";
      return nullptr;
    }

  const size_t numberOfXforms = xformList ? xformList->size() : 0;
  const size_t numberOfVolumes = volumeList ? volumeList->size() : 0;
  // The Jacobian average passes no volumes and turns this comparison off; otherwise any
  // transformation would count as a mismatch.
  if ( withVolumes && ( numberOfVolumes != numberOfXforms ) )
    {
      StdErr << "ERROR: ReformatVolume::" << operation << " needs one transformation per volume, got " << numberOfXforms
             << " transformations and " << numberOfVolumes << " volumes.\n";
      return nullptr;
    }
  if ( xformList && std::any_of( xformList->begin(), xformList->end(), []( const SplineWarpXform::SmartPtr& xform ) { return !xform; } ) )
    {
      StdErr << "ERROR: ReformatVolume::" << operation << " got a null transformation.\n";
      return nullptr;
    }
  if ( volumeList )
    for ( const UniformVolume::SmartPtr& volume : *volumeList )
      if ( !volume || !volume->GetData() )
        {
          StdErr << "ERROR: ReformatVolume::" << operation << " got a volume without data.\n";
          return nullptr;
        }
  return warp;
}

UniformVolume*
ReformatVolume::RunTransformedReferenceTasks( void* ( *task )(void*), const ScalarDataType type, GetTransformedReferenceTP prototype,
                                              double* const volumeOffset ) const
{
  // The parameter blocks point to these two local arrays, so they have to outlive the tasks; this
  // relies on Threads::RunThreads returning only when all tasks have finished.
  double origin[3], delta[3];
  UniformVolume* const result = this->CreateTransformedReference( origin, delta, volumeOffset );
  const TypedArray::SmartPtr data = TypedArray::Create( type, result->GetNumberOfPixels() );
  if ( m_UsePaddingValue )
    data->SetPaddingValue( m_PaddingValue );
  result->SetData( data );

  // The default depends on the element type, which is known only at run time, so it is looked up
  // through the concrete array class and kept as a double for the type-independent parameter
  // block.
  double defaultPadding = 0;
  VisitTemplateArray( *data, [&defaultPadding]( auto& typed ) {
    typedef typename std::remove_reference_t<decltype( typed )>::ValueType ValueType;
    defaultPadding = static_cast<double>( DataTypeTraits<ValueType>::ChoosePaddingValue() );
  } );

  prototype.m_ThisObject = this;
  prototype.m_DataArray = data;
  prototype.m_Dims = result->GetDims();
  prototype.m_Origin = origin;
  prototype.m_Delta = delta;
  // The value is read back from the array instead of from m_PaddingValue, so that the tasks store
  // what the array itself reports as its padding value.
  prototype.m_PaddingValue = data->GetPaddingFlag() ? data->GetPaddingValue() : defaultPadding;

  const unsigned int numberOfTasks = static_cast<unsigned int>( Threads::GetNumberOfThreads() );
  // Every task gets its own copy of the block, which gives it a private padding flag, while the
  // pointers inside lead to the same shared data. Only the index and the count are set per task.
  std::vector<GetTransformedReferenceTP> parameters( numberOfTasks, prototype );
  for ( unsigned int t = 0; t < numberOfTasks; ++t )
    {
      parameters[t].m_ThisThreadIndex = t;
      parameters[t].m_NumberOfThreads = numberOfTasks;
    }
  Threads::RunThreads( task, numberOfTasks, parameters.data() );

  // An array without a padding value receives the default only if some task really used it. A
  // result in which every voxel got a value therefore stays without a padding value.
  const bool padded = std::any_of( parameters.begin(), parameters.end(), []( const GetTransformedReferenceTP& p ) { return p.m_Padded; } );
  if ( padded && !data->GetPaddingFlag() )
    data->SetPaddingValue( defaultPadding );
  return result;
}

UniformVolume*
ReformatVolume::GetTransformedReference( const SplineWarpXformListType* xformList, const UniformVolumeListType* volumeList,
                                         double* const volumeOffset, const bool includeReferenceData ) const
{
  const SplineWarpXform* const warp = this->CheckTransformedReferenceInputs( "GetTransformedReference", xformList, volumeList, true );
  if ( !warp )
    return nullptr;

  // The label vote probes the volumes' cells itself and needs no interpolators.
  const TypedArray& referenceData = *m_ReferenceVolume->GetData();
  // The reference's data class alone selects voting or averaging; the classes of the listed
  // volumes are not looked at.
  const bool labels = ( referenceData.GetDataClass() == DATACLASS_LABEL );
  std::vector<UniformVolumeInterpolatorBase::SmartConstPtr> interpolators;
  if ( !labels )
    {
      // The reference's interpolator is added even when the reference is left out of the average,
      // because the averaging task finds volume k at index k + 1.
      interpolators.push_back( this->CreateInterpolator( m_ReferenceVolume ) );
      if ( volumeList )
        for ( const UniformVolume::SmartPtr& volume : *volumeList )
          interpolators.push_back( this->CreateInterpolator( volume ) );
    }

  GetTransformedReferenceTP prototype;
  prototype.m_SplineXform = warp;
  // The reference is counted whether or not it takes part. The label task uses this number only to
  // reserve room for votes, so an upper bound is enough.
  prototype.m_NumberOfImages = 1 + static_cast<unsigned int>( volumeList ? volumeList->size() : 0 );
  prototype.m_XformList = xformList;
  prototype.m_VolumeList = volumeList;
  prototype.m_InterpolatorList = &interpolators;
  prototype.m_IncludeReferenceData = includeReferenceData;

  // The order of the tests matters: label data are voted on even without transformations. Grey
  // data without transformations go to the plain task, which does not look at includeReferenceData
  // and so interpolates the reference in either case.
  void* ( *task )( void* ) = GetTransformedReferenceGreyAvg;
  if ( labels )
    task = GetTransformedReferenceLabel;
  else if ( !xformList || xformList->empty() )
    task = GetTransformedReferenceGrey;

  UniformVolume* const result = this->RunTransformedReferenceTasks( task, referenceData.GetType(), prototype, volumeOffset );
  // The output array was created from an element type and a size only, so the data class is
  // carried over separately.
  result->GetData()->SetDataClass( referenceData.GetDataClass() );
  return result;
}

UniformVolume*
ReformatVolume::GetTransformedReferenceJacobianAvg( const SplineWarpXformListType* xformList, double* const volumeOffset,
                                                    const bool includeReferenceData ) const
{
  const SplineWarpXform* const warp = this->CheckTransformedReferenceInputs( "GetTransformedReferenceJacobian", xformList, nullptr, false );
  if ( !warp )
    return nullptr;

  GetTransformedReferenceTP prototype;
  prototype.m_SplineXform = warp;
  prototype.m_NumberOfImages = 1 + static_cast<unsigned int>( xformList ? xformList->size() : 0 );
  prototype.m_XformList = xformList;
  prototype.m_IncludeReferenceData = includeReferenceData;
  // The result is floating point whatever the reference's element type is, since the averaged
  // ratios are usually fractions near 1.
  return this->RunTransformedReferenceTasks( GetTransformedReferenceJacobianAvgThread, TYPE_FLOAT, prototype, volumeOffset );
}

void*
ReformatVolume::GetTransformedReferenceGrey( void* arg )
{
  GetTransformedReferenceTP& p = *static_cast<GetTransformedReferenceTP*>( arg );
  const ReferenceOutputGrid grid( p );
  const UniformVolumeInterpolatorBase& interpolator = *( *p.m_InterpolatorList )[0];

  grid.ForEachVoxel( p, p.m_ThisThreadIndex, grid.Dims()[2], p.m_NumberOfThreads,
                     [&]( const long long x, const long long y, const long long z, const size_t offset ) {
                       ReferenceVectorType u;
                       double value;
                       // The inversion must stand first: the interpolator is asked only when u is
                       // a valid reference location. Either failure leads to padding.
                       if ( grid.Invert( *p.m_SplineXform, x, y, z, u ) && interpolator.GetDataAt( u, value ) )
                         p.m_DataArray->Set( value, offset );
                       else
                         MarkReferencePadding( p, offset );
                     } );
  return nullptr;
}

void*
ReformatVolume::GetTransformedReferenceGreyAvg( void* arg )
{
  GetTransformedReferenceTP& p = *static_cast<GetTransformedReferenceTP*>( arg );
  const ReferenceOutputGrid grid( p );
  const std::vector<UniformVolumeInterpolatorBase::SmartConstPtr>& interpolators = *p.m_InterpolatorList;
  const SplineWarpXformListType& xforms = *p.m_XformList;
  const DataGrid::IndexType& dims = grid.Dims();

  const size_t numberOfVoxels = static_cast<size_t>( dims[0] * dims[1] * dims[2] );
  // At least 1, because a volume of fewer than 100 voxels would otherwise give a step of 0 and a
  // division by zero in the remainder below.
  const size_t progressStep = std::max<size_t>( 1, numberOfVoxels / 100 );
  // Single voxels are dealt out in turn here, not whole planes: of 4 tasks, task 1 computes
  // offsets 1, 5, 9 and so on.
  for ( size_t offset = p.m_ThisThreadIndex; offset < numberOfVoxels; offset += p.m_NumberOfThreads )
    {
      if ( !p.m_ThisThreadIndex && !( offset % progressStep ) )
        Progress::SetProgress( static_cast<double>( offset ) );

      // Recovers the grid position from the offset. With dims of 10 and 20 in x and y, offset 223
      // gives x = 3, y = 22 % 20 = 2 and z = 223 / 200 = 1.
      const long long x = offset % dims[0];
      const long long y = ( offset / dims[0] ) % dims[1];
      const long long z = offset / ( dims[0] * dims[1] );

      ReferenceVectorType u;
      double sum = 0;
      size_t count = 0;
      if ( grid.Invert( *p.m_SplineXform, x, y, z, u ) )
        {
          double value;
          if ( p.m_IncludeReferenceData && interpolators[0]->GetDataAt( u, value ) )
            {
              sum += value;
              ++count;
            }
          // The listed transformations start from reference space, so they are applied to u and
          // not to the output voxel's location.
          for ( size_t k = 0; k < xforms.size(); ++k )
            if ( interpolators[k + 1]->GetDataAt( xforms[k]->Apply( u ), value ) )
              {
                sum += value;
                ++count;
              }
        }

      // The divisor is the number of images that gave a value here, not the number of images
      // listed. If the reference has no value and two volumes give 10 and 20, the result is 15. A
      // failed inversion leaves the count at 0 and ends in padding too.
      if ( count )
        p.m_DataArray->Set( sum / count, offset );
      else
        MarkReferencePadding( p, offset );
    }
  return nullptr;
}

void*
ReformatVolume::GetTransformedReferenceLabel( void* arg )
{
  GetTransformedReferenceTP& p = *static_cast<GetTransformedReferenceTP*>( arg );
  const ReferenceOutputGrid grid( p );
  const UniformVolume& reference = *p.m_ThisObject->m_ReferenceVolume;
  const size_t numberOfVolumes = p.m_VolumeList ? p.m_VolumeList->size() : 0;

  // The vote list and the probe belong to this task and are reused from voxel to voxel; sharing
  // them between tasks would mix their votes.
  ReferenceLabelVotes votes( p.m_NumberOfImages );
  ProbeInfo probe;
  grid.ForEachVoxel( p, p.m_ThisThreadIndex, grid.Dims()[2], p.m_NumberOfThreads,
                     [&]( const long long x, const long long y, const long long z, const size_t offset ) {
                       votes.Clear();
                       bool probed = false;
                       ReferenceVectorType u;
                       if ( grid.Invert( *p.m_SplineXform, x, y, z, u ) )
                         {
                           if ( p.m_IncludeReferenceData && reference.ProbeNoXform( probe, u ) )
                             {
                               votes.Add( probe );
                               probed = true;
                             }
                           for ( size_t k = 0; k < numberOfVolumes; ++k )
                             if ( ( *p.m_VolumeList )[k]->ProbeNoXform( probe, ( *p.m_XformList )[k]->Apply( u ) ) )
                               {
                                 votes.Add( probe );
                                 probed = true;
                               }
                         }

                       // What counts is whether an image could be probed, not whether a label was
                       // voted for. A voxel whose corners all hold negative labels is therefore
                       // stored as 0, while one outside every image becomes padding.
                       if ( probed )
                         p.m_DataArray->Set( votes.GetWinner(), offset );
                       else
                         MarkReferencePadding( p, offset );
                     } );
  return nullptr;
}

void*
ReformatVolume::GetTransformedReferenceJacobianAvgThread( void* arg )
{
  GetTransformedReferenceTP& p = *static_cast<GetTransformedReferenceTP*>( arg );
  const ReferenceOutputGrid grid( p );
  const SplineWarpXform& warp = *p.m_SplineXform;
  const size_t numberOfXforms = p.m_XformList ? p.m_XformList->size() : 0;
  // The divisor is the same for all voxels, because each warp contributes a determinant wherever
  // the inversion succeeds.
  const size_t count = numberOfXforms + ( p.m_IncludeReferenceData ? 1 : 0 );
  const DataGrid::IndexType& dims = grid.Dims();

  // Contiguous blocks of planes, where each task ends at the plane the next one starts from, so
  // none is skipped or done twice. For 10 planes and 4 tasks the bounds are 0, 2, 5, 7 and 10.
  const long long planeFrom = p.m_ThisThreadIndex * dims[2] / p.m_NumberOfThreads;
  const long long planeTo = std::min<long long>( dims[2], ( p.m_ThisThreadIndex + 1LL ) * dims[2] / p.m_NumberOfThreads );
  grid.ForEachVoxel( p, planeFrom, planeTo, 1, [&]( const long long x, const long long y, const long long z, const size_t offset ) {
    ReferenceVectorType u;
    // With nothing to average the costly inversion is skipped and the division by the count is
    // never reached. The return below leaves only the function for this voxel; the loop goes on
    // with the next one.
    if ( !count || !grid.Invert( warp, x, y, z, u ) )
      {
        MarkReferencePadding( p, offset );
        return;
      }

    // With a global scaling of 1 and a determinant of 2 at u this factor is 0.5. If the reference
    // is included and one listed warp contributes 1.5, the sum is 2.5, the count 2 and the stored
    // value 0.5 * 2.5 / 2 = 0.625.
    const double referenceFactor = warp.GetGlobalScaling() / warp.GetJacobianDeterminant( u );
    double sum = p.m_IncludeReferenceData ? 1.0 : 0.0;
    for ( size_t k = 0; k < numberOfXforms; ++k )
      {
        const SplineWarpXform& xform = *( *p.m_XformList )[k];
        // Dividing by the warp's global scaling takes its overall size change out, so that the
        // local part is what enters the mean.
        sum += xform.GetJacobianDeterminant( u ) / xform.GetGlobalScaling();
      }
    p.m_DataArray->Set( referenceFactor * sum / count, offset );
  } );
  return nullptr;
}

} // namespace plix

/*
 * Smooths a volume by replacing each voxel with a weighted mean over a spherical neighbourhood,
 * where the weights come from distance alone, from distance and intensity similarity, or from
 * distance and local co-occurrence statistics of several images. Each filter first reads its
 * arrays into plain vectors, turns intensities into histogram bins where it needs them and builds
 * the mask. A walker then visits the voxels in array order, a lambda accumulates weighted values
 * and weights, and one helper writes either their quotient or padding. The Studholme forms reuse
 * one joint histogram and the mask's working fields from voxel to voxel, so their voxels must be
 * handled one at a time, with the counts taken out before the next.
 */
#include <base/filter/FilterVolume.h>

#include <base/filter/FilterMask.h>

#include <base/numerics/Histogram.h>
#include <base/numerics/JointHistogram.h>

#include <system/Exception.h>
#include <system/Progress.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace plix
{

namespace
{

typedef FilterMask<3> FilterVolumeMask;

/// The values of an input array read once, so that the per-neighbour loops make no virtual call.
class FilterVolumeSamples
{
public:
  // The filters index the two vectors with neighbour offsets and make no further bounds check, so
  // an array that is absent or shorter than the volume has to be refused here. A longer array is
  // accepted and its tail ignored.
  FilterVolumeSamples( const TypedArray* const array, const size_t size, const char* const what ) : m_Values( size ), m_Has( size )
  {
    if ( !array )
      throw Exception( std::string( "FilterVolume: no " ) + what + " array" );
    if ( array->GetDataSize() < size )
      throw Exception( std::string( "FilterVolume: the " ) + what + " array holds " + std::to_string( array->GetDataSize() )
                       + " values, fewer than the volume's " + std::to_string( size ) + " voxels" );
    for ( size_t n = 0; n < size; ++n )
      m_Has[n] = array->Get( m_Values[n], n );
  }

  std::vector<double> m_Values;
  // Non-zero where the array had a value. The filters test it before a volume sample enters a sum,
  // which keeps padding out of the mean. One byte per voxel.
  std::vector<unsigned char> m_Has;
};

/// Per voxel, whether its mask value is not 0: all voxels without a mask array.
std::vector<unsigned char>
FilterVolumeActiveVoxels( const TypedArray* const maskData, const size_t size )
{
  // Without a mask array this initial 1 stands for every voxel. With one, each entry is
  // overwritten, and a negative mask value activates a voxel just as a positive one does.
  std::vector<unsigned char> active( size, 1 );
  if ( maskData )
    {
      const FilterVolumeSamples mask( maskData, size, "mask" );
      for ( size_t n = 0; n < size; ++n )
        active[n] = ( mask.m_Values[n] != 0 );
    }
  return active;
}

/// Per voxel, the bin of an array's value, -1 where it has none.
template <class TToBin>
std::vector<int>
FilterVolumeBins( const TypedArray* const array, const size_t size, const char* const what, TToBin&& toBin )
{
  const FilterVolumeSamples samples( array, size, what );
  // The element type is signed so that -1 can mark a voxel without a value. Callers must test for
  // a negative bin before using it as a histogram index.
  std::vector<int> bins( size, -1 );
  for ( size_t n = 0; n < size; ++n )
    if ( samples.m_Has[n] )
      bins[n] = static_cast<int>( toBin( samples.m_Values[n] ) );
  return bins;
}

/// Walks a volume's voxels slice by slice with progress, and each voxel's mask pixels inside the grid.
class FilterVolumeWalk
{
public:
  FilterVolumeWalk( const UniformVolume& volume, const FilterVolumeMask& mask ) : m_Dims( volume.GetDims() ), m_Mask( mask ) {}

  /// Calls voxel(offset, x, y, z) for every voxel, within a progress range of the given name over the slices.
  template <class TVoxel> void ForEachVoxel( const char* const progressName, TVoxel&& voxel ) const
  {
    Progress::Begin( 0, static_cast<double>( m_Dims[2] ), 1, progressName );
    // Runs in step with x, y and z, x fastest, which is the same layout as the mask's linear
    // offsets x + nx (y + ny z). Changing the loop order would break the match between the offset
    // and the coordinates.
    size_t offset = 0;
    for ( long long z = 0; z < m_Dims[2]; ++z )
      {
        Progress::SetProgress( static_cast<double>( z ) );
        for ( long long y = 0; y < m_Dims[1]; ++y )
          for ( long long x = 0; x < m_Dims[0]; ++x, ++offset )
            voxel( offset, x, y, z );
      }
    Progress::Done();
  }

  /// Whether the pixel's neighbour of (x, y, z) lies inside the grid.
  bool Inside( const FilterVolumeMask::PixelType& pixel, const long long x, const long long y, const long long z ) const
  {
    // The test needs coordinates, as a linear offset alone cannot show that a neighbour has left
    // its row. In a grid 10 voxels wide, the neighbour one step right of x = 9 has a valid linear
    // offset, but it is the first voxel of the next row.
    const long long nx = x + pixel.m_Location[0], ny = y + pixel.m_Location[1], nz = z + pixel.m_Location[2];
    return ( nx >= 0 ) && ( nx < m_Dims[0] ) && ( ny >= 0 ) && ( ny < m_Dims[1] ) && ( nz >= 0 ) && ( nz < m_Dims[2] );
  }

  /// Calls neighbour(pixel, offset) for the mask pixels whose neighbour of the voxel lies inside the grid.
  template <class TNeighbour>
  void ForEachNeighbour( const size_t offset, const long long x, const long long y, const long long z, TNeighbour&& neighbour ) const
  {
    // The inside test comes first because the sum of offset and m_PixelIndex may be negative or
    // point into another row. It is formed in signed arithmetic, as m_PixelIndex is negative for
    // about half the mask, and converted only once it is known to lie in the grid.
    for ( const FilterVolumeMask::PixelType& pixel : m_Mask )
      if ( this->Inside( pixel, x, y, z ) )
        neighbour( pixel, static_cast<size_t>( static_cast<long long>( offset ) + pixel.m_PixelIndex ) );
  }

private:
  UniformVolume::IndexType m_Dims;
  // Held by reference, so the mask must outlive the walk. The Studholme forms change the working
  // fields of this same mask during the walk, while the walk itself reads only the location and
  // the linear offset.
  const FilterVolumeMask& m_Mask;
};

/// Store a weighted mean, or mark the voxel as padding when the weights do not sum to a positive value.
inline void
FilterVolumeStore( TypedArray& result, const size_t offset, const double sum, const double weight )
{
  // The comparison is also false for a weight that is not a number, so an undefined probability
  // ends as padding just like an empty sum. Dividing by the weight cancels any factor common to
  // all neighbours, such as the norm of the Gaussian.
  if ( weight > 0 )
    result.Set( sum / weight, offset );
  else
    result.SetPaddingAt( offset );
}

/// Number of joint-histogram bins for a value range and a bin width: min(128, width / binWidth + 1).
size_t
FilterVolumeJointBins( const Types::Range<double>& range, const double binWidth )
{
  // Written as a negated comparison so that a width that is not a number is refused along with
  // zero and negative ones.
  if ( !( binWidth > 0 ) )
    throw Exception( "FilterVolume: the histogram bin width must be positive, got " + std::to_string( binWidth ) );
  const double bins = range.Width() / binWidth;
  // A range of 100 with bin width 10 gives 10 + 1 = 11 bins, a constant average gives 1, and a
  // range of 1000 with width 1 is held at 128. The limit is tested before the cast, so a huge
  // quotient is never converted to an integer.
  return ( bins < 127 ) ? static_cast<size_t>( bins ) + 1 : 128;
}

/// The joint histogram of both Studholme forms, over the average's value range on both axes.
JointHistogram<double>
FilterVolumeJointHistogram( const TypedArray& averageData, const double binWidth )
{
  // Both axes get the same range and bin count, so a subject or image value is binned on the scale
  // of the average. The ranges must be set before any value is turned into a bin.
  const Types::Range<double> range = averageData.GetRange();
  const size_t bins = FilterVolumeJointBins( range, binWidth );
  JointHistogram<double> histogram( bins, bins, true );
  histogram.SetRangeX( range );
  histogram.SetRangeY( range );
  return histogram;
}

/// The y bins of every array of a list.
std::vector<std::vector<int>>
FilterVolumeBinsOfList( const FilterVolume::ArrayListType& arrays, const size_t size, const char* const what,
                        const JointHistogram<double>& histogram )
{
  std::vector<std::vector<int>> bins;
  // The bins keep the order of the list, one vector per array. A null or too short entry raises
  // the exception of FilterVolumeSamples.
  for ( const TypedArray::SmartPtr& array : arrays )
    bins.push_back( FilterVolumeBins( array.GetConstPtr(), size, what, [&]( const double v ) { return histogram.ValueToBinY( v ); } ) );
  return bins;
}

/// Counts (or, with a negative step, removes) every listed image's value at every valid neighbour against the
/// neighbour's average bin. Removing after a voxel leaves the histogram empty again, exactly, as the counts are
/// whole numbers.
void
FilterVolumeCountNeighbours( JointHistogram<double>& histogram, const FilterVolumeMask& mask, const std::vector<int>& averageBins,
                             const std::vector<std::vector<int>>& imageBins, const double step )
{
  for ( const FilterVolumeMask::PixelType& pixel : mask )
    {
      // Must precede every use of m_CachedOffset, which for a neighbour outside the grid can be
      // negative or belong to an unrelated voxel.
      if ( !pixel.m_Valid )
        continue;
      const int binX = averageBins[pixel.m_CachedOffset];
      if ( binX < 0 )
        continue;
      // Each image adds its own count, so a neighbour contributes up to as many counts as there
      // are images, all in the column of its average bin. Images without a value there add
      // nothing.
      for ( const std::vector<int>& image : imageBins )
        if ( image[pixel.m_CachedOffset] >= 0 )
          histogram.Increment( binX, image[pixel.m_CachedOffset], step );
    }
}

/// Counts the listed images at the voxel's neighbours inside the grid, calls weigh() while the histogram holds
/// them, with the mask pixels marked valid and their offsets cached, and removes the counts again.
template <class TWeigh>
void
FilterVolumeWithNeighbourCounts( JointHistogram<double>& histogram, FilterVolumeMask& mask, const FilterVolumeWalk& walk,
                                 const size_t offset, const long long x, const long long y, const long long z,
                                 const std::vector<int>& averageBins, const std::vector<std::vector<int>>& imageBins, TWeigh&& weigh )
{
  // Both working fields are rewritten for the whole mask at every voxel, so nothing from the
  // previous voxel survives. The counting and the weighing below rely on them.
  for ( FilterVolumeMask::PixelType& pixel : mask )
    {
      pixel.m_Valid = walk.Inside( pixel, x, y, z );
      pixel.m_CachedOffset = static_cast<long long>( offset ) + pixel.m_PixelIndex;
    }
  FilterVolumeCountNeighbours( histogram, mask, averageBins, imageBins, 1 );
  weigh();
  // Must mirror the first call exactly, with the same bins and unchanged working fields, or counts
  // would leak into later voxels. Undoing the counts touches only the entries used, whereas
  // clearing could mean up to 128 x 128 = 16384 bins per voxel. The weighing callback must
  // therefore leave the histogram and the mask's fields alone.
  FilterVolumeCountNeighbours( histogram, mask, averageBins, imageBins, -1 );
}

} // namespace

// Weights neighbours by distance only. With sigma 1 and two neighbours at distances 0 and 1
// holding 10 and 20, the weights stand as 1 to 0.607 and the mean is about 13.8. Neighbours
// without a value are left out of both sums, so they do not pull the mean towards zero.
TypedArray::SmartPtr
FilterVolume::GaussianFilter( const UniformVolume& volume, const Units::GaussianSigma& width, const double radius,
                              const TypedArray* maskData )
{
  if ( !volume.GetData() )
    return TypedArray::SmartPtr::Null();

  const size_t size = volume.GetNumberOfPixels();
  const FilterVolumeSamples input( volume.GetData().GetConstPtr(), size, "volume" );
  const std::vector<unsigned char> active = FilterVolumeActiveVoxels( maskData, size );
  // The mask holds offsets strictly closer than the radius. A radius of 0 therefore gives no
  // neighbours and turns the whole result into padding, while a positive radius no larger than the
  // smallest spacing leaves just the centre.
  const FilterVolumeMask mask( volume.GetDims(), volume.Deltas(), radius, FilterVolumeMask::Gaussian( width ) );
  const TypedArray::SmartPtr result = TypedArray::Create( volume.GetData()->GetType(), size );

  const FilterVolumeWalk walk( volume, mask );
  walk.ForEachVoxel( "Gaussian Filter", [&]( const size_t offset, const long long x, const long long y, const long long z ) {
    // An inactive voxel keeps both sums at 0 and is stored as padding, not as its input value. The
    // mask array selects which voxels are computed; neighbours outside it still contribute.
    double sum = 0, weight = 0;
    if ( active[offset] )
      {
        walk.ForEachNeighbour( offset, x, y, z, [&]( const FilterVolumeMask::PixelType& pixel, const size_t n ) {
          if ( input.m_Has[n] )
            {
              sum += pixel.m_Coefficient * input.m_Values[n];
              weight += pixel.m_Coefficient;
            }
        } );
      }
    FilterVolumeStore( *result, offset, sum, weight );
  } );
  return result;
}

// Multiplies the spatial weight by a Gaussian of the difference between the subject's bins at the
// neighbour and at the centre, so the mean draws mainly on voxels of similar subject intensity.
// The averaged values come from the volume, the similarity from the subject. A centre without a
// subject value becomes padding.
TypedArray::SmartPtr
FilterVolume::TervaneFilter( const UniformVolume& volume, const TypedArray& subjectData, const TypedArray* maskData,
                             const Units::GaussianSigma& intensitySigma, const Units::GaussianSigma& width, const double radius )
{
  if ( !volume.GetData() )
    return TypedArray::SmartPtr::Null();

  const size_t size = volume.GetNumberOfPixels();
  const FilterVolumeSamples input( volume.GetData().GetConstPtr(), size, "volume" );
  const std::vector<unsigned char> active = FilterVolumeActiveVoxels( maskData, size );

  const size_t numberOfBins = 1024;
  Histogram<double> histogram( numberOfBins );
  // The range has to be in place before the subject is binned, as the bins are computed once here
  // and reused for every neighbour pair.
  histogram.SetRange( subjectData.GetRange() );
  const std::vector<int> subjectBins
      = FilterVolumeBins( &subjectData, size, "subject", [&]( const double v ) { return histogram.ValueToBin( v ); } );

  // A bin receives the kernel entry of its distance from the centre's bin; kernels longer than the histogram
  // never reach another bin, so the length is capped there.
  const double sigmaBins = intensitySigma.Value() * numberOfBins;
  // The sigma is a fraction of the subject's range, and the kernel stops at two sigmas. A sigma of
  // 0.01 is 10.24 bins, the reach is 20.48 and the kernel has 21 entries, for distances 0 to 20.
  // Below 1/2048 the reach is under one bin and the single entry 1 admits only neighbours in the
  // centre's own bin. The inner limit of 1e9 keeps the cast to an integer within range.
  const double reach = 2 * sigmaBins;
  const size_t kernelLength = ( reach >= 1 ) ? std::min<size_t>( numberOfBins, 1 + static_cast<size_t>( std::min( reach, 1e9 ) ) ) : 1;
  std::vector<double> kernel( kernelLength, 1.0 );
  if ( kernelLength > 1 )
    for ( size_t j = 0; j < kernelLength; ++j )
      kernel[j] = std::exp( -( j / sigmaBins ) * ( j / sigmaBins ) / 2 ) / ( std::sqrt( 2.0 * Units::UnitBase::Pi() ) * sigmaBins );

  const FilterVolumeMask mask( volume.GetDims(), volume.Deltas(), radius, FilterVolumeMask::Gaussian( width ) );
  const TypedArray::SmartPtr result = TypedArray::Create( volume.GetData()->GetType(), size );

  const FilterVolumeWalk walk( volume, mask );
  walk.ForEachVoxel( "Tervane Intensity-Consistent Filter",
                     [&]( const size_t offset, const long long x, const long long y, const long long z ) {
                       double sum = 0, weight = 0;
                       const int centreBin = subjectBins[offset];
                       if ( active[offset] && ( centreBin >= 0 ) )
                         {
                           walk.ForEachNeighbour( offset, x, y, z, [&]( const FilterVolumeMask::PixelType& pixel, const size_t n ) {
                             if ( input.m_Has[n] && ( subjectBins[n] >= 0 ) )
                               {
                                 const size_t distance = static_cast<size_t>( std::abs( subjectBins[n] - centreBin ) );
                                 // Distances past the end of the kernel get weight 0, so such
                                 // neighbours affect neither sum.
                                 const double w = pixel.m_Coefficient * ( ( distance < kernelLength ) ? kernel[distance] : 0.0 );
                                 sum += input.m_Values[n] * w;
                                 weight += w;
                               }
                           } );
                         }
                       FilterVolumeStore( *result, offset, sum, weight );
                     } );
  return result;
}

// Weights each neighbour by its spatial weight times the estimated probability of its subject bin
// given the centre's average bin. The estimate comes from the listed images within the same
// neighbourhood: if the centre's average bin holds 12 counts and 3 of them fall in the neighbour's
// subject bin, the spatial weight is multiplied by 0.25. An empty image list gives no counts, so
// every voxel becomes padding.
TypedArray::SmartPtr
FilterVolume::StudholmeFilter( const UniformVolume& volume, const TypedArray& subjectData, const TypedArray& averageData,
                               const TypedArray* maskData, const ArrayListType& imageList, const double binWidth,
                               const Units::GaussianSigma& width, const double radius )
{
  if ( !volume.GetData() )
    return TypedArray::SmartPtr::Null();

  const size_t size = volume.GetNumberOfPixels();
  const FilterVolumeSamples input( volume.GetData().GetConstPtr(), size, "volume" );
  const std::vector<unsigned char> active = FilterVolumeActiveVoxels( maskData, size );

  JointHistogram<double> histogram = FilterVolumeJointHistogram( averageData, binWidth );
  const std::vector<int> averageBins
      = FilterVolumeBins( &averageData, size, "average", [&]( const double v ) { return histogram.ValueToBinX( v ); } );
  const std::vector<int> subjectBins
      = FilterVolumeBins( &subjectData, size, "subject", [&]( const double v ) { return histogram.ValueToBinY( v ); } );
  const std::vector<std::vector<int>> imageBins = FilterVolumeBinsOfList( imageList, size, "image list", histogram );

  // Not const, unlike in the other two filters, because the validity flags and cached offsets are
  // written into its pixels at every voxel.
  FilterVolumeMask mask( volume.GetDims(), volume.Deltas(), radius, FilterVolumeMask::Gaussian( width ) );
  const TypedArray::SmartPtr result = TypedArray::Create( volume.GetData()->GetType(), size );

  const FilterVolumeWalk walk( volume, mask );
  walk.ForEachVoxel( "Studholme Intensity-Consistent Filter",
                     [&]( const size_t offset, const long long x, const long long y, const long long z ) {
                       double sum = 0, weight = 0;
                       const int centreBin = averageBins[offset];
                       if ( active[offset] && ( centreBin >= 0 ) )
                         {
                           FilterVolumeWithNeighbourCounts( histogram, mask, walk, offset, x, y, z, averageBins, imageBins, [&] {
                             // An average bin without any count gives no probabilities: every weight becomes not a number and the
                             // voxel padding.
                             const double f = 1.0 / histogram.ProjectToX( centreBin );
                             for ( const FilterVolumeMask::PixelType& pixel : mask )
                               {
                                 // For a neighbour outside the grid the conversion may produce a
                                 // meaningless index; the validity test stands first in the
                                 // condition below so that it is never used.
                                 const size_t n = static_cast<size_t>( pixel.m_CachedOffset );
                                 if ( pixel.m_Valid && input.m_Has[n] && ( subjectBins[n] >= 0 ) )
                                   {
                                     const double w = pixel.m_Coefficient * f * histogram.GetBin( centreBin, subjectBins[n] );
                                     sum += input.m_Values[n] * w;
                                     weight += w;
                                   }
                               }
                           } );
                         }
                       FilterVolumeStore( *result, offset, sum, weight );
                     } );
  return result;
}

// Extends the weighting to several subjects by multiplying their probabilities as if they were
// independent: 0.5 and 0.25 scale the spatial weight by 0.125. A subject without a value at a
// neighbour leaves the product as it is, whereas the single-subject form drops that neighbour
// altogether.
TypedArray::SmartPtr
FilterVolume::StudholmeFilter( const UniformVolume& volume, const ArrayListType& subjectData, const TypedArray& averageData,
                               const TypedArray* maskData, const ArrayListType& imageList, const double binWidth,
                               const Units::GaussianSigma& width, const double radius )
{
  if ( !volume.GetData() )
    return TypedArray::SmartPtr::Null();

  const size_t size = volume.GetNumberOfPixels();
  const FilterVolumeSamples input( volume.GetData().GetConstPtr(), size, "volume" );
  const std::vector<unsigned char> active = FilterVolumeActiveVoxels( maskData, size );

  JointHistogram<double> histogram = FilterVolumeJointHistogram( averageData, binWidth );
  const std::vector<int> averageBins
      = FilterVolumeBins( &averageData, size, "average", [&]( const double v ) { return histogram.ValueToBinX( v ); } );
  const std::vector<std::vector<int>> subjectBins = FilterVolumeBinsOfList( subjectData, size, "subject", histogram );
  const std::vector<std::vector<int>> imageBins = FilterVolumeBinsOfList( imageList, size, "image list", histogram );

  FilterVolumeMask mask( volume.GetDims(), volume.Deltas(), radius, FilterVolumeMask::Gaussian( width ) );
  const TypedArray::SmartPtr result = TypedArray::Create( volume.GetData()->GetType(), size );

  const FilterVolumeWalk walk( volume, mask );
  walk.ForEachVoxel( "Studholme Intensity-Consistent Filter",
                     [&]( const size_t offset, const long long x, const long long y, const long long z ) {
                       double sum = 0, weight = 0;
                       const int centreBin = averageBins[offset];
                       if ( active[offset] && ( centreBin >= 0 ) )
                         {
                           FilterVolumeWithNeighbourCounts( histogram, mask, walk, offset, x, y, z, averageBins, imageBins, [&] {
                             // When the bin has no counts, the quotient below is 0 / 0 and the
                             // weight is not a number for each neighbour with a subject value; the
                             // sums inherit that and the voxel is stored as padding.
                             const double marginal = histogram.ProjectToX( centreBin );
                             for ( const FilterVolumeMask::PixelType& pixel : mask )
                               {
                                 const size_t n = static_cast<size_t>( pixel.m_CachedOffset );
                                 if ( !pixel.m_Valid || !input.m_Has[n] )
                                   continue;
                                 // The product is rounded to single precision at every factor
                                 // while the sums are double, so even with one subject the result
                                 // can differ slightly from the other form's.
                                 float w = static_cast<float>( pixel.m_Coefficient );
                                 for ( const std::vector<int>& subject : subjectBins )
                                   if ( subject[n] >= 0 )
                                     w *= static_cast<float>( histogram.GetBin( centreBin, subject[n] ) / marginal );
                                 sum += input.m_Values[n] * w;
                                 weight += w;
                               }
                           } );
                           for ( FilterVolumeMask::PixelType& pixel : mask )
                             pixel.m_Valid = false;
                         }
                       FilterVolumeStore( *result, offset, sum, weight );
                     } );
  return result;
}

} // namespace plix

/*
 * Binds one image's preprocessing options to member fields, applies them to a clone of a volume,
 * and records them in a settings archive. The command line writes into the fields through the
 * addresses it is handed, so parsing has to finish before GetProcessedImage reads them. Values are
 * changed first and crop regions set last, so the filters work on the uncropped grid.
 * WriteSettings reports the data class that GetProcessedImage derives from the option text, and so
 * belongs after it. Unusable input ends in a message on StdErr and an ExitException.
 */
#include <registration/framework/ImagePreprocessor.h>

#include <base/filter/DataGridFilter.h>
#include <base/numerics/TypedArrayFunctionHistogramEqualization.h>
#include <base/numerics/Types.h>

#include <io/archive/ClassStreamOutput.h>

#include <system/Console.h>
#include <system/ExitException.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace plix
{

// The limits start at the two ends of the double range, so giving just one threshold leaves the
// other side open. It has to be lowest(), since min() is the smallest positive normal double and
// would cut off zero and negative values.
ImagePreprocessor::ImagePreprocessor( const std::string& name, const std::string& key, const OptionSet optionSet )
    : m_LowerThresholdValue( std::numeric_limits<double>::lowest() ), m_UpperThresholdValue( std::numeric_limits<double>::max() ),
      m_Name( name ), m_Key( key ), m_OptionSet( optionSet )
{}

void
ImagePreprocessor::AttachToCommandLine( CommandLine& cl )
{
  cl.BeginGroup( m_Name, m_Name + " Image Preprocessing" )->SetProperties( CommandLine::PROPERTY_NO_XML );

  cl.AddOption( CommandLine::Key( "class-" + m_Key ), &m_DataClassString, "Data class: grey (default) or label" );
  // The separate flag tells an explicit padding value of 0 from no padding option at all; the
  // threshold options use their flags in the same way.
  cl.AddOption( CommandLine::Key( "pad-" + m_Key ), &m_PaddingValue, "Padding value", &m_PaddingFlag );
  cl.AddOption( CommandLine::Key( "thresh-min-" + m_Key ), &m_LowerThresholdValue, "Minimum value truncation threshold",
                &m_LowerThresholdActive );
  cl.AddOption( CommandLine::Key( "thresh-max-" + m_Key ), &m_UpperThresholdValue, "Maximum value truncation threshold",
                &m_UpperThresholdActive );
  cl.AddOption( CommandLine::Key( "prune-histogram-" + m_Key ), &m_PruneHistogramBins, "Number of bins for histogram-based pruning",
                &m_UsePruneHistogramBins );
  cl.AddSwitch( CommandLine::Key( "histogram-equalization-" + m_Key ), &m_HistogramEqualization, true, "Apply histogram equalization" );
  // Without this option the radius keeps its default of 0 and ApplyValueFilters skips the median
  // filter, unless a caller sets the field directly.
  if ( m_OptionSet == OPTIONS_IMAGE_PAIR )
    cl.AddOption( CommandLine::Key( "median-filter-radius-" + m_Key ), &m_MedianFilterRadius, "Apply median filter with given radius" );
  cl.AddSwitch( CommandLine::Key( "sobel-filter-" + m_Key ), &m_SobelFilter, true, "Apply Sobel edge detection filter" );
  cl.AddOption( CommandLine::Key( "crop-index-" + m_Key ), &m_CropIndex,
                "Cropping region in pixel index coordinates [parsed as %d,%d,%d,%d,%d,%d for i0,j0,k0,i1,j1,k1]" );
  cl.AddOption( CommandLine::Key( "crop-world-" + m_Key ), &m_CropWorld,
                "Cropping region in world coordinates [parsed as %f,%f,%f,%f,%f,%f for x0,y0,z0,x1,y1,z1]" );
  if ( m_OptionSet == OPTIONS_IMAGE_PAIR )
    cl.AddOption( CommandLine::Key( "crop-thresh-" + m_Key ), &m_AutoCropLevel, "Automatic cropping based on threshold", &m_AutoCropFlag );

  cl.EndGroup();
}

// The volume pointer must not be null, as it is dereferenced at once. A volume without a data
// array is refused here because every later step works on that array.
UniformVolume::SmartPtr
ImagePreprocessor::GetProcessedImage( const UniformVolume* volume )
{
  if ( !volume->GetData() )
    {
      StdErr << "ERROR: the " << m_Name << " image has no data to preprocess\n";
      throw ExitException( 1 );
    }

  const UniformVolume::SmartPtr result = volume->Clone();
  TypedArray& data = *result->GetData();

  if ( m_DataClassString )
    {
      // Kept in a member as well as in the data, because WriteSettings has no volume to ask.
      m_DataClass = StringToDataClass( m_DataClassString );
      data.SetDataClass( m_DataClass );
    }

  if ( m_PaddingFlag )
    data.SetPaddingValue( m_PaddingValue );

  if ( m_LowerThresholdActive || m_UpperThresholdActive )
    data.Threshold( Types::Range<double>( m_LowerThresholdValue, m_UpperThresholdValue ) );

  // The median and Sobel steps give the volume a new data array, so the reference data must not be
  // used from here on.
  this->ApplyValueFilters( result );
  this->ApplyCrops( *result );
  return result;
}

void
ImagePreprocessor::ApplyValueFilters( const UniformVolume::SmartPtr& volume ) const
{
  // Pruning comes before equalization, so the equalization is built from the pruned values.
  if ( m_PruneHistogramBins )
    volume->GetData()->PruneHistogram( true, false, m_PruneHistogramBins, 1024 );

  if ( m_HistogramEqualization )
    {
      TypedArray& data = *volume->GetData();
      // The function object is constructed from the current values before ApplyFunctionObject
      // starts to rewrite them.
      data.ApplyFunctionObject( TypedArrayFunctionHistogramEqualization( data, 1024 ) );
    }

  // The test below is for a nonzero radius, so a negative one would reach the filter if it were
  // not stopped here.
  if ( m_MedianFilterRadius < 0 )
    {
      StdErr << "ERROR: median filter radius of the " << m_Name << " image must not be negative, but it is " << m_MedianFilterRadius
             << "\n";
      throw ExitException( 1 );
    }

  // The filters return arrays of the data's element type; the data class goes with the values.
  const DataClass dataClass = volume->GetData()->GetDataClass();
  if ( m_MedianFilterRadius )
    {
      volume->SetData( DataGridFilter( DataGrid::SmartConstPtr( volume ) ).GetDataMedianFiltered( m_MedianFilterRadius ) );
      volume->GetData()->SetDataClass( dataClass );
    }

  if ( m_SobelFilter )
    {
      // The median result is already stored in the volume, so with both filters on, the edges are
      // computed from the smoothed values.
      volume->SetData( DataGridFilter( DataGrid::SmartConstPtr( volume ) ).GetDataSobelFiltered() );
      volume->GetData()->SetDataClass( dataClass );
    }
}

void
ImagePreprocessor::ApplyCrops( UniformVolume& volume ) const
{
  const UniformVolume::IndexType& dims = volume.GetDims();

  if ( m_CropIndex )
    {
      int crop[6];
      // The field width of six characters, sign included, keeps each number between -99999 and
      // 999999, well inside the range of int.
      if ( 6 != sscanf( m_CropIndex, "%6d,%6d,%6d,%6d,%6d,%6d", crop, crop + 1, crop + 2, crop + 3, crop + 4, crop + 5 ) )
        {
          StdErr << "Option index coordinate cropping expects six integer parameters but got '" << m_CropIndex << "'\n";
          throw ExitException( 1 );
        }

      // Corners outside the grid are clamped onto it here, so that the grid's own normalisation, which would
      // count a negative corner from the end once more, never sees one.
      UniformVolume::RegionType region;
      for ( int axis = 0; axis < 3; ++axis )
        {
          long long from = crop[axis], to = crop[3 + axis];
          // The added 1 makes the exclusive upper corner work out: with 256 voxels, -1 becomes 256
          // and keeps the last voxel, while -10 becomes 247. A lower corner has no such meaning
          // and a negative one is clamped to 0.
          if ( to < 0 )
            to += dims[axis] + 1;
          region.From()[axis] = std::min( dims[axis], std::max( 0LL, from ) );
          region.To()[axis] = std::min( dims[axis], std::max( 0LL, to ) );
        }
      volume.SetCropRegion( region );
    }

  if ( m_CropWorld )
    {
      float crop[6];
      if ( 6 != sscanf( m_CropWorld, "%15f,%15f,%15f,%15f,%15f,%15f", crop, crop + 1, crop + 2, crop + 3, crop + 4, crop + 5 ) )
        {
          StdErr << "Option world coordinate cropping expects six floating-point parameters but got '" << m_CropWorld << "'\n";
          throw ExitException( 1 );
        }

      UniformVolume::CoordinateRegionType region;
      for ( int axis = 0; axis < 3; ++axis )
        {
          region.From()[axis] = crop[axis];
          // Nothing is added here, unlike in the index crop: with an extent of 200, an upper value
          // of -20 gives 180. An upper value of 0 stays 0 and does not stand for the full extent.
          region.To()[axis] = ( crop[3 + axis] < 0 ) ? volume.m_Size[axis] + crop[3 + axis] : crop[3 + axis];
        }
      volume.SetHighResCropRegion( region );
    }

  if ( m_AutoCropFlag )
    {
      volume.AutoCrop( m_AutoCropLevel, true, 0 );
      // The automatic crop changes only the index region; setting it again drops a world crop region that no
      // longer describes it.
      volume.SetCropRegion( UniformVolume::RegionType( volume.CropRegion() ) );
    }

  // Checked once after all crops, whichever of them set the region. It also catches an index crop
  // that lies wholly outside the grid: 300 to 400 on an axis of 256 voxels is clamped to 256 to
  // 256, which is empty.
  const UniformVolume::RegionType& region = volume.CropRegion();
  for ( int axis = 0; axis < 3; ++axis )
    if ( region.To()[axis] <= region.From()[axis] )
      {
        StdErr << "ERROR: the crop region of the " << m_Name << " image is empty after preprocessing: from (" << region.From()[0] << ","
               << region.From()[1] << "," << region.From()[2] << ") to (" << region.To()[0] << "," << region.To()[1] << ","
               << region.To()[2] << ") in a grid of " << dims[0] << "x" << dims[1] << "x" << dims[2] << " voxels\n";
        throw ExitException( 1 );
      }
}

void
ImagePreprocessor::WriteSettings( ClassStreamOutput& stream ) const
{
  stream.Begin( "preprocessing_" + m_Key );

  switch ( m_DataClass )
    {
    case DATACLASS_GREY:
      stream.WriteString( "dataclass", "GreyLevel" );
      break;
    case DATACLASS_LABEL:
      stream.WriteString( "dataclass", "LabelField" );
      break;
    default:
      stream.WriteString( "dataclass", "Unknown" );
      break;
    }

  if ( m_PaddingFlag )
    stream.WriteDouble( "padding_value", m_PaddingValue );
  // Each limit depends on its own flag, although either flag triggers the thresholding, so the
  // extreme default of an open side is not recorded as a chosen value.
  if ( m_LowerThresholdActive )
    stream.WriteDouble( "thresh_lower", m_LowerThresholdValue );
  if ( m_UpperThresholdActive )
    stream.WriteDouble( "thresh_upper", m_UpperThresholdValue );
  if ( m_PruneHistogramBins )
    stream.WriteInt( "prune_histogram_bins", static_cast<int>( m_PruneHistogramBins ) );
  if ( m_HistogramEqualization )
    stream.WriteBool( "histogram_equalization", true );
  if ( m_SobelFilter )
    stream.WriteBool( "sobel_filter", true );
  // The crop texts are stored as given, before negative upper values are resolved or corners
  // clamped, so they can differ from the region in the volume.
  if ( m_CropIndex )
    stream.WriteString( "crop_index", m_CropIndex );
  if ( m_CropWorld )
    stream.WriteString( "crop_world", m_CropWorld );
  if ( m_AutoCropFlag )
    stream.WriteDouble( "auto_crop_level", m_AutoCropLevel );

  stream.End();
}

} // namespace plix

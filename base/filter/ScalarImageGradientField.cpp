/*
 * Turns a volume's voxel values into one difference vector per voxel. The constructor copies the
 * values out as doubles, then walks them with x fastest, so that n stays the flat index of (x, y,
 * z). Checking that a neighbour exists before reading it keeps the accesses inside the array.
 */
#include <base/filter/ScalarImageGradientField.h>

#include <system/Exception.h>

#include <vector>

namespace plix
{

ScalarImageGradientField::ScalarImageGradientField( const UniformVolume& volume )
{
  if ( !volume.GetData() )
    throw Exception( "ScalarImageGradientField: the volume has no data to take the gradient of" );

  const UniformVolume::IndexType& dims = volume.GetDims();
  m_GradientField = GradientFieldType::SmartPtr( new GradientFieldType( dims, volume.m_Size ) );
  GradientFieldType& field = *m_GradientField;

  const size_t size = volume.GetNumberOfPixels();
  std::vector<double> values( size );
  volume.GetData()->GetSubArray( values.data(), 0, size, 0 );

  // Flat offsets to the next voxel along x, y and z: dims 4, 3, 2 give 1, 4, 12.
  const long long steps[3] = { 1, dims[0], dims[0] * dims[1] };
  size_t n = 0;
  for ( long long z = 0; z < dims[2]; ++z )
    for ( long long y = 0; y < dims[1]; ++y )
      for ( long long x = 0; x < dims[0]; ++x, ++n )
        {
          const long long index[3] = { x, y, z };
          for ( int axis = 0; axis < 3; ++axis )
            {
              // Values 2, 5, 9 along an axis give 3, 3.5, 4.
              const bool hasForward = index[axis] + 1 < dims[axis];
              const bool hasBackward = index[axis] > 0;
              const double forward = hasForward ? values[n + steps[axis]] : values[n];
              const double backward = hasBackward ? values[n - steps[axis]] : values[n];
              const int neighbours = hasForward + hasBackward;
              field[n][axis] = neighbours ? ( forward - backward ) / neighbours : 0.0;
            }
        }
}

} // namespace plix

#include <io/operations/ImageOperationMapValues.h>

#include <base/numerics/TemplateArray.h>

#include <system/Console.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace plix
{

ImageOperationMapValues::ImageOperationMapValues( const char* mapping, const bool exclusive ) : m_Exclusive( exclusive )
{
  const std::string text( mapping ? mapping : "" );

  // Every number is read from its position to the end of the whole text, not of its group: "1:+5" reads the
  // target 5 across the "+", and the 5 behind the "+" then forms a group of its own.
  size_t position = 0;
  while ( true )
    {
      size_t comma = text.find( ',', position );
      const size_t plus = text.find( '+', position );

      std::vector<double> values;
      while ( ( comma != std::string::npos ) && ( ( plus == std::string::npos ) || ( comma < plus ) ) )
        {
          double value;
          if ( 1 == sscanf( text.c_str() + position, "%20lf", &value ) )
            values.push_back( value );
          position = comma + 1;
          comma = text.find( ',', position );
        }

      double value, newValue;
      bool parsed = true;
      if ( 2 == sscanf( text.c_str() + position, "%20lf:%20lf", &value, &newValue ) )
        values.push_back( value );
      else if ( 1 == sscanf( text.c_str() + position, "%20lf", &value ) )
        {
          values.push_back( value );
          newValue = std::nan( "" );
        }
      else
        {
          StdErr << "ERROR: could not parse mapping\n\t" << text << "\nwhich is supposed to be VAL0[,VAL1,...][:NEWVAL]\n";
          parsed = false;
        }

      if ( parsed )
        {
          // A NaN key would break the ordering of the map, and could never equal a voxel value anyway.
          for ( const double from : values )
            if ( !std::isnan( from ) )
              m_Mapping[from] = newValue;
        }

      if ( plus == std::string::npos )
        break;
      position = plus + 1;
    }
}

UniformVolume::SmartPtr
ImageOperationMapValues::Apply( UniformVolume::SmartPtr& volume )
{
  VisitTemplateArray( *volume->GetData(), [this]( auto& data ) {
    const size_t size = data.GetDataSize();
    for ( size_t n = 0; n < size; ++n )
      {
        double value;
        if ( !data.Get( value, n ) )
          continue;

        const auto it = std::isnan( value ) ? m_Mapping.end() : m_Mapping.find( value );
        if ( it != m_Mapping.end() )
          {
            if ( std::isfinite( it->second ) )
              data.Set( it->second, n );
            else
              data.SetPaddingAt( n );
          }
        else if ( m_Exclusive )
          data.SetPaddingAt( n );
      }
  } );
  return volume;
}

} // namespace plix

#pragma once

#include <base/numerics/TypedArray.h>

#include <tests/common/ChildProcess.h>
#include <tests/common/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace plix
{
namespace Testing
{

/// Runs a Python script under the system interpreter, whose numpy and scipy serve as independent oracles.
///
/// The script receives a scratch directory as sys.argv[1] and the extra arguments after it. Input i is written
/// to "in<i>.f8" there (little-endian float64, x fastest: read with np.fromfile(path, '<f8') and reshape with
/// order='F'); the script writes output i to "out<i>.f8" in the same form and may print to standard output.
class ScipyOracle
{
public:
  ScipyOracle( const std::string& script, const std::vector<std::vector<double>>& inputs, const std::vector<std::string>& arguments = {},
               const size_t numberOfOutputs = 0 )
  {
    TemporaryDirectory scratch;
    for ( size_t i = 0; i < inputs.size(); ++i )
      WriteFile( scratch / ( "in" + std::to_string( i ) + ".f8" ),
                 std::string( reinterpret_cast<const char*>( inputs[i].data() ), inputs[i].size() * sizeof( double ) ) );

    std::vector<std::string> argv = { "/usr/bin/python3", "-c", script, scratch.GetPath() };
    argv.insert( argv.end(), arguments.begin(), arguments.end() );
    const ChildResult result = RunChild( argv );
    EXPECT_EQ( 0, result.m_ExitCode ) << result.m_StdErr;
    m_StdOut = result.m_StdOut;

    for ( size_t i = 0; i < numberOfOutputs; ++i )
      {
        const std::string bytes = ReadFile( scratch / ( "out" + std::to_string( i ) + ".f8" ) );
        std::vector<double> values( bytes.size() / sizeof( double ) );
        memcpy( values.data(), bytes.data(), values.size() * sizeof( double ) );
        m_Outputs.push_back( values );
      }
  }

  const std::vector<double>& GetOutput( const size_t i ) const { return m_Outputs.at( i ); }
  const std::string& GetStdOut() const { return m_StdOut; }

  /// All values of an array, padding as NaN.
  static std::vector<double> Values( const TypedArray& data )
  {
    std::vector<double> values( data.GetDataSize() );
    for ( size_t n = 0; n < values.size(); ++n )
      {
        double value;
        values[n] = data.Get( value, n ) ? value : std::nan( "" );
      }
    return values;
  }

private:
  std::vector<std::vector<double>> m_Outputs;
  std::string m_StdOut;
};

} // namespace Testing
} // namespace plix

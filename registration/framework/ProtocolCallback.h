#pragma once

#include <registration/framework/RegistrationCallback.h>

#include <cstdio>
#include <string>

namespace plix
{

/// Registration callback that also keeps a protocol file: a text record of every accepted step of the
/// optimisation and of the optimiser's comments, flushed line by line so it survives an interrupted run.
///
/// The file starts with the two lines "4" and "1 3 3 3". Each accepted point gives a line with its value and its
/// first 20 parameters (" ..." marks more), each comment a line starting with "#".
class ProtocolCallback : public RegistrationCallback
{
public:
  typedef ProtocolCallback Self;
  typedef SmartPointer<Self> SmartPtr;

  /// Creates or truncates the protocol file; an empty path keeps no file. A file that cannot be created is
  /// warned about and the callback goes on without it. With debug set, every data line is also written to the
  /// standard error stream.
  explicit ProtocolCallback( const std::string& filename = "", const bool debug = false );

  /// Records the point, then does the interrupt check of the base class.
  CallbackResult ExecuteWithData( const Vector<double>& v, const double value ) override;

  void Comment( const char* text = nullptr ) override;

  ~ProtocolCallback() override;

private:
  /// The open protocol file, or null.
  FILE* m_File;

  bool m_Debug;
};

} // namespace plix

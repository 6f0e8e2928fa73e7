/*
 * Switches off the "dcmtk" logger once per process, through a static variable's one-time
 * initialisation.
 */
#include <io/dicom/DICOMToolkit.h>

#include <dcmtk/oflog/oflog.h>

namespace plix
{

void
DICOMToolkit::SilenceLog()
{
  static const bool silenced = [] {
    OFLog::getLogger( "dcmtk" ).setLogLevel( OFLogger::OFF_LOG_LEVEL );
    return true;
  }();
  (void)silenced;
}

} // namespace plix

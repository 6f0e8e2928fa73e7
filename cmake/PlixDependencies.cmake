# Third-party libraries, found once and offered as imported targets.
# Several Debian packages ship broken CMake configurations, so they are found by hand.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MXML REQUIRED IMPORTED_TARGET mxml)
# DCMTK's own configuration is sound: it offers the imported targets DCMTK::dcmdata, DCMTK::dcmimgle, ...
find_package(DCMTK CONFIG REQUIRED)

function(plix_import_library target header library)
  find_path(${target}_INCLUDE_DIR ${header} REQUIRED)
  find_library(${target}_LIBRARY ${library} REQUIRED)
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${target}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${target}_INCLUDE_DIR})
endfunction()

plix_import_library(plix::alglib libalglib/ap.h alglib)
plix_import_library(plix::teem teem/nrrd.h teem)
plix_import_library(plix::znz nifti/znzlib.h znz)
plix_import_library(plix::niftiio nifti/nifti1_io.h niftiio)
# nifti1_io.h includes its companion znzlib.h without the folder name.
find_path(PLIX_ZNZ_HEADER_DIR znzlib.h PATH_SUFFIXES nifti REQUIRED)
set_property(TARGET plix::znz APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES ${PLIX_ZNZ_HEADER_DIR})
set_property(TARGET plix::niftiio PROPERTY INTERFACE_LINK_LIBRARIES plix::znz ZLIB::ZLIB m)

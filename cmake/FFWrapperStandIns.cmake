# SPDX-License-Identifier: MIT
# The framework stand-ins: small shared libraries with the framework's library
# names and namespace. The top-level CMakeLists.txt includes this when no
# installed framework is used (Packaging.SystemFramework then installs the
# libraries built here the way the framework itself would be installed).
#
# Expects Boost::headers, PkgConfig::FFWRAPPER_FFMPEG and BACKTRACE_LIBRARY, and
# FFWRAPPER_STANDIN_INCLUDEDIR: where their headers go, relative to the prefix.
# Sets FFWRAPPER_STANDINS to the targets made.

get_filename_component(FFWRAPPER_STANDIN_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

add_subdirectory(${FFWRAPPER_STANDIN_ROOT}/Fnd ${PROJECT_BINARY_DIR}/Fnd)
add_subdirectory(${FFWRAPPER_STANDIN_ROOT}/Conf/Int ${PROJECT_BINARY_DIR}/Conf/Int)
add_subdirectory(${FFWRAPPER_STANDIN_ROOT}/Proc/Int ${PROJECT_BINARY_DIR}/Proc/Int)

set(FFWRAPPER_STANDINS)
foreach(standin FndException FndPointer FndProperty FndIO ConfInt ProcInt)
  if(NOT TARGET ${standin})
    continue()
  endif()
  list(APPEND FFWRAPPER_STANDINS ${standin})
  target_include_directories(${standin} PUBLIC
    $<BUILD_INTERFACE:${FFWRAPPER_STANDIN_ROOT}> $<INSTALL_INTERFACE:${FFWRAPPER_STANDIN_INCLUDEDIR}>)
  # Versioned like the library that ships them, so that a changed stand-in
  # never replaces one that an older libFFWrapper was linked with.
  set_target_properties(${standin} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${FFWRAPPER_STANDIN_ROOT}/Fnd/StandIn.map)
  target_link_options(${standin} PRIVATE "-Wl,--version-script=${FFWRAPPER_STANDIN_ROOT}/Fnd/StandIn.map")
endforeach()

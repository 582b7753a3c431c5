# SPDX-License-Identifier: MIT
# Packaging checks (label "packaging"): the installed tree used from outside,
# and the library's exported API against tests/exported_symbols.txt.

find_program(FFWRAPPER_BASH bash REQUIRED)

set(FFWRAPPER_CONSUMER_FLAGS "")
set(FFWRAPPER_CONSUMER_EXAMPLES 0)
if(FFWRAPPER_BUILD_EXAMPLES)
  set(FFWRAPPER_CONSUMER_EXAMPLES 1)
endif()
if(FFWRAPPER_SANITIZE)
  # A sanitized library only loads into a program built with the same runtime.
  set(FFWRAPPER_CONSUMER_FLAGS "-fsanitize=${FFWRAPPER_SANITIZE} -fno-omit-frame-pointer")
endif()

add_test(NAME Packaging.Consumer
  COMMAND ${FFWRAPPER_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/consumer/run.sh
          ${CMAKE_BINARY_DIR} ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR})
# Among the longest tests (it compiles eight programs): it starts among the
# first (COST), so that a fresh build's run does not end on it.
set_tests_properties(Packaging.Consumer PROPERTIES
  LABELS packaging
  TIMEOUT 900
  COST 900
  ENVIRONMENT "FFWRAPPER_CONSUMER_CXX=${CMAKE_CXX_COMPILER};FFWRAPPER_CONSUMER_FLAGS=${FFWRAPPER_CONSUMER_FLAGS};FFWRAPPER_CONSUMER_GENERATOR=${CMAKE_GENERATOR};FFWRAPPER_VERSION=${PROJECT_VERSION};FFWRAPPER_EXAMPLES=${FFWRAPPER_CONSUMER_EXAMPLES}")

# The list spells the names of a build against FFmpeg 5.1; FFmpeg 7 changes
# two signatures.
set(FFWRAPPER_EXPORT_RENAMES)
if(FFWRAPPER_FFMPEG_libavcodec_VERSION VERSION_GREATER_EQUAL 61)
  set(FFWRAPPER_EXPORT_RENAMES --renamed ${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols_ffmpeg7.txt)
endif()
add_test(NAME Packaging.ExportedSymbols
  COMMAND ${FFWRAPPER_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh ${FFWRAPPER_EXPORT_RENAMES}
          $<TARGET_FILE:FFWrapper> ${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.txt)
add_test(NAME Packaging.ExportCheckSelfTest
  COMMAND ${FFWRAPPER_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/check_exports_selftest.sh $<TARGET_FILE:FFWrapper>)
set_tests_properties(Packaging.ExportedSymbols Packaging.ExportCheckSelfTest PROPERTIES LABELS packaging TIMEOUT 120)

# Rewrites tests/exported_symbols.txt from the library just built.
add_custom_target(update_exported_symbols
  COMMAND ${FFWRAPPER_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh --update ${FFWRAPPER_EXPORT_RENAMES}
          $<TARGET_FILE:FFWrapper> ${CMAKE_CURRENT_SOURCE_DIR}/exported_symbols.txt
  DEPENDS FFWrapper
  VERBATIM)

# libFFWrapper built against an installed framework: framework/run.sh
# installs the stand-ins this build made as one (libraries and headers in the
# prefix's own places, and the package Kelbrin written here, with the targets
# Kelbrin::FndException, ... Kelbrin::ProcInt) and builds the library a second
# time against it. Among the longest tests, so it starts first (COST) and the
# others fill the cores beside it. A build against an installed framework has
# no stand-ins to install.
if(FFWRAPPER_STANDINS)
  set(kelbrin_targets "")
  foreach(standin IN LISTS FFWRAPPER_STANDINS)
    get_target_property(links ${standin} INTERFACE_LINK_LIBRARIES)
    set(interface "")
    if(links)
      foreach(link IN LISTS links)
        if(link IN_LIST FFWRAPPER_STANDINS)
          list(APPEND interface Kelbrin::${link})
        elseif(link STREQUAL "Boost::headers")
          list(APPEND interface ${link})
        else()
          message(FATAL_ERROR "the Kelbrin package of Packaging.SystemFramework has no name for ${link}, which ${standin} passes on")
        endif()
      endforeach()
    endif()
    string(APPEND kelbrin_targets
      "add_library(Kelbrin::${standin} SHARED IMPORTED)\n"
      "set_target_properties(Kelbrin::${standin} PROPERTIES\n"
      "  IMPORTED_LOCATION \"\${_kelbrin_prefix}/lib/$<TARGET_FILE_NAME:${standin}>\"\n"
      "  IMPORTED_SONAME \"$<TARGET_SONAME_FILE_NAME:${standin}>\"\n"
      "  INTERFACE_INCLUDE_DIRECTORIES \"\${_kelbrin_prefix}/include\"\n"
      "  INTERFACE_LINK_LIBRARIES \"${interface}\")\n")
  endforeach()
  # Installed as <prefix>/lib/cmake/Kelbrin/KelbrinConfig.cmake.
  string(CONCAT kelbrin_config
    "# The FFWrapper stand-ins as an installed framework's package.\n"
    "include(CMakeFindDependencyMacro)\n"
    "find_dependency(Boost 1.74)\n"
    "if(TARGET Kelbrin::FndException)\n"
    "  return()\n"
    "endif()\n"
    "get_filename_component(_kelbrin_prefix \"\${CMAKE_CURRENT_LIST_DIR}/../../..\" ABSOLUTE)\n"
    "${kelbrin_targets}"
    "unset(_kelbrin_prefix)\n")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/framework/KelbrinConfig.cmake CONTENT "${kelbrin_config}")

  add_test(NAME Packaging.SystemFramework
    COMMAND ${FFWRAPPER_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/framework/run.sh ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR}
            $<TARGET_FILE_DIR:FndException> ${CMAKE_CURRENT_BINARY_DIR}/framework/KelbrinConfig.cmake)
  # The stand-ins carry this build's sanitizers: the second build and its
  # consumers take them too.
  set_tests_properties(Packaging.SystemFramework PROPERTIES
    LABELS packaging
    TIMEOUT 900
    COST 1000
    ENVIRONMENT "FFWRAPPER_SANITIZE=${FFWRAPPER_SANITIZE};FFWRAPPER_CONSUMER_CXX=${CMAKE_CXX_COMPILER};FFWRAPPER_CONSUMER_FLAGS=${FFWRAPPER_CONSUMER_FLAGS};FFWRAPPER_CONSUMER_GENERATOR=${CMAKE_GENERATOR};FFWRAPPER_VERSION=${PROJECT_VERSION}")
endif()

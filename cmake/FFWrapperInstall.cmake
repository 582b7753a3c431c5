# SPDX-License-Identifier: MIT
# Installation: the libraries, their public headers, a CMake package
# (find_package(FFWrapper CONFIG)) and a pkg-config file (libFFWrapper.pc).
# Included from the top-level CMakeLists.txt after every library target exists.

include(CMakePackageConfigHelpers)

# What find_package(FFWrapper) and libFFWrapper.pc ask of FFmpeg; keep in step
# with the pkg_check_modules call of the top-level CMakeLists.txt.
set(FFWRAPPER_FFMPEG_MODULES
  "libavcodec>=59" "libavformat>=59" "libavutil>=57" "libswresample>=4" "libswscale>=6")

set(FFWRAPPER_INSTALLED_LIBRARIES FndException FndPointer FndProperty ConfInt ProcInt)
if(TARGET FndIO)
  list(APPEND FFWRAPPER_INSTALLED_LIBRARIES FndIO)
endif()
list(APPEND FFWRAPPER_INSTALLED_LIBRARIES FFWrapper)

foreach(target IN LISTS FFWRAPPER_INSTALLED_LIBRARIES)
  # Each installed target names the include root itself rather than relying
  # on getting it through FndException or FndPointer.
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT includes MATCHES "INSTALL_INTERFACE")
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  endif()
endforeach()
# The installed libraries find one another next to themselves, wherever the
# prefix is and however it was moved.
set_target_properties(${FFWRAPPER_INSTALLED_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

set(FFWRAPPER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FFWrapper)

install(TARGETS ${FFWRAPPER_INSTALLED_LIBRARIES}
  EXPORT FFWrapperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

# Headers keep their tree layout, since they include one another by their
# path from the root ("Proc/Wrappers/FFWrapper/CodecList.h"). The directories
# are read when installing, so headers added later are picked up without
# reconfiguring.
foreach(dir IN ITEMS Fnd Conf/Int Proc/Int Proc/Wrappers/FFWrapper)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir}
    COMPONENT Development
    FILES_MATCHING PATTERN "*.h")
endforeach()

install(EXPORT FFWrapperTargets
  NAMESPACE FFWrapper::
  FILE FFWrapperTargets.cmake
  DESTINATION ${FFWRAPPER_CMAKE_DIR}
  COMPONENT Development)

string(REPLACE ";" " " FFWRAPPER_FFMPEG_MODULES_LIST "${FFWRAPPER_FFMPEG_MODULES}")
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/FFWrapperConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/FFWrapperConfig.cmake
  INSTALL_DESTINATION ${FFWRAPPER_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/FFWrapperConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/cmake/FFWrapperConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake/FFWrapperConfigVersion.cmake
  DESTINATION ${FFWRAPPER_CMAKE_DIR}
  COMPONENT Development)

# pkg-config. The prefix is found from the .pc file's own place, so the file
# stays right for `cmake --install --prefix <elsewhere>` and a moved tree.
set(FFWRAPPER_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${FFWRAPPER_PC_DIR}")
  set(FFWRAPPER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH FFWRAPPER_PC_UP "/prefix/${FFWRAPPER_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" FFWRAPPER_PC_UP "${FFWRAPPER_PC_UP}")
  set(FFWRAPPER_PC_PREFIX "\${pcfiledir}/${FFWRAPPER_PC_UP}")
endif()
foreach(kind IN ITEMS LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(FFWRAPPER_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(FFWRAPPER_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()

string(REPLACE ">=" " >= " FFWRAPPER_PC_REQUIRES "${FFWRAPPER_FFMPEG_MODULES_LIST}")
string(APPEND FFWRAPPER_PC_REQUIRES " libglog")

# Link order: each library before the ones it needs.
set(FFWRAPPER_PC_LIBS "-lFFWrapper")
if(TARGET FndIO)
  string(APPEND FFWRAPPER_PC_LIBS " -lFndIO")
endif()
string(APPEND FFWRAPPER_PC_LIBS " -lProcInt -lConfInt -lFndProperty -lFndPointer -lFndException")
# Boost ships no pkg-config file; name its directories unless the compiler
# searches them anyway.
set(FFWRAPPER_PC_CFLAGS "")
foreach(dir IN LISTS Boost_INCLUDE_DIRS)
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND FFWRAPPER_PC_CFLAGS " -I${dir}")
  endif()
endforeach()
foreach(dir IN LISTS Boost_LIBRARY_DIRS)
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    string(APPEND FFWRAPPER_PC_LIBS " -L${dir}")
  endif()
endforeach()
string(APPEND FFWRAPPER_PC_LIBS " -lboost_thread -lboost_system")
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND FFWRAPPER_PC_LIBS " ${CMAKE_THREAD_LIBS_INIT}")
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/libFFWrapper.pc.in ${PROJECT_BINARY_DIR}/libFFWrapper.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/libFFWrapper.pc
  DESTINATION ${FFWRAPPER_PC_DIR}
  COMPONENT Development)

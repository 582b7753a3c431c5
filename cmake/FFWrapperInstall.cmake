# SPDX-License-Identifier: MIT
# Installation: the libraries, their public headers, a CMake package
# (find_package(FFWrapper CONFIG)) and a pkg-config file (libFFWrapper.pc).
# Included from the top-level CMakeLists.txt after every library target exists.
#
# The stand-ins are not the framework: they go to a directory of the
# library's own (lib/ffwrapper, include/ffwrapper), never where the
# framework's development files would be. Built against the installed
# framework, nothing of it is installed.

include(CMakePackageConfigHelpers)

# What find_package(FFWrapper) and libFFWrapper.pc ask of FFmpeg; keep in step
# with the pkg_check_modules call of the top-level CMakeLists.txt.
set(FFWRAPPER_FFMPEG_MODULES
  "libavcodec>=59" "libavformat>=59" "libavutil>=57" "libswresample>=4" "libswscale>=6")

# The libraries are built where they are installed relative to one another
# (lib/, lib/ffwrapper/) and linked with their installed RUNPATH at once, so
# that installing rewrites nothing: a rewritten RUNPATH leaves the build
# directory's path behind in the library's string table.
set_target_properties(FFWrapper PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR}
  BUILD_WITH_INSTALL_RPATH TRUE)
if(FFWRAPPER_STANDINS)
  set_target_properties(${FFWRAPPER_STANDINS} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${FFWRAPPER_STANDIN_LIBDIR}
    BUILD_WITH_INSTALL_RPATH TRUE)
endif()

# libFFWrapper finds the stand-ins in their directory; a stand-in needs a
# RUNPATH only when it links another stand-in.
if(FFWRAPPER_STANDINS)
  file(RELATIVE_PATH standin_dir "/prefix/${CMAKE_INSTALL_LIBDIR}" "/prefix/${FFWRAPPER_STANDIN_LIBDIR}")
  set_target_properties(FFWrapper PROPERTIES INSTALL_RPATH "$ORIGIN/${standin_dir}")
  foreach(standin IN LISTS FFWRAPPER_STANDINS)
    get_target_property(links ${standin} LINK_LIBRARIES)
    set(rpath "")
    foreach(other IN LISTS FFWRAPPER_STANDINS)
      if(other IN_LIST links)
        set(rpath "$ORIGIN")
      endif()
    endforeach()
    set_target_properties(${standin} PROPERTIES INSTALL_RPATH "${rpath}")
  endforeach()
  install(TARGETS ${FFWRAPPER_STANDINS}
    EXPORT FFWrapperTargets
    LIBRARY DESTINATION ${FFWRAPPER_STANDIN_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
  # Headers keep their tree layout, since they include one another by their
  # path from the root ("Fnd/Exception/Exception.h"). The directories are read
  # when installing, so headers added later are picked up without
  # reconfiguring.
  foreach(dir IN ITEMS Fnd Conf/Int Proc/Int)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
      DESTINATION ${FFWRAPPER_STANDIN_INCLUDEDIR}/${dir}
      COMPONENT Development
      FILES_MATCHING PATTERN "*.h")
  endforeach()
endif()

set(FFWRAPPER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/FFWrapper)

install(TARGETS FFWrapper
  EXPORT FFWrapperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development)
# Headers in a folder named private are the library's own and stay out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Proc/Wrappers/FFWrapper/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Proc/Wrappers/FFWrapper
  COMPONENT Development
  FILES_MATCHING PATTERN "*.h"
  PATTERN private EXCLUDE)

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

# Only what linking needs: the public headers include libavcodec,
# libavformat, libavutil and libswscale, so a program that uses them links
# them; libswresample, glog and Boost are the library's own business
# (.private: static linking, and their flags).
set(FFWRAPPER_PC_REQUIRES "")
set(FFWRAPPER_PC_REQUIRES_PRIVATE "libglog")
foreach(module IN LISTS FFWRAPPER_FFMPEG_MODULES)
  string(REPLACE ">=" " >= " entry "${module}")
  if(module MATCHES "^libswresample")
    string(APPEND FFWRAPPER_PC_REQUIRES_PRIVATE ", ${entry}")
  elseif(FFWRAPPER_PC_REQUIRES)
    string(APPEND FFWRAPPER_PC_REQUIRES ", ${entry}")
  else()
    set(FFWRAPPER_PC_REQUIRES "${entry}")
  endif()
endforeach()

# The framework's libraries, each before the ones it needs. Applications use
# framework types (streams, exceptions), so they link them.
set(FFWRAPPER_PC_FRAMEWORK_ORDER FndIO ProcInt ConfInt FndProperty FndPointer FndException)
set(FFWRAPPER_PC_VARIABLES "")
set(FFWRAPPER_PC_CFLAGS "")
if(FFWRAPPER_STANDINS)
  foreach(kind IN ITEMS LIB INCLUDE)
    if(IS_ABSOLUTE "${FFWRAPPER_STANDIN_${kind}DIR}")
      set(dir_${kind} "${FFWRAPPER_STANDIN_${kind}DIR}")
    else()
      set(dir_${kind} "\${prefix}/${FFWRAPPER_STANDIN_${kind}DIR}")
    endif()
  endforeach()
  # A program that links the stand-ins itself also needs this directory at
  # run time: -Wl,-rpath,$(pkg-config --variable=frameworklibdir libFFWrapper).
  string(APPEND FFWRAPPER_PC_VARIABLES "frameworklibdir=${dir_LIB}\nframeworkincludedir=${dir_INCLUDE}\n")
  set(FFWRAPPER_PC_LIBS "-L\${libdir} -lFFWrapper -L\${frameworklibdir}")
  foreach(library IN LISTS FFWRAPPER_PC_FRAMEWORK_ORDER)
    string(APPEND FFWRAPPER_PC_LIBS " -l${library}")
  endforeach()
  set(FFWRAPPER_PC_CFLAGS " -I\${frameworkincludedir}")
else()
  # The installed framework's libraries by their paths, as its package found them.
  set(FFWRAPPER_PC_LIBS "-L\${libdir} -lFFWrapper")
  foreach(library IN LISTS FFWRAPPER_PC_FRAMEWORK_ORDER)
    string(APPEND FFWRAPPER_PC_LIBS " $<TARGET_LINKER_FILE:Kelbrin::${library}>")
  endforeach()
  set(FFWRAPPER_PC_CFLAGS
      "$<$<BOOL:$<TARGET_PROPERTY:Kelbrin::FndException,INTERFACE_INCLUDE_DIRECTORIES>>: -I$<JOIN:$<TARGET_PROPERTY:Kelbrin::FndException,INTERFACE_INCLUDE_DIRECTORIES>, -I>>")
endif()

# Boost ships no pkg-config file; name its directories unless the compiler
# searches them anyway.
set(FFWRAPPER_PC_LIBS_PRIVATE "")
foreach(dir IN LISTS Boost_INCLUDE_DIRS)
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND FFWRAPPER_PC_CFLAGS " -I${dir}")
  endif()
endforeach()
foreach(dir IN LISTS Boost_LIBRARY_DIRS)
  if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    string(APPEND FFWRAPPER_PC_LIBS_PRIVATE " -L${dir}")
  endif()
endforeach()
string(APPEND FFWRAPPER_PC_LIBS_PRIVATE " -lboost_thread -lboost_system")
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND FFWRAPPER_PC_LIBS_PRIVATE " ${CMAKE_THREAD_LIBS_INIT}")
endif()
string(STRIP "${FFWRAPPER_PC_LIBS_PRIVATE}" FFWRAPPER_PC_LIBS_PRIVATE)

configure_file(${PROJECT_SOURCE_DIR}/cmake/libFFWrapper.pc.in ${PROJECT_BINARY_DIR}/cmake/libFFWrapper.pc.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/libFFWrapper.pc INPUT ${PROJECT_BINARY_DIR}/cmake/libFFWrapper.pc.in)
install(FILES ${PROJECT_BINARY_DIR}/libFFWrapper.pc
  DESTINATION ${FFWRAPPER_PC_DIR}
  COMPONENT Development)

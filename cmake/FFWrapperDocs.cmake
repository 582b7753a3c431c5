# `docs`: HTML API reference from the public headers, when doxygen is present.
# Output: <build>/docs/html/index.html. Undocumented members are fine; any other
# doxygen warning fails the target.

find_package(Doxygen QUIET)
if(NOT DOXYGEN_FOUND)
  message(STATUS "doxygen not found: no docs target")
  return()
endif()

set(FFWRAPPER_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${FFWRAPPER_DOCS_OUTPUT}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND Doxygen::doxygen ${FFWRAPPER_DOCS_OUTPUT}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Building the API reference in ${FFWRAPPER_DOCS_OUTPUT}/html"
  VERBATIM)

# SPDX-License-Identifier: MIT
# The API reference and the man page, and what `cmake --install` does with
# them.
#
# `docs`: HTML API reference from the public headers and the examples, with
# doxygen. Output: <build>/docs/html/index.html. Undocumented members are
# fine; any other doxygen warning fails the target. `cmake --install` installs
# the reference into <docdir>/html when it has been built. Without doxygen
# the target only says how to get it, and fails.
#
# `man`: ffwrapper-inspect.1 from the tool's --help and the examples and
# references of docs/ManPage.h2m.in, with help2man; part of the
# default build whenever the tool and help2man are there, and installed into
# <mandir>/man1.
#
# docs/json-report.md, the fields of the tool's JSON report, is installed
# into <docdir>, where --help and the man page point.
#
# Sets FFWRAPPER_DOCS_STATUS and FFWRAPPER_MAN_STATUS for the configure
# summary.

set(FFWRAPPER_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)

find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${FFWRAPPER_DOCS_OUTPUT}/Doxyfile @ONLY)
  add_custom_target(docs
    COMMAND Doxygen::doxygen ${FFWRAPPER_DOCS_OUTPUT}/Doxyfile
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Building the API reference in ${FFWRAPPER_DOCS_OUTPUT}/html"
    VERBATIM)
  # Only what was built: the reference is not part of the default build.
  install(DIRECTORY ${FFWRAPPER_DOCS_OUTPUT}/html/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
    COMPONENT Documentation
    OPTIONAL)
  set(FFWRAPPER_DOCS_STATUS "doxygen ${DOXYGEN_VERSION}: `cmake --build <build> --target docs`")
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo
            "doxygen was not found when this build was configured: install it (FFWRAPPER_WITH_DOCS=1 scripts/install-deps.sh) and configure again"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
  set(FFWRAPPER_DOCS_STATUS "not built: doxygen not found")
endif()

set(FFWRAPPER_MAN_STATUS "not built: no ffwrapper-inspect (FFWRAPPER_BUILD_TOOLS=OFF)")
if(TARGET ffwrapper-inspect)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/json-report.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Documentation)
  find_program(FFWRAPPER_HELP2MAN help2man)
  if(FFWRAPPER_HELP2MAN)
    set(man ${PROJECT_BINARY_DIR}/man/ffwrapper-inspect.1)
    set(FFWRAPPER_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
    set(manInclude ${PROJECT_BINARY_DIR}/man/ffwrapper-inspect.h2m)
    configure_file(${PROJECT_SOURCE_DIR}/docs/ManPage.h2m.in ${manInclude} @ONLY)
    # A sanitized tool may report leaks at exit; only its --help text matters.
    add_custom_command(OUTPUT ${man}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
              ${FFWRAPPER_HELP2MAN} --no-info --no-discard-stderr
              --version-string=${PROJECT_VERSION}
              --name "look at a media file the way the framework sees it through libFFWrapper"
              --section 1 --source "FFWrapper ${PROJECT_VERSION}" --manual "User Commands"
              --include ${manInclude}
              --output ${man}
              $<TARGET_FILE:ffwrapper-inspect>
      DEPENDS ffwrapper-inspect ${manInclude}
      COMMENT "Writing the man page of ffwrapper-inspect"
      VERBATIM)
    add_custom_target(man ALL DEPENDS ${man})
    if(FFWRAPPER_BUILD_TESTS)
      add_test(NAME ManPage
        COMMAND ${CMAKE_SOURCE_DIR}/tests/check_man_page.sh ${man} $<TARGET_FILE:ffwrapper-inspect>
                ${CMAKE_INSTALL_FULL_DOCDIR})
      # Skipped where groff is missing.
      set_tests_properties(ManPage PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 60)
    endif()
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Documentation)
    set(FFWRAPPER_MAN_STATUS "help2man: ffwrapper-inspect.1")
  else()
    set(FFWRAPPER_MAN_STATUS "not built: help2man not found")
  endif()
endif()

# SPDX-License-Identifier: GPL-3.0-or-later
# The documents a Debian package carries beside its programs:
#   share/doc/voltrace/copyright     the licence, machine-readable (DEP-5)
#   share/doc/voltrace/changelog.gz  the release history, as a native package's
#   share/man/man1/*.1.gz            a manual page per program
#
# The manual pages are made by help2man from each built program's --help and
# --version, so they say what the program says. Everything is compressed with
# gzip -9n (no name, no time stamp) and dated by the newest changelog entry
# (SOURCE_DATE_EPOCH), so the same tree gives the same files byte for byte.
#
# Without help2man the build still works, without manual pages; the package
# test then fails and says why. Sanitizer builds, which are never packaged,
# make no manual pages: that would run their programs during the build.

set(VOLTRACE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VOLTRACE_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/voltrace)
set(documents_dir ${PROJECT_BINARY_DIR}/packaging)

find_program(GZIP_COMMAND gzip REQUIRED)

install(FILES ${VOLTRACE_PACKAGING_DIR}/copyright DESTINATION ${VOLTRACE_PACKAGE_DOCDIR})

# The date of the newest release: the trailer line of the changelog's first
# entry (" -- Name <address>  Thu, 17 Dec 2026 12:00:00 +0000").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VOLTRACE_PACKAGING_DIR}/changelog)
file(STRINGS ${VOLTRACE_PACKAGING_DIR}/changelog trailers REGEX "^ -- .*>  ")
list(GET trailers 0 newest_trailer)
string(REGEX REPLACE "^ -- .*>  " "" VOLTRACE_RELEASE_DATE "${newest_trailer}")
execute_process(COMMAND date -u -d "${VOLTRACE_RELEASE_DATE}" +%s
                OUTPUT_VARIABLE VOLTRACE_RELEASE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE date_result)
if(NOT date_result EQUAL 0 OR NOT VOLTRACE_RELEASE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog: no date in the newest entry's trailer line")
endif()

add_custom_command(
  OUTPUT ${documents_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${documents_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${VOLTRACE_PACKAGING_DIR}/changelog ${documents_dir}/changelog
  COMMAND ${GZIP_COMMAND} -9nf ${documents_dir}/changelog
  DEPENDS ${VOLTRACE_PACKAGING_DIR}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
set(documents ${documents_dir}/changelog.gz)
install(FILES ${documents_dir}/changelog.gz DESTINATION ${VOLTRACE_PACKAGE_DOCDIR})

# The one-line description of each program, for the page's NAME line and
# the whatis database.
set(manual_page_names
    voltrace "measure I-V curves with a Quellin source-measure unit, in a window"
    voltrace-cli "measure I-V curves with a Quellin source-measure unit, without a window"
    quellin-sim "simulated Quellin source-measure unit with its pixel switching board")

find_program(HELP2MAN_COMMAND help2man)
if(VOLTRACE_SANITIZE OR VOLTRACE_TSAN)
  message(STATUS "Manual pages: not made in a sanitizer build")
elseif(NOT HELP2MAN_COMMAND)
  message(WARNING "help2man not found: the build makes no manual pages and the package "
                  "test fails (scripts/install-deps installs help2man)")
else()
  while(manual_page_names)
    list(POP_FRONT manual_page_names program name_line)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${documents_dir}/${program}.1)
    # help2man asks the program (through help-for-manual.sh, which gives
    # the usage block the form of a synopsis) for --help and --version; the
    # programs answer both without a display. A UTF-8 locale keeps the
    # help's non-ASCII characters as they are.
    add_custom_command(
      OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${documents_dir}
      COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
              LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=${VOLTRACE_RELEASE_EPOCH}
              VOLTRACE_HELP_PROGRAM=$<TARGET_FILE:${program}>
              ${HELP2MAN_COMMAND} --no-info --section=1 --name=${name_line}
              --output=${page} ${CMAKE_CURRENT_LIST_DIR}/help-for-manual.sh
      COMMAND ${GZIP_COMMAND} -9nf ${page}
      DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/help-for-manual.sh
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND documents ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endwhile()
endif()

add_custom_target(package_documents ALL DEPENDS ${documents})

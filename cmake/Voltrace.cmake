# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers shared by the project's CMake files.

# voltrace_platform_sources(<var> <files...>): the files without the other
# platform's halves. A file whose code differs by platform is split into its
# shared part (Name.cpp) and one half per platform: Name_win.cpp is built on
# Windows only, Name_posix.cpp everywhere else.
function(voltrace_platform_sources var)
  set(kept ${ARGN})
  if(WIN32)
    list(FILTER kept EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER kept EXCLUDE REGEX "_win\\.cpp$")
  endif()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# voltrace_add_library(<name> <folder> LIBS <libs...>): a static library made of
# every source file in <folder> (this platform's halves only), one per layer.
function(voltrace_add_library name folder)
  cmake_parse_arguments(L "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  voltrace_platform_sources(sources ${sources})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()

# voltrace_add_test(<name> SOURCES <files...> LIBS <libs...> [GERMAN] [ISOLATED] [ENV k=v...]
#                   [TIMEOUT s] [COST s])
# One QtTest program, registered with CTest. GERMAN registers a second run of
# the same program under a German locale, where "0,5" is the local way to
# write a half: number texts must not follow it. ISOLATED runs it in a fresh
# temporary home (HOME, settings store, LOCALAPPDATA, TMPDIR), as every
# window test must. COST is the program's usual run time in seconds: on a
# build folder without ctest's own timings (every CI run) ctest -j starts
# the long programs first instead of last. Test sources are named tst_<Unit>.cpp (see tests/).
function(voltrace_add_test name)
  cmake_parse_arguments(T "GERMAN;ISOLATED" "TIMEOUT;COST" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  set(command $<TARGET_FILE:${name}>)
  if(T_ISOLATED)
    set(command sh ${PROJECT_SOURCE_DIR}/cmake/run-isolated.sh $<TARGET_FILE:${name}>)
    # A window runs discovery at start: its broadcast goes to a loopback port
    # unless the test names its own simulator.
    set(T_ENV "VOLTRACE_DISCOVERY_ADDRESS=127.0.0.1:9" ${T_ENV})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  # No test ever asks the maker's real update address: a refused loopback
  # port stands in unless the test sets its own.
  set(update_url "VOLTRACE_UPDATE_URL=https://127.0.0.1:9/voltrace-version.txt")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;${update_url};${T_ENV}")
  if(T_COST)
    set_tests_properties(${name} PROPERTIES COST ${T_COST})
  endif()
  if(T_GERMAN)
    add_test(NAME ${name}_de COMMAND ${command})
    set_tests_properties(${name}_de PROPERTIES TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=de_DE.UTF-8;LC_ALL=de_DE.UTF-8;VOLTRACE_EXPECT_GERMAN=1;${update_url};${T_ENV}")
  endif()
endfunction()

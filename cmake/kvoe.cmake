# Project-wide build rules shared by both trees.
#
# Host tree: everything is built 32-bit (-m32) so that structures holding
# addresses have the same layout as on Windows. Each library exists twice:
# NAME (AddressSanitizer + UBSan, linked by tests) and NAME_opt (optimised,
# no sanitizers, linked by host tools and benchmarks).
# Windows tree: NAME only; NAME_opt is an alias.

set(KVOE_ROOT ${CMAKE_SOURCE_DIR})
set(KVOE_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

if(WIN32)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
  # No DLL of ours beside any program: libgcc, libstdc++ and winpthreads static.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(KVOE_WIN32=1 WIN32_LEAN_AND_MEAN=1 _WIN32_IE=0x0400)
else()
  add_compile_options(-m32 -Wall -Wextra -Wno-unused-parameter)
  add_link_options(-m32)
  add_compile_definitions(KVOE_POSIX=1)
endif()

# Sorts a list of sources into the ones of this platform: files ending in
# _win.cpp are Windows-only, files ending in _posix.cpp host-only.
function(kvoe_platform_sources out)
  set(result)
  foreach(f ${ARGN})
    if(WIN32 AND f MATCHES "_posix\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND f MATCHES "_win\\.cpp$")
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kvoe_library(NAME SOURCES ... [LINK libs...] [SYSLIBS libs...])
# LINK names project libraries (their _opt variants are used for NAME_opt);
# SYSLIBS names system libraries linked as they are.
function(kvoe_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK;SYSLIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${KVOE_ROOT})
  target_link_libraries(${name} PUBLIC ${A_LINK} ${A_SYSLIBS})
  if(WIN32)
    add_library(${name}_opt ALIAS ${name})
  else()
    target_compile_options(${name} PRIVATE ${KVOE_SANITIZE} -O1)
    target_link_options(${name} INTERFACE ${KVOE_SANITIZE})
    add_library(${name}_opt STATIC ${A_SOURCES})
    target_include_directories(${name}_opt PUBLIC ${KVOE_ROOT})
    target_compile_options(${name}_opt PRIVATE -O2)
    set(optlinks)
    foreach(l ${A_LINK})
      list(APPEND optlinks ${l}_opt)
    endforeach()
    target_link_libraries(${name}_opt PUBLIC ${optlinks} ${A_SYSLIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KVOE_LIBS ${name})
endfunction()

# Programs that ship to users. Their import tables are checked against the
# functions that Windows 95 and NT 4 export (tools/check-imports).
function(kvoe_shipped_program name)
  set_property(GLOBAL APPEND PROPERTY KVOE_SHIPPED $<TARGET_FILE:${name}>)
endfunction()

# A host program (tool or benchmark) linked with the optimised libraries.
function(kvoe_host_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK;SYSLIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set(optlinks)
  foreach(l ${A_LINK})
    list(APPEND optlinks ${l}_opt)
  endforeach()
  target_link_libraries(${name} PRIVATE ${optlinks} ${A_SYSLIBS})
  target_compile_options(${name} PRIVATE -O2)
endfunction()

# doctest, header only. MinGW must not see /usr/include (glibc's headers), so
# the header is copied into a directory of its own for both trees.
set(KVOE_DOCTEST_DIR ${CMAKE_BINARY_DIR}/doctest-include)
if(NOT EXISTS ${KVOE_DOCTEST_DIR}/doctest/doctest.h)
  find_file(KVOE_DOCTEST_H doctest.h PATHS /usr/include/doctest NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${KVOE_DOCTEST_H} DESTINATION ${KVOE_DOCTEST_DIR}/doctest)
endif()

# kvoe_unit_test(NAME SOURCES ... [LINK libs...] [SYSLIBS libs...])
# One test binary, run by CTest as one test (under Wine in the Windows tree).
function(kvoe_unit_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LINK;SYSLIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${KVOE_DOCTEST_DIR} ${KVOE_ROOT})
  target_link_libraries(${name} PRIVATE kvoe_test_main ${A_LINK} ${A_SYSLIBS})
  if(NOT WIN32)
    target_compile_options(${name} PRIVATE ${KVOE_SANITIZE} -O1)
    target_link_options(${name} PRIVATE ${KVOE_SANITIZE})
  endif()
  add_test(NAME unit.${name} COMMAND ${name})
  set_tests_properties(unit.${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# End-to-end test: a bash script run with the Wine harness loaded. The
# scripts share one display and one prefix, so they run one at a time.
function(kvoe_e2e_test script)
  get_filename_component(n ${script} NAME_WE)
  add_test(NAME e2e.${n} COMMAND bash ${script})
  # Each script has a lane of its own (display, prefix, wineserver; see
  # kvoe_lanes_start in tools/harness/harness.sh), so scripts run side by
  # side, and never beside the unit tests' display.
  set_tests_properties(e2e.${n} PROPERTIES TIMEOUT 900 RESOURCE_GROUPS "e2e_lane:1"
    ENVIRONMENT "KVOE_ROOT=${KVOE_ROOT};KVOE_BUILD=${CMAKE_BINARY_DIR}")
endfunction()

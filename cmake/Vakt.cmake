# Helpers shared by every folder of the build.

# Warnings are errors in our own code.
set(VAKT_WARNINGS -Wall -Wextra -Werror)

# vakt_static_library(NAME DIRS d1 d2 ... [DEPS t1 t2 ...])
# One static library from every .c/.cpp file found in DIRS (recursively).
# Each DIR is also a public include directory, so headers live beside
# their sources. Libraries are listed in the global VAKT_LIBRARIES
# property for the test executables.
function(vakt_static_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  set(incs)
  foreach(d IN LISTS A_DIRS)
    get_filename_component(abs "${d}" ABSOLUTE)
    if(EXISTS "${abs}")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS "${abs}/*.cpp" "${abs}/*.c")
      list(APPEND srcs ${found})
      list(APPEND incs "${abs}")
      file(GLOB_RECURSE subdirs LIST_DIRECTORIES true "${abs}/*")
      foreach(s IN LISTS subdirs)
        if(IS_DIRECTORY "${s}")
          list(APPEND incs "${s}")
        endif()
      endforeach()
    endif()
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_compile_options(${name} PRIVATE ${VAKT_WARNINGS})
    target_include_directories(${name} PUBLIC ${incs} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${incs} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
  set_property(GLOBAL APPEND PROPERTY VAKT_LIBRARIES ${name})
endfunction()

# The test executables share one precompiled GoogleTest header. A compiler
# cache serves a file built with it only when told to trust the header's
# defines and times, which it then hashes as a whole; with GCC it caches the
# header itself too, so a cold build gains the header and a warm one its hits.
set(VAKT_TEST_PCH ON)
set(VAKT_TEST_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(VAKT_TEST_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  else()
    set(VAKT_TEST_PCH OFF)
  endif()
endif()

# vakt_gtest(NAME SOURCES ... [LIBS ...] [TIMEOUT seconds] [SERIAL])
# A GoogleTest executable registered with CTest. Test helpers under
# tests/support are compiled in; every test runs with its own working
# directory under the build tree so cases never share files. TIMEOUT bounds
# each case (suites on sockets and threads); SERIAL runs each case alone
# (heavy ones, whose figures other tests running beside would spoil).
function(vakt_gtest name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(timeout)
  if(A_TIMEOUT)
    set(timeout TIMEOUT ${A_TIMEOUT})
  endif()
  if(A_SERIAL)
    list(APPEND timeout RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VAKT_WARNINGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${A_LIBS} vakt_test_support GTest::gtest_main GTest::gmock)
  if(VAKT_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM vakt_test_pch)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${VAKT_TEST_LAUNCHER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ${timeout} ENVIRONMENT "TZ=UTC"
                       ENVIRONMENT_MODIFICATION "VAKT_TEST_BIN=set:${CMAKE_BINARY_DIR}")
endfunction()

# vakt_test_definitions(TARGET NAME=VALUE ...)
# Definitions that name paths of this build tree (programs, libraries,
# sources), given only to the sources of TARGET that use NAME: every other
# source compiles the same in any clone, so a compiler cache serves it. A
# NAME that a header beside the sources uses goes to the whole target.
function(vakt_test_definitions target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(src_dir ${target} SOURCE_DIR)
  set(dirs)
  foreach(s IN LISTS srcs)
    if(NOT IS_ABSOLUTE "${s}")
      set(s "${src_dir}/${s}")
    endif()
    get_filename_component(d "${s}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(headers)
  foreach(d IN LISTS dirs)
    file(GLOB found "${d}/*.h")
    list(APPEND headers ${found})
  endforeach()
  foreach(def IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" macro "${def}")
    set(word "(^|[^A-Za-z0-9_])${macro}([^A-Za-z0-9_]|$)")
    set(in_header FALSE)
    foreach(h IN LISTS headers)
      file(STRINGS "${h}" hits REGEX "${word}")
      if(hits)
        set(in_header TRUE)
      endif()
    endforeach()
    if(in_header)
      target_compile_definitions(${target} PRIVATE "${def}")
      continue()
    endif()
    foreach(s IN LISTS srcs)
      if(NOT IS_ABSOLUTE "${s}")
        set(s "${src_dir}/${s}")
      endif()
      if(NOT EXISTS "${s}")
        continue()
      endif()
      file(STRINGS "${s}" hits REGEX "${word}")
      if(hits)
        set_property(SOURCE "${s}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS "${def}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Every include names its folder from one of these roots: src/Core/ARM for
# the ARM components (engine/server/CIDServer.h), src for the Windows forms,
# samples and tools, include for the public headers, and the repository for
# plxlog, tests, bench and fuzz.
include_directories(${PROJECT_SOURCE_DIR}/src/Core/ARM ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include
                    ${PROJECT_SOURCE_DIR})

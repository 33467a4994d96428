# The Windows deliverables, linked with the mingw-w64 toolchains
# (cmake/toolchain-mingw-x86.cmake, -x64.cmake): RespMeter32, libDRAVO32,
# svcstate, sleeptool and the Java natives (cmake/VaktWindowsJava.cmake), in
# ${CMAKE_BINARY_DIR}/bin with the compiler's runtime DLLs beside them. No Windows ICU is built here: the small converter
# layer in src/Windows/icu serves the ICU calls these libraries make.
set(src ${PROJECT_SOURCE_DIR}/src)
set(ARM ${src}/Core/ARM)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# Headers are found by name, beside their sources.
file(GLOB_RECURSE headers ${PROJECT_SOURCE_DIR}/include/*.h ${src}/*.h ${PROJECT_SOURCE_DIR}/plxlog/*.h)
set(incs ${src}/Windows/icu)
foreach(h IN LISTS headers)
  get_filename_component(d "${h}" DIRECTORY)
  list(APPEND incs "${d}")
endforeach()
list(REMOVE_DUPLICATES incs)

# vakt_windows_library(NAME DIRS d... [EXCLUDE regex...] [DEPS t...])
function(vakt_windows_library name)
  cmake_parse_arguments(A "" "" "DIRS;FILES;EXCLUDE;DEPS" ${ARGN})
  set(srcs ${A_FILES})
  foreach(d IN LISTS A_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  foreach(x IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${x}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${VAKT_WARNINGS})
  target_include_directories(${name} PUBLIC ${incs})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

vakt_windows_library(winicu DIRS ${src}/Windows/icu)
# Our POSIX calls on Windows, under the base and national-language libraries.
vakt_windows_library(winposix DIRS ${ARM}/util/posix_win32 DEPS ws2_32)
vakt_windows_library(vix DIRS ${ARM}/util/nls ${ARM}/libmsg ${ARM}/util/vix_util DEPS winicu winposix)
vakt_windows_library(plxlog DIRS ${PROJECT_SOURCE_DIR}/plxlog DEPS vix winposix)
# Of the base library, what only the engine links stays out: the System V
# queues, semaphores, shared memory and locks (RespMeter32 has its own), the
# regular expressions, sockets, directory listing, host data, the engine's
# log file and MD5 IDs.
vakt_windows_library(zelbase
  DIRS ${ARM}/util/classlib ${ARM}/util/log ${ARM}/util/debug ${ARM}/util/misc ${ARM}/util/synchro
       ${ARM}/util/vakttime
  FILES ${ARM}/engine/model/CArm4ID.cpp
  EXCLUDE "/IPC/" "/Regex/" "/CzelDirectory\\.cpp$" "/CzelSystem\\.cpp$" "/VAKTLogFile\\.cpp$"
  DEPS vix plxlog winposix)
target_sources(zelbase PRIVATE ${ARM}/util/classlib/IPC/CIPCUtils.cpp)
# The log file in its Windows form (the control libraries' transport logs).
target_sources(zelbase PRIVATE ${src}/Windows/logfile/VAKTLogFile_WIN32.cpp)

# RespMeter32: the ARM 2.0 client on the Windows layer, exports by ordinal.
# The entry point stays out of the library: the control libraries take their
# queue layer from it and keep the run time's own entry point.
vakt_windows_library(respmeterwin
  DIRS ${ARM}/librespmeter/core ${ARM}/librespmeter/arm2 ${ARM}/librespmeter/win
  EXCLUDE "/DllMain_WIN32\\.cpp$"
  DEPS zelbase advapi32)
add_library(RespMeter32 SHARED ${ARM}/librespmeter/win/DllMain_WIN32.cpp ${ARM}/librespmeter/win/RespMeter32.def)
target_compile_options(RespMeter32 PRIVATE ${VAKT_WARNINGS})
target_link_libraries(RespMeter32 PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,respmeterwin>")
set_target_properties(RespMeter32 PROPERTIES LINKER_LANGUAGE CXX)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # The table names the entry point undecorated; on x86 it is DllMain@12.
  target_link_options(RespMeter32 PRIVATE -Wl,--enable-stdcall-fixup)
endif()

# libDRAVO32: the script wrapper runtime, RespMeter32 bound by ordinal through
# the import library of its ordinal table.
set(dravo ${src}/Windows/scriptmeter)
vakt_windows_library(scriptmeter DIRS ${dravo}/logkit ${dravo}/wrapper EXCLUDE "Linux\\.cpp$" DEPS zelbase plxlog advapi32)
add_library(libDRAVO32 SHARED ${dravo}/RuntimeExports.cpp ${dravo}/libDRAVO32.def)
set_target_properties(libDRAVO32 PROPERTIES OUTPUT_NAME libDRAVO32)
target_compile_options(libDRAVO32 PRIVATE ${VAKT_WARNINGS})
target_link_libraries(libDRAVO32 PRIVATE scriptmeter ${CMAKE_BINARY_DIR}/lib/RespMeter32_ordinals.a)
add_dependencies(libDRAVO32 RespMeter32)
set_property(TARGET libDRAVO32 APPEND PROPERTY LINK_DEPENDS ${CMAKE_BINARY_DIR}/lib/RespMeter32_ordinals.a)
# The import library of RespMeter32's ordinal table, every entry NONAME so that
# callers bind by ordinal; the entry point stays out (each DLL has its own).
file(STRINGS ${ARM}/librespmeter/win/RespMeter32.def def_lines)
set(ordinal_def "LIBRARY RespMeter32.dll\nEXPORTS\n")
foreach(line IN LISTS def_lines)
  if(line MATCHES "^[ \t]+([A-Za-z_0-9]+)[ \t]+(@[0-9]+)" AND NOT CMAKE_MATCH_1 STREQUAL "DllMain")
    string(APPEND ordinal_def "    ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} NONAME\n")
  endif()
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/RespMeter32_ordinals.def "${ordinal_def}")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lib/RespMeter32_ordinals.a
  COMMAND ${VAKT_MINGW_TRIPLET}-dlltool -d ${CMAKE_BINARY_DIR}/RespMeter32_ordinals.def
          -l ${CMAKE_BINARY_DIR}/lib/RespMeter32_ordinals.a -D RespMeter32.dll
  DEPENDS ${ARM}/librespmeter/win/RespMeter32.def VERBATIM)
add_custom_target(RespMeter32_ordinals DEPENDS ${CMAKE_BINARY_DIR}/lib/RespMeter32_ordinals.a)
add_dependencies(libDRAVO32 RespMeter32_ordinals)

# The tools: plain Win32 programs.
vakt_windows_library(vakttoolcore DIRS ${src}/tools/core)
vakt_windows_library(vakttoolwin DIRS ${src}/tools/win DEPS vakttoolcore advapi32)
foreach(tool IN ITEMS svcstate sleeptool)
  add_executable(${tool} ${src}/tools/${tool}_main.cpp)
  target_compile_options(${tool} PRIVATE ${VAKT_WARNINGS})
  target_link_libraries(${tool} PRIVATE vakttoolwin)
endforeach()

include(cmake/VaktWindowsJava.cmake)

# The compiler's runtime DLLs beside the programs.
foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE path
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    file(COPY "${path}" DESTINATION ${CMAKE_BINARY_DIR}/bin)
  endif()
endforeach()

if(VAKT_TESTS)
  include(cmake/VaktWindowsTests.cmake)
endif()

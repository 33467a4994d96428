# The Wine tests of the Windows deliverables: GoogleTest from Debian's
# sources, built with the cross compiler; each test program runs under the
# toolchain's emulator (scripts/windows-test.sh gives it a Wine prefix).
set(gtest_src /usr/src/googletest)
if(NOT EXISTS ${gtest_src}/CMakeLists.txt)
  message(FATAL_ERROR "no googletest sources in ${gtest_src} (Debian's googletest package)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
enable_testing()

set(wine ${PROJECT_SOURCE_DIR}/tests/Windows/wine)

# Each test program runs under the emulator through scripts/windows-run-test.sh,
# which ends the test when the program does (not when every process it
# started has let go of the output) and stops it before ctest's timeout.
function(vakt_wine_test target)
  add_test(NAME ${target} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/windows-run-test.sh 240
                                  ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES TIMEOUT 300)
endfunction()
set(wincreator ${PROJECT_SOURCE_DIR}/tests/Core/ARM/librespmeter/win)
vakt_windows_library(winetestengine FILES ${wine}/WinTestEngine.cpp ${wincreator}/WinQueueCreator.cpp
  DEPS respmeterwin)
target_include_directories(winetestengine PUBLIC ${wine} ${wincreator} ${PROJECT_SOURCE_DIR}/tests/Windows/scriptmeter/engine)

# The programs the tests start.
add_executable(arm2_client ${wine}/arm2_client.cpp)
target_compile_options(arm2_client PRIVATE ${VAKT_WARNINGS})
target_include_directories(arm2_client PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(arm2_client PRIVATE RespMeter32)
set(driver ${PROJECT_SOURCE_DIR}/tests/Windows/scriptmeter/engine/script_driver.c)
add_executable(script_driver ${driver})
set_target_properties(script_driver PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
target_compile_options(script_driver PRIVATE ${VAKT_WARNINGS})
target_include_directories(script_driver PRIVATE ${src}/Windows/scriptmeter)
target_link_libraries(script_driver PRIVATE pthread)

foreach(t IN ITEMS respmeter32 dravo32 tools)
  add_executable(${t}_wine ${wine}/${t}_wine.cpp)
  target_compile_options(${t}_wine PRIVATE ${VAKT_WARNINGS})
  target_link_libraries(${t}_wine PRIVATE winetestengine gtest_main advapi32)
  vakt_wine_test(${t}_wine)
endforeach()
add_dependencies(respmeter32_wine arm2_client RespMeter32)
add_dependencies(dravo32_wine script_driver libDRAVO32)
add_dependencies(tools_wine svcstate sleeptool)

# The Java natives: a program of a VM's making for the control libraries
# (the test JNIEnv), the command queue created and answered here, and the
# ARM 4.0 binding over a stand-in of the Windows ARM 4.0 client library.
if(VAKT_WINDOWS_JAVA)
  vakt_windows_library(winetestjni FILES ${wine}/TestJniEnv.cpp ${wine}/PeTables.cpp)
  target_include_directories(winetestjni PUBLIC ${src}/Windows/include ${VAKT_JNI_INCLUDE} ${wine})

  add_executable(control_client ${wine}/control_client.cpp)
  target_compile_options(control_client PRIVATE ${VAKT_WARNINGS})
  target_link_libraries(control_client PRIVATE winetestjni)
  add_executable(control_wine ${wine}/control_wine.cpp ${wine}/WinCommandEngine.cpp)
  target_compile_options(control_wine PRIVATE ${VAKT_WARNINGS})
  target_link_libraries(control_wine PRIVATE winetestengine winetestjni zmrapiwin gtest_main advapi32)
  add_dependencies(control_wine control_client respcontrol respcli)
  vakt_wine_test(control_wine)

  # The stand-in, under the client library's name: the recording ARM 4.0
  # library of the binding's unit tests, exporting the imported ordinals.
  vakt_meter4_def(${CMAKE_BINARY_DIR}/${VAKT_METER4}_standin.def "" StandInArm4)
  set(recording ${PROJECT_SOURCE_DIR}/tests/Core/ARM/respjava4)
  add_library(meter4_standin SHARED ${recording}/RecordingArm4.cpp ${wine}/StandInArm4.cpp
                                    ${CMAKE_BINARY_DIR}/${VAKT_METER4}_standin.def)
  set_target_properties(meter4_standin PROPERTIES OUTPUT_NAME ${VAKT_METER4})
  target_compile_options(meter4_standin PRIVATE ${VAKT_WARNINGS})
  target_include_directories(meter4_standin PRIVATE ${recording} ${wine} ${PROJECT_SOURCE_DIR}/include)

  add_executable(respjava4_wine ${wine}/respjava4_wine.cpp)
  target_compile_options(respjava4_wine PRIVATE ${VAKT_WARNINGS})
  target_include_directories(respjava4_wine PRIVATE ${recording} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(respjava4_wine PRIVATE winetestengine winetestjni gtest_main)
  add_dependencies(respjava4_wine ${VAKT_JAVA4} meter4_standin)
  vakt_wine_test(respjava4_wine)
endif()

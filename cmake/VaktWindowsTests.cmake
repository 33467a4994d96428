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
  add_test(NAME ${t}_wine COMMAND ${t}_wine)
  set_tests_properties(${t}_wine PROPERTIES TIMEOUT 300)
endforeach()
add_dependencies(respmeter32_wine arm2_client RespMeter32)
add_dependencies(dravo32_wine script_driver libDRAVO32)
add_dependencies(tools_wine svcstate sleeptool)

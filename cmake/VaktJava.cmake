# The JDK for the Java bindings and their tests: jni.h for the natives,
# javac and java for the test classes. Sets VAKT_JAVA_FOUND.
#
# vakt_java_classes(TARGET SOURCES s1.java ... OUTPUT_DIR dir)
#   compiles the sources with javac into dir (a class path for `java -cp`),
#   again whenever a source changes; TARGET is built by default.

find_package(Java 17 COMPONENTS Development Runtime)
# jni.h of the JDK whose javac was found, unless JAVA_HOME says otherwise.
if(Java_FOUND AND NOT DEFINED ENV{JAVA_HOME})
  get_filename_component(_vakt_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(_vakt_jdk "${_vakt_javac}" DIRECTORY)
  get_filename_component(_vakt_jdk "${_vakt_jdk}" DIRECTORY)
  set(JAVA_HOME "${_vakt_jdk}")
endif()
find_package(JNI COMPONENTS JVM)

if(Java_FOUND AND JNI_FOUND)
  set(VAKT_JAVA_FOUND TRUE)
else()
  set(VAKT_JAVA_FOUND FALSE)
  message(WARNING "No JDK 17 found (openjdk-17-jdk-headless): the Java natives and their tests are left out")
endif()

function(vakt_java_classes target)
  cmake_parse_arguments(A "" "OUTPUT_DIR" "SOURCES" ${ARGN})
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${A_OUTPUT_DIR}"
    COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -d "${A_OUTPUT_DIR}" ${A_SOURCES}
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${A_SOURCES}
    COMMENT "javac ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
endfunction()

if(NOT VAKT_JAVA_FOUND)
  return()
endif()
include(UseJava)
set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -Xlint:all -Werror)

# vakt_java_binding(NAME JAVA_SOURCES s1.java ... CLIENT lib) in a binding's
# folder: the jar NAME_jar first, since its generated JNI headers pin the
# natives' signatures; the natives (the folder's *.cpp) as NAME_natives
# without an ARM library, for tests that link their own; and libNAME and
# libNAME_64 over the client library lib.
function(vakt_java_binding name)
  cmake_parse_arguments(A "" "CLIENT" "JAVA_SOURCES" ${ARGN})
  add_jar(${name}_jar SOURCES ${A_JAVA_SOURCES} OUTPUT_NAME ${name}
    GENERATE_NATIVE_HEADERS ${name}_jni_headers DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/jni)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name}_objects OBJECT ${srcs})
  target_compile_options(${name}_objects PRIVATE ${VAKT_WARNINGS})
  add_library(${name}_natives STATIC $<TARGET_OBJECTS:${name}_objects>)
  foreach(t IN ITEMS ${name}_objects ${name}_natives)
    target_link_libraries(${t} PUBLIC ${name}_jni_headers)
    target_include_directories(${t} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${JNI_INCLUDE_DIRS}
                                           ${PROJECT_SOURCE_DIR}/include)
  endforeach()
  foreach(lib IN ITEMS ${name} ${name}_64)
    add_library(lib${lib} SHARED $<TARGET_OBJECTS:${name}_objects>)
    set_target_properties(lib${lib} PROPERTIES OUTPUT_NAME ${lib})
    target_link_libraries(lib${lib} PRIVATE ${A_CLIENT})
    target_link_options(lib${lib} PRIVATE -Wl,--no-undefined)
  endforeach()
endfunction()

# vakt_java_engine_test(TEST SOURCE test.cpp JAVA Program.java BINDING NAME):
# TEST runs Program, a jar of its own over NAME_jar, in the launcher VM with
# libNAME, measured by a real engine.
function(vakt_java_engine_test test)
  cmake_parse_arguments(A "" "SOURCE;BINDING" "JAVA" ${ARGN})
  add_jar(${test}_jar SOURCES ${A_JAVA} INCLUDE_JARS ${A_BINDING}_jar OUTPUT_NAME ${test}_program)
  get_target_property(binding_jar ${A_BINDING}_jar JAR_FILE)
  get_target_property(program_jar ${test}_jar JAR_FILE)
  get_property(vakt_libs GLOBAL PROPERTY VAKT_LIBRARIES)
  vakt_gtest(${test} SOURCES ${A_SOURCE} LIBS ${vakt_libs} TIMEOUT 120)
  vakt_test_definitions(${test}
    JAVA_LAUNCHER="$<TARGET_FILE:vakt_java_launcher>"
    JAVA_CLASSPATH="${binding_jar}:${program_jar}"
    JAVA_LIBRARY_PATH="$<TARGET_FILE_DIR:lib${A_BINDING}>"
    VAKT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${test} ${test}_jar vakt_java_launcher lib${A_BINDING} respengine)
endfunction()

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

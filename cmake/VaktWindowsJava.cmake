# The Java natives for Windows: respcontrol and respcli (the control library
# over the Windows command queue, exporting only their natives) and
# respjava4 (x86) / respjava4_64 (x64), which binds the Windows ARM 4.0
# client library Librespmeter4 / Librespmeter4_64 by ordinal. jni.h is the
# JDK's; its Windows jni_md.h is ours (src/Windows/include).
set(vakt_jdk /usr/lib/jvm/java-17-openjdk-amd64)
find_path(VAKT_JNI_INCLUDE jni.h PATHS ${vakt_jdk}/include $ENV{JAVA_HOME}/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_program(VAKT_JAVAC javac PATHS ${vakt_jdk}/bin $ENV{JAVA_HOME}/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VAKT_JNI_INCLUDE OR NOT VAKT_JAVAC)
  message(WARNING "No JDK 17 (openjdk-17-jdk-headless): the Windows Java natives are left out")
  set(VAKT_WINDOWS_JAVA FALSE)
  return()
endif()
set(VAKT_WINDOWS_JAVA TRUE)

# vakt_windows_natives(NAME SOURCES ... LIBS ...): a DLL that exports only
# its JNI natives; on x86 without the @n of __stdcall, as a VM looks them up.
function(vakt_windows_natives name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${VAKT_WARNINGS})
  target_include_directories(${name} PRIVATE ${src}/Windows/include ${VAKT_JNI_INCLUDE} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${name} PRIVATE -Wl,--kill-at)
  endif()
endfunction()

# The management API and its transport, internal to the control libraries.
vakt_windows_library(zmrapiwin DIRS ${ARM}/zmrapi DEPS respmeterwin zelbase)
vakt_windows_natives(respcontrol SOURCES ${ARM}/plugin/ArmNative.cpp ${ARM}/plugin/JavaArgs.cpp LIBS zmrapiwin)
vakt_windows_natives(respcli SOURCES ${ARM}/plugin/RespCli.cpp ${ARM}/plugin/JavaArgs.cpp LIBS zmrapiwin)

# respjava4: the natives' signatures from the Java class, as on Linux.
set(java4 ${ARM}/respjava4)
set(java4_class ${java4}/java/com/norvale/kestrana/quelda/arm4/Arm40NativeImplementation.java)
set(java4_header ${CMAKE_BINARY_DIR}/jni/com_norvale_kestrana_quelda_arm4_Arm40NativeImplementation.h)
add_custom_command(OUTPUT ${java4_header}
  COMMAND ${VAKT_JAVAC} --release 17 -h ${CMAKE_BINARY_DIR}/jni -d ${CMAKE_BINARY_DIR}/jni/classes ${java4_class}
  DEPENDS ${java4_class} VERBATIM)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VAKT_JAVA4 respjava4_64)
  set(VAKT_METER4 Librespmeter4_64)
else()
  set(VAKT_JAVA4 respjava4)
  set(VAKT_METER4 Librespmeter4)
endif()
# The ordinals of the Windows ARM 4.0 client library that the natives call.
set(VAKT_METER4_ORDINALS
  arm_register_application 1 arm_destroy_application 2 arm_register_transaction 3 arm_register_metric 4
  arm_start_application 5 arm_stop_application 6 arm_start_transaction 7 arm_stop_transaction 8
  arm_update_transaction 9 arm_discard_transaction 10 arm_report_transaction 15 arm_generate_correlator 16
  arm_get_arrival_time 19 arm_get_error_message 20)
# vakt_meter4_def(FILE KEYWORD [EXTRA...]): a .def of ${VAKT_METER4}.dll with
# those ordinals, each entry followed by KEYWORD, and the EXTRA names.
function(vakt_meter4_def file keyword)
  set(def "LIBRARY ${VAKT_METER4}.dll\nEXPORTS\n")
  set(pairs ${VAKT_METER4_ORDINALS})
  while(pairs)
    list(POP_FRONT pairs fn ordinal)
    string(APPEND def "    ${fn} @${ordinal} ${keyword}\n")
  endwhile()
  foreach(extra IN LISTS ARGN)
    string(APPEND def "    ${extra}\n")
  endforeach()
  file(WRITE ${file} "${def}")
endfunction()
# The import library: every entry NONAME, so that the natives bind by ordinal.
vakt_meter4_def(${CMAKE_BINARY_DIR}/${VAKT_METER4}_ordinals.def NONAME)
set(meter4_imports ${CMAKE_BINARY_DIR}/lib/${VAKT_METER4}_ordinals.a)
add_custom_command(OUTPUT ${meter4_imports}
  COMMAND ${VAKT_MINGW_TRIPLET}-dlltool -d ${CMAKE_BINARY_DIR}/${VAKT_METER4}_ordinals.def -l ${meter4_imports}
          -D ${VAKT_METER4}.dll
  DEPENDS ${CMAKE_BINARY_DIR}/${VAKT_METER4}_ordinals.def VERBATIM)
add_custom_target(${VAKT_METER4}_ordinals DEPENDS ${meter4_imports} ${java4_header})
file(GLOB java4_srcs CONFIGURE_DEPENDS ${java4}/*.cpp)
vakt_windows_natives(${VAKT_JAVA4} SOURCES ${java4_srcs} LIBS ${meter4_imports})
target_include_directories(${VAKT_JAVA4} PRIVATE ${java4} ${CMAKE_BINARY_DIR}/jni)
add_dependencies(${VAKT_JAVA4} ${VAKT_METER4}_ordinals)
set_property(TARGET ${VAKT_JAVA4} APPEND PROPERTY LINK_DEPENDS ${meter4_imports})

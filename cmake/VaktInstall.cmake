# What `cmake --install` puts where. Included last, when every deliverable
# target exists; a deliverable not built in this configuration is skipped.
include(GNUInstallDirs)

set(VAKT_SOVERSION 1)

# Shared libraries applications and the JVM load: versioned, with a run path
# to their neighbours (the Java bindings load the client libraries).
set(vakt_shared_libraries librespmeter4 librespmeter librespcontrol librespcli
    librespjava4 librespjava libqwelbridge libDRAVO32)
# The native word size is also delivered under the "_64" names.
set(vakt_64_libraries librespmeter4 librespmeter librespjava4 librespjava)

# vakt_clone_shared(SOURCE NEW): NEW is SOURCE built once more from the same
# sources, options and libraries, under SOURCE's output name + "_64".
function(vakt_clone_shared source new)
  get_target_property(dir ${source} SOURCE_DIR)
  get_target_property(srcs ${source} SOURCES)
  set(abs)
  foreach(s IN LISTS srcs)
    if(IS_ABSOLUTE "${s}" OR s MATCHES "^\\$<")
      list(APPEND abs "${s}")
    else()
      list(APPEND abs "${dir}/${s}")
    endif()
  endforeach()
  add_library(${new} SHARED ${abs})
  foreach(p IN ITEMS LINK_LIBRARIES COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES
                     LINK_OPTIONS C_STANDARD CXX_STANDARD)
    get_target_property(v ${source} ${p})
    if(v)
      set_property(TARGET ${new} PROPERTY ${p} "${v}")
    endif()
  endforeach()
  get_target_property(deps ${source} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${new} ${deps})
  endif()
  get_target_property(out ${source} OUTPUT_NAME)
  if(NOT out)
    string(REGEX REPLACE "^lib" "" out ${source})
  endif()
  set_target_properties(${new} PROPERTIES OUTPUT_NAME ${out}_64)
endfunction()

set(vakt_installed)
foreach(t IN LISTS vakt_64_libraries)
  if(TARGET ${t} AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    if(NOT TARGET ${t}_64)
      vakt_clone_shared(${t} ${t}_64)
    endif()
    list(APPEND vakt_shared_libraries ${t}_64)
  endif()
endforeach()
foreach(t IN LISTS vakt_shared_libraries)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${VAKT_SOVERSION}
                                          INSTALL_RPATH "$ORIGIN")
    list(APPEND vakt_installed ${t})
  endif()
endforeach()
# The client libraries are a component of their own: the 32-bit build
# installs only them beside the 64-bit tree.
set(vakt_client_libraries librespmeter4 librespmeter)
foreach(t IN LISTS vakt_installed)
  if(t IN_LIST vakt_client_libraries)
    install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT vakt-client)
  else()
    install(TARGETS ${t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

# The engine is a daemon; the samples and tools are user programs.
if(TARGET respengine)
  set_target_properties(respengine PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS respengine RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
endif()
foreach(t IN ITEMS resptest4 resptest respmanage svcstate sleeptool)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# Public headers: the ARM bindings and the management API.
file(GLOB vakt_public_headers ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${vakt_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT vakt-client)

# The engine's systemd unit, written with the prefix of the install (which
# cmake --install --prefix may change after configuring).
if(TARGET respengine)
  install(CODE "
    set(VAKT_SBIN \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
    set(VAKT_SHARE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/respagent\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/respengine.service.in\"
                   \"${CMAKE_BINARY_DIR}/systemd/respengine.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/systemd/respengine.service\")")
endif()

# The default logging set-up of the engine, and the Java classes.
install(FILES ${PROJECT_SOURCE_DIR}/config/respengine-logging.properties
        DESTINATION ${CMAKE_INSTALL_DATADIR}/respagent)
foreach(j IN ITEMS respjava4_jar respjava_jar)
  if(TARGET ${j})
    include(UseJava)
    install_jar(${j} DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
  endif()
endforeach()

# pkg-config files, relocatable: the prefix is found from the file's place.
function(vakt_pkgconfig name library description component)
  if(NOT TARGET ${library})
    return()
  endif()
  get_target_property(out ${library} OUTPUT_NAME)
  set(VAKT_PC_NAME ${name})
  set(VAKT_PC_DESCRIPTION "${description}")
  set(VAKT_PC_LIB ${out})
  set(VAKT_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  # From <prefix>/<libdir>/pkgconfig back up to <prefix>.
  set(up "..")
  string(REPLACE "/" ";" parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(p IN LISTS parts)
    string(APPEND up "/..")
  endforeach()
  set(VAKT_PC_UP ${up})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vakt.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT ${component})
endfunction()
vakt_pkgconfig(respmeter4 librespmeter4 "ARM 4.0 client library: applications measured by respengine" vakt-client)
vakt_pkgconfig(respmeter librespmeter "ARM 2.0 client library: applications measured by respengine" vakt-client)
vakt_pkgconfig(respcontrol librespcontrol "Management control library: steers a running respengine" Unspecified)

# Everything the install copies, under one target: the first command builds
# it, so that `cmake --install` right after it finds every file.
add_custom_target(deliverables)
foreach(t IN LISTS vakt_installed ITEMS respengine resptest4 resptest respmanage svcstate sleeptool
                                       respjava4_jar respjava_jar)
  if(TARGET ${t})
    add_dependencies(deliverables ${t})
  endif()
endforeach()

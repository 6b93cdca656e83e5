# The two target systems. Each one gets a generated settings header and a
# small settings library; every program of a system links that library, so
# the libraries themselves are built once and shared by both systems.
#
# kavo_system(NAME TRIPLET ALIAS DEFAULT_EMULATION EMULATIONS...)
set(KAVO_SYSTEMS "")

function(kavo_system name triplet alias default_emulation)
  set(KAVO_SYSTEM_NAME "${name}")
  set(KAVO_TRIPLET "${triplet}")
  set(KAVO_TARGET_ALIAS "${alias}")
  set(KAVO_DEFAULT_EMULATION "${default_emulation}")
  set(emuls "")
  foreach(e ${ARGN})
    string(APPEND emuls "\"${e}\", ")
  endforeach()
  set(KAVO_EMULATION_LIST "${emuls}")
  set(KAVO_TARGET_DIR "${CMAKE_INSTALL_PREFIX}/${alias}")
  set(KAVO_SCRIPT_LIBDIR "${CMAKE_INSTALL_PREFIX}/${alias}/lib")
  set(KAVO_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
  set(dir "${CMAKE_BINARY_DIR}/${name}")
  configure_file("${CMAKE_SOURCE_DIR}/util/kavo-config.h.in" "${dir}/include/kavo-config.h" @ONLY)
  add_library(kavo_settings_${name} STATIC "${CMAKE_SOURCE_DIR}/util/settings.cc")
  target_include_directories(kavo_settings_${name} PRIVATE "${dir}/include")
  target_link_libraries(kavo_settings_${name} PUBLIC kavo_util)
  set(KAVO_SYSTEMS ${KAVO_SYSTEMS} ${name} PARENT_SCOPE)
  # The linker's script files are written per system with these.
  set(KAVO_${name}_EMULATIONS ${ARGN} PARENT_SCOPE)
  set(KAVO_${name}_SCRIPT_LIBDIR "${KAVO_SCRIPT_LIBDIR}" PARENT_SCOPE)
endfunction()

# kavo_program(NAME SOURCES... LIBS ...): one executable per target system,
# each written to <build>/<system>/bin/NAME.
function(kavo_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;DEFINES" ${ARGN})
  foreach(sys ${KAVO_SYSTEMS})
    set(t ${name}-${sys})
    add_executable(${t} ${P_SOURCES})
    set_target_properties(${t} PROPERTIES OUTPUT_NAME ${name}
      RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${sys}/bin")
    target_link_libraries(${t} PRIVATE ${P_LIBS} kavo_settings_${sys})
    if(P_DEFINES)
      target_compile_definitions(${t} PRIVATE ${P_DEFINES})
    endif()
  endforeach()
endfunction()

# zk_add_setup_package(TARGET <name> SETUP <setup program target> FILES_MANIFEST <manifest>
#                      OUTPUT <package file> [VERSION <a.b.c.d>] [DEPENDS <targets or files>...]
#                      [DEBUG_FOLDER <folder> | NO_STRIP])
#
# Builds, as part of the default build, the signed package OUTPUT with zk-package: the setup
# program, the payload that the manifest lists (lines "file,<resource id>,<octal mode>,<source>"
# and "string,<string id>,<text>", usually written with file(GENERATE) so that sources can be
# $<TARGET_FILE:...>), the project version (or VERSION) stamped into the setup and every payload
# file that has a version record, signed with ZK_PACKAGE_SIGNING_KEY and checked against the trusted public key.
# DEPENDS names what the manifest's sources are made from, so that the package is made again when
# one of them changes. Without a signing key (a release key given without its secret) the package
# is left to zk-package build and not made here.
#
# With ZK_PACKAGE_STRIP_DEBUG (on by default) the setup program and the payload's ELF files go in
# without their debug information, which stays beside the package in DEBUG_FOLDER (by default the
# folder "debug" next to OUTPUT) as .build-id/<xx>/<rest>.debug, for gdb's debug-file-directory.
# NO_STRIP keeps this one package's files as they were built.
#
# zk_system_library(<variable> <library file>) sets <variable> to "<soname>;<real file>" for a
# system shared library (a link name such as libsodium.so, as pkg-config gives it): the payload
# carries the real file under the name the dynamic loader looks for.
option(ZK_PACKAGE_STRIP_DEBUG "Ship the setup packages' programs and libraries without debug information" ON)

function(zk_add_setup_package)
  cmake_parse_arguments(ARG "NO_STRIP" "TARGET;SETUP;FILES_MANIFEST;OUTPUT;VERSION;DEBUG_FOLDER" "DEPENDS" ${ARGN})
  foreach(required TARGET SETUP FILES_MANIFEST OUTPUT)
    if(NOT ARG_${required})
      message(FATAL_ERROR "zk_add_setup_package: ${required} is required")
    endif()
  endforeach()
  if(NOT TARGET ${ARG_SETUP})
    message(FATAL_ERROR "zk_add_setup_package: ${ARG_SETUP} is not a target")
  endif()
  if(ZK_PACKAGE_SIGNING_KEY STREQUAL "")
    message(STATUS "zk_add_setup_package: ${ARG_OUTPUT} is not made without a signing key")
    return()
  endif()

  if(ARG_VERSION)
    set(version "${ARG_VERSION}")
  else()
    zk_project_version_parts(parts)
    list(JOIN parts "." version)
  endif()

  set(strip)
  if(ZK_PACKAGE_STRIP_DEBUG AND NOT ARG_NO_STRIP)
    if(NOT ARG_DEBUG_FOLDER)
      get_filename_component(outputFolder "${ARG_OUTPUT}" DIRECTORY)
      set(ARG_DEBUG_FOLDER "${outputFolder}/debug")
    endif()
    # The toolchain's own objcopy where CMake found one (llvm-objcopy does as well), else binutils'.
    set(objcopy "${CMAKE_OBJCOPY}")
    if(NOT objcopy)
      find_program(ZK_OBJCOPY objcopy REQUIRED)
      set(objcopy "${ZK_OBJCOPY}")
    endif()
    set(strip --strip-debug "${ARG_DEBUG_FOLDER}" --objcopy "${objcopy}")
  endif()

  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND zk_packager build --setup "$<TARGET_FILE:${ARG_SETUP}>" --files "${ARG_FILES_MANIFEST}"
            --version "${version}" --secret "${ZK_PACKAGE_SIGNING_KEY}" --public-key "${ZK_PACKAGE_TRUSTED_KEY_HEX}"
            --out "${ARG_OUTPUT}" ${strip}
    DEPENDS zk_packager ${ARG_SETUP} "${ARG_FILES_MANIFEST}" ${ARG_DEPENDS}
    COMMENT "Building and signing ${ARG_OUTPUT}"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS "${ARG_OUTPUT}")
endfunction()

# zk_project_version_parts(<variable>) sets <variable> to the list of the project version's four
# numbers, a missing one 0.
function(zk_project_version_parts variable)
  set(parts)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND parts 0)
    else()
      list(APPEND parts "${PROJECT_VERSION_${part}}")
    endif()
  endforeach()
  set(${variable} "${parts}" PARENT_SCOPE)
endfunction()

function(zk_system_library variable library)
  get_filename_component(realFile "${library}" REALPATH)
  if(NOT EXISTS "${realFile}")
    message(FATAL_ERROR "zk_system_library: ${library} does not exist")
  endif()
  find_program(ZK_READELF readelf REQUIRED)
  execute_process(COMMAND "${ZK_READELF}" -d "${realFile}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]]+)\\]")
    message(FATAL_ERROR "zk_system_library: ${realFile} names no SONAME")
  endif()
  set(${variable} "${CMAKE_MATCH_1};${realFile}" PARENT_SCOPE)
endfunction()

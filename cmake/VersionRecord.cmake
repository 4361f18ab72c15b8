# The version record: what the Windows version resource's fixed file information is to a
# program or DLL, stamped into our ELF programs and shared libraries, which read it back with
# runtime::GetFileVersionInfo.
#
# zk_stamp_version(target) adds to target a generated source holding one record in the section
# ".zkversion" with the project version, read as major.minor.build.patch =
# PROJECT_VERSION_MAJOR.MINOR.PATCH.TWEAK (missing parts 0). Only programs and shared or module
# libraries are stamped: a record inside a static library would end up beside the record of
# whatever links it.
function(zk_stamp_version target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "zk_stamp_version: ${target} is not a target")
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZK_RECORD_FILE_TYPE 1)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(ZK_RECORD_FILE_TYPE 2)
  else()
    message(FATAL_ERROR "zk_stamp_version: ${target} is a ${type}; only programs and shared "
                        "libraries carry a version record")
  endif()
  get_target_property(stamped ${target} ZK_VERSION_STAMPED)
  if(stamped)
    return()
  endif()

  foreach(part MAJOR MINOR PATCH TWEAK)
    set(number "${PROJECT_VERSION_${part}}")
    if(number STREQUAL "")
      set(number 0)
    endif()
    if(NOT number MATCHES "^[0-9]+$" OR number GREATER 65535)
      message(FATAL_ERROR "zk_stamp_version: version part ${part} '${number}' does not fit 16 bits")
    endif()
    set(${part} ${number})
  endforeach()
  math(EXPR ZK_RECORD_VERSION_MS "(${MAJOR} << 16) | ${MINOR}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR ZK_RECORD_VERSION_LS "(${PATCH} << 16) | ${TWEAK}" OUTPUT_FORMAT HEXADECIMAL)

  set(ZK_RECORD_TARGET ${target})
  get_target_property(binaryDir ${target} BINARY_DIR)
  set(source "${binaryDir}/zk_version_record/${target}.cpp")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_record.cpp.in" "${source}" @ONLY)
  target_sources(${target} PRIVATE "${source}")
  set_property(TARGET ${target} PROPERTY ZK_VERSION_STAMPED TRUE)
endfunction()

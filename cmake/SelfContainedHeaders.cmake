# zk_self_contained_headers(name TARGET target ROOT folder) checks that every header below folder
# compiles on its own and survives being included twice: one generated source per header, each
# including only that header by its path from folder, in one object library that takes target's
# include folders and definitions. A header that leans on an include of its includer breaks the
# build.
function(zk_self_contained_headers name)
  cmake_parse_arguments(ARG "" "TARGET;ROOT" "" ${ARGN})
  if(NOT TARGET ${ARG_TARGET})
    message(FATAL_ERROR "zk_self_contained_headers: ${ARG_TARGET} is not a target")
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE "${ARG_ROOT}" "${ARG_ROOT}/*.h")
  if(NOT headers)
    message(FATAL_ERROR "zk_self_contained_headers: no headers below ${ARG_ROOT}")
  endif()
  list(SORT headers)
  set(sources)
  foreach(header IN LISTS headers)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${name}/${header}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
    list(APPEND sources "${source}")
  endforeach()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_TARGET})
  zk_warnings(${name})
endfunction()

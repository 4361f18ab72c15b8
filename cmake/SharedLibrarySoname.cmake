# zk_shared_library_soname(<library file> <name variable> <file variable>): the soname a program
# linked against the library records (libjsoncpp.so.25), and the file of that name beside it, for
# copying the library application-local into the package.
function(zk_shared_library_soname library nameVariable fileVariable)
  execute_process(COMMAND ${CMAKE_READELF} -d ${library} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "no soname found in ${library}")
  endif()
  set(soname ${CMAKE_MATCH_1})
  get_filename_component(folder ${library} DIRECTORY)
  set(${nameVariable} ${soname} PARENT_SCOPE)
  set(${fileVariable} ${folder}/${soname} PARENT_SCOPE)
endfunction()

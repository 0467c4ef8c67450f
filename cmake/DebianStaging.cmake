# Run by CPack on the staged files of each package before it is built: compresses man pages as
# Debian does (gzip -9n, no time stamp) and drops the debugging sections of static libraries.
file(GLOB_RECURSE mk_manpages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man*/*.[1-9]")
foreach(page IN LISTS mk_manpages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
file(GLOB_RECURSE mk_archives "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(archive IN LISTS mk_archives)
  execute_process(COMMAND strip --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives "${archive}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${archive}")
  endif()
endforeach()

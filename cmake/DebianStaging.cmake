# Run by CPack on the staged files of each package before it is built, doing what Debian's own
# helpers do: man pages compressed (gzip -9n, no time stamp), programs without the .comment and
# .note sections, static libraries without debugging sections.
file(GLOB_RECURSE mk_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")

function(mk_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}")
  endif()
endfunction()

foreach(file IN LISTS mk_staged)
  if(file MATCHES "/share/man/man[1-9]/[^/]+\\.[1-9]$")
    mk_run(gzip -9nf "${file}")
  elseif(file MATCHES "/s?bin/[^/]+$")
    mk_run(strip --remove-section=.comment --remove-section=.note "${file}")
  elseif(file MATCHES "\\.a$")
    mk_run(strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives
           "${file}")
  endif()
endforeach()

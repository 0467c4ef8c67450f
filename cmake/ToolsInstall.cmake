# The tools' side of the installation: the service command, man pages, bash completions, the
# monitoring units, the documentation files a Debian package needs. The utility and its man page
# are installed by the top-level rules.
set(MK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MK_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/morrowkeep)

# What the tools package holds beyond the fixed list of its test: files that come with the
# service command, as the tree has them.
set(MK_PACKAGED_EXTRAS)
if(TARGET morrowkeep-service)
  install(TARGETS morrowkeep-service RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tools)
  list(APPEND MK_PACKAGED_EXTRAS /usr/sbin/morrowkeep-service)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/morrowkeep-service.8)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/morrowkeep-service.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8
          COMPONENT tools)
  list(APPEND MK_PACKAGED_EXTRAS /usr/share/man/man8/morrowkeep-service.8.gz)
endif()

# Bash completion files are named after the command they complete.
set(MK_COMPLETIONS ${MK_PACKAGING_DIR}/completions/morrowkeep)
foreach(candidate ${PROJECT_SOURCE_DIR}/tools/completion/morrowkeep-service.bash
                  ${PROJECT_SOURCE_DIR}/docs/morrowkeep-service.bash
                  ${PROJECT_SOURCE_DIR}/src/service/morrowkeep-service.bash)
  if(EXISTS ${candidate})
    install(FILES ${candidate} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME morrowkeep-service COMPONENT tools)
    list(APPEND MK_PACKAGED_EXTRAS /usr/share/bash-completion/completions/morrowkeep-service)
    break()
  endif()
endforeach()
install(FILES ${MK_COMPLETIONS} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tools)

# systemd units: /lib/systemd/system for a system installation (prefix /usr, the packages),
# <prefix>/lib/systemd/system otherwise (systemd reads /usr/local/lib/systemd/system too). The
# prefix is only known at install time. The units are installed, never enabled.
set(MK_UNITS ${MK_PACKAGING_DIR}/systemd/morrowkeep-status.service ${MK_PACKAGING_DIR}/systemd/morrowkeep-status.timer)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(mk_unitdir /lib/systemd/system)
  else()
    set(mk_unitdir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  endif()
  file(INSTALL DESTINATION \"\${mk_unitdir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${MK_PACKAGING_DIR}/systemd/morrowkeep-status.service\"
             \"${MK_PACKAGING_DIR}/systemd/morrowkeep-status.timer\")
" COMPONENT tools)

# Examples and the files every Debian package carries in its documentation folder. The
# changelog is compressed here, without a time stamp, so that the packages come out the same.
install(FILES ${MK_PACKAGING_DIR}/examples/morrowkeep-status.default DESTINATION ${MK_DOCDIR}/examples
        COMPONENT tools)
foreach(candidate ${PROJECT_SOURCE_DIR}/docs/service.conf.example ${MK_PACKAGING_DIR}/examples/service.conf)
  if(EXISTS ${candidate})
    install(FILES ${candidate} DESTINATION ${MK_DOCDIR}/examples RENAME service.conf COMPONENT tools)
    list(APPEND MK_PACKAGED_EXTRAS /usr/share/doc/morrowkeep/examples/service.conf)
    break()
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/examples/identify_smart.cpp DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morrowkeep-dev/examples
        COMPONENT dev)

set(MK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/distribution/changelog.gz)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MK_PACKAGING_DIR}/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/distribution)
execute_process(COMMAND gzip -9nc ${MK_PACKAGING_DIR}/changelog OUTPUT_FILE ${MK_CHANGELOG_GZ}
                RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress packaging/changelog")
endif()
foreach(package_component morrowkeep:tools morrowkeep-dev:dev)
  string(REPLACE ":" ";" pair ${package_component})
  list(GET pair 0 package)
  list(GET pair 1 component)
  install(FILES ${MK_PACKAGING_DIR}/copyright ${MK_CHANGELOG_GZ}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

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
# The drive table's standard copy; administrators extend it in /etc/morrowkeep/drive_table.txt.
install(FILES ${PROJECT_SOURCE_DIR}/data/drive_table.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/morrowkeep COMPONENT tools)
list(APPEND MK_PACKAGED_EXTRAS /usr/share/morrowkeep/drive_table.txt)
# Man pages carry the project's version in their title line, whatever the file in docs/ says.
function(mk_versioned_man_page source out)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "^(\\.TH [^\n]*\"[a-z-]+ )[0-9][0-9.]*\"" "\\1${PROJECT_VERSION}\"" text "${text}")
  get_filename_component(name ${source} NAME)
  file(WRITE ${CMAKE_BINARY_DIR}/distribution/${name}.tmp "${text}")
  configure_file(${CMAKE_BINARY_DIR}/distribution/${name}.tmp ${CMAKE_BINARY_DIR}/distribution/${name} COPYONLY)
  set(${out} ${CMAKE_BINARY_DIR}/distribution/${name} PARENT_SCOPE)
endfunction()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/distribution)
mk_versioned_man_page(${PROJECT_SOURCE_DIR}/docs/morrowkeep.8 MK_UTILITY_MAN)
install(FILES ${MK_UTILITY_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/morrowkeep-service.8)
  mk_versioned_man_page(${PROJECT_SOURCE_DIR}/docs/morrowkeep-service.8 MK_SERVICE_MAN)
  install(FILES ${MK_SERVICE_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)
  list(APPEND MK_PACKAGED_EXTRAS /usr/share/man/man8/morrowkeep-service.8.gz)
endif()
# The monitoring units' own page, which their Documentation= names.
mk_versioned_man_page(${PROJECT_SOURCE_DIR}/docs/morrowkeep-status.8 MK_STATUS_MAN)
install(FILES ${MK_STATUS_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tools)
list(APPEND MK_PACKAGED_EXTRAS /usr/share/man/man8/morrowkeep-status.8.gz)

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
# prefix is only known at install time (`cmake --install --prefix`), so the service unit is
# configured then, naming the program where this install puts it. The units are installed, never
# enabled. A system installation also gets /etc/default/morrowkeep-status, everything commented
# out (a conffile in the package); elsewhere the example in the documentation stays the guide.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(mk_unitdir /lib/systemd/system)
  else()
    set(mk_unitdir \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
  endif()
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_SBINDIR}\")
    set(MK_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
  else()
    set(MK_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  endif()
  # A folder of this install's own: installs to other prefixes may run at the same time (the
  # tests do), each with its own unit text.
  string(RANDOM LENGTH 16 mk_install_id)
  set(mk_units \"${CMAKE_BINARY_DIR}/distribution/units/\${mk_install_id}\")
  configure_file(\"${MK_PACKAGING_DIR}/systemd/morrowkeep-status.service.in\"
                 \"\${mk_units}/morrowkeep-status.service\" @ONLY)
  file(INSTALL DESTINATION \"\${mk_unitdir}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"\${mk_units}/morrowkeep-status.service\"
             \"${MK_PACKAGING_DIR}/systemd/morrowkeep-status.timer\")
  file(REMOVE_RECURSE \"\${mk_units}\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(INSTALL DESTINATION /etc/default TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         FILES \"${MK_PACKAGING_DIR}/default/morrowkeep-status\")
  endif()
" COMPONENT tools)

# Examples and the files every Debian package carries in its documentation folder. The
# changelog is compressed here, without a time stamp, so that the packages come out the same.
install(FILES ${MK_PACKAGING_DIR}/examples/morrowkeep-status.default DESTINATION ${MK_DOCDIR}/examples
        COMPONENT tools)
install(FILES ${MK_PACKAGING_DIR}/monitoring/morrowkeep.rules.yml DESTINATION ${MK_DOCDIR}/examples COMPONENT tools)
list(APPEND MK_PACKAGED_EXTRAS /usr/share/doc/morrowkeep/examples/morrowkeep.rules.yml)
foreach(candidate ${PROJECT_SOURCE_DIR}/docs/service.conf.example ${MK_PACKAGING_DIR}/examples/service.conf)
  if(EXISTS ${candidate})
    install(FILES ${candidate} DESTINATION ${MK_DOCDIR}/examples RENAME service.conf COMPONENT tools)
    list(APPEND MK_PACKAGED_EXTRAS /usr/share/doc/morrowkeep/examples/service.conf)
    break()
  endif()
endforeach()
# The JSON Schemas of the service's documents, one per command and the shared definitions.
file(GLOB MK_JSON_SCHEMAS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/schema/*.schema.json)
if(MK_JSON_SCHEMAS)
  install(FILES ${MK_JSON_SCHEMAS} DESTINATION ${MK_DOCDIR}/schema COMPONENT tools)
  list(APPEND MK_PACKAGED_EXTRAS /usr/share/doc/morrowkeep/schema/identify.schema.json)
endif()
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

# `make package`: two Debian packages cut along the install components, `morrowkeep` (the tools)
# and `morrowkeep-dev` (headers, static libraries, pkg-config and CMake files).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morrowkeep)
set(CPACK_PACKAGE_VERSION ${MK_VERSION})
set(CPACK_PACKAGE_VENDOR "The morrowkeep developers")
# The Maintainer field: the packager sets MK_PACKAGE_MAINTAINER, or DEBFULLNAME and DEBEMAIL as
# for Debian's own tools; the default is the project's list.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(mk_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(mk_default_maintainer "morrowkeep maintainers <maintainers@morrowkeep.example>")
endif()
set(MK_PACKAGE_MAINTAINER "${mk_default_maintainer}" CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${MK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

# Files land at their final paths under DESTDIR, so that the units can go to /lib/systemd/system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Man pages compressed, static libraries without debugging sections: what Debian expects.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME morrowkeep)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts as debhelper writes them for a unit installed but not enabled, and the
# defaults file as a conffile.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${MK_PACKAGING_DIR}/debian/conffiles ${MK_PACKAGING_DIR}/debian/postinst ${MK_PACKAGING_DIR}/debian/prerm
    ${MK_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "snapshot and maintenance tools for Tarvik SSDs
morrowkeep drives the firmware snapshot feature of Tarvik SSDs (backup,
recovery, erase, and reports of its state, error code and last backup time)
over SATA and NVMe pass-through. morrowkeep-service makes the drive
maintenance operations (identification, SMART data, erase, firmware
download) available as guarded commands with JSON output.
.
A systemd timer (installed, not enabled) writes the snapshot state of the
drives for the Prometheus node exporter's textfile collector.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME morrowkeep-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "maintenance library for Tarvik SSDs (development files)
The static library behind the morrowkeep tools: drive identification,
snapshot records, the ATA command catalogue, secure and overwrite erase,
firmware image checks and downloads, and INI settings files, with its
Linux seam for device I/O.
.
This package holds the headers, the static libraries, a pkg-config file
and a CMake package configuration (find_package(Morrowkeep)).")

include(CPack)

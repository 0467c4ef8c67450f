# The maintenance library for programs outside the tree: one archive, libmorrowkeep.a, holding
# every object of the library's layers and of the real device-I/O and host seams; the public
# headers alone under include/morrowkeep/<folder>/, included as <morrowkeep/device/identify.h>; a
# pkg-config file and a CMake package naming the archive. The power seam stays out: a program
# that links the library cannot restart the machine by accident.
include(CMakePackageConfigHelpers)

# The layers in the archive, and the real seam without its power part.
set(MK_LIBRARY_LAYERS mk_firmware mk_erase mk_health mk_vendor mk_snapshot mk_inifile mk_device mk_sys)
set(MK_LIBRARY_SEAM_NAMES mk_sys_linux_io mk_sys_linux_host)

# What a program needs to identify a drive, send the catalogue's commands, erase, run the firmware
# flows and the snapshot commands, read and write INI files and decode the settings file, and what
# those headers include. Each says in one "// Threads:" line near its top what may be called from
# which thread.
# Everything else under src/ is the library's own business and stays in the tree. The headers
# include each other as <morrowkeep/...>; the installed_library test holds the list to that.
set(MK_PUBLIC_HEADERS
  sys/sys.h
  device/ata_passthru.h
  device/ata_string.h
  device/byte_order.h
  device/capacity.h
  device/command_outcome.h
  device/device_path.h
  device/identify.h
  device/identify_data.h
  device/library_output.h
  device/nvme_passthru.h
  vendor/catalogue.h
  vendor/settings.h
  erase/crypto_scramble.h
  erase/erase_result.h
  erase/full_erase.h
  erase/sanitize_status.h
  erase/security_erase.h
  erase/security_steps.h
  erase/settings.h
  inifile/inifile.h
  firmware/boot_mode.h
  firmware/burner.h
  firmware/device_mode.h
  firmware/flash.h
  firmware/image.h
  firmware/info_block.h
  firmware/library_state.h
  firmware/microcode_download.h
  firmware/orvane_update.h
  firmware/registers.h
  firmware/reinit.h
  firmware/setting_file_decode.h
  firmware/settings.h
  firmware/system_info.h
  health/drive_health.h
  health/drive_table.h
  health/error_log.h
  health/nvme_health.h
  health/self_test.h
  health/smart_attributes.h
  snapshot/channel.h
  snapshot/records.h)

set(MK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morrowkeep)

# Morrowkeep::morrowkeep: the one archive, built from the objects the tree's layers already
# compiled.
set(mk_library_objects)
foreach(target IN LISTS MK_LIBRARY_LAYERS MK_LIBRARY_SEAM_NAMES)
  list(APPEND mk_library_objects $<TARGET_OBJECTS:${target}>)
endforeach()
add_library(mk_installed_library STATIC ${mk_library_objects})
set_target_properties(mk_installed_library PROPERTIES OUTPUT_NAME morrowkeep EXPORT_NAME morrowkeep)
target_include_directories(mk_installed_library INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(mk_installed_library INTERFACE Threads::Threads)
target_compile_features(mk_installed_library INTERFACE cxx_std_17)

install(TARGETS mk_installed_library
  EXPORT MorrowkeepTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT MorrowkeepTargets NAMESPACE Morrowkeep:: DESTINATION ${MK_INSTALL_CMAKEDIR} COMPONENT dev)

foreach(header IN LISTS MK_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morrowkeep/${folder} COMPONENT dev)
endforeach()

# <morrowkeep/version.h> from the project's version, and <morrowkeep/morrowkeep.h> including it
# and every public header, generated from the list above so that neither can miss one. Both sit
# in the build tree's generated/include/morrowkeep, for the install only: the tree includes what it uses.
set(MK_GENERATED_INCLUDE ${PROJECT_BINARY_DIR}/generated/include/morrowkeep)
set(MK_VERSION_MINOR_OR_0 0)
set(MK_VERSION_PATCH_OR_0 0)
if(NOT PROJECT_VERSION_MINOR STREQUAL "")
  set(MK_VERSION_MINOR_OR_0 ${PROJECT_VERSION_MINOR})
endif()
if(NOT PROJECT_VERSION_PATCH STREQUAL "")
  set(MK_VERSION_PATCH_OR_0 ${PROJECT_VERSION_PATCH})
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${MK_GENERATED_INCLUDE}/version.h @ONLY)
set(MK_UMBRELLA_INCLUDES "#include <morrowkeep/version.h>")
foreach(header IN LISTS MK_PUBLIC_HEADERS)
  string(APPEND MK_UMBRELLA_INCLUDES "\n#include <morrowkeep/${header}>")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/morrowkeep.h.in ${MK_GENERATED_INCLUDE}/morrowkeep.h @ONLY)
install(FILES ${MK_GENERATED_INCLUDE}/version.h ${MK_GENERATED_INCLUDE}/morrowkeep.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morrowkeep COMPONENT dev)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MorrowkeepConfig.cmake.in
  ${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfig.cmake
  INSTALL_DESTINATION ${MK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfigVersion.cmake
  VERSION ${MK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfig.cmake
              ${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfigVersion.cmake
        DESTINATION ${MK_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config. The prefix is found from the file's own place, so the file is right under any
# prefix and under DESTDIR.
file(RELATIVE_PATH MK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/morrowkeep.pc.in ${CMAKE_BINARY_DIR}/distribution/morrowkeep.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/distribution/morrowkeep.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

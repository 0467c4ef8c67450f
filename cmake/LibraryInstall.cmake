# The maintenance library for programs outside the tree: headers under include/morrowkeep/<folder>/
# (so "device/identify.h" is found with -I<prefix>/include/morrowkeep), the layer libraries, the
# real device-I/O and host seams, a pkg-config file and a CMake package. The power seam stays
# out: a program that links the library cannot restart the machine by accident.
include(CMakePackageConfigHelpers)

if(TARGET mk_device)
  set(MK_LIBRARY_LAYERS mk_firmware mk_erase mk_health mk_vendor mk_snapshot mk_inifile mk_device)
  set(MK_LIBRARY_INTERFACES mk_library mk_sys)
else()
  # Before the layers were split the whole product was one library.
  set(MK_LIBRARY_LAYERS mk_core)
  set(MK_LIBRARY_INTERFACES)
endif()
# The real seam without its power part. Where the tree builds it as object libraries, the
# installation carries it as static libraries of the same name, linked after the layers.
set(MK_LIBRARY_SEAM_NAMES mk_sys_linux_io mk_sys_linux_host)
set(MK_LIBRARY_SEAMS)
foreach(seam IN LISTS MK_LIBRARY_SEAM_NAMES)
  get_target_property(seam_type ${seam} TYPE)
  if(seam_type STREQUAL "OBJECT_LIBRARY")
    add_library(${seam}_archive STATIC $<TARGET_OBJECTS:${seam}>)
    set_target_properties(${seam}_archive PROPERTIES OUTPUT_NAME ${seam} EXPORT_NAME ${seam})
    target_link_libraries(${seam}_archive PUBLIC mk_sys)
    list(APPEND MK_LIBRARY_SEAMS ${seam}_archive)
  else()
    list(APPEND MK_LIBRARY_SEAMS ${seam})
  endif()
endforeach()
set(MK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/morrowkeep)
set(MK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Morrowkeep)

# The targets carry the source tree as their include directory; installed, it is
# include/morrowkeep.
function(mk_installable_includes target)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT dirs)
    return()
  endif()
  set(wrapped)
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^\\$<")
      list(APPEND wrapped "${dir}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
    endif()
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${MK_INSTALL_INCLUDEDIR}>")
  list(REMOVE_DUPLICATES wrapped)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endfunction()

foreach(target IN LISTS MK_LIBRARY_LAYERS MK_LIBRARY_INTERFACES MK_LIBRARY_SEAMS)
  mk_installable_includes(${target})
endforeach()

# Morrowkeep::morrowkeep: the library with the real seam, in link order.
add_library(mk_installed_library INTERFACE)
set_target_properties(mk_installed_library PROPERTIES EXPORT_NAME morrowkeep)
if(TARGET mk_library)
  target_link_libraries(mk_installed_library INTERFACE mk_library ${MK_LIBRARY_SEAMS})
else()
  target_link_libraries(mk_installed_library INTERFACE ${MK_LIBRARY_LAYERS} ${MK_LIBRARY_SEAMS})
endif()
target_compile_features(mk_installed_library INTERFACE cxx_std_17)

install(TARGETS ${MK_LIBRARY_LAYERS} ${MK_LIBRARY_INTERFACES} ${MK_LIBRARY_SEAMS} mk_installed_library
  EXPORT MorrowkeepTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${MK_INSTALL_INCLUDEDIR})
install(EXPORT MorrowkeepTargets NAMESPACE Morrowkeep:: DESTINATION ${MK_INSTALL_CMAKEDIR} COMPONENT dev)

foreach(folder sys device snapshot vendor erase inifile firmware health)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  install(FILES ${headers} DESTINATION ${MK_INSTALL_INCLUDEDIR}/${folder} COMPONENT dev)
endforeach()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MorrowkeepConfig.cmake.in
  ${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfig.cmake
  INSTALL_DESTINATION ${MK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfigVersion.cmake
  VERSION ${MK_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfig.cmake
              ${CMAKE_BINARY_DIR}/distribution/MorrowkeepConfigVersion.cmake
        DESTINATION ${MK_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config: the libraries in link order, seams last. The prefix is found from the file's own
# place, so the file is right under any prefix and under DESTDIR.
set(MK_PC_LIBS)
foreach(target IN LISTS MK_LIBRARY_LAYERS MK_LIBRARY_SEAM_NAMES)
  string(APPEND MK_PC_LIBS " -l${target}")
endforeach()
file(RELATIVE_PATH MK_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/morrowkeep.pc.in ${CMAKE_BINARY_DIR}/distribution/morrowkeep.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/distribution/morrowkeep.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

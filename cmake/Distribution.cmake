# Everything that takes the built programs and the library off this tree: install rules, the
# static rescue programs, the Debian packages, the demo's programs. Included last, when every
# target exists.
set(MK_VERSION ${PROJECT_VERSION})
include(${CMAKE_CURRENT_LIST_DIR}/LibraryInstall.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ToolsInstall.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/StaticPrograms.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoPrograms.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/UnityBuild.cmake)

# What `make install` and `make package` build: the installed programs and libraries, no test and
# no simulator.
add_custom_target(installed-targets)
add_dependencies(installed-targets morrowkeep mk_installed_library)
if(TARGET morrowkeep-service)
  add_dependencies(installed-targets morrowkeep-service)
endif()

# CPack builds the default target before it packages: in a tree without the tests (`make
# package`, `make demo`) that is the installed targets alone; the simulator's and the static
# programs are built only when named.
if(NOT MK_TESTS)
  foreach(target mk_sim_model mk_sys_sim_io mk_sys_sim_host morrowkeep-sim morrowkeep-simctl morrowkeep-service-sim
                 morrowkeep-static morrowkeep-service-static)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
elseif(MK_TESTS STREQUAL "installed")
  # No test there runs the simulator's programs; the simulator model and simctl stay, for the
  # installed library's example.
  foreach(target morrowkeep-sim morrowkeep-service-sim)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
endif()

# SPDX-License-Identifier: Apache-2.0
# MK_UNITY: the product's layers and the simulator model compiled in a few batches each, so that
# their shared headers are parsed once per batch instead of once per file. Off by default, so
# that every file still compiles alone with the includes it names; `make demo` and `make check`
# turn it on for the trees they build from scratch. The service batches its files on its own
# (src/service/CMakeLists.txt).
option(MK_UNITY "Compile the layers and the simulator model in batches" OFF)
if(NOT MK_UNITY)
  return()
endif()

# Files whose file-local helpers share a name with another file's of the same layer stay alone.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/firmware/orvane_update.cpp
                            ${PROJECT_SOURCE_DIR}/src/inifile/profile_write.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# Two batches for the larger targets, so that both cores of a small machine have one.
foreach(target mk_device mk_snapshot mk_vendor mk_erase mk_inifile mk_firmware mk_cli mk_sim_model)
  if(TARGET ${target})
    get_target_property(sources ${target} SOURCES)
    list(LENGTH sources count)
    math(EXPR batch "(${count} + 1) / 2")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endforeach()

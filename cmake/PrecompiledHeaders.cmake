# SPDX-License-Identifier: Apache-2.0
# MK_PCH: one precompiled header of the standard library for the product's and the simulator's
# targets, and one with GoogleTest for the test programs. Off by default, so that every file is
# still compiled with exactly the includes it names (and a compiler cache can keep it); `make demo`
# and `make check` turn it on for the trees they build from scratch.
if(NOT MK_PCH)
  return()
endif()

set(MK_PCH_STD <algorithm> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map> <memory> <sstream> <string>
               <vector>)
# mk_device is in every tree that builds anything; the others reuse its header.
target_precompile_headers(mk_device PRIVATE ${MK_PCH_STD})
foreach(target mk_snapshot mk_vendor mk_erase mk_inifile mk_firmware mk_cli mk_sim_model mk_sys_sim_io
               mk_sys_sim_host mk_sys_linux_io mk_sys_linux_host mk_sys_linux_power morrowkeep morrowkeep-static
               morrowkeep-sim morrowkeep-simctl mk_service morrowkeep-service morrowkeep-service-sim
               morrowkeep-service-static)
  if(TARGET ${target})
    target_precompile_headers(${target} REUSE_FROM mk_device)
  endif()
endforeach()

# The test programs' header has an owner of its own without compile definitions (tests/): a
# header built with a definition that a user of it lacks would be refused.
if(TARGET mk_test_pch)
  target_precompile_headers(mk_test_pch PRIVATE ${MK_PCH_STD} <gtest/gtest.h>)
  foreach(target mk_test_support unit_tests e2e_tests service_tests loop_erase_test)
    if(TARGET ${target})
      target_precompile_headers(${target} REUSE_FROM mk_test_pch)
    endif()
  endforeach()
endif()

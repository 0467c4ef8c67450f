# What `make demo` builds: only the programs its tour runs, not the tests.
add_custom_target(demo-programs)
add_dependencies(demo-programs morrowkeep-sim morrowkeep-simctl)
if(TARGET morrowkeep-service-sim)
  add_dependencies(demo-programs morrowkeep-service-sim)
endif()

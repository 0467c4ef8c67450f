# What `make demo` builds: only the programs its tour runs, not the tests. The utility's simulator
# first, so that the tour can start while the service's programs are still compiling.
add_custom_target(demo-utility-programs)
add_dependencies(demo-utility-programs morrowkeep-sim morrowkeep-simctl)
add_custom_target(demo-service-programs)
if(TARGET morrowkeep-service-sim)
  add_dependencies(demo-service-programs morrowkeep-service-sim)
endif()
add_custom_target(demo-programs)
add_dependencies(demo-programs demo-utility-programs demo-service-programs)

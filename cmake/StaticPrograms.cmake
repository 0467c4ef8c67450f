# Rescue media carry programs that need no shared library: `make static` builds the utility
# (morrowkeep-static, top level) and the service command fully static, both stripped (budgets:
# the utility under 1 MB, the service under 3 MB, checked by tests/package/static_program_test.sh). A sanitized or fuzzing
# build cannot link statically.
if(NOT MK_SANITIZE AND NOT MK_FUZZ)
  add_custom_target(static-programs)
  add_dependencies(static-programs morrowkeep-static)
  set(MK_SERVICE_MAIN ${PROJECT_SOURCE_DIR}/src/service/main.cpp)
  if(TARGET morrowkeep-service AND EXISTS ${MK_SERVICE_MAIN})
    # The same libraries in the same order as the dynamic program: the real seam without power.
    get_target_property(service_libraries morrowkeep-service LINK_LIBRARIES)
    add_executable(morrowkeep-service-static ${MK_SERVICE_MAIN})
    target_link_libraries(morrowkeep-service-static PRIVATE ${service_libraries})
    # Stripped (-s) and without the sections nothing calls: the test holds it to its budget.
    target_link_options(morrowkeep-service-static PRIVATE -static -s -Wl,--gc-sections)
    set_target_properties(morrowkeep-service-static PROPERTIES MK_STATIC_LINK ON)
    add_dependencies(static-programs morrowkeep-service-static)
  endif()
endif()

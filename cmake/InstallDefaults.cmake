# Install rules that name no component belong to the tools: the utility, the service command,
# their man pages. The development files name the component `dev`; the Debian packages are cut
# along these two components (cmake/DebianPackages.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)

# Libraries in the multiarch folder where the toolchain has one (lib/x86_64-linux-gnu on
# Debian), under any prefix, so that every tree lays out the development files the same way.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()

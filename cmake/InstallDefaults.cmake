# Install rules that name no component belong to the tools: the utility, the service command,
# their man pages. The development files name the component `dev`; the Debian packages are cut
# along these two components (cmake/DebianPackages.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME tools)

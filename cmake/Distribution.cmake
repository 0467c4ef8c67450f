# Everything that takes the built programs and the library off this tree: install rules, the
# static rescue programs, the Debian packages, the demo's programs. Included last, when every
# target exists.
set(MK_VERSION 1.0.0.5)
include(${CMAKE_CURRENT_LIST_DIR}/LibraryInstall.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ToolsInstall.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/StaticPrograms.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DemoPrograms.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)

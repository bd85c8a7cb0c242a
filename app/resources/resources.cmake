# Windows only: the version block, the icon group and the manifest of marlowix.exe.
# Included from app/CMakeLists.txt after the marlowix target exists.
set(MX_RESOURCE_RC ${CMAKE_CURRENT_LIST_DIR}/marlowix.rc)
target_sources(marlowix PRIVATE ${MX_RESOURCE_RC})
# The .rc names its files relative to the project folder; windres searches the include path.
# The version comes from project(VERSION) through a generated header.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/mx_version.h @ONLY)
set_property(SOURCE ${MX_RESOURCE_RC} APPEND PROPERTY INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/generated)
# windres reads these itself, so the build does not know about them unless told.
set_property(SOURCE ${MX_RESOURCE_RC} APPEND PROPERTY OBJECT_DEPENDS
  ${PROJECT_SOURCE_DIR}/icons/icon.ico
  ${CMAKE_CURRENT_LIST_DIR}/marlowix.manifest
  ${CMAKE_CURRENT_BINARY_DIR}/generated/mx_version.h)

include(CMakePackageConfigHelpers)

# Windows builds other than mingw-w64's link the DLLs of other packages (vcpkg's KLU, AMD, COLAMD,
# BTF, SuiteSparse_config and {fmt} under Visual C++): the install puts them beside
# varnok_api.dll, where Windows finds them for a host (cmake/DependencyDlls.cmake). Off for a
# package manager that installs them itself. The mingw-w64 build links everything statically:
# varnok_api.dll needs no DLL but Windows's own, and there is nothing to install.
set(VARNOK_DEPENDENCY_DLLS "")
if(WIN32 AND NOT MINGW)
  option(VARNOK_INSTALL_DEPENDENCY_DLLS
    "Install the DLLs that varnok_api.dll needs beside it" ON)
  if(VARNOK_INSTALL_DEPENDENCY_DLLS)
    set(VARNOK_DEPENDENCY_DLLS RUNTIME_DEPENDENCY_SET varnok_dependency_dlls)
  endif()
endif()

install(TARGETS varnok_api EXPORT varnokTargets ${VARNOK_DEPENDENCY_DLLS}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(VARNOK_DEPENDENCY_DLLS)
  include(cmake/DependencyDlls.cmake)
  varnok_install_dependency_dlls(varnok_dependency_dlls varnok_api)
endif()
if(MINGW)
  # The list of the DLL's exports, from which MSVC's lib tool makes an import library for a host
  # that MSVC links.
  install(FILES $<TARGET_FILE_DIR:varnok_api>/varnok_api.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(EXPORT varnokTargets NAMESPACE varnok::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnok)

configure_package_config_file(cmake/varnokConfig.cmake.in
  ${PROJECT_BINARY_DIR}/varnokConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnok)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/varnokConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/varnokConfig.cmake ${PROJECT_BINARY_DIR}/varnokConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/varnok)

# The pkg-config file finds its prefix relative to itself, so the tree can be installed anywhere.
file(RELATIVE_PATH VARNOK_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VARNOK_PC_TO_PREFIX "${VARNOK_PC_TO_PREFIX}")
configure_file(cmake/varnok.pc.in ${PROJECT_BINARY_DIR}/varnok.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/varnok.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence and the notice of what the library holds of others go with it (THIRD_PARTY_NOTICES.md).
install(FILES LICENSE THIRD_PARTY_NOTICES.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Install rules: the driver and runtime libraries, the public headers, vdl
# with its man page, and a package for programs (find_package(vdl) and
# pkg-config). The tree is relocatable: vdl finds the libraries and the
# driver relative to itself, and the package files find the tree relative
# to themselves, so an installed tree may be moved as a whole.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library folder as seen from bin/ and from the package files.
file(RELATIVE_PATH vdl_bin_to_lib "/${CMAKE_INSTALL_BINDIR}" "/${CMAKE_INSTALL_LIBDIR}")
file(RELATIVE_PATH vdl_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" vdl_pc_to_prefix "${vdl_pc_to_prefix}")

# The driver needs the runtime beside it; programs link the runtime and
# load the driver by its path.
set_target_properties(v60runx PROPERTIES EXPORT_NAME runtime INSTALL_RPATH "$ORIGIN")
set_target_properties(v60vdlx PROPERTIES EXPORT_NAME driver INSTALL_RPATH "$ORIGIN")
install(TARGETS v60runx v60vdlx EXPORT vdlTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vdl DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

install(EXPORT vdlTargets NAMESPACE vdl:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdl)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vdlConfig.cmake.in ${PROJECT_BINARY_DIR}/vdlConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdl)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vdlConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vdlConfig.cmake ${PROJECT_BINARY_DIR}/vdlConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdl)
configure_file(${PROJECT_SOURCE_DIR}/cmake/vdl.pc.in ${PROJECT_BINARY_DIR}/vdl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vdl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET vdl)
  set_target_properties(vdl PROPERTIES INSTALL_RPATH "$ORIGIN/${vdl_bin_to_lib}")
  # Where driver_path.cpp looks for the driver, relative to the executable.
  target_compile_definitions(vdl PRIVATE VDL_INSTALLED_DRIVER="${vdl_bin_to_lib}/$<TARGET_FILE_NAME:v60vdlx>")
  install(TARGETS vdl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man page: written parts from docs/vdl.1.in, each command's options
  # from its --help, so that the page follows the commands.
  set(vdl_man ${PROJECT_BINARY_DIR}/docs/vdl.1)
  add_custom_command(OUTPUT ${vdl_man}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${CMAKE_COMMAND} -DVDL=$<TARGET_FILE:vdl> -DTEMPLATE=${PROJECT_SOURCE_DIR}/docs/vdl.1.in
            -DOUTPUT=${vdl_man} -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/VdlManPage.cmake
    DEPENDS vdl ${PROJECT_SOURCE_DIR}/docs/vdl.1.in ${PROJECT_SOURCE_DIR}/cmake/VdlManPage.cmake
    COMMENT "Writing the vdl man page")
  add_custom_target(vdl_man_page ALL DEPENDS ${vdl_man})
  install(FILES ${vdl_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

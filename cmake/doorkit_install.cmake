# The door kit for other doors, as `cmake --install` installs it: one static
# library (libquipwal_doorkit.a: the kit and what it needs of the sysop's
# programs, the platform and the pure layer), the public headers
# (include/quipwal), a CMake package (find_package(QuipwalDoorkit) gives
# Quipwal::doorkit) and a pkg-config file (quipwal-doorkit), under the
# GNUInstallDirs paths, so that the library directory may be a multiarch one.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Objects optimised at link time hold GCC's intermediate code alone, which
# only the same compiler could link: the kit's carry machine code besides.
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(layer quipwal_pure quipwal_platform quipwal_sysop quipwal_doorkit)
    target_compile_options(${layer} PRIVATE -ffat-lto-objects)
  endforeach()
endif()

# The layers' objects in one archive, beside (not in place of) the layers'
# own archives, which the door links.
add_library(quipwal_doorkit_kit STATIC
  $<TARGET_OBJECTS:quipwal_pure> $<TARGET_OBJECTS:quipwal_platform>
  $<TARGET_OBJECTS:quipwal_sysop> $<TARGET_OBJECTS:quipwal_doorkit>)
set_target_properties(quipwal_doorkit_kit PROPERTIES
  OUTPUT_NAME quipwal_doorkit ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/kit
  EXPORT_NAME doorkit LINKER_LANGUAGE CXX)
target_include_directories(quipwal_doorkit_kit INTERFACE
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(quipwal_doorkit_kit INTERFACE cxx_std_20)

set(QUIPWAL_KIT_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QuipwalDoorkit)
install(TARGETS quipwal_doorkit_kit EXPORT QuipwalDoorkitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/quipwal DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QuipwalDoorkitTargets NAMESPACE Quipwal:: DESTINATION ${QUIPWAL_KIT_CMAKEDIR})
configure_package_config_file(cmake/QuipwalDoorkitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kit/QuipwalDoorkitConfig.cmake INSTALL_DESTINATION ${QUIPWAL_KIT_CMAKEDIR})
# 0.x: a new minor version may change the kit's interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kit/QuipwalDoorkitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kit/QuipwalDoorkitConfig.cmake
              ${CMAKE_BINARY_DIR}/kit/QuipwalDoorkitConfigVersion.cmake
        DESTINATION ${QUIPWAL_KIT_CMAKEDIR})

# The pkg-config file names the prefix the install really goes to, which is
# known only then (cmake --install --prefix).
# Its directories are the prefix's (a sysroot then moves them all).
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(kit_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(kit_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(kit_pc_destination "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(kit_pc_destination "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(libdir [=[${kit_pc_LIBDIR}]=])
  set(includedir [=[${kit_pc_INCLUDEDIR}]=])
  set(version \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/quipwal-doorkit.pc.in\"
                 \"${CMAKE_BINARY_DIR}/kit/quipwal-doorkit.pc\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/kit/quipwal-doorkit.pc\"
       DESTINATION \"${kit_pc_destination}\")")

# For door authors: the kit's page and the example door.
set(QUIPWAL_KIT_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quipwal-doorkit-dev)
install(FILES docs/kit.md DESTINATION ${QUIPWAL_KIT_DOCDIR})
install(DIRECTORY examples/hello-door DESTINATION ${QUIPWAL_KIT_DOCDIR}/examples)

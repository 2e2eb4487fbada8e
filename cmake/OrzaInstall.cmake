# Installs the libraries, the public headers and the CMake package orza_hash32, whose target
# orza::hash32 brings the primitives and, on the host backend, the host runtime.
include(CMakePackageConfigHelpers)

set(_orza_targets orza_hash32 orza32)
if(ORZA_BACKEND STREQUAL "host")
  list(APPEND _orza_targets orza_host_runtime)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/runtime/include/orza_host
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
          FILES_MATCHING PATTERN "runtime.h" PATTERN "export.h" PATTERN "device.h"
                         PATTERN "interleaved.h")
endif()
install(TARGETS ${_orza_targets} EXPORT orza_hash32_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
          ${PROJECT_SOURCE_DIR}/include/orza_hash.h
          ${PROJECT_SOURCE_DIR}/include/orza_hash_view.h
          ${PROJECT_SOURCE_DIR}/include/orza_kernel.h
          ${PROJECT_SOURCE_DIR}/include/orza32.h
          ${PROJECT_SOURCE_DIR}/include/orza_result.h
          ${PROJECT_SOURCE_DIR}/include/orza_runtime.h
          ${ORZA_GENERATED_INCLUDE_DIR}/orza_config.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT orza_hash32_targets NAMESPACE orza::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orza_hash32)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orza_hash32Config.cmake.in
  ${PROJECT_BINARY_DIR}/orza_hash32Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orza_hash32)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orza_hash32ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orza_hash32Config.cmake
              ${PROJECT_BINARY_DIR}/orza_hash32ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/orza_hash32)

# The probe code that orza_hash_view.h compiles into a caller's kernels, in its source layout so
# that its own includes resolve (the target adds include/orza_hash32/core).
foreach(_orza_core_header
        common/backend.cuh
        common/table_size.h
        hash_functions/hash_functions.cuh
        hash_table/slots.cuh
        hash_table/cuckoo_device.cuh
        hash_table/lookup_probe.cuh)
  get_filename_component(_orza_core_dir ${_orza_core_header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/src/${_orza_core_header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orza_hash32/core/${_orza_core_dir})
endforeach()

# Install rules for hosts: only libzavo_kx.so (with its soname and development link), the headers of include/
# under include/zavo_kx/, zavo_kx.pc and the CMake package with the imported target zavo_kx::zavo_kx. The static
# libraries, tests, benchmarks, fuzzers and tools stay in the build tree.
include(CMakePackageConfigHelpers)

set(ZAVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zavo_kx)

install(TARGETS zavo_kx EXPORT zavo_kxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development COMPONENT Runtime)

file(GLOB ZAVO_HOST_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${ZAVO_HOST_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zavo_kx COMPONENT Development)

install(EXPORT zavo_kxTargets NAMESPACE zavo_kx:: DESTINATION ${ZAVO_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zavo_kxConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zavo_kxConfig.cmake INSTALL_DESTINATION ${ZAVO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zavo_kxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zavo_kxConfig.cmake ${CMAKE_BINARY_DIR}/zavo_kxConfigVersion.cmake
  DESTINATION ${ZAVO_INSTALL_CMAKEDIR} COMPONENT Development)

# The engine's own dependencies are linked into the shared library, so a host needs only -lzavo_kx. The file
# finds its prefix from its own place, so an install with --prefix (or a moved tree) stays usable.
file(RELATIVE_PATH ZAVO_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZAVO_PC_TO_PREFIX "${ZAVO_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/zavo_kx.pc.in ${CMAKE_BINARY_DIR}/zavo_kx.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zavo_kx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

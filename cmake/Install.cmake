# Installation: the codec library static and shared with its header, the pjmedia plug-in
# (libkwqelm.a with pjmedia_qelm.h), pkg-config files and a CMake package (find_package(kwcodec)),
# kwenc, kwdec and the driver as kwcodec-test (a program named `test` on PATH would shadow the
# shell's).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_include_directories(kwcodec PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(kwcodec PROPERTIES EXPORT_NAME kwcodec_static)

add_library(kwcodec_shared SHARED $<TARGET_OBJECTS:kwcodec>)
target_include_directories(kwcodec_shared PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(kwcodec_shared PRIVATE PkgConfig::FFTW3 Threads::Threads m)
target_link_options(kwcodec_shared PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/kwcodec.map -Wl,--no-undefined)
set_target_properties(kwcodec_shared PROPERTIES OUTPUT_NAME kwcodec EXPORT_NAME kwcodec
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/kwcodec.map)

set(KW_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kwcodec)
set(KW_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The .pc files find the prefix from their own place, so the tree can be installed anywhere
# (cmake --install --prefix) and moved.
file(RELATIVE_PATH KW_PC_PREFIX_FROM_PCDIR "/${KW_PKGCONFIG_DIR}" "/")
string(REGEX REPLACE "/$" "" KW_PC_PREFIX_FROM_PCDIR "${KW_PC_PREFIX_FROM_PCDIR}")

install(TARGETS kwcodec kwcodec_shared EXPORT kwcodecTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/kwcodec/kwcodec.h include/kwcodec/kwcodec.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kwcodec)
install(EXPORT kwcodecTargets NAMESPACE kwcodec:: DESTINATION ${KW_CMAKE_DIR})

configure_package_config_file(cmake/kwcodecConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kwcodecConfig.cmake INSTALL_DESTINATION ${KW_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kwcodecConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kwcodecConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kwcodecConfigVersion.cmake DESTINATION ${KW_CMAKE_DIR})
configure_file(cmake/kwcodec.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kwcodec.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kwcodec.pc DESTINATION ${KW_PKGCONFIG_DIR})

install(TARGETS kwenc kwdec RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS $<TARGET_FILE:kw_test_app> DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME kwcodec-test)

set_target_properties(kwqelm PROPERTIES EXPORT_NAME qelm)
install(TARGETS kwqelm EXPORT kwcodecQelmTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/kwcodec/pjmedia_qelm.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kwcodec)
install(EXPORT kwcodecQelmTargets NAMESPACE kwcodec:: DESTINATION ${KW_CMAKE_DIR})
configure_file(cmake/kwqelm.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kwqelm.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kwqelm.pc DESTINATION ${KW_PKGCONFIG_DIR})

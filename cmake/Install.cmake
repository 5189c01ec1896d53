# `cmake --install` puts the three libraries (with their SONAMEs), the tool
# bin/ntpmodel (which finds the libraries through its RUNPATH), every header
# under include/Kiv and include/model, a CMake package configuration and a
# pkg-config file under the prefix.
#
#   find_package(Ntp REQUIRED)            -> imported targets Ntp::Ntp, Ntp::Oku, Ntp::kiv,
#                                            and the executable Ntp::ntpmodel
#   pkg-config --cflags --libs ntp        -> -I<prefix>/include -L<prefix>/lib -lNtp -lOku -lkiv
#
# tests/install builds a tiny outside project against an installed tree both
# ways and runs it, and runs the installed tool.
include(CMakePackageConfigHelpers)

install(TARGETS kiv Oku Ntp ntpmodel EXPORT NtpTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY Kiv model DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

set(NTP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ntp)
install(EXPORT NtpTargets NAMESPACE Ntp:: DESTINATION ${NTP_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/NtpConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/NtpConfig.cmake
                              INSTALL_DESTINATION ${NTP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/NtpConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NtpConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/NtpConfigVersion.cmake
        DESTINATION ${NTP_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that an
# installed tree can be moved or installed with `cmake --install --prefix`.
file(RELATIVE_PATH NTP_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" NTP_PC_TO_PREFIX "${NTP_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/ntp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ntp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/ntp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# `cmake --install` (with --strip for libraries and tool without their
# symbol tables and debug information) puts under the prefix:
#   lib/libkiv.so.0, libOku.so.0, libNtp.so.0  with their SONAMEs and a
#       RUNPATH of $ORIGIN, so that each finds the others wherever the tree
#       is, with no LD_LIBRARY_PATH
#   bin/ntpmodel  which finds them through its RUNPATH ($ORIGIN/../lib)
#   include/ntp/Kiv/..., include/ntp/model/...  the public headers, in a
#       folder of the package's own that is the consumers' include directory
#   lib/cmake/Ntp/, lib/pkgconfig/ntp.pc  the package files
#   share/doc/ntp/LICENSE
#
#   find_package(Ntp REQUIRED)            -> imported targets Ntp::Ntp, Ntp::Oku, Ntp::kiv,
#                                            and the executable Ntp::ntpmodel
#   pkg-config --cflags --libs ntp        -> -std=c++20 -I<prefix>/include/ntp
#                                            -L<prefix>/lib -lNtp -lOku -lkiv
#
# tests/install installs a tree, moves it, and builds and runs outside
# programs against it both ways with no LD_LIBRARY_PATH, and runs the
# installed tool.
include(CMakePackageConfigHelpers)

install(TARGETS kiv Oku Ntp ntpmodel EXPORT NtpTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Headers internal to the libraries are not installed: no public header
# includes them and a program has no use for them. The state agents' headers
# are among them: a program replicates an entity through
# Kiv/AttrLogConnection.h, and the agent it gets back is a
# Kiv::Entity::KivNboAttrLogSa (Kiv/NboAttrLogSa.h). The agent classes stay
# exported all the same (tests, benchmarks and fuzz targets drive them
# directly). model/values/PairHash.h would be internal too, but the public
# VrfAndHost.h and VrfAndIntf.h compute their hash inline with it, so it is
# installed.
set(NTP_INTERNAL_HEADERS
    model/entities/ObserverList.h
    model/replication/AgentAttach.h
    model/replication/AgentBase.h
    model/replication/ConfigAgent.h
    model/replication/StatusAgent.h
    model/text/CompositeParser.h
    model/values/DefaultVrfName.h)
set(ntp_header_excludes)
foreach(h ${NTP_INTERNAL_HEADERS})
  string(REPLACE "." "\\." h ${h})
  list(APPEND ntp_header_excludes REGEX "/${h}$" EXCLUDE)
endforeach()
install(DIRECTORY Kiv model DESTINATION ${NTP_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" ${ntp_header_excludes})
install(FILES ${NTP_GENERATED_INCLUDE_DIR}/model/LibraryVersion.h DESTINATION ${NTP_INSTALL_INCLUDEDIR}/model)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ntp)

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

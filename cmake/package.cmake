# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package (cpack -G DEB in a build with PULVANE_PACKAGE): the
# static binary, the man page, the sigrok decoder where sigrok looks for
# decoders, a udev rule for the nodes plain Debian gives to no group, and
# the copyright file and changelog Debian asks for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(PULVANE_DEB_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(PULVANE_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(PULVANE_DEB_ARCH armhf)
else()
  set(PULVANE_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

# Debian keeps these compressed, with no name or time in the header.
foreach(doc pulvane.1 changelog)
  if(doc STREQUAL "pulvane.1")
    set(source ${PROJECT_SOURCE_DIR}/doc/pulvane.1)
  else()
    set(source ${PROJECT_SOURCE_DIR}/packaging/changelog)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${doc}.gz
                     COMMAND gzip -9n -c ${source} > ${CMAKE_BINARY_DIR}/${doc}.gz
                     DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/pulvane.1.gz ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/pulvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pulvane)
# Plain Debian gives GPIO chips and spidev nodes to no group: the rule gives
# them to gpio and spi, which the postinst makes where they are missing.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-pulvane.rules DESTINATION lib/udev/rules.d)
# The services (the keyboard adapters and the panel at boot), enabled by the
# user, who picks the line: every unit in contrib/systemd/, the one list the
# maintainer scripts are given too.
file(GLOB PULVANE_UNIT_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/contrib/systemd/*.service)
list(SORT PULVANE_UNIT_FILES)
set(PULVANE_UNITS "")
foreach(unit ${PULVANE_UNIT_FILES})
  get_filename_component(name ${unit} NAME)
  string(APPEND PULVANE_UNITS " ${name}")
endforeach()
string(STRIP "${PULVANE_UNITS}" PULVANE_UNITS)
install(FILES ${PULVANE_UNIT_FILES} DESTINATION lib/systemd/system)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${CMAKE_BINARY_DIR}/maintainer/${script} @ONLY)
  file(COPY ${CMAKE_BINARY_DIR}/maintainer/${script} DESTINATION ${CMAKE_BINARY_DIR}/control
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME pulvane)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/sigrok/x1kbd/__init__.py ${PROJECT_SOURCE_DIR}/contrib/sigrok/x1kbd/pd.py
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/libsigrokdecode/decoders/x1kbd)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pulvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PULVANE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The pulvane developers <pulvane@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: one binary runs on every Debian and Raspberry Pi OS release of its
# architecture, so it depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS sigrok-cli)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/control/postinst ${CMAKE_BINARY_DIR}/control/prerm
    ${CMAKE_BINARY_DIR}/control/postrm)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PC or Raspberry Pi as the keyboard of an X1 computer")
set(CPACK_PACKAGE_DESCRIPTION "pulvane sends keys to an X1 computer in the pulse code of its own keyboard,
on a parallel-port data line, a GPIO line, an SPI controller's MOSI or an
FTDI FT232H board's MPSSE on USB: one
key, a program listing typed 100 ms a key, or what is typed live. It also
listens to a keyboard's line, or decodes a recording of one, and lists the
lines this machine offers (pulvane --list).")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
include(CPack)

# Installing the program like any other command-line tool.
#
#   cmake --install build --strip --prefix /usr/local
#       PREFIX/bin/eventsync, stripped as in the package (without --strip it
#       keeps its symbols and debugging information, ten times the size),
#       PREFIX/share/man/man1/eventsync.1 and PREFIX/share/doc/eventsync/README.md
#   cd build && cpack -G DEB
#       eventsync_<version>_<arch>.deb: usr/bin/eventsync, the manual page
#       compressed, usr/share/doc/eventsync/README.md (the path that --help
#       names), and the changelog and copyright file that Debian asks for
#
# The package version is the project's version; the banner's "Version 1.00ß"
# is the program's own text and has nothing to do with it.
include(GNUInstallDirs)

set(EVENTSYNC_MAINTAINER "eventsync developers <eventsync@example.org>")
set(EVENTSYNC_MAN_PAGE ${PROJECT_SOURCE_DIR}/man/eventsync.1)

# What `cmake --install` puts in place: components "program", "manual" and
# "guide" (the README, which the package installs too).
install(TARGETS eventsync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${EVENTSYNC_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT manual)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT guide)

# Debian's form of the page, with the files that every Debian package carries:
# component "debian", which only the package installs. gzip -n leaves the name
# and time out of the header, so that the same sources give the same package.
find_program(GZIP_EXECUTABLE gzip)
if(GZIP_EXECUTABLE)
  set(debian_dir ${PROJECT_BINARY_DIR}/debian)
  # The time of the build, or SOURCE_DATE_EPOCH when it is set.
  string(TIMESTAMP release_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(CONFIGURE OUTPUT ${debian_dir}/changelog CONTENT "\
${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${EVENTSYNC_MAINTAINER}  ${release_date}
")
  # The copyright file in Debian's machine-readable form, from LICENSE (the MIT
  # licence, "Expat" in Debian's names): its copyright line, and its terms as
  # the text of the licence, each line indented by a blank and an empty line
  # written as a full stop.
  set(license_file ${PROJECT_SOURCE_DIR}/LICENSE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${license_file})
  file(READ ${license_file} license)
  if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
  endif()
  set(license_copyright "${CMAKE_MATCH_1}")
  string(REPLACE "\n\n" "\n.\n" license_terms "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " license_terms " ${license_terms}")
  file(CONFIGURE OUTPUT ${debian_dir}/copyright CONTENT "\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${EVENTSYNC_MAINTAINER}

Files: *
Copyright: ${license_copyright}
License: Expat
${license_terms}
")
  set(compressed ${debian_dir}/eventsync.1.gz ${debian_dir}/changelog.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${EVENTSYNC_MAN_PAGE} > ${debian_dir}/eventsync.1.gz
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${debian_dir}/changelog > ${debian_dir}/changelog.gz
    DEPENDS ${EVENTSYNC_MAN_PAGE} ${debian_dir}/changelog
    COMMENT "Compressing the manual page and the changelog for the Debian package"
    VERBATIM)
  add_custom_target(debian_files ALL DEPENDS ${compressed})

  install(FILES ${debian_dir}/eventsync.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${debian_dir}/changelog.gz ${debian_dir}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
  set(package_components program guide debian)
else()
  message(STATUS "gzip not found: the Debian package gets the manual page uncompressed")
  set(package_components program manual guide)
endif()

# The package: one monolithic .deb of the components above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_CONTACT ${EVENTSYNC_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${EVENTSYNC_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps the nodes of a PCBoard installation in step around an event")
set(CPACK_PACKAGE_DESCRIPTION "\
eventsync holds the other nodes of a multi-node PCBoard bulletin board
installation while node 1, the controller, runs its scheduled event, and
releases them afterwards: node 1 runs it with /DOWN:2 before the event work
and with /UP:2 after it, and node 2 runs it with /NODE:2, acknowledges the
request and holds, showing the time, until it is released. With /NODES: it
serves up to 999 nodes. The nodes meet only through a small flag file in the
directory that PCBOARD.DAT names for USERNET.DAT, on a disk that every node
reaches.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # eventsync_<version>_<arch>.deb
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
foreach(component ${package_components})
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${PROJECT_BINARY_DIR} ${PROJECT_NAME} ${component} /)
endforeach()
include(CPack)

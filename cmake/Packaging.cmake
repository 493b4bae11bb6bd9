# What `cmake --install` lays out below the prefix, and the Debian package CPack builds from it
# (scripts/package). Only the programs and their documentation are installed: the layer libraries
# are static and linked into the programs.
include(GNUInstallDirs)

# Who answers for the package: the Maintainer field, the changelog's signature and the copyright
# file's contact. Debian's own setting for it (DEBFULLNAME and DEBEMAIL) wins when it is there.
set(updb_default_maintainer "Seed 714d3cf0 maintainers <maintainers@users.noreply.c-seed-714d3cf0.example>")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(updb_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  elseif("$ENV{DEBEMAIL}" MATCHES "<")
    set(updb_default_maintainer "$ENV{DEBEMAIL}")
  endif()
endif()
set(UPDB_PACKAGE_MAINTAINER "${updb_default_maintainer}" CACHE STRING
    "The package's maintainer, as \"Name <address>\"")

install(TARGETS UpdateDatabase mdbtool objpreview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/updatedatabase.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/updatedatabase.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The manual pages carry the project's version in their footer and are installed compressed,
# as Debian installs them (gzip -9n: no name and no time in the header, the same bytes each build).
find_program(UPDB_GZIP gzip REQUIRED)
set(updb_compressed "")
# updb_compressed_file(SOURCE OUTPUT DESTINATION [RENAME NAME]): SOURCE configured, then gzipped.
function(updb_compressed_file source output destination)
  cmake_parse_arguments(F "" "RENAME" "" ${ARGN})
  configure_file(${source} ${output} @ONLY)
  add_custom_command(OUTPUT ${output}.gz
                     COMMAND ${UPDB_GZIP} -9n -c ${output} > ${output}.gz
                     DEPENDS ${output}
                     COMMENT "Compressing ${output}")
  if(F_RENAME)
    install(FILES ${output}.gz DESTINATION ${destination} RENAME ${F_RENAME})
  else()
    install(FILES ${output}.gz DESTINATION ${destination})
  endif()
  set(updb_compressed ${updb_compressed} ${output}.gz PARENT_SCOPE)
endfunction()
foreach(page UpdateDatabase.1 mdbtool.1 objpreview.1)
  updb_compressed_file(docs/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
updb_compressed_file(docs/man/cs/UpdateDatabase.1.in ${CMAKE_BINARY_DIR}/man/cs/UpdateDatabase.1
                     ${CMAKE_INSTALL_MANDIR}/cs/man1)

# The user's documentation: what the program does, how to run it, where backups and logs go
# (not the developers' README of the source tree), the .mdb formats of mdbtool, the Debian
# changelog (a native package's: changelog.gz) and the machine-readable copyright file.
set(updb_doc ${CMAKE_INSTALL_DATADIR}/doc/updatedatabase)
install(FILES packaging/README.md docs/mdbtool.md DESTINATION ${updb_doc})
updb_compressed_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog ${updb_doc})
configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright DESTINATION ${updb_doc})
add_custom_target(compressed_docs ALL DEPENDS ${updb_compressed})

# The Debian package: updatedatabase_VERSION_amd64.deb. Its library dependencies are those of the
# installed binaries as dpkg-shlibdeps finds them, so no build-only package (compilers, -dev,
# test libraries) ends up among them; what Qt loads at run time is named here: its Czech
# translations (the platform's buttons and dialogs, Ano/Ne) and its SVG icon engine (the icon).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME updatedatabase)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "UpdateDatabase developers")
set(CPACK_PACKAGE_CONTACT "${UPDB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPDB_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brings a VELORIN catalogue up to date from an Access database")
# Lines within 80 columns with the leading blank the control file gives them.
set(CPACK_PACKAGE_DESCRIPTION
    "UpdateDatabase copies a producer's rows from a newly delivered Microsoft\n\
Access (.mdb) database into the catalogue database of the VELORIN catalogue\n\
application, renders a 64 x 64 preview of each row's 3D object and keeps the\n\
catalogue's folder pictures in step; interactively in its main window or from\n\
a script, with a dry run, a report and backups to undo a run.\n\
mdbtool, the command line of its .mdb engine, lists, exports, checks, creates\n\
and edits Jet 4 databases; objpreview shows what a run makes of one object.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6svg6")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

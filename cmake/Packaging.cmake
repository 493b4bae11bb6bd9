# What `cmake --install` lays out below the prefix, and the Debian package CPack builds from it
# (scripts/package). Only the programs and their documentation are installed: the layer libraries
# are static and linked into the programs.
include(GNUInstallDirs)

install(TARGETS UpdateDatabase mdbtool objpreview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/updatedatabase.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/updatedatabase.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The manual pages carry the project's version in their footer.
foreach(page UpdateDatabase.1 mdbtool.1)
  configure_file(docs/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES README.md docs/mdbtool.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/updatedatabase)

# The Debian package: updatedatabase_VERSION_amd64.deb. Its dependencies are those of the installed
# binaries as dpkg-shlibdeps finds them, so no build-only package (compilers, -dev, test libraries)
# ends up among them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME updatedatabase)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "UpdateDatabase developers")
set(CPACK_PACKAGE_CONTACT "UpdateDatabase developers <updatedatabase@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brings a VELORIN catalogue up to date from a delivered Access database")
set(CPACK_PACKAGE_DESCRIPTION
    "UpdateDatabase copies a producer's rows from a newly delivered Microsoft Access (.mdb) database into\n\
the catalogue database of the VELORIN catalogue application, renders a 64 x 64 preview of each\n\
row's 3D object and keeps the catalogue's folder pictures in step; interactively in its main\n\
window or from a script. mdbtool, the command line of its .mdb engine, lists, exports, checks,\n\
creates and edits Jet 4 databases.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own button and dialog texts in Czech; the program runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

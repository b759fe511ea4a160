# What `cmake --install` puts beside the program and the checker (they
# install themselves from app/ and jet/), and the Debian package cpack makes
# of it: `cpack -G DEB` in the build folder (scripts/check-package tries it).

set(TELLAVO_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tellavo)
install(FILES README.md docs/installation.md docs/registry_file.md docs/error_log.md
  DESTINATION ${TELLAVO_DOCDIR})
install(FILES
    docs/examples/tellavo.conf
    docs/examples/tellavo-transfer.service
    docs/examples/tellavo-transfer.timer
    docs/examples/tellavo-transfer-task.xml
  DESTINATION ${TELLAVO_DOCDIR}/examples)

set(CPACK_PACKAGE_NAME tellavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tellavo")
set(CPACK_PACKAGE_CONTACT "Tellavo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "copies a school's students from its SIS into the card database")
set(CPACK_PACKAGE_DESCRIPTION
  "Tellavo copies the current students of a school's student information system, reached over ODBC, into the Access card database Patron.mdb of its identity-card product: it issues card numbers, decides the print queue and logs the students it could not transfer. Includes tellavo-mdbcheck, which checks and recovers a card database.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the two programs link, found by dpkg-shlibdeps (Qt, unixODBC,
# the C++ run time); besides them what is loaded at run time: Qt's platform
# plugins (the window), and unixODBC's configuration tools.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, odbcinst")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-postgresql | odbc-mariadb | tdsodbc, mdbtools")
set(CPACK_GENERATOR DEB)
include(CPack)

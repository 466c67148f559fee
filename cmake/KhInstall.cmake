# The installed layout, the same under any prefix (cmake --install --prefix P):
#   P/bin/kestreliahost                 the command (answers --help/--version/--toggle-recording)
#   P/bin/kestreliahost-app             the application program the command runs from beside itself
#   P/share/kestreliahost/...           the files the programs look up beside themselves (hooks,
#                                       moorpty, built-in templates; their own install() rules)
#   P/share/applications/kestreliahost.desktop
#   P/share/icons/hicolor/{scalable,NxN}/apps/kestreliahost.{svg,png}
#   P/share/metainfo/app.kestrelia.KestreliaHost.metainfo.xml
#   P/share/man/man1/kestreliahost{,-app}.1.gz, P/share/doc/kestreliahost/{copyright,changelog.gz}
# and the Debian package made from it with CPack (scripts/package).

# Installing (and packing) copies what was built and builds nothing itself: scripts/package builds
# the two programs first, and the layout tests install the tree they run in.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(KH_RELEASE_DATE "2026-12-19")
set(KH_RELEASE_DATE_RFC2822 "Sat, 19 Dec 2026 00:00:00 +0000")
set(KH_PACKAGE_MAINTAINER "Kestrelia <packages@kestrelia.app>" CACHE STRING
    "The Debian package's Maintainer field")
set(KH_APPSTREAM_ID "app.kestrelia.KestreliaHost")

install(TARGETS kestreliahost kestreliahost-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/resources/kestreliahost.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/kestreliahost.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/kestreliahost.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

set(KH_INSTALL_STAGE ${PROJECT_BINARY_DIR}/install-files)
configure_file(${PROJECT_SOURCE_DIR}/resources/kestreliahost.metainfo.xml.in
  ${KH_INSTALL_STAGE}/${KH_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${KH_INSTALL_STAGE}/${KH_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The manual page and the changelog, compressed the way Debian keeps them (no name or time stamp
# in the gzip header, so the same sources give the same bytes).
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${KH_INSTALL_STAGE}/changelog @ONLY)
# The application program is described on the command's page.
file(WRITE ${KH_INSTALL_STAGE}/kestreliahost-app.1 ".so man1/kestreliahost.1\n")
foreach(pair "changelog|${KH_INSTALL_STAGE}/changelog"
             "kestreliahost.1|${PROJECT_SOURCE_DIR}/resources/kestreliahost.1"
             "kestreliahost-app.1|${KH_INSTALL_STAGE}/kestreliahost-app.1")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  execute_process(COMMAND gzip -n -9 -c ${source} OUTPUT_FILE ${KH_INSTALL_STAGE}/${name}.gz
    RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip ${source} failed: ${gzip_result}")
  endif()
  if(source MATCHES "^${PROJECT_SOURCE_DIR}/")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  endif()
endforeach()
install(FILES ${KH_INSTALL_STAGE}/kestreliahost.1.gz ${KH_INSTALL_STAGE}/kestreliahost-app.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${KH_INSTALL_STAGE}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestreliahost)

# The Debian package: the layout above under /usr. dpkg-shlibdeps finds the shared libraries'
# packages (Qt 6, QCoro, qtkeychain, ICU, OpenSSL...); what is loaded only at run time is named
# here: Python for the hook scripts, libcurl (loaded for the first download), the QML modules the
# windows import. Recommends: what an
# optional road needs (clipboard typing on Wayland, a Secret Service for the keys, the desktop
# portal, the browser and file-manager opener, Qt's Wayland platform, BlueZ for the devices).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestreliahost)
set(CPACK_PACKAGE_VENDOR Kestrelia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "speech to text for people who work with AI coding agents")
# The long description (CPack puts the summary above it as the synopsis).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KestreliaHost (BM Shenglan Assistant) turns speech into text and types it
into the front window or into the terminal of a Claude Code or Codex session.
Its status page shows the agents' sessions and usage; tool-permission
requests can be approved from a Bluetooth pad or stick.")
set(CPACK_PACKAGE_CONTACT "${KH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kestrelia.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "python3, libcurl4, qml6-module-qtqml, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-templates, qml6-module-qtquick-window, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "wl-clipboard, gnome-keyring, xdg-desktop-portal, xdg-utils, qt6-wayland, bluez")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "zsh")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
# A package from a tree not configured for it would name the wrong way to install the next release
# on the product updates page (cpack -D KH_PACKAGE_ANY_KIND=ON lets the layout tests make one).
set(CPACK_KH_INSTALL_KIND "${KH_INSTALL_KIND}")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/KhPackageCheck.cmake)
include(CPack)

# Read by cpack before it packs: the Debian package only from a tree built with KH_INSTALL_KIND=deb.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_KH_INSTALL_KIND STREQUAL "deb" AND NOT KH_PACKAGE_ANY_KIND)
  message(FATAL_ERROR "This tree is configured with KH_INSTALL_KIND=${CPACK_KH_INSTALL_KIND}; "
                      "make the Debian package with scripts/package (KH_INSTALL_KIND=deb).")
endif()

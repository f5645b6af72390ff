# The Debian package (tools/make-deb runs CPack with it): the installed files under /usr, the
# library dependencies found by dpkg-shlibdeps, and the Qt platform plugins the window needs
# (the Qt libraries only recommend them).
set(CPACK_PACKAGE_NAME glimora-communicator)
set(CPACK_PACKAGE_VENDOR "Glimora developers")
set(CPACK_PACKAGE_CONTACT "Glimora developers <developers@glimora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up sign and lighting controllers over RS-232")
# The synopsis is the summary above; CPack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Glimora Communicator sets up a Glimora sign and lighting controller over an
RS-232 serial line: device parameter pages, a terminal for the raw traffic,
a port settings dialog and the device's firmware information.

The package holds the simulated device glimora-device-sim as well, so the tool
can be tried without hardware.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)

# The application's identity and package information, written only here: the application context
# compiles them in (src/package_info.h.in), and the Debian package takes its name, version,
# description, maintainer and icons from them (cmake/Packaging.cmake).
set(ZORVA_PRODUCT_NAME "Zorva-programming")
set(ZORVA_VERSION_TEXT "1.0.0")
set(ZORVA_AUTHORS "Zorva")
set(ZORVA_DESCRIPTION "Zorva desktop standalone — programming")
set(ZORVA_PACKAGE_NAME_IN_BUILD "zorva_programming")
# The packaging icons of config/data/icons, in the configuration's order.
set(ZORVA_PACKAGING_ICONS 32x32.png 128x128.png 128x128@2x.png icon.png icon.ico)

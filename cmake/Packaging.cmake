# The Debian package (tools/package.sh runs CPack on a Release build). The program and the libraries
# it loads share one private folder, where the program finds them beside itself; the command on the
# search path is a link to it. Name, version, description and maintainer come from the package
# information (config/package_info.cmake), the dependencies from the libraries (dpkg-shlibdeps).
string(TOLOWER "${ZORVA_PRODUCT_NAME}" zorva_debian_package)
if(NOT zorva_debian_package MATCHES "^[a-z0-9][a-z0-9.+-]+$")
  message(FATAL_ERROR "the product name ${ZORVA_PRODUCT_NAME} makes no Debian package name")
endif()
# The private folder is the architecture's library folder's own subfolder, where ldconfig never
# looks: the libraries are the program's alone.
set(zorva_private_dir lib/${CMAKE_LIBRARY_ARCHITECTURE}/${zorva_debian_package})
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  set(zorva_private_dir lib/${zorva_debian_package})
endif()
set(zorva_packaging_dir ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS zorva RUNTIME DESTINATION ${zorva_private_dir})
install(TARGETS zorva_window_mode zorva_window_shell_gtk LIBRARY DESTINATION ${zorva_private_dir})
install(TARGETS zorva_webext LIBRARY DESTINATION ${zorva_private_dir}/webext)
file(MAKE_DIRECTORY ${zorva_packaging_dir})
file(CREATE_LINK ../${zorva_private_dir}/zorva ${zorva_packaging_dir}/zorva SYMBOLIC)
install(FILES ${zorva_packaging_dir}/zorva DESTINATION bin)

# The desktop entry and its icon are named by the application identifier.
configure_file(${PROJECT_SOURCE_DIR}/config/data/desktop-entry.desktop.in
               ${zorva_packaging_dir}/${ZORVA_APP_IDENTIFIER}.desktop @ONLY)
install(FILES ${zorva_packaging_dir}/${ZORVA_APP_IDENTIFIER}.desktop DESTINATION share/applications)

# Each PNG of the packaging icons goes to the theme folder of its real size, read from its header;
# the Windows icon has no place there.
foreach(icon IN LISTS ZORVA_PACKAGING_ICONS)
  if(NOT icon MATCHES "\\.png$")
    continue()
  endif()
  set(icon_file ${PROJECT_SOURCE_DIR}/config/data/icons/${icon})
  file(READ ${icon_file} icon_header LIMIT 24 HEX)
  string(SUBSTRING "${icon_header}" 0 16 icon_signature)
  string(SUBSTRING "${icon_header}" 32 8 icon_width)
  string(SUBSTRING "${icon_header}" 40 8 icon_height)
  math(EXPR icon_width "0x${icon_width}")
  math(EXPR icon_height "0x${icon_height}")
  if(NOT icon_signature STREQUAL "89504e470d0a1a0a" OR NOT icon_width EQUAL icon_height)
    message(FATAL_ERROR "the packaging icon ${icon} is no square PNG")
  endif()
  install(FILES ${icon_file} DESTINATION share/icons/hicolor/${icon_width}x${icon_height}/apps
          RENAME ${ZORVA_APP_IDENTIFIER}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${zorva_debian_package})
set(CPACK_PACKAGE_VERSION ${ZORVA_VERSION_TEXT})
set(CPACK_PACKAGE_VENDOR ${ZORVA_AUTHORS})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ZORVA_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION "A desktop application that gives one panel of the Zorva web platform, the\nprogramming tutor, a native window of its own.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZORVA_AUTHORS})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

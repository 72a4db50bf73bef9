# Install layout and the Debian package.
#
#   bin/quillbeam
#   share/applications/quillbeam.desktop
#   share/metainfo/quillbeam.metainfo.xml
#   share/icons/hicolor/<n>x<n>/apps/quillbeam.png
#
# Only the shell itself is installed: the test build and the test and benchmark programs stay in
# the build tree. `cmake --build <build> --target package` (or `cpack`) writes the .deb.
include(GNUInstallDirs)

set(QB_PACKAGING_DATA "${CMAKE_CURRENT_SOURCE_DIR}/desktop/packaging")
set(QB_HICOLOR_ICONS "${CMAKE_CURRENT_SOURCE_DIR}/desktop/icons/hicolor")

install(TARGETS quillbeam RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${QB_PACKAGING_DATA}/quillbeam.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${QB_PACKAGING_DATA}/quillbeam.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# One directory per size drawn by scripts/make_icons.py.
file(GLOB QB_ICON_SIZES RELATIVE "${QB_HICOLOR_ICONS}" "${QB_HICOLOR_ICONS}/*")
foreach(size ${QB_ICON_SIZES})
  if(EXISTS "${QB_HICOLOR_ICONS}/${size}/quillbeam.png")
    install(FILES "${QB_HICOLOR_ICONS}/${size}/quillbeam.png"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps")
  endif()
endforeach()

# ---- Debian package ----
set(QUILLBEAM_PACKAGE_MAINTAINER "Quillbeam developers <developers@quillbeam.invalid>" CACHE STRING
    "Maintainer field of the Debian package: a name and an address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbeam)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quillbeam")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the Quillbeam service")
set(CPACK_PACKAGE_DESCRIPTION
"Quillbeam opens the hosted Quillbeam web application in a window of its own,
with a standard application menu, and lets its pages reach the desktop through
a bridge of native commands: running allowed programs with streamed output,
opening files and links, WebSocket connections, window events and well-known
folders. The security configuration is compiled into the executable and closed
by default: remote pages may call nothing until a rule admits their origin.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLBEAM_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the executable links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Directories in the package as Debian expects them, whatever the packager's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)

# ---- tests of the layout and the package ----
if(QUILLBEAM_TESTING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
  find_program(APPSTREAMCLI appstreamcli REQUIRED)
  set(QB_PACKAGING_TEST "${CMAKE_CURRENT_SOURCE_DIR}/desktop/tests/packaging/check_packaging.py")
  set(QB_PACKAGING_ARGS
    --source-dir "${CMAKE_CURRENT_SOURCE_DIR}" --build-dir "${CMAKE_BINARY_DIR}" --config $<CONFIG>
    --version "${PROJECT_VERSION}" --cmake "${CMAKE_COMMAND}" --cpack "${CMAKE_CPACK_COMMAND}"
    --desktop-file-validate "${DESKTOP_FILE_VALIDATE}" --appstreamcli "${APPSTREAMCLI}")
  add_test(NAME packaging.install COMMAND ${Python3_EXECUTABLE} "${QB_PACKAGING_TEST}" install ${QB_PACKAGING_ARGS})
  add_test(NAME packaging.deb COMMAND ${Python3_EXECUTABLE} "${QB_PACKAGING_TEST}" deb ${QB_PACKAGING_ARGS})
  set_tests_properties(packaging.install packaging.deb PROPERTIES TIMEOUT 300 LABELS packaging
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()

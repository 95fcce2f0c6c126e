# `cmake --install` layout and the Debian package. Everything the programs need at run time (sounds, icons,
# default settings) is compiled into them, so the executables, the desktop entry, the icons and the manual
# pages are all there is to install.
include(GNUInstallDirs)

set(VELQUOR_DATA_DIR ${CMAKE_SOURCE_DIR}/data)

# Manual pages are installed gzipped, as Debian wants them; they are remade when the sources change.
function(velquor_install_man page)
  set(source ${VELQUOR_DATA_DIR}/man/${page})
  set(zipped ${CMAKE_BINARY_DIR}/man/${page}.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${zipped} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
  install(FILES ${zipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

if(TARGET velquor)
  install(TARGETS velquor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${VELQUOR_DATA_DIR}/velquor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size 16 32 48 64 128 256)
    install(FILES ${VELQUOR_DATA_DIR}/icons/hicolor-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME velquor.png)
  endforeach()
  install(FILES ${VELQUOR_DATA_DIR}/icons/velquor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  velquor_install_man(velquor.1)
endif()
if(TARGET velquor-sim)
  install(TARGETS velquor-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  velquor_install_man(velquor-sim.1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velquor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velquor")
set(CPACK_PACKAGE_CONTACT "Velquor developers <dev@velquor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live-chat console for the operators of a web site")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop console that operators of a website live-chat service run all day: it shows the site's live\n"
    "visitors, runs chats, invitations and transfers, quick replies, files and screenshots, and tells the\n"
    "operator of everything by tray balloons, sounds and global hot keys. velquor-sim, a local stand-in for\n"
    "the service, comes with it for trying the console out.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VELQUOR_MAKER_URL}")
# Library dependencies come from dpkg-shlibdeps; the Qt plugins the console loads (the X11 platform plugin
# is in libqt6gui6, the sound back ends in libqt6multimedia6) come with the libraries it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library the console links: Qt's own Chinese texts (message-box buttons, the file dialog), loaded at
# start. dpkg-shlibdeps adds the libraries to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
# On a Wayland desktop the console runs natively through Qt's wayland plugin; without it Qt falls back to
# XWayland (QT_QPA_PLATFORM=xcb chooses that on purpose).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

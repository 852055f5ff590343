# What `cmake --install` puts where, and the Debian package made of it
# (`./package`, CPack's DEB generator).
include(GNUInstallDirs)

install(TARGETS qelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qelvo-meter)
  install(TARGETS qelvo-meter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages and the changelog go compressed, as Debian has them.
set(qelvo_compressed "")
foreach(source docs/qelvo.1 docs/qelvo-meter.1 packaging/changelog)
  get_filename_component(name "${source}" NAME)
  set(output "${CMAKE_BINARY_DIR}/compressed/${name}.gz")
  add_custom_command(OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/compressed"
    COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/${source}" > "${output}"
    DEPENDS "${CMAKE_SOURCE_DIR}/${source}")
  list(APPEND qelvo_compressed "${output}")
endforeach()
add_custom_target(qelvo-compressed-docs ALL DEPENDS ${qelvo_compressed})
install(FILES "${CMAKE_BINARY_DIR}/compressed/qelvo.1.gz" "${CMAKE_BINARY_DIR}/compressed/qelvo-meter.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The README and the guide keep their relative links: README.md beside a
# docs folder with the guide and its pictures.
set(QELVO_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/qelvo")
install(FILES README.md packaging/copyright DESTINATION ${QELVO_DOC_DIR})
install(FILES "${CMAKE_BINARY_DIR}/compressed/changelog.gz" DESTINATION ${QELVO_DOC_DIR})
file(GLOB qelvo_doc_pictures "${CMAKE_SOURCE_DIR}/docs/*.png")
install(FILES docs/guide.md docs/architecture.md ${qelvo_doc_pictures} DESTINATION ${QELVO_DOC_DIR}/docs)

# The desktop entry, its icon and the udev rule for the meter cables.
install(FILES packaging/qelvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${QELVO_ICON_SIZES})
  install(FILES "${CMAKE_BINARY_DIR}/icons/${size}x${size}/qelvo.png"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
set(QELVO_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed (below the prefix' root)")
install(FILES packaging/60-qelvo.rules DESTINATION "${QELVO_UDEV_RULES_DIR}")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qelvo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Qelvo developers <qelvo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphical data logger for digital multimeters")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Qelvo records the readings of a Metex or VC820-family digital multimeter\non a serial or USB-serial port, draws them as a graph in a window or in the\nterminal, and writes them to a text file with minimum, maximum and mean.\nqelvo-meter emulates a meter on a pseudo-terminal, for trying it without one.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened with dlopen for --publish, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmosquitto1")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

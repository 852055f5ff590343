# What `cmake --install` puts where; the Debian package (debian/, made by
# `./package`) installs the same.
include(GNUInstallDirs)

install(TARGETS qelvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qelvo-meter)
  install(TARGETS qelvo-meter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages and the changelog go compressed, as Debian has them.
set(qelvo_compressed "")
foreach(source docs/qelvo.1 docs/qelvo-meter.1 debian/changelog)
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
install(FILES README.md debian/copyright DESTINATION ${QELVO_DOC_DIR})
install(FILES "${CMAKE_BINARY_DIR}/compressed/changelog.gz" DESTINATION ${QELVO_DOC_DIR})
file(GLOB qelvo_doc_pictures "${CMAKE_SOURCE_DIR}/docs/*.png")
install(FILES docs/guide.md docs/architecture.md ${qelvo_doc_pictures} DESTINATION ${QELVO_DOC_DIR}/docs)

# The desktop entry, its icon, the AppStream metainfo that software centres
# list, and the udev rule for the meter cables.
install(FILES packaging/qelvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/io.github.qelvo.qelvo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${QELVO_ICON_SIZES})
  install(FILES "${CMAKE_BINARY_DIR}/icons/${size}x${size}/qelvo.png"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
set(QELVO_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Where the udev rule is installed (below the prefix' root)")
install(FILES packaging/60-qelvo.rules DESTINATION "${QELVO_UDEV_RULES_DIR}")

# The unit that records unattended, one instance a settings file, and an
# example of such a file.
set(QELVO_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd unit is installed (below the prefix' root)")
install(FILES "packaging/qelvo@.service" DESTINATION "${QELVO_SYSTEMD_UNIT_DIR}")
install(FILES packaging/example.conf DESTINATION ${QELVO_DOC_DIR}/examples)

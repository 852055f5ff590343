# The bitmap font of the screen model: code page 437 glyphs of 8×14 and 8×8
# pixels, generated at build time from the console fonts of the Debian
# package console-data. The code page 865 fonts supply all but three glyphs
# (¢, ¥, »), which come from the code page 850 fonts of the same family.

find_package(ZLIB REQUIRED)

set(QELVO_CONSOLE_FONT_DIR "/usr/share/consolefonts" CACHE PATH
    "Folder of the PSF console fonts (Debian package console-data)")

set(QELVO_FONT_FACES
  "14|CP865=cp865-8x14.psf.gz|CP850=cp850-8x14.psf.gz"
  "8|CP865=cp865-8x8.psf.gz|CP850=cp850-8x8.psf.gz")

set(qelvo_fontgen_arguments "")
set(qelvo_font_files "")
foreach(face ${QELVO_FONT_FACES})
  string(REPLACE "|" ";" face_parts "${face}")
  list(POP_FRONT face_parts face_height)
  list(APPEND qelvo_fontgen_arguments --face ${face_height})
  foreach(source ${face_parts})
    string(REGEX REPLACE "^([^=]+)=(.*)$" "\\1" encoding "${source}")
    string(REGEX REPLACE "^([^=]+)=(.*)$" "\\2" file "${source}")
    set(path "${QELVO_CONSOLE_FONT_DIR}/${file}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR
        "Console font ${path} is missing. It comes with the Debian package "
        "console-data (listed in packages/build): apt-get install -y console-data. "
        "Set QELVO_CONSOLE_FONT_DIR when the fonts live elsewhere.")
    endif()
    list(APPEND qelvo_fontgen_arguments "${encoding}=${path}")
    list(APPEND qelvo_font_files "${path}")
  endforeach()
endforeach()

# The generator is built with the project's own code page tables.
add_executable(qelvo_fontgen ${CMAKE_SOURCE_DIR}/tools/fontgen/fontgen.cpp ${CMAKE_SOURCE_DIR}/text/text.cpp
  ${CMAKE_SOURCE_DIR}/text/utf8.cpp)
target_include_directories(qelvo_fontgen PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(qelvo_fontgen PRIVATE ZLIB::ZLIB)

set(QELVO_FONT_SOURCE ${CMAKE_BINARY_DIR}/generated/font_glyphs.cpp)
add_custom_command(
  OUTPUT ${QELVO_FONT_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND qelvo_fontgen ${QELVO_FONT_SOURCE} ${qelvo_fontgen_arguments}
  DEPENDS qelvo_fontgen ${qelvo_font_files}
  COMMENT "Generating the bitmap font from the console fonts"
  VERBATIM)

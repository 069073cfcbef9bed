# Nuvaro installed the Linux way, for `cmake --install` with a prefix such as
# /usr and for the Debian package CPack makes from the same rules:
#
#   bin/mirtavolens                        a link to the app in its own folder
#   lib/nuvaro/mirtavolens                 the app (never one with test hooks)
#   lib/nuvaro/{kqvault,kqtap,kqqwen,kqllm} the helpers it starts
#   lib/nuvaro/web/                        the pages, fonts and their licences
#   share/applications/<id>.desktop        the menu entry
#   share/icons/hicolor/*/apps/<id>.*      the icon, SVG and PNG sizes
#   share/metainfo/<id>.metainfo.xml       the software centre's description
#   share/polkit-1/actions/<id>.llavero.policy   what kqvault asks polkit
#   share/doc/nuvaro/{copyright,changelog.gz}    what the package bundles, under
#                                          which licences, and its changes
#   share/man/man1/mirtavolens.1.gz        the command's manual page
#
# The app finds its pages and helpers beside its own executable (the link in
# bin/ resolves to lib/nuvaro/), so nothing of this machine's folders is
# compiled into it. Every rule belongs to the component "nuvaro", which is what
# the package holds: the third-party trees built beside ours install nothing.

set(NUVARO_CARPETA_APP "lib/nuvaro")
set(NUVARO_INSTALAR "${CMAKE_BINARY_DIR}/instalar")
file(MAKE_DIRECTORY "${NUVARO_INSTALAR}")

# The windows' class: the app sets its program name to the identifier, and
# the menu entry names it so that a desktop ties the open window to the entry.
set(NUVARO_WM_CLASS "${NUVARO_APP_ID}")

# --- the executables -------------------------------------------------------
# A release build installs its own app. A test build installs its hookless
# twin under the app's name; a build that has only an app with test hooks
# installs none and says why.
if(NOT NUVARO_TEST_HOOKS)
  install(TARGETS mirtavolens RUNTIME DESTINATION "${NUVARO_CARPETA_APP}" COMPONENT nuvaro)
elseif(TARGET mirtavolens_sin_ganchos)
  install(PROGRAMS "$<TARGET_FILE:mirtavolens_sin_ganchos>" DESTINATION "${NUVARO_CARPETA_APP}"
          RENAME mirtavolens COMPONENT nuvaro)
  # install(PROGRAMS) is not stripped by --strip or CPack as targets are.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${NUVARO_CARPETA_APP}/mirtavolens\"
                      RESULT_VARIABLE r)
      if(r)
        message(FATAL_ERROR \"could not strip mirtavolens\")
      endif()
    endif()" COMPONENT nuvaro)
else()
  install(CODE "message(FATAL_ERROR \"This build has only an app with test hooks: configure with -DNUVARO_TEST_HOOKS=OFF (scripts/package.sh does) to install Nuvaro.\")"
          COMPONENT nuvaro)
endif()
install(TARGETS kqvault kqtap kqqwen kqllm RUNTIME DESTINATION "${NUVARO_CARPETA_APP}" COMPONENT nuvaro)
# The command people type, and the menu entry's Exec, lead into the app's folder.
file(CREATE_LINK "../${NUVARO_CARPETA_APP}/mirtavolens" "${NUVARO_INSTALAR}/mirtavolens" SYMBOLIC)
install(FILES "${NUVARO_INSTALAR}/mirtavolens" DESTINATION bin COMPONENT nuvaro)

# --- the pages -------------------------------------------------------------
# Served as they are in the source tree, with the fonts scripts/install-fonts.sh
# put there and their licences.
install(CODE "
  foreach(f geist-latin-wght-normal.woff2 geist-latin-wght-normal.ttf geist-mono-latin-wght-normal.woff2
            LICENSE-geist.txt LICENSE-geist-mono.txt)
    if(NOT EXISTS \"${PROJECT_SOURCE_DIR}/web/fonts/\${f}\")
      message(FATAL_ERROR \"web/fonts/\${f} is missing: run scripts/install-fonts.sh first\")
    endif()
  endforeach()" COMPONENT nuvaro)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/web/" DESTINATION "${NUVARO_CARPETA_APP}/web" COMPONENT nuvaro
        PATTERN ".*" EXCLUDE)

# --- the desktop's files -----------------------------------------------------
configure_file("${PROJECT_SOURCE_DIR}/data/nuvaro.desktop.in" "${NUVARO_INSTALAR}/${NUVARO_APP_ID}.desktop" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/nuvaro.metainfo.xml.in" "${NUVARO_INSTALAR}/${NUVARO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${NUVARO_INSTALAR}/${NUVARO_APP_ID}.desktop" DESTINATION share/applications COMPONENT nuvaro)
install(FILES "${NUVARO_INSTALAR}/${NUVARO_APP_ID}.metainfo.xml" DESTINATION share/metainfo COMPONENT nuvaro)
install(FILES "${KQVAULT_POLITICA}" DESTINATION share/polkit-1/actions COMPONENT nuvaro)

# The icon: one drawing, and PNGs rendered from it for the sizes desktops ask.
install(FILES "${PROJECT_SOURCE_DIR}/data/nuvaro.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME "${NUVARO_APP_ID}.svg" COMPONENT nuvaro)
set(NUVARO_TAMANOS_DEL_ICONO 16 24 32 48 64 128 256 512)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(pngs)
  foreach(n ${NUVARO_TAMANOS_DEL_ICONO})
    set(png "${NUVARO_INSTALAR}/iconos/${n}x${n}/${NUVARO_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${NUVARO_INSTALAR}/iconos/${n}x${n}"
      COMMAND "${RSVG_CONVERT}" -w ${n} -h ${n} -o "${png}" "${PROJECT_SOURCE_DIR}/data/nuvaro.svg"
      DEPENDS "${PROJECT_SOURCE_DIR}/data/nuvaro.svg" VERBATIM)
    list(APPEND pngs "${png}")
    install(FILES "${png}" DESTINATION "share/icons/hicolor/${n}x${n}/apps" COMPONENT nuvaro)
  endforeach()
  add_custom_target(nuvaro_iconos ALL DEPENDS ${pngs})
else()
  install(CODE "message(FATAL_ERROR \"rsvg-convert is missing (Debian package librsvg2-bin): the icon's PNG sizes cannot be made\")"
          COMPONENT nuvaro)
endif()

# --- the package's documents -------------------------------------------------
# The copyright file (machine-readable format) is written from the sources
# this build compiles and ships (cmake/copyright.cmake): each bundled
# component with its version, copyright and licence text. The changelog and
# the manual page are compressed as Debian wants them (gzip -9n).
set(NUVARO_DOCS "${NUVARO_INSTALAR}/doc")
find_program(NUVARO_GZIP gzip REQUIRED)
get_target_property(NUVARO_JSON_INCLUDE nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_file(NUVARO_JSON_HPP nlohmann/json.hpp HINTS ${NUVARO_JSON_INCLUDE} REQUIRED)
add_custom_command(OUTPUT "${NUVARO_DOCS}/copyright"
  COMMAND "${CMAKE_COMMAND}" -DPLANTILLA=${PROJECT_SOURCE_DIR}/data/paquete/copyright.in
          -DSALIDA=${NUVARO_DOCS}/copyright -DWHISPER_DIR=${WHISPER_DIR} -DSQLCIPHER_DIR=${SQLCIPHER_DIR}
          -DFUENTES=${PROJECT_SOURCE_DIR}/web/fonts -DJSON_HPP=${NUVARO_JSON_HPP}
          -DJSON_VERSION=${nlohmann_json_VERSION} -DNUVARO_SITIO=${NUVARO_SITIO}
          -P "${PROJECT_SOURCE_DIR}/cmake/copyright.cmake"
  DEPENDS "${PROJECT_SOURCE_DIR}/data/paquete/copyright.in" "${PROJECT_SOURCE_DIR}/cmake/copyright.cmake"
          "${WHISPER_DIR}/LICENSE" "${SQLCIPHER_DIR}/sqlite3.c"
  VERBATIM)
# The release day as a changelog writes it.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C date -u -R -d "${NUVARO_FECHA_DE_LA_VERSION} 12:00"
                OUTPUT_VARIABLE NUVARO_FECHA_DEBIAN OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE r)
if(r OR NOT NUVARO_FECHA_DEBIAN)
  message(FATAL_ERROR "the release day ${NUVARO_FECHA_DE_LA_VERSION} does not read as a date")
endif()
configure_file("${PROJECT_SOURCE_DIR}/data/paquete/changelog.in" "${NUVARO_DOCS}/changelog" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/paquete/mirtavolens.1" "${NUVARO_DOCS}/mirtavolens.1" @ONLY)
foreach(f changelog mirtavolens.1)
  add_custom_command(OUTPUT "${NUVARO_DOCS}/${f}.gz"
    COMMAND "${NUVARO_GZIP}" -9nkf "${NUVARO_DOCS}/${f}"
    DEPENDS "${NUVARO_DOCS}/${f}" VERBATIM)
endforeach()
add_custom_target(nuvaro_documentos_del_paquete ALL
  DEPENDS "${NUVARO_DOCS}/copyright" "${NUVARO_DOCS}/changelog.gz" "${NUVARO_DOCS}/mirtavolens.1.gz")
install(FILES "${NUVARO_DOCS}/copyright" "${NUVARO_DOCS}/changelog.gz" DESTINATION share/doc/nuvaro COMPONENT nuvaro)
install(FILES "${NUVARO_DOCS}/mirtavolens.1.gz" DESTINATION share/man/man1 COMPONENT nuvaro)

# --- the Debian package ------------------------------------------------------
# `cpack --config <build>/CPackConfig.cmake` (scripts/package.sh) makes
# nuvaro_<version>_<arch>.deb from the rules above.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nuvaro)
set(CPACK_PACKAGE_VENDOR Nuvaro)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Nuvaro <soporte@${NUVARO_SITIO}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "records meetings and dictation and turns them into text on this computer")
# The long description; CPack puts the summary above it as the synopsis.
set(CPACK_PACKAGE_DESCRIPTION "Nuvaro records the microphone and the system audio of a meeting as two
tracks and transcribes them locally with whisper.cpp; no audio leaves the
computer. Meetings are kept in a library that can be encrypted, summarised
and questioned with a local language model, exported and backed up.
Dictation types the spoken text into the window in front.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${NUVARO_SITIO}/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Nuvaro;nuvaro;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared libraries come from dpkg-shlibdeps (FFmpeg's below); the rest are what the app
# talks to or starts at run time: a sound server with the PulseAudio protocol
# (microphone, kqtap), a Secret Service keyring and polkit (kqvault),
# xdg-open and xdg-email (folders, web pages, mail).
# FFmpeg is loaded at run time (when the first file is decoded), so
# dpkg-shlibdeps does not see it: its packages are named here, for the
# versions the app was built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(NUVARO_DEPENDE_FFMPEG)
foreach(m avutil swresample avcodec avformat)
  string(REGEX MATCH "^[0-9]+" mayor "${FFMPEG_lib${m}_VERSION}")
  if(m STREQUAL "avcodec")
    list(APPEND NUVARO_DEPENDE_FFMPEG "libavcodec${mayor} | libavcodec-extra${mayor}")
  else()
    list(APPEND NUVARO_DEPENDE_FFMPEG "lib${m}${mayor}")
  endif()
endforeach()
list(JOIN NUVARO_DEPENDE_FFMPEG ", " NUVARO_DEPENDE_FFMPEG)
# The minutes' PDF takes every letter the bundled Geist lacks from the
# system's fonts: Noto's for every script but Chinese, Japanese and Korean
# (which come from WenQuanYi Micro Hei, a twentieth of Noto CJK's size), and
# Symbola for emoji in black and white, which a PDF keeps as text.
set(NUVARO_DEPENDE_FUENTES "fonts-noto-core, fonts-wqy-microhei | fonts-noto-cjk, fonts-symbola")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${NUVARO_DEPENDE_FFMPEG}, ${NUVARO_DEPENDE_FUENTES}, pulseaudio | pipewire-pulse, gnome-keyring | keepassxc, polkitd | policykit-1, xdg-utils")
include(CPack)

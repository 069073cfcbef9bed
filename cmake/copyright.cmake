# Writes the package's copyright file (machine-readable format) from its
# template, taking every version, copyright line and licence text from the
# very sources this build compiles or ships, so the file stays true when a
# pinned source moves to another version. A source whose notice cannot be
# read stops the build: the file never names what it does not know.
#
# cmake -DPLANTILLA=… -DSALIDA=… -DWHISPER_DIR=… -DSQLCIPHER_DIR=…
#       -DFUENTES=<web/fonts> -DJSON_HPP=<nlohmann/json.hpp> -DJSON_VERSION=…
#       -DNUVARO_SITIO=… -P copyright.cmake

function(leer_o_fallar var archivo regex que)
  if(NOT EXISTS "${archivo}")
    message(FATAL_ERROR "copyright: ${archivo} is missing (${que})")
  endif()
  file(STRINGS "${archivo}" lineas REGEX "${regex}")
  if(NOT lineas)
    message(FATAL_ERROR "copyright: ${que} not found in ${archivo}")
  endif()
  set(${var} "${lineas}" PARENT_SCOPE)
endfunction()

# A licence text as a paragraph's body: every line indented by one blank,
# empty lines as " .", from the first line matching `desde` to the end.
function(cuerpo_de_licencia var archivo desde)
  file(READ "${archivo}" texto)
  string(FIND "${texto}" "${desde}" i)
  if(i LESS 0)
    message(FATAL_ERROR "copyright: the licence text is not in ${archivo}")
  endif()
  string(SUBSTRING "${texto}" ${i} -1 texto)
  string(STRIP "${texto}" texto)
  string(REPLACE "\r" "" texto "${texto}")
  string(REPLACE ";" "\\;" texto "${texto}")
  string(REPLACE "\n" ";" lineas "${texto}")
  set(out "")
  foreach(l IN LISTS lineas)
    string(REGEX REPLACE "[ \t]+$" "" l "${l}")
    if(l STREQUAL "")
      string(APPEND out " .\n")
    else()
      string(APPEND out " ${l}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" out "${out}")
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# whisper.cpp, ggml and the llama sources: one tree, one notice.
leer_o_fallar(l "${WHISPER_DIR}/CMakeLists.txt" "^project\\(\"whisper.cpp\" VERSION" "whisper.cpp's version")
string(REGEX REPLACE ".*VERSION ([0-9.]+).*" "\\1" NUVARO_WHISPER_VERSION "${l}")
foreach(parte MAJOR MINOR PATCH)
  leer_o_fallar(l "${WHISPER_DIR}/ggml/CMakeLists.txt" "^set\\(GGML_VERSION_${parte} " "ggml's version")
  string(REGEX REPLACE ".*_${parte} ([0-9]+).*" "\\1" v_${parte} "${l}")
endforeach()
set(NUVARO_GGML_VERSION "${v_MAJOR}.${v_MINOR}.${v_PATCH}")
leer_o_fallar(l "${WHISPER_DIR}/LICENSE" "^Copyright \\(c\\) " "whisper.cpp's copyright line")
string(REGEX REPLACE "^Copyright \\(c\\) " "" NUVARO_WHISPER_COPYRIGHT "${l}")
cuerpo_de_licencia(NUVARO_TEXTO_EXPAT "${WHISPER_DIR}/LICENSE" "Permission is hereby granted")

# SQLCipher and the SQLite under it: the amalgamation compiled.
set(amalgama "${SQLCIPHER_DIR}/sqlite3.c")
leer_o_fallar(l "${amalgama}" "^#define CIPHER_VERSION_NUMBER " "SQLCipher's version")
string(REGEX REPLACE "^#define CIPHER_VERSION_NUMBER ([0-9.]+).*" "\\1" NUVARO_SQLCIPHER_VERSION "${l}")
leer_o_fallar(l "${amalgama}" "^#define SQLITE_VERSION " "SQLite's version")
string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" NUVARO_SQLITE_VERSION "${l}")
# Every year its notices name, first to last.
leer_o_fallar(avisos "${amalgama}" "Copyright \\(c\\) [0-9 ,-]+ZETETIC LLC" "SQLCipher's copyright notices")
string(REGEX MATCHALL "[12][0-9][0-9][0-9]" anos "${avisos}")
list(SORT anos)
list(GET anos 0 primero)
list(GET anos -1 ultimo)
if(primero STREQUAL ultimo)
  set(NUVARO_SQLCIPHER_COPYRIGHT "${primero} ZETETIC LLC")
else()
  set(NUVARO_SQLCIPHER_COPYRIGHT "${primero}-${ultimo} ZETETIC LLC")
endif()

# JSON for Modern C++, the header compiled in.
leer_o_fallar(l "${JSON_HPP}" "SPDX-FileCopyrightText: " "the JSON library's copyright line")
list(GET l 0 l)
string(REGEX REPLACE ".*SPDX-FileCopyrightText: ([0-9-]+ [^<]*[^< ]).*" "\\1" NUVARO_JSON_COPYRIGHT "${l}")
set(NUVARO_JSON_VERSION "${JSON_VERSION}")

# Geist and Geist Mono, from the licence files shipped beside the fonts.
leer_o_fallar(l "${FUENTES}/LICENSE-geist.txt" "^Copyright [0-9-]+ " "Geist's copyright line")
string(REGEX REPLACE "^Copyright ([0-9-]+ [^(]*[^( ]).*" "\\1" NUVARO_GEIST_COPYRIGHT "${l}")
leer_o_fallar(l "${FUENTES}/LICENSE-geist-mono.txt" "^Copyright [0-9-]+ " "Geist Mono's copyright line")
string(REGEX REPLACE "^Copyright ([0-9-]+ [^(]*[^( ]).*" "\\1" mono "${l}")
if(NOT mono STREQUAL NUVARO_GEIST_COPYRIGHT)
  string(APPEND NUVARO_GEIST_COPYRIGHT "\n           ${mono}")
endif()
cuerpo_de_licencia(NUVARO_TEXTO_OFL "${FUENTES}/LICENSE-geist.txt" "SIL OPEN FONT LICENSE Version 1.1")

configure_file("${PLANTILLA}" "${SALIDA}" @ONLY)

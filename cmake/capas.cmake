# The layers of src/ and the one direction they may be used in.
#
#   cmake -DSRC=<repo>/src -P cmake/capas.cmake
#
# Every subsystem folder has a rank; a file may include only headers of its own
# folder or of a folder ranked lower. `main.cpp` stands above everything. Only
# plataforma/ may include the desktop libraries (GTK, WebKit, GLib/GIO, X11,
# PulseAudio, libsecret), so the rest builds and tests without a display.
# Prints every include that breaks a rule and fails when there is one.
cmake_minimum_required(VERSION 3.20)

set(CAPAS
  base            # errors, log, clock, JSON, text, tasks, states, events, commands
  biblioteca      # the library database
  audio           # decoding and track files
  reconocimiento  # recogniser, voice detection, models, languages, vocabulary
  cifrado         # secrets, vault, recovery keys
  candados        # meeting and folder locks
  grabacion       # sessions, microphone, devices, system audio, calls, echo
  transcripcion   # queue worker, take transcription, merge, repair
  inteligencia    # summaries
  dictado         # dictation
  exportar        # export
  app             # start-up, settings, retention, the audio scheme
  plataforma)     # GTK, WebKit and the other desktop libraries

if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<repo>/src -P capas.cmake")
endif()

set(fallos "")
file(GLOB_RECURSE fuentes RELATIVE "${SRC}" "${SRC}/*.cpp" "${SRC}/*.hpp" "${SRC}/*.h")
foreach(rel ${fuentes})
  if(rel STREQUAL "main.cpp")
    list(LENGTH CAPAS rango)
    set(carpeta main)
  else()
    string(REGEX MATCH "^[^/]+" carpeta "${rel}")
    list(FIND CAPAS "${carpeta}" rango)
    if(rango EQUAL -1)
      list(APPEND fallos "${rel}: folder '${carpeta}' is not a layer (add it to cmake/capas.cmake)")
      continue()
    endif()
  endif()
  file(STRINGS "${SRC}/${rel}" lineas REGEX "^[ \t]*#[ \t]*include")
  foreach(linea ${lineas})
    if(linea MATCHES "#[ \t]*include[ \t]*\"([^/\"]+)/[^\"]*\"")
      set(destino "${CMAKE_MATCH_1}")
      list(FIND CAPAS "${destino}" rango_destino)
      if(rango_destino EQUAL -1)
        list(APPEND fallos "${rel}: includes '${destino}/', which is not a layer")
      elseif(rango_destino GREATER rango)
        list(APPEND fallos "${rel}: ${carpeta} includes ${destino} (upward): ${linea}")
      endif()
    elseif(NOT carpeta STREQUAL "plataforma" AND NOT carpeta STREQUAL "main"
           AND linea MATCHES "#[ \t]*include[ \t]*<(gtk/|gdk/|webkit|glib|gio/|X11/|pulse/|libsecret/|dbus/)")
      list(APPEND fallos "${rel}: only plataforma/ may include desktop libraries: ${linea}")
    endif()
  endforeach()
endforeach()

if(fallos)
  list(LENGTH fallos n)
  foreach(f ${fallos})
    message("${f}")
  endforeach()
  message(FATAL_ERROR "${n} include(s) break the layers of src/")
endif()
list(LENGTH fuentes n)
message("capas: ${n} files, every include runs downward")

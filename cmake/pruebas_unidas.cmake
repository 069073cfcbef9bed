# A suite's files are compiled a few at a time, each batch as one file
# (CMake's unity build): the suites spend most of their build instantiating
# the same GoogleTest, JSON and container templates once per file. The files
# of a batch include the same fixture header of their folder (two fixtures
# may share a name, as the library suite's do); a file that cannot share a
# batch (NUVARO_PRUEBAS_APARTE) is compiled on its own.
set(NUVARO_PRUEBAS_POR_LOTE 8 CACHE STRING "Test files compiled together as one (0: one at a time)")

# Files that keep their own: a helper, constant or fixture of theirs has the
# name of one in another file of their suite or of the support headers, and
# together one would clash with or, worse, quietly stand in for the other.
set(NUVARO_PRUEBAS_APARTE
  app/datos_test.cpp app/pasada_test.cpp
  audio/pistas_test.cpp
  base/fallos_test.cpp
  candados/prompt_de_carpeta_test.cpp
  cifrado/conocidos_test.cpp cifrado/flujo_test.cpp cifrado/formatos_test.cpp cifrado/registro_test.cpp
  exportar/salida_test.cpp
  grabacion/vigia_test.cpp
  inteligencia/sugerencias_test.cpp
  plataforma/arranque_test.cpp plataforma/kqtap_test.cpp plataforma/menu_de_compartir_test.cpp plataforma/salida_test.cpp
  plataforma/ventana_test.cpp
  reconocimiento/gpu_test.cpp reconocimiento/revision_test.cpp
  transcripcion/de_punta_a_punta_test.cpp
)

function(nuvaro_unir_pruebas objetivo)
  if(NOT NUVARO_PRUEBAS_POR_LOTE)
    return()
  endif()
  get_target_property(fuentes ${objetivo} SOURCES)
  list(SORT fuentes)
  foreach(f IN LISTS fuentes)
    get_filename_component(carpeta "${f}" DIRECTORY)
    get_filename_component(area "${carpeta}" NAME)
    get_filename_component(nombre "${f}" NAME)
    if("${area}/${nombre}" IN_LIST NUVARO_PRUEBAS_APARTE)
      continue()
    endif()
    # The family: the first fixture header of its folder the file includes.
    file(STRINGS "${f}" incluye REGEX "^#include \"(${area}/)?apoyo_[a-z_]+\\.hpp\"" LIMIT_COUNT 1)
    set(familia suelta)
    if(incluye MATCHES "(apoyo_[a-z_]+)\\.hpp")
      set(familia "${CMAKE_MATCH_1}")
    endif()
    if(NOT DEFINED n_${familia})
      set(n_${familia} 0)
    endif()
    math(EXPR lote "${n_${familia}} / ${NUVARO_PRUEBAS_POR_LOTE}")
    math(EXPR n_${familia} "${n_${familia}} + 1")
    set_source_files_properties("${f}" PROPERTIES UNITY_GROUP "${familia}_${lote}")
  endforeach()
  set_target_properties(${objetivo} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

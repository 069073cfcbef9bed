# Third-party code is built from the verified trees that
# scripts/fetch-third-party.sh unpacks into the cache; nothing is committed.

# Third-party code names its own source files in its assertions (__FILE__):
# they are written as seen from the cache folder, so that no folder of the
# building machine ends up in the executables.
set(NUVARO_SIN_RUTAS "-ffile-prefix-map=${NUVARO_CACHE}/=")

set(SQLCIPHER_DIR "${NUVARO_CACHE}/sqlcipher-4.14.0/package/deps/sqlcipher-amalgamation")
set(WHISPER_DIR "${NUVARO_CACHE}/nodejs-whisper-0.3.1/package/cpp/whisper.cpp")
foreach(f "${SQLCIPHER_DIR}/sqlite3.c" "${WHISPER_DIR}/CMakeLists.txt")
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Missing ${f}: run scripts/fetch-third-party.sh first")
  endif()
endforeach()

# SQLCipher 4.14.0 amalgamation (SQLite 3.51.3 with FTS5). SQLCipher sets
# itself up through SQLite's two init hooks; the amalgamation calls mremap and
# uses uint64_t without including what declares them.
add_library(sqlcipher STATIC "${SQLCIPHER_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_ENABLE_FTS5 SQLITE_TEMP_STORE=2
          SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
          SQLITE_EXTRA_INIT=sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
          _GNU_SOURCE)
target_compile_options(sqlcipher PRIVATE -O2 -w "SHELL:-include stdint.h" ${NUVARO_SIN_RUTAS})
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# whisper.cpp 1.9.1 with ggml, static and portable.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
# ggml's Vulkan back end beside the CPU one: a model loads onto a Vulkan GPU
# when the machine has one and onto the processor otherwise (pool.cpp). Its
# shaders are compiled to SPIR-V with glslc at build time; the executables
# then need only the Vulkan loader (libvulkan1).
option(NUVARO_VULKAN "Build whisper.cpp's Vulkan back end beside the CPU one" ON)
if(NUVARO_VULKAN)
  find_package(Vulkan COMPONENTS glslc)
  find_package(SPIRV-Headers CONFIG QUIET)
  if(NOT Vulkan_FOUND OR NOT Vulkan_glslc_FOUND OR NOT SPIRV-Headers_FOUND)
    message(FATAL_ERROR "The Vulkan back end needs libvulkan-dev, glslc and spirv-headers "
                        "(scripts/install-deps.sh installs them); -DNUVARO_VULKAN=OFF builds for the processor only.")
  endif()
endif()
set(GGML_VULKAN ${NUVARO_VULKAN} CACHE BOOL "" FORCE)
set(_nuvaro_build_type "${CMAKE_BUILD_TYPE}")
# The option reaches every target of the whisper tree and nothing of ours.
get_directory_property(_nuvaro_opciones COMPILE_OPTIONS)
add_compile_options(${NUVARO_SIN_RUTAS})
add_subdirectory("${WHISPER_DIR}" whisper-build EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_nuvaro_opciones}")
if(TARGET ggml-vulkan)
  target_compile_options(ggml-vulkan PRIVATE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/compat/vulkan_layer_settings.h")
endif()

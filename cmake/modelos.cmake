# The model files Nuvaro downloads, pinned to the revisions they were
# published at on the model host, with each file's SHA-256 there. A download
# is kept only when its size and digest match these values, so a file changed
# on the host (or on the way) is refused instead of being loaded.
#
# These are the values of every build, the app a person starts and the test
# build alike: tests point downloads at their own local server and digests
# through test-build hooks at run time, never by changing what is pinned here.
# To move to newer files, change a revision and the digests of the files
# published at it together (tests/reconocimiento/catalogo_fijado_test.cpp
# holds the same table and fails until both agree).

set(NUVARO_MODELOS_HOST "https://huggingface.co")
# Redirects of the host's file delivery (its storage and content-addressed
# bridge) end in this suffix; the download follows no redirect elsewhere.
set(NUVARO_MODELOS_ENTREGA ".hf.co")

# Speech models: ggerganov/whisper.cpp.
set(NUVARO_MODELOS_REVISION "5359861c739e955e79d9a303bcbc70fb988958b1")
set(NUVARO_SHA_TURBO  "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69")
set(NUVARO_SHA_MEDIUM "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208")
set(NUVARO_SHA_SMALL  "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b")
set(NUVARO_SHA_BASE   "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe")

# The voice detector: ggml-org/whisper-vad.
set(NUVARO_VAD_REVISION "9ffd54a1e1ee413ddf265af9913beaf518d1639b")
set(NUVARO_SHA_SILERO "2aa269b785eeb53a82983a20501ddf7c1d9c48e33ab63a41391ac6c9f7fb6987")

# The local language model: unsloth/Qwen3-4B-Instruct-2507-GGUF.
set(NUVARO_QWEN_REVISION "a06e946bb6b655725eafa393f4a9745d460374c9")
set(NUVARO_QWEN_SHA256 "3605803b982cb64aead44f6c1b2ae36e3acdb41d8e46c8a94c6533bc4c67e597")

# The battery saver's encoder archive is not pinned: the saver prepares a
# neural-engine encoder that Linux has no use for, so nothing downloads it here.

# Hands the values above to the sources that use them (only those recompile
# when one changes).
function(nuvaro_fijar_modelos dir)
  set(host "NUVARO_MODELOS_HOST=\"${NUVARO_MODELOS_HOST}\"")
  set_property(SOURCE "${dir}/reconocimiento/models.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
    ${host}
    "NUVARO_MODELOS_REVISION=\"${NUVARO_MODELOS_REVISION}\""
    "NUVARO_VAD_REVISION=\"${NUVARO_VAD_REVISION}\""
    "NUVARO_SHA_TURBO=\"${NUVARO_SHA_TURBO}\""
    "NUVARO_SHA_MEDIUM=\"${NUVARO_SHA_MEDIUM}\""
    "NUVARO_SHA_SMALL=\"${NUVARO_SHA_SMALL}\""
    "NUVARO_SHA_BASE=\"${NUVARO_SHA_BASE}\""
    "NUVARO_SHA_SILERO=\"${NUVARO_SHA_SILERO}\"")
  set_property(SOURCE "${dir}/reconocimiento/descarga.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
    "NUVARO_MODELOS_ENTREGA=\"${NUVARO_MODELOS_ENTREGA}\"")
  set_property(SOURCE "${dir}/inteligencia/modelo_local.cpp" APPEND PROPERTY COMPILE_DEFINITIONS
    ${host}
    "NUVARO_QWEN_REVISION=\"${NUVARO_QWEN_REVISION}\""
    "NUVARO_QWEN_SHA256=\"${NUVARO_QWEN_SHA256}\"")
endfunction()

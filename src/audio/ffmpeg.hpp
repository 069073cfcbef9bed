// FFmpeg, loaded the first time a file is decoded rather than when the app
// starts: its four libraries bring about fifty more (every codec they were
// built with), and mapping and relocating them at start-up delayed the first
// window for nothing — most starts never decode a file.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "base/resultado.hpp"

namespace audio::ffmpeg {

// Every FFmpeg function the decoder calls.
#define NUVARO_FUNCIONES_DE_FFMPEG(X)                                                                        \
  X(av_dict_get) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_free) X(av_freep)               \
  X(av_log_set_level) X(av_malloc) X(av_strerror) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) \
  X(av_read_frame) X(avcodec_alloc_context3) X(avcodec_find_decoder) X(avcodec_free_context)              \
  X(avcodec_open2) X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_send_packet)       \
  X(avformat_alloc_context) X(avformat_close_input) X(avformat_find_stream_info) X(avformat_open_input)   \
  X(avio_alloc_context) X(avio_context_free) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_init)

struct Funciones {
#define NUVARO_CAMPO(f) decltype(&::f) f = nullptr;
  NUVARO_FUNCIONES_DE_FFMPEG(NUVARO_CAMPO)
#undef NUVARO_CAMPO
};

// The functions, from the libraries of the version the app was built
// against. Loaded once (the first call) and kept for the life of the process;
// when a library or function is missing, every call answers the same error.
Resultado<const Funciones*> cargar();

}  // namespace audio::ffmpeg

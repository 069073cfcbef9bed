// Loaded whisper.cpp contexts, shared by every transcription, dictation and
// warm-up that asks for the same model file. Each user makes its own light
// decoding state from the shared context.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/resultado.hpp"

struct whisper_context;

namespace asr {

// A loaded model: freed with whisper_free when the last reference goes.
using Contexto = std::shared_ptr<whisper_context>;

// Loads a model file without a decoding state; the error is the user's text.
// The model goes onto the machine's Vulkan GPU when it has one that has not
// failed, and onto the processor when there is none or the GPU cannot take it.
Resultado<Contexto> cargar_contexto(const std::filesystem::path& ruta);

// The GPU a loaded model computes on (its device's name), or empty when it
// computes on the processor.
std::string gpu_de(const Contexto& contexto);
// The same model on the processor: the context itself when it is there, else a
// copy loaded from the same file once and kept beside it.
Resultado<Contexto> en_el_procesador(const Contexto& contexto);
// A GPU failed to run a model: the models loaded from now on go onto the
// processor, and the ones on that GPU are redone there.
void descartar_la_gpu(const std::string& gpu);
bool gpu_descartada();
// Where transcriptions run, as Ajustes and the diagnostic say it.
std::string donde_se_transcribe();
// To be called before the program starts any thread: ggml's processor
// backend adds a variable to the environment the first time it starts,
// which happens on whichever thread first asks for a device, and adding one
// moves the environment under every other thread reading it (getenv there
// read freed memory). Set here first, ggml finds it and changes nothing; a
// value of the person's own stands.
void preparar_el_entorno();

class ModelPool {
 public:
  // The loaded context of a model file, loading it under the pool's lock when
  // it is not there yet (a second caller waits and gets the same context).
  Resultado<Contexto> get(const std::filesystem::path& ruta);
  // Removes the entry stored under exactly this path.
  void soltar(const std::filesystem::path& ruta);
  // Removes every entry; users that hold a context keep it.
  void keep_only();
  // At exit: releases every model and empties the pool. False when some
  // other holder still uses one of them (it stays alive with that holder).
  bool vaciar();
  // The number of entries, readable without the lock.
  std::size_t cargados() const { return cargados_.load(); }

 private:
  std::mutex m_;
  std::map<std::filesystem::path, Contexto> contextos_;
  std::atomic<std::size_t> cargados_{0};
};

}  // namespace asr

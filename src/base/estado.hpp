// Shared state objects: one object per type, registered once at start-up and
// reached from command bodies, worker threads and window handlers alike.
// Each object guards its own data.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

// Reaching a state that was never registered: a programming error that the
// dispatcher answers with its own error text.
struct EstadoNoRegistrado : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Estados {
 public:
  template <class T>
  std::shared_ptr<T> registrar(std::shared_ptr<T> objeto) {
    std::lock_guard lock(m_);
    objetos_[std::type_index(typeid(T))] = objeto;
    orden_.push_back(typeid(T).name());
    return objeto;
  }
  template <class T, class... A>
  std::shared_ptr<T> crear(A&&... args) {
    return registrar(std::make_shared<T>(std::forward<A>(args)...));
  }
  // Replaces or adds an object (the library handle is swapped at run time).
  template <class T>
  std::shared_ptr<T> buscar() const {
    std::lock_guard lock(m_);
    auto it = objetos_.find(std::type_index(typeid(T)));
    if (it == objetos_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  T& obtener() const {
    auto p = buscar<T>();
    if (!p) throw EstadoNoRegistrado(std::string("estado no registrado: ") + typeid(T).name());
    return *p;
  }
  std::vector<std::string> orden() const {
    std::lock_guard lock(m_);
    return orden_;
  }

 private:
  mutable std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objetos_;
  std::vector<std::string> orden_;
};

// The audio files in use by some work (a stop, an enqueue, a transcription, a
// recovery, an import). Claims are counted per path: a path stays in use until
// the last claim on it ends, so overlapping claims never free it early.
class EnProceso {
 public:
  class Reclamo {
   public:
    Reclamo() = default;
    Reclamo(Reclamo&& o) noexcept : rutas_(std::move(o.rutas_)), set_(std::move(o.set_)) {}
    Reclamo& operator=(Reclamo&& o) noexcept;
    Reclamo(const Reclamo&) = delete;
    Reclamo& operator=(const Reclamo&) = delete;
    ~Reclamo() { soltar(); }
    // Releases the claim now (later calls and the destructor do nothing).
    void soltar();
    const std::vector<std::string>& rutas() const { return rutas_; }

   private:
    friend class EnProceso;
    struct Conjunto;
    Reclamo(std::vector<std::string> rutas, std::shared_ptr<Conjunto> set)
        : rutas_(std::move(rutas)), set_(std::move(set)) {}
    std::vector<std::string> rutas_;
    std::shared_ptr<Conjunto> set_;
  };

  EnProceso();
  // Adds every path (never refuses) and answers the claim that owns them.
  Reclamo reclamar(std::vector<std::string> rutas);
  // Claims the paths only when none of them is in use yet, in one step, so
  // that work which rewrites a file it found never races the one writing it.
  std::optional<Reclamo> reclamar_si_libres(std::vector<std::string> rutas);
  // A copy of the paths in use.
  std::set<std::string> copia() const;
  bool contiene(const std::string& ruta) const;

 private:
  std::shared_ptr<Reclamo::Conjunto> set_;
};
using Reclamo = EnProceso::Reclamo;

struct EnProceso::Reclamo::Conjunto {
  mutable std::mutex m;
  std::map<std::string, int> cuentas;
};

// The cancel flag of the running transcription. Cancellable work clears it
// when it starts and checks it between its steps.
class Cancelacion {
 public:
  Cancelacion() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void pedir() const { flag_->store(true); }
  void limpiar() const { flag_->store(false); }
  bool pedida() const { return flag_->load(); }
  std::shared_ptr<std::atomic<bool>> referencia() const { return flag_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// How a take's system-audio capture started.
struct Arranque {
  std::optional<std::string> systemError;
  bool system = false;
  bool systemStarting = false;
  nlohmann::ordered_json json() const;
};

// The turn index's tokenizer, asked through the FTS5 API (troceador.hpp).
#include "biblioteca/busqueda/troceador.hpp"

namespace db {

namespace {

// The tokenizer calls this once a token, in order: the bytes are appended without a separator and
// the running end is noted, so "uno dos" becomes "unodos" with ends 3 and 6.
int al_token(void* ctx, int, const char* p, int n, int, int) {
  auto* t = static_cast<Troceador::Tokens*>(ctx);
  t->bytes.append(p, static_cast<std::size_t>(n));
  t->fin.push_back(static_cast<std::uint32_t>(t->bytes.size()));
  return SQLITE_OK;
}

}  // namespace

std::unique_ptr<Troceador> Troceador::abrir(fts5_api* api) {
  if (!api) return nullptr;
  std::unique_ptr<Troceador> t(new Troceador);
  void* contexto = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &contexto, &t->t_) != SQLITE_OK) return nullptr;
  // The options of the turn index.
  const char* args[] = {"remove_diacritics", "2"};
  // The 2 counts the strings in args, an option's name and its value. On failure p_ stays null,
  // which the destructor checks before deleting.
  if (t->t_.xCreate(contexto, args, 2, &t->p_) != SQLITE_OK) return nullptr;
  return t;
}

Troceador::~Troceador() {
  if (p_) t_.xDelete(p_);
}

bool Troceador::trocear(std::string_view texto, bool consulta, Tokens& out) const {
  out.clear();
  // A query's last token may be the start of a word, hence the prefix flag.
  const int flags = consulta ? (FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX) : FTS5_TOKENIZE_DOCUMENT;
  return t_.xTokenize(p_, &out, flags, texto.data(), static_cast<int>(texto.size()), al_token) == SQLITE_OK;
}

}  // namespace db

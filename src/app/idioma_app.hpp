// The interface language the pages load their texts in.
#pragma once

#include <sqlite3.h>

#include <string>

namespace idioma_app {

// Setting "uiLanguage" when it is exactly "es", "en" or "pt-BR"; "es" for
// anything else or when missing. The caller holds Db's lock.
std::string vigente(sqlite3* c);

}  // namespace idioma_app

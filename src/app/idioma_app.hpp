// The interface language the pages load their texts in, and the one the
// app's own words outside the pages follow (menus, tray, file dialogs:
// base/textos).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "base/estado.hpp"

namespace idioma_app {

// Setting "uiLanguage" when it is exactly "es", "en" or "pt-BR"; "es" for
// anything else or when missing. The caller holds Db's lock.
std::string vigente(sqlite3* c);

// The setting lives in the library, which a locked start cannot read: the
// language of the app's own words is also kept in the data folder, so the
// menus of a start on a locked library speak the one they spoke last, as the
// unlock page does. At start-up, before any window: where it is kept, and
// the language it holds taken as the current one.
void recordar_en(const std::filesystem::path& datos);

// `idioma` (an answer of `vigente` read from the open library) becomes the
// language of the app's own words; when it is another, it is kept for the
// next start and the tray and menus are painted in it.
void seguir(Estados& estados, const std::string& idioma);

}  // namespace idioma_app

// What happens to a dictated text between the recogniser and the paste: the
// rule-based cleanup (with its optional model check), the front
// application's style and the snippets. Kept behind one call so the
// pipeline does not depend on how each stage is done.
#pragma once

#include <string>

class Estados;

namespace dictado {

// Never fails: every stage that cannot run leaves the text as it was and
// says so in the log.
std::string pulir(Estados& estados, std::string texto);

}  // namespace dictado

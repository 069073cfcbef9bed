// A named pipe that nobody writes to, standing where a file is expected:
// opening it to read waits for a writer for ever, and so does reading it
// when a writer has it open. `sin_esperarla` runs something that must not
// wait on such a pipe: it fails the test when that is still waiting after a
// few seconds, and then opens the pipe's other end and closes it, so that it
// ends (seeing an empty file) and the test goes on.
#pragma once

#include <filesystem>
#include <functional>

namespace apoyo {

void tuberia(const std::filesystem::path& ruta);
void sin_esperarla(const std::filesystem::path& tuberia, const std::function<void()>& hacer);

}  // namespace apoyo

// A tiny language model for the runner's tests: a GGUF file of the qwen3
// architecture (2 layers, 64 wide, a byte-level vocabulary of 263 tokens
// with a few merges and the ChatML control tokens), random weights from a
// fixed seed, generated on first use into the build tree.
//
// Its answers are nonsense, but shaped so tests can rely on them: the
// model's hidden state carries one constant direction, and the output layer
// reads a fixed preference per token from it. Single letters come first,
// then the end token "<|im_end|>", then "}", then everything else, with
// blanks, quotes and merged tokens last. So, picking the likeliest token:
//   - free text is one letter per token, up to whatever limit stops it;
//   - under a JSON grammar the answer is "{}" and then the end token.
#pragma once

#include <filesystem>
#include <string>

namespace apoyo {

// The chat template the file carries: ChatML (as the real model's), none
// or one the runner cannot lay out (it falls back to ChatML for both), or
// another layout the runner knows.
enum class PlantillaQwen { chatml, ninguna, desconocida, otra };

// With `que_resume`, the vocabulary also holds one token that is the whole
// summary RESUMEN_DEL_MODELO_QWEN, preferred above every other: under a JSON
// grammar the model answers exactly that summary (and in free text it
// repeats it), so a summary can run through the real runner end to end.
void escribir_modelo_qwen(const std::filesystem::path& destino, PlantillaQwen plantilla = PlantillaQwen::chatml,
                          bool que_resume = false);
extern const char* const RESUMEN_DEL_MODELO_QWEN;

// The generated file, written once into the scratch folder.
std::filesystem::path modelo_qwen_diminuto(PlantillaQwen plantilla = PlantillaQwen::chatml, bool que_resume = false);

// Installs it as the app's local model in the "modelos" folder of a data
// folder: under the real model's file name and grown (sparsely, with zeros
// after the last tensor, which the loader never reads) to the real model's
// exact size, so the app counts it as present. Returns the file's path.
std::filesystem::path instalar_modelo_qwen(const std::filesystem::path& datos, bool que_resume = false);

}  // namespace apoyo

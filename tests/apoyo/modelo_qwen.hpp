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
// (the runner falls back to ChatML), or another layout the runner knows.
enum class PlantillaQwen { chatml, ninguna, otra };

void escribir_modelo_qwen(const std::filesystem::path& destino, PlantillaQwen plantilla = PlantillaQwen::chatml);

// The generated file, written once into the scratch folder.
std::filesystem::path modelo_qwen_diminuto(PlantillaQwen plantilla = PlantillaQwen::chatml);

// Installs it as the app's local model in the "modelos" folder of a data
// folder: under the real model's file name and grown (sparsely, with zeros
// after the last tensor, which the loader never reads) to the real model's
// exact size, so the app counts it as present. Returns the file's path.
std::filesystem::path instalar_modelo_qwen(const std::filesystem::path& datos);

}  // namespace apoyo

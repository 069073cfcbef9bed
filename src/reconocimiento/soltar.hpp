// Frees the loaded speech models before the local language model runs, when
// no transcription needs them.
#pragma once

class Estados;

void soltar_whisper_antes_de_qwen(Estados& estados);

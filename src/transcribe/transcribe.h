// The speech services client in one include: endpoints and token, the streaming sessions
// of a dictation, the whole-recording sessions and the retry pipeline, WAV conversion.
#pragma once

#include "src/transcribe/asr_stream.h"
#include "src/transcribe/endpoints.h"
#include "src/transcribe/options.h"
#include "src/transcribe/pcm_chunk.h"
#include "src/transcribe/polish_stream.h"
#include "src/transcribe/recording.h"
#include "src/transcribe/retry.h"
#include "src/transcribe/wav.h"

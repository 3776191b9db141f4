// Whether the files of a pocketsphinx model are there to be read, checked before the
// engine sees them: the engine names a missing file in its own log only, ends the
// process outright on some of them (a missing mixture-weights file), and a program that
// finds its model gone should tell the user which package brings it back.
//
// Any thread; reads nothing but the files' metadata and opens each file once.
#pragma once

#include "platform/common/error.h"
#include "platform/recognizer/recognizer.h"

namespace quorvel::platform::pocketsphinx {

// Every file ps_init cannot do without for `files`: the acoustic model folder's definition, means,
// variances, transition matrices, feature parameters and mixture weights (the compressed "sendump"
// or the plain "mixture_weights"), then the language model and the dictionary. The first one that
// cannot be read fails with message "On-device recognition needs the package pocketsphinx-en-us"
// and cause "cannot read <path>: <the system's reason>".
[[nodiscard]] Status check_model_files(const PocketsphinxFiles& files);

} // namespace quorvel::platform::pocketsphinx

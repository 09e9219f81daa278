// SPDX-License-Identifier: GPL-2.0-or-later
// A source's status as a person reads it in the properties view: what it does, on which channel
// and why, in the module's language. Scripts and clients keep the ids of source_status.h.
#pragma once

#include "source_status.h"

#include <string>

namespace status_words {

using TextFn = const char *(*)(const char *key);

// `text` with its first "%1" replaced by `value` (the text itself when it has none).
std::string Fill(const char *text, const std::string &value);

// E.g. "Playing my_audio", "Waiting for the producer of my_audio", "Read by another source".
std::string Describe(const source_status::Snapshot &status, TextFn text);

} // namespace status_words

// SPDX-License-Identifier: GPL-2.0-or-later
// THD+N of a short window of a tone whose phase may drift slowly: the tone is fitted with an
// envelope (a quadratic in time for its cosine and sine parts) after its frequency has been
// refined in the window, and what the fit leaves is the distortion and noise. A click, a gap or
// a doubled stretch leaves a large residual; a slow change of frequency or level does not.
// Free of dependencies, so that the Windows tests can use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace analysis {

// The residual's energy against the window's, in dB, for `count` samples of a tone near `hz`
// at `rate`. 0 for a silent window or fewer than 16 samples.
double tone_residual_db(const float *samples, size_t count, uint32_t rate, double hz);

// tone_residual_db of each whole window of `window` samples, in order.
std::vector<double> tone_residual_windows(const float *samples, size_t count, uint32_t rate,
                                          double hz, size_t window);

} // namespace analysis

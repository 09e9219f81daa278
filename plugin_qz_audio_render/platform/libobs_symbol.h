// SPDX-License-Identifier: GPL-2.0-or-later
// A function of the running libobs looked up by name, for what not every libobs version has.
#pragma once

namespace libobs_symbol {

// The address of libobs's export `name`, or null when the running libobs has none.
void *Find(const char *name);

} // namespace libobs_symbol

// SPDX-License-Identifier: GPL-2.0-or-later
/* What libobs's util/threading.h takes from its Windows companion header, which Debian does not
 * ship: libobs's atomics, written with MSVC intrinsics. The module uses none of them, so this
 * stands in empty; util/threading.h then declares its os_ functions as on every platform. */
#pragma once

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace voltrace {

// Registers the compiled resource set (icons, splash image, style sheet).
// It lives in a static library, whose resources are not registered on their
// own: call this once before the first widget or resource is used.
void initResources();

} // namespace voltrace

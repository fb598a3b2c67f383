#pragma once

// The X11 window (see platform/shared/x11_window.h) under the names the library uses.

#include "platform/shared/x11_window.h"

namespace x11 {

using tavimo_shared::x11::characterBytes;
using tavimo_shared::x11::Event;
using tavimo_shared::x11::kDoubleClickDistance;
using tavimo_shared::x11::kDoubleClickMs;
using tavimo_shared::x11::virtualKeyFromKeysym;
using tavimo_shared::x11::Window;

} // namespace x11

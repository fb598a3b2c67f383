#pragma once

// The Windows-1252 code page and UTF-8/UTF-16 conversions (see platform/shared/codepage.h),
// under the names the library uses.

#include "platform/shared/codepage.h"

namespace win {

using tavimo_shared::appendUtf8;
using tavimo_shared::cp1252ToUnicode;
using tavimo_shared::cp1252ToUtf8;
using tavimo_shared::decodeUtf8;
using tavimo_shared::unicodeToCp1252;
using tavimo_shared::utf16ToUtf8;
using tavimo_shared::utf8ToCp1252;
using tavimo_shared::utf8ToUtf16;

} // namespace win

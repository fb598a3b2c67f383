#pragma once

// The pixel budget: the most bytes one decoded raster (or one rasterised metafile) may take.
// Every decoder, loader and rasteriser asks here before it allocates pixels, so a small file
// that declares a huge image is refused before the memory is taken.
//
// The default is 2 GiB, lowered to half of the physical memory and to half of the address
// space limit (RLIMIT_AS) when those are smaller: a 300-megapixel photograph fits, sizes the
// process cannot hold do not. The environment variable TAVIMO_PIXEL_BUDGET_MB replaces the
// default (mebibytes; 0 or an invalid value keeps it); setPixelBudget replaces both.
// Thread-safe.

#include <cstdint>

namespace win {

// Budget in bytes. A value of 0 or less restores the default.
void setPixelBudget(int64_t bytes);
int64_t pixelBudget();
// The default the budget falls back to (the environment variable's value when it is set).
int64_t defaultPixelBudget();

// Bytes a raster of this size takes with rows padded to 4 bytes; -1 for non-positive or
// absurd sizes (computed without overflow).
int64_t rasterBytes(int64_t width, int64_t height, int bitsPerPixel);

// True when such a raster fits the budget.
bool rasterFits(int64_t width, int64_t height, int bitsPerPixel);

// True when `pixels` could come from `dataBytes` of encoded data that expands at most
// `maxPixelsPerByte` times (the format's best compression ratio); a small allowance covers
// headers and tiny images.
bool plausibleForData(int64_t pixels, int64_t dataBytes, int64_t maxPixelsPerByte);

} // namespace win

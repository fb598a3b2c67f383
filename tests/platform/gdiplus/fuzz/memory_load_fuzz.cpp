// libFuzzer target: arbitrary bytes through the public LoadImageFromMemory, which tries the
// codec plug-in (when one is found), the built-in decoders and the picture loader in turn.

#include "platform/win/pixel_budget.h"

#include <tavimo/image.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Session {
    Session() {
        win::setPixelBudget(int64_t(64) << 20);
        tavimo::StartGdiPlus();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    tavimo::ImageId id = 0;
    if (tavimo::LoadImageFromMemory(id, data, size) == tavimo::OK && id != 0) {
        int32_t width = 0;
        tavimo::GetImageWidth(id, width);
        tavimo::ReleaseImage(id);
    }
    return 0;
}

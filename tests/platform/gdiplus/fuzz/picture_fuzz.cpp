// libFuzzer target: arbitrary bytes as a file through the platform picture loader (BMP,
// ICO, CUR, WMF, EMF and the raster formats it hands on), then made an image the way the
// image core does it, metafiles drawn as pixels.

#include "core/image_load.h"
#include "core/image_table.h"
#include "platform/win/pixel_budget.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

struct Session {
    std::string path = "/tmp/picture-fuzz-" + std::to_string(getpid());
    Session() {
        // Keep declared sizes well inside the run's memory limit; anything the budget does
        // not guard then shows as a failed run.
        win::setPixelBudget(int64_t(64) << 20);
        tavimo::StartGdiPlus();
    }
    ~Session() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    FILE* f = std::fopen(session.path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    tavimo::ImageId id = 0;
    if (tavimo::LoadThroughPicture(id, session.path) == 0 && id != 0)
        tavimo::ReleaseImage(id);
    return 0;
}

// libFuzzer target: the header readers that check a file's declared size before the codec
// plug-in decodes it (SGI, DDS, J2K, JP2, XBM, ILBM, MNG, PICT). The first byte picks the
// format, the rest is the file. A plug-in that offers no header-only load stands behind them, so
// only this project's readers run.

#include "core/plugin.h"
#include "core/plugin_declared_size.h"
#include "platform/win/pixel_budget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

KelvraBitmap noHeaderLoad(int32_t, const char*, int32_t) {
    return 0;
}

struct Session {
    Session() {
        win::setPixelBudget(int64_t(64) << 20);
        api.KELVRA_LoadU = noHeaderLoad;
        path = "/tmp/tavimo-plugin-header-fuzz-" + std::to_string(::getpid());
    }
    ~Session() { ::unlink(path.c_str()); }
    tavimo::KelvraApi api;
    std::string path;
};

constexpr int32_t kFormats[] = {KELVRA_FIF_SGI, KELVRA_FIF_DDS, KELVRA_FIF_J2K, KELVRA_FIF_JP2,
                                KELVRA_FIF_XBM, KELVRA_FIF_LBM, KELVRA_FIF_MNG, KELVRA_FIF_PICT};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    if (size == 0)
        return 0;
    const int32_t code = kFormats[data[0] % std::size(kFormats)];
    const int fd = ::open(session.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    const bool written = ::write(fd, data + 1, size - 1) == ssize_t(size - 1);
    ::close(fd);
    if (written)
        tavimo::CheckPluginDeclaredSize(session.api, code, session.path);
    return 0;
}

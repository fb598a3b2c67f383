// libFuzzer target: script statements against an ImageBox, driven through dispatch over every
// member of its type information. The input is a sequence of calls: a member (index into the
// type information), how it is called (get or put, arguments too few or too many) and, per
// argument, a value chosen from extremes: integers at the edges of every width, NaN,
// infinities and huge reals, empty, huge and numeric-looking strings, byte arrays, Null,
// Missing, objects, by-reference slots. Whatever the arguments, a member answers a code; the
// sanitizers watch for the rest.
//
// One headless host per process; each input gets a fresh control and leaves nothing behind
// (its images are released). Strings never name a file outside the private folder, and the
// members that go to the network are left out.

#include "core/image_table.h"
#include "platform/activex/headless_host.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxCalls = 48;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    template <class T> T raw() {
        T v{};
        uint8_t bytes[sizeof(T)] = {};
        for (auto& b : bytes)
            b = byte();
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n && !empty(); ++i)
            out.push_back(byte());
        return out;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A 24-bit BMP of w x h, in memory.
std::vector<uint8_t> smallBmp(int w, int h) {
    const int stride = (w * 3 + 3) / 4 * 4;
    const uint32_t pixels = static_cast<uint32_t>(stride * h);
    std::vector<uint8_t> out(54 + pixels, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    out[26] = 1;
    out[28] = 24;
    put32(34, pixels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &out[54 + static_cast<size_t>(y * stride + x * 3)];
            p[0] = static_cast<uint8_t>(x * 16);
            p[1] = static_cast<uint8_t>(y * 20);
            p[2] = static_cast<uint8_t>((x + y) & 1 ? 255 : 0);
        }
    return out;
}

struct World {
    ax::HeadlessHost host;
    ax::ComPtr<ax::ClassFactory> factory;
    std::string dir;
    std::vector<uint8_t> picture;
    std::vector<std::string> strings;

    World() {
        dir = (std::filesystem::temp_directory_path() /
               ("tavimo_dispatch_fuzz_" + std::to_string(::getpid())))
                  .string();
        std::filesystem::create_directories(dir + "/tmp");
        // The control's temporary copies go to the private folder.
        setenv("tmp", (dir + "/tmp").c_str(), 1);
        setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        picture = smallBmp(13, 9);
        std::ofstream(dir + "/p.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.data()),
                   static_cast<std::streamsize>(picture.size()));
        strings = {"",
                   std::string(70000, 'A'),
                   dir + "/p.bmp",
                   dir + "/missing.png",
                   dir + "/",
                   "2147483648",
                   "-2147483649",
                   "-1e308",
                   "1e400",
                   "NaN",
                   "&HFFFF",
                   "1.5",
                   "True",
                   std::string("\xff\xfe\x00z", 4)};
        void* out = nullptr;
        if (ax::Succeeded(
                tavimo::frameworkClassObject(&tavimo::CLSID_ImageBox, &ax::IID_IClassFactory, &out)))
            factory = ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(out));
    }
};

World& world() {
    // Kept to the end, as the host's thread state outlives the inputs; only the private
    // folder goes at exit.
    static World* w = [] {
        auto* made = new World;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(world().dir, ec);
        });
        return made;
    }();
    return *w;
}

ax::Variant pickValue(Reader& in, World& w, ax::HostedControl& c, ax::VarType want) {
    uint8_t kind = in.byte();
    // Mostly a value of the parameter's own type, sometimes anything.
    if (kind < 160) {
        switch (want) {
        case ax::VarType::Boolean:
            return ax::Variant((kind & 1) != 0);
        case ax::VarType::Byte:
        case ax::VarType::Integer:
        case ax::VarType::Long:
            kind = static_cast<uint8_t>(kind % 16);
            break;
        case ax::VarType::Single:
        case ax::VarType::Double:
            kind = static_cast<uint8_t>(16 + kind % 14);
            break;
        case ax::VarType::String:
            kind = static_cast<uint8_t>(30 + kind % 4);
            break;
        case ax::VarType::Array:
            kind = static_cast<uint8_t>(34 + kind % 3);
            break;
        case ax::VarType::Object:
            kind = static_cast<uint8_t>(37 + kind % 2);
            break;
        default:
            break;
        }
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (kind % 44) {
    case 0: return ax::Variant(int32_t{0});
    case 1: return ax::Variant(int32_t{1});
    case 2: return ax::Variant(int32_t{-1});
    case 3: return ax::Variant(std::numeric_limits<int32_t>::min());
    case 4: return ax::Variant(std::numeric_limits<int32_t>::max());
    case 5: return ax::Variant(std::numeric_limits<int32_t>::min() + 1);
    case 6: return ax::Variant(std::numeric_limits<int32_t>::max() - 1);
    case 7: return ax::Variant(int16_t{-32768});
    case 8: return ax::Variant(int16_t{32767});
    case 9: return ax::Variant(uint8_t{255});
    case 10: return ax::Variant(int32_t{65536});
    case 11: return ax::Variant(static_cast<int32_t>(in.byte()) - 128);
    case 12: return ax::Variant(in.raw<int32_t>());
    case 13: return ax::Variant(in.raw<int16_t>());
    case 14: return ax::Variant(int32_t{1} << (in.byte() % 31));
    case 15: return ax::Variant(-(int32_t{1} << (in.byte() % 31)));
    case 16: return ax::Variant(std::nan(""));
    case 17: return ax::Variant(inf);
    case 18: return ax::Variant(-inf);
    case 19: return ax::Variant(1e308);
    case 20: return ax::Variant(-1e308);
    case 21: return ax::Variant(0.0);
    case 22: return ax::Variant(-0.0);
    case 23: return ax::Variant(5e-324);
    case 24: return ax::Variant(2.5);
    case 25: return ax::Variant(-0.5);
    case 26: return ax::Variant(2147483647.5);
    case 27: return ax::Variant(in.raw<double>());
    case 28: return ax::Variant(in.raw<float>());
    case 29: return ax::Variant(std::numeric_limits<float>::max());
    case 30:
    case 31:
    case 32:
    case 33: return ax::Variant(w.strings[in.byte() % w.strings.size()]);
    case 34: return ax::Variant::byteArray({});
    case 35: return ax::Variant::byteArray(w.picture);
    case 36: return ax::Variant::byteArray(in.bytes(in.byte()));
    case 37: return ax::Variant(ax::ComPtr<ax::Unknown>());
    case 38: return ax::Variant(c.object);
    case 39: return ax::Variant::null();
    case 40: return ax::Variant::missing();
    case 41: return ax::Variant();
    case 42: return ax::Variant::error(in.raw<int32_t>());
    default: return ax::Variant::stringArray({"", w.strings[2]});
    }
}

bool leftOut(const std::string& name) {
    // Network transfers: a fuzzer has no server to talk to, and they wait for answers.
    return name == "DisplayFromURL" || name == "DisplayFromFTP";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    if (!w.factory)
        __builtin_trap();
    Reader in(data, size);
    ax::HostedControl* c = w.host.create(*w.factory, 160 + in.byte() % 64, 120 + in.byte() % 64);
    if (!c)
        __builtin_trap();
    const ax::TypeInfo& type = c->dispatch->typeInfo();
    for (size_t call = 0; call < kMaxCalls && !in.empty(); ++call) {
        uint8_t which = in.byte();
        if (which == 0xFF) { // let time pass: timers, animations, deferred redraws
            w.host.advance(1 + in.byte() % 200);
            continue;
        }
        const ax::MemberInfo& m = type.members[(which | in.byte() << 8) % type.members.size()];
        if (leftOut(m.name))
            continue;
        uint8_t how = in.byte();
        ax::InvokeKind kind = ax::InvokeKind::Method;
        size_t count = m.params.size();
        if (m.kind == ax::MemberKind::Property) {
            bool put = how & 1;
            kind = put ? ax::InvokeKind::PropPut : ax::InvokeKind::PropGet;
            count = put ? 1 : 0;
        }
        switch ((how >> 1) & 7) {
        case 1: count = count ? count - 1 : 0; break;
        case 2: ++count; break;
        case 3: count = in.byte() % 4; break;
        default: break;
        }
        std::vector<ax::Variant> slots(count), args(count);
        for (size_t i = 0; i < count; ++i) {
            ax::VarType want = m.kind == ax::MemberKind::Property ? m.resultType
                               : i < m.params.size()              ? m.params[i].type
                                                                  : ax::VarType::Variant;
            slots[i] = pickValue(in, w, *c, want);
            bool byRef = i < m.params.size() && m.params[i].byRef ? (how & 0x80) == 0
                                                                  : (how & 0x40) != 0;
            args[i] = byRef ? ax::Variant::byRef(slots[i]) : slots[i];
        }
        ax::Variant result;
        ax::ExcepInfo excep;
        uint32_t argError = 0;
        c->dispatch->Invoke(m.id, kind, args, &result, &excep, &argError);
        // Unknown DISPIDs and calls without a result place.
        if (how == 0x7E)
            c->dispatch->Invoke(static_cast<ax::DispId>(which) - 128, kind, args, nullptr);
    }
    w.host.advance(20);
    w.host.destroy(c);
    w.host.clearMessages();
    tavimo::ReleaseAllImages();
    return 0;
}

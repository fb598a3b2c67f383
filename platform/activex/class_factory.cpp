/*
 * Exposes a table of ClassEntry records through class factories and records them in a per-user
 * text file. getClassObject finds the entry with the requested clsid and hands out a new
 * ClassFactory for it. That factory's CreateInstance calls the entry's create function and returns
 * the requested interface of the new object. registerServer writes one line per class into a file
 * under registryDirectory and unregisterServer removes that file. canUnloadNow reports S_OK only
 * when no object is alive and no server lock is held.
 */
#include "platform/activex/class_factory.h"

#include "platform/win/files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

namespace ax {

// Answers IClassFactory itself with an added reference; other identifiers go to the Unknown base.
HResult ClassFactory::QueryInterface(const Guid& iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IClassFactory) {
        AddRef();
        *out = this;
        return S_OK;
    }
    return Unknown::QueryInterface(iid, out);
}

// Aggregation is refused. The creator's reference is dropped right after QueryInterface, so a
// failed query destroys the object and a successful one leaves the caller's reference as the one
// that keeps it.
HResult ClassFactory::CreateInstance(Unknown* outer, const Guid& iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    try {
        Unknown* object = m_entry.create ? m_entry.create() : nullptr;
        if (!object)
            return E_FAIL;
        HResult r = object->QueryInterface(iid, out);
        object->Release();
        return r;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HResult ClassFactory::LockServer(bool lock) {
    Unknown::lockServer(lock);
    return S_OK;
}

// When several entries share a clsid, the first one wins. Each call makes a new factory, with the
// same reference handover as CreateInstance.
HResult getClassObject(const std::vector<ClassEntry>& classes, const Guid& clsid, const Guid& iid,
                       void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    for (const auto& entry : classes) {
        if (entry.clsid != clsid)
            continue;
        try {
            auto* factory = new ClassFactory(entry);
            HResult r = factory->QueryInterface(iid, out);
            factory->Release();
            return r;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HResult canUnloadNow() {
    return Unknown::liveObjects() == 0 && Unknown::serverLocks() == 0 ? S_OK : S_FALSE;
}

// Upper-case form with braces: 32 hex digits, 4 dashes and 2 braces make 38 characters, which with
// the NUL fit the 40-byte buffer.
std::string guidText(const Guid& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return buf;
}

// Uses XDG_CONFIG_HOME when it is set and not empty, otherwise HOME/.config, otherwise a relative
// .config. The result always ends in a slash so a file name can be appended.
std::string registryDirectory() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        base = ".config";
    return (base / "tavimo").string() + "/";
}

namespace {
std::string registryFile(const std::string& libraryName) {
    return registryDirectory() + libraryName + ".classes";
}
} // namespace

// Each line reads "progId = {clsid} libraryPath".
HResult registerServer(const std::string& libraryName, const std::string& libraryPath,
                       const std::vector<ClassEntry>& classes) {
    try {
        std::error_code ec;
        // A failure to create the directory is ignored here; it shows up as the write failing.
        std::filesystem::create_directories(registryDirectory(), ec);
        const std::string path = registryFile(libraryName);
        std::string text;
        for (const auto& c : classes)
            text += c.progId + " = " + guidText(c.clsid) + " " + libraryPath + "\n";
        // Replaced in one step, so a reader never sees half a file.
        return win::writeWholeFile(path, text.data(), text.size()) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

// std::filesystem::remove reports no error for a missing file, so unregistering twice succeeds.
HResult unregisterServer(const std::string& libraryName) {
    std::error_code ec;
    std::filesystem::remove(registryFile(libraryName), ec);
    return ec ? SELFREG_E_CLASS : S_OK;
}

} // namespace ax

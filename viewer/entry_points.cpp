// The library's exported entry points.

#include <dlfcn.h>

#include "platform/activex/class_factory.h"
#include "platform/activex/com_face.h"
#include "platform/win/export.h"
#include "viewer/ImageBox.h"
#include "viewer/class_ids.h"
#include "viewer/entry_points.h"
#include "viewer/library_profile.h"

namespace tavimo {

namespace {

// The empty class of the type library: an object that answers only IUnknown and its own
// interface id.
class Dummy : public ax::Unknown {
public:
    // Hands out this object for IID_dummy, adding a reference; every other iid, including
    // IUnknown, goes to the base class.
    ax::HResult QueryInterface(const ax::Guid& iid, void** out) override {
        if (out && iid == IID_dummy) {
            AddRef();
            *out = this;
            return ax::S_OK;
        }
        return ax::Unknown::QueryInterface(iid, out);
    }
};

std::string libraryPath() {
    Dl_info info{};
    // Resolves the file this code was actually loaded from, via an exported symbol. It falls back
    // to the profile's file name when the lookup gives no path.
    if (dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) && info.dli_fname)
        return info.dli_fname;
    return libraryProfile().fileName;
}

} // namespace

const std::vector<ax::ClassEntry>& libraryClasses() {
    // Each entry's function creates a fresh object per request; the vector is built once on first
    // use.
    static const std::vector<ax::ClassEntry> classes = {
        {CLSID_ImageBox, "Tavimo.ImageBox", "ImageBox", kImageBoxMiscStatus,
         [] { return ImageBox::create(ImageBox::Kind::ImageBox); }},
        {CLSID_ImageBoxCnt, "Tavimo.ImageBoxCnt", "ImageBoxCnt", kImageBoxCntMiscStatus,
         [] { return ImageBox::create(ImageBox::Kind::ImageBoxCnt); }},
        {CLSID_dummy, "Tavimo.dummy", "dummy", 0,
         [] { return static_cast<ax::Unknown*>(new Dummy); }},
    };
    return classes;
}

ax::HResult frameworkClassObject(const win::Guid* clsid, const win::Guid* iid, void** out) {
    try {
        if (!clsid || !iid || !out)
            return ax::E_POINTER;
        // Exceptions from lookup or creation become E_FAIL rather than crossing the caller's
        // boundary.
        return ax::getClassObject(libraryProfile().classes, *clsid, *iid, out);
    } catch (...) {
        return ax::E_FAIL;
    }
}

} // namespace tavimo

extern "C" {

TAVIMO_API TavimoResult DllGetClassObject(const TavimoGuid* clsid, const TavimoGuid* iid,
                                          void** out) {
    if (!clsid || !iid || !out)
        return ax::E_POINTER;
    *out = nullptr;
    try {
        void* inner = nullptr;
        win::Guid classId = ax::face::fromPublic(*clsid);
        // Always asks the framework for its class factory, whatever iid the caller wants. The
        // caller's iid is applied to the public wrapper below.
        ax::HResult r = tavimo::frameworkClassObject(&classId, &ax::IID_IClassFactory, &inner);
        if (ax::Failed(r))
            return r;
        auto factory = ax::ComPtr<ax::ClassFactory>::adopt(static_cast<ax::ClassFactory*>(inner));
        // The wrapper turns each object the factory creates into its public face, using
        // makeImageBoxDual for the typed interface.
        tavimo::com::IClassFactory* face = ax::face::wrapFactory(std::move(factory), &tavimo::makeImageBoxDual);
        r = face->QueryInterface(iid, out);
        // Drops the reference this function holds on the wrapper; on success, the caller keeps the
        // one its QueryInterface call returned.
        face->Release();
        return r;
    } catch (...) {
        return ax::E_FAIL;
    }
}

TAVIMO_API TavimoResult DllCanUnloadNow() {
    return ax::canUnloadNow();
}

TAVIMO_API TavimoResult DllRegisterServer() {
    try {
        return ax::registerServer(tavimo::libraryProfile().registryName, tavimo::libraryPath(),
                                  tavimo::libraryProfile().classes);
    } catch (...) {
        // Any exception during writing is reported as a class registration failure.
        return ax::SELFREG_E_CLASS;
    }
}

TAVIMO_API TavimoResult DllUnregisterServer() {
    try {
        return ax::unregisterServer(tavimo::libraryProfile().registryName);
    } catch (...) {
        return ax::SELFREG_E_CLASS;
    }
}
}

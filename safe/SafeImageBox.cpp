/*
 * Makes the viewer's ImageBox control answer under the scripting-safe identifiers, and builds the
 * table of classes the library creates. create constructs a SafeImageBox, starts its window
 * through ax::UserControl::create, and gives back null after dropping its reference when that
 * start fails. QueryInterface answers the safe class interface and its alias, hands out an
 * IObjectSafety facet, refuses the plain library's ImageBox interfaces, and passes every other
 * identifier to ImageBox. safeLibraryProfile keeps one static table whose factories each call
 * basSafeCtl::RunStartRoutineOnce before making their object.
 */
#include "safe/SafeImageBox.h"

#include "safe/AutoDeskewObject.h"
#include "safe/basSafeCtl.h"
#include "safe/class_ids.h"
#include "safe/object_safety.h"
#include "viewer/class_ids.h"

namespace tavimo {

namespace {

// The empty class of the type library: answers only IUnknown and its own interface.
class SafeDummy : public ax::Unknown {
public:
    ax::HResult QueryInterface(const ax::Guid& iid, void** out) override {
        if (out && iid == IID_SafeDummy) {
            AddRef();
            *out = this;
            return ax::S_OK;
        }
        return ax::Unknown::QueryInterface(iid, out);
    }
};

bool isPlainLibraryInterface(const ax::Guid& iid) {
    return iid == IID_ImageBox || iid == IID_ImageBoxAlias1 || iid == IID_ImageBoxCnt ||
           iid == IID_ImageBoxCntAlias1;
}

} // namespace

SafeImageBox::SafeImageBox(Kind kind) : ImageBox(kind) {
    setEventInterface(kind == Kind::ImageBox ? DIID_SafeImageBoxEvents : DIID_SafeImageBoxCntEvents);
}

ax::Unknown* SafeImageBox::create(Kind kind) {
    auto* box = new SafeImageBox(kind);
    // On a failed start the single reference from new is released, so the caller never sees a
    // half-made control.
    if (ax::Failed(box->ax::UserControl::create())) {
        static_cast<IImageBox*>(box)->Release();
        return nullptr;
    }
    return static_cast<IImageBox*>(box);
}

ax::HResult SafeImageBox::QueryInterface(const ax::Guid& iid, void** out) {
    if (!out)
        return ax::E_POINTER;
    *out = nullptr;
    // The accepted identifiers follow the kind, so an ImageBox does not answer ImageBoxCnt's
    // interface and the reverse.
    bool isCnt = kind() == Kind::ImageBoxCnt;
    if (iid == (isCnt ? IID_SafeImageBoxCnt : IID_SafeImageBox) ||
        iid == (isCnt ? IID_SafeImageBoxCntAlias1 : IID_SafeImageBoxAlias1)) {
        AddRef();
        *out = static_cast<IImageBox*>(this);
        return ax::S_OK;
    }
    if (iid == ax::IID_IObjectSafety) {
        ax::IObjectSafety* facet = makeObjectSafetyFacet(static_cast<IImageBox*>(this));
        if (!facet)
            return ax::E_OUTOFMEMORY;
        *out = facet;
        return ax::S_OK;
    }
    // This check comes before the base call, so these identifiers get E_NOINTERFACE here whatever
    // ImageBox would answer.
    if (isPlainLibraryInterface(iid))
        return ax::E_NOINTERFACE;
    return ImageBox::QueryInterface(iid, out);
}

const LibraryProfile& safeLibraryProfile() {
    // A function-local static is built once, on first call, and the returned reference stays valid
    // afterwards.
    static const LibraryProfile profile{
        "libtavimos",
        "libtavimos.so",
        {
            {CLSID_SafeImageBox, "TavimoS.ImageBox", "ImageBox", kImageBoxMiscStatus,
             [] {
                 basSafeCtl::RunStartRoutineOnce();
                 return SafeImageBox::create(ImageBox::Kind::ImageBox);
             }},
            {CLSID_SafeImageBoxCnt, "TavimoS.ImageBoxCnt", "ImageBoxCnt", kImageBoxCntMiscStatus,
             [] {
                 basSafeCtl::RunStartRoutineOnce();
                 return SafeImageBox::create(ImageBox::Kind::ImageBoxCnt);
             }},
            {CLSID_SafeDummy, "TavimoS.dummy", "dummy", 0,
             [] {
                 basSafeCtl::RunStartRoutineOnce();
                 return static_cast<ax::Unknown*>(new SafeDummy);
             }},
            {CLSID_cAutoDeskew, "TavimoS.cAutoDeskew", "cAutoDeskew", 0,
             [] {
                 basSafeCtl::RunStartRoutineOnce();
                 return AutoDeskewObject::create();
             }},
        }};
    return profile;
}

} // namespace tavimo

/*
 * Exposes the deskew object by name to automation clients: a dispatch table built once maps
 * MaxAngleOfResearch, SkewAngle and GetSkewAngle to the object's members, and GetIDsOfNames,
 * Invoke and typeInfo all forward to it. QueryInterface answers the object's own interface and an
 * object-safety facet, and passes anything else to the base dispatch class.
 */
#include "safe/AutoDeskewObject.h"

#include "safe/class_ids.h"
#include "safe/object_safety.h"

namespace tavimo {

namespace {

const ax::DispatchTable<AutoDeskewObject>& table() {
    // The function-local static is built once, on the first call, even with concurrent callers.
    static const ax::DispatchTable<AutoDeskewObject> t = [] {
        ax::DispatchTable<AutoDeskewObject> d("_cAutoDeskew");
        d.property("MaxAngleOfResearch", &AutoDeskewObject::get_MaxAngleOfResearch,
                   &AutoDeskewObject::put_MaxAngleOfResearch);
        d.property("SkewAngle", &AutoDeskewObject::get_SkewAngle,
                   &AutoDeskewObject::put_SkewAngle);
        d.method("GetSkewAngle", &AutoDeskewObject::GetSkewAngle, "ImageId");
        return d;
    }();
    return t;
}

} // namespace

ax::Unknown* AutoDeskewObject::create() {
    return static_cast<ax::Dispatch*>(new AutoDeskewObject);
}

ax::HResult AutoDeskewObject::QueryInterface(const ax::Guid& iid, void** out) {
    if (!out)
        return ax::E_POINTER;
    *out = nullptr;
    if (iid == IID_cAutoDeskew) {
        AddRef();
        *out = static_cast<ax::Dispatch*>(this);
        return ax::S_OK;
    }
    if (iid == ax::IID_IObjectSafety) {
        // Each request makes a new facet; failing to make one reports E_OUTOFMEMORY.
        ax::IObjectSafety* facet = makeObjectSafetyFacet(this);
        if (!facet)
            return ax::E_OUTOFMEMORY;
        *out = facet;
        return ax::S_OK;
    }
    return ax::Dispatch::QueryInterface(iid, out);
}

ax::HResult AutoDeskewObject::GetIDsOfNames(std::string_view name, ax::DispId& id) {
    return table().getIDsOfNames(name, id);
}

ax::HResult AutoDeskewObject::Invoke(ax::DispId id, ax::InvokeKind kind,
                                     std::span<ax::Variant> args, ax::Variant* result,
                                     ax::ExcepInfo* excep, uint32_t* argError) {
    return table().invoke(*this, id, kind, args, result, excep, argError);
}

const ax::TypeInfo& AutoDeskewObject::typeInfo() const {
    return table().typeInfo();
}

} // namespace tavimo

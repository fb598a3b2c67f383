#pragma once

#include "platform/activex/dispatch.h"
#include "safe/cAutoDeskew.h"

namespace tavimo {

// cAutoDeskew as a creatable class of libtavimos.so ("TavimoS.cAutoDeskew"), so that a
// script host reaches it through dispatch: the two fields as read-write Double
// properties and GetSkewAngle(ImageId) -> Long status, in this order. Its image comes from
// the image table of the calling thread, which a control of the same library fills
// (GetNativeImage gives its ImageId). It answers IObjectSafety as the controls do.
class AutoDeskewObject : public ax::Dispatch {
public:
    // A new object with one reference.
    static ax::Unknown* create();

    double get_MaxAngleOfResearch() { return m_estimator.MaxAngleOfResearch; }
    void put_MaxAngleOfResearch(double v) { m_estimator.MaxAngleOfResearch = v; }
    double get_SkewAngle() { return m_estimator.SkewAngle; }
    void put_SkewAngle(double v) { m_estimator.SkewAngle = v; }
    int32_t GetSkewAngle(int32_t imageId) { return m_estimator.GetSkewAngle(imageId); }

    ax::HResult QueryInterface(const ax::Guid& iid, void** out) override;
    ax::HResult GetIDsOfNames(std::string_view name, ax::DispId& id) override;
    ax::HResult Invoke(ax::DispId id, ax::InvokeKind kind, std::span<ax::Variant> args,
                       ax::Variant* result, ax::ExcepInfo* excep = nullptr,
                       uint32_t* argError = nullptr) override;
    const ax::TypeInfo& typeInfo() const override;

private:
    cAutoDeskew m_estimator;
};

} // namespace tavimo

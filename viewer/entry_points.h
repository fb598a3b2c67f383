#pragma once

#include <vector>

#include <tavimo/com.h>

#include "platform/activex/class_factory.h"

// The COM-style entry points of the library (declared in <tavimo/com.h>). They serve the classes
// and registration names of the installed library profile (viewer/library_profile.h):
// libtavimo.so's own, or those of libtavimos.so, which installs its profile when it loads.
//   DllGetClassObject: the public class factory (tavimo::com::IClassFactory) of ImageBox,
//     ImageBoxCnt or dummy for iid (IID_IClassFactory or IID_IUnknown), whose objects are
//     the public faces of the controls; CLASS_E_CLASSNOTAVAILABLE for another class,
//     E_POINTER for a null argument.
//   DllCanUnloadNow: S_OK when no object is alive and no lock is held, else S_FALSE.
//   DllRegisterServer / DllUnregisterServer: write / remove the registration file
//     <registry name>.classes (libtavimo.classes, libtavimos.classes) under
//     $XDG_CONFIG_HOME/tavimo/.
namespace tavimo {
// What DllGetClassObject serves, as the framework's own factory (ax::ClassFactory), for
// the library's own hosts and tests, which drive the controls from inside.
ax::HResult frameworkClassObject(const win::Guid* clsid, const win::Guid* iid, void** out);

// The typed interface (<tavimo/imagebox.h>) of a control's face, or null for an object
// that is not a control.
com::IUnknown* makeImageBoxDual(com::IDispatch* owner, ax::Unknown* inner);

// The creatable classes of libtavimo.so.
const std::vector<ax::ClassEntry>& libraryClasses();
} // namespace tavimo

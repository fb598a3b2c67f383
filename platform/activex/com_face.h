#pragma once

#include <tavimo/com.h>

#include "platform/activex/class_factory.h"
#include "platform/activex/variant.h"

// The public face of the object model (<tavimo/com.h>) over the framework's objects: what
// a host outside the library holds are these adapters, never the framework's classes,
// whose layout and calls are the library's own business.
namespace ax::face {

Guid fromPublic(const TavimoGuid& g);

// Makes the typed interface of an object (a tear-off answering for owner, the object's
// face), or null when the object has none. Asked when a host queries the object for an
// identifier the object answers with itself (its class interface).
using DualMaker = tavimo::com::IUnknown* (*)(tavimo::com::IDispatch* owner, Unknown* inner);

// A class factory face over factory, with one reference for the caller. Its objects
// answer their class interface with dual's tear-off when dual is given.
tavimo::com::IClassFactory* wrapFactory(ComPtr<ClassFactory> factory, DualMaker dual = nullptr);

// Public Variant -> framework Variant: a by-reference Variant gives its target's value;
// objects made by this library come back as themselves, foreign ones are held.
HResult toInternal(const TavimoVariant& in, Variant& out);
// Framework Variant -> public Variant (out must own nothing). Objects get a face.
HResult toPublic(const Variant& in, TavimoVariant& out);

} // namespace ax::face

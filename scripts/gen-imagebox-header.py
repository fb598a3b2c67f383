#!/usr/bin/env python3
"""Writes include/tavimo/imagebox.h, the typed (dual) interface of ImageBox and ImageBoxCnt,
from the control's one member table, viewer/member_table.def.

    gen-imagebox-header.py SOURCE_DIR [OUTPUT]

Without OUTPUT it writes the header in place. The test "imagebox-header" regenerates it
and fails when the checked-in header differs, so the interface cannot drift from the table.
"""
import re
import sys

PARAM = {  # internal parameter type -> (C++ type, C type)
    "const std::string&": ("const char*", "const char*"),
    "int32_t": ("int32_t", "int32_t"),
    "float": ("float", "float"),
    "bool": ("int16_t", "int16_t"),
    "int32_t&": ("int32_t*", "int32_t*"),
    "float&": ("float*", "float*"),
    "ax::ComPtr<ax::Unknown>": ("IUnknown*", "TavimoUnknown*"),
    "ax::ComPtr<ax::Unknown>&": ("IUnknown**", "TavimoUnknown**"),
    "std::vector<uint8_t>&": ("TavimoArray**", "TavimoArray**"),
}
RESULT = {  # internal result or property type -> the public value type
    "QuennetStatus": "int32_t",
    "int32_t": "int32_t",
    "int16_t": "int16_t",
    "bool": "int16_t",
    "double": "double",
    "float": "float",
    "std::string": "TavimoString",
}


def split_params(text):
    params, depth, cur = [], 0, ""
    for ch in text:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        if ch == "," and depth == 0:
            params.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        params.append(cur.strip())
    out = []
    for p in params:
        m = re.match(r"(.*?)\s*([A-Za-z_][A-Za-z0-9_]*)$", p)
        ptype = re.sub(r"\s+&", "&", m.group(1).strip())
        out.append((ptype, m.group(2)))
    return out


def members(table):
    """(name, [(c++ type, c type, name)...]) per function, in table order."""
    funcs = []
    for line in table.splitlines():
        m = re.match(r"TAVIMO_PROPERTY(_RO)?\((\w+),\s*([^)]+)\)", line)
        if m:
            name, vtype = m.group(2), RESULT[m.group(3).strip()]
            cpp_c = "int16_t" if vtype == "int16_t" else vtype
            funcs.append(("get_" + name, [(vtype + "*", vtype + "*", "value")]))
            if not m.group(1):
                funcs.append(("put_" + name, [(cpp_c, cpp_c, "value")]))
            continue
        m = re.match(r"TAVIMO_METHOD\((\w+),\s*([\w:]+),\s*\((.*)\),\s*\".*\"\)\s*$", line)
        if m:
            name, result, params = m.group(1), m.group(2), split_params(m.group(3))
            args = [PARAM[t] + (n,) for t, n in params]
            if result != "void":
                r = RESULT[result]
                args.append((r + "*", r + "*", "result"))
            funcs.append((name, args))
    return funcs


def main():
    source = sys.argv[1]
    out_path = sys.argv[2] if len(sys.argv) > 2 else source + "/include/tavimo/imagebox.h"
    with open(source + "/viewer/member_table.def") as f:
        funcs = members(f.read())
    w = []
    w.append("""/* clang-format off */
#ifndef TAVIMO_IMAGEBOX_H
#define TAVIMO_IMAGEBOX_H

/* The typed (dual) interface of ImageBox and ImageBoxCnt. Generated from the control's
 * member table by scripts/gen-imagebox-header.py; do not edit.
 *
 * QueryInterface for the class interface (IID_ImageBox, IID_ImageBoxCnt, their safe
 * forms and earlier revisions) answers this interface: IDispatch's functions, then one
 * function per member in DISPID order, properties as get_ / put_ pairs. Every function
 * answers a result code (as Invoke would for the member); results come through the last
 * argument. Booleans are int16_t (-1 True, 0 False). Text arguments are UTF-8 and stay
 * the caller's; text results are TavimoStrings the caller frees (TavimoStringFree).
 * In-out objects and arrays: the caller's reference or array is released or destroyed
 * and replaced by the member's. A null out-pointer gives E_POINTER. */

#include <tavimo/com.h>

#ifdef __cplusplus
namespace tavimo {
namespace com {

struct IImageBox : IDispatch {""")
    for name, args in funcs:
        params = ", ".join(f"{t} {n}" for t, _, n in args)
        w.append(f"    virtual HRESULT {name}({params}) = 0;")
    w.append("""
protected:
    ~IImageBox() = default;
};

} // namespace com
} // namespace tavimo
#endif

/* The C view of the same interface. */
#ifdef __cplusplus
extern "C" {
typedef struct TavimoUnknown TavimoUnknown;
#endif
typedef struct TavimoImageBox TavimoImageBox;
typedef struct TavimoImageBoxVtbl {
    TavimoResult (*QueryInterface)(TavimoImageBox* self, const TavimoGuid* iid, void** out);
    uint32_t (*AddRef)(TavimoImageBox* self);
    uint32_t (*Release)(TavimoImageBox* self);
    TavimoResult (*GetIDsOfNames)(TavimoImageBox* self, const char* name, int32_t* dispid);
    TavimoResult (*Invoke)(TavimoImageBox* self, int32_t dispid, uint16_t flags,
                           TavimoVariant* args, uint32_t argCount, TavimoVariant* result,
                           TavimoExcepInfo* excep, uint32_t* argError);
    TavimoResult (*GetTypeAttr)(TavimoImageBox* self, TavimoTypeAttr* attr);
    TavimoResult (*GetMemberDesc)(TavimoImageBox* self, uint32_t index, TavimoMemberDesc* desc);
    TavimoResult (*GetEventDesc)(TavimoImageBox* self, uint32_t index, TavimoMemberDesc* desc);""")
    for name, args in funcs:
        params = "".join(f", {c} {n}" for _, c, n in args)
        w.append(f"    TavimoResult (*{name})(TavimoImageBox* self{params});")
    w.append("""} TavimoImageBoxVtbl;
struct TavimoImageBox {
    const TavimoImageBoxVtbl* lpVtbl;
};
#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIMO_IMAGEBOX_H */
""")
    with open(out_path, "w") as f:
        f.write("\n".join(w))


if __name__ == "__main__":
    main()

#ifndef TAVIMO_COM_H
#define TAVIMO_COM_H

/* The binary interface of the controls: what a host program needs to embed ImageBox and
 * ImageBoxCnt (libtavimo.so) or their scripting-safe forms (libtavimos.so).
 *
 * A host loads the library (dlopen, or links it), asks DllGetClassObject for a class
 * factory, creates a control and drives it through IDispatch. Everything here is plain C
 * data and interfaces of virtual functions only: no C++ standard-library type and no
 * exception crosses the boundary; every call answers a 32-bit result code.
 *
 * C++ sees the interfaces as abstract classes in namespace tavimo::com. C sees each
 * interface as a struct whose first member points at a table of function pointers
 * (TavimoDispatch has lpVtbl->Invoke(self, ...)), laid out as the C++ virtual table is,
 * so either view works on the same object.
 *
 * Ownership:
 * - Strings are UTF-8. A TavimoString is made by the library (TavimoStringAlloc) and
 *   freed with TavimoStringFree; strings inside Variants and ExcepInfos are such strings.
 * - A Variant owns its string, array and object reference; TavimoVariantClear frees them.
 * - Every interface pointer handed out carries one reference the receiver releases.
 * - Descriptions of members (GetMemberDesc) point into the object: valid while the object
 *   lives; the host frees nothing of them.
 *
 * Threads: a control lives on the thread that made it; call it only from there.
 * DllCanUnloadNow answers S_OK once every object and lock is released. */

#include <stdint.h>

#include <tavimo/export.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t TavimoResult;

/* A 16-byte identifier of a class or interface. */
typedef struct TavimoGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} TavimoGuid;

/* Result codes (fixed values; negative means failure). */
#define TAVIMO_S_OK ((int32_t)0)
#define TAVIMO_S_FALSE ((int32_t)1)
#define TAVIMO_E_NOTIMPL ((int32_t)0x80004001u)
#define TAVIMO_E_NOINTERFACE ((int32_t)0x80004002u)
#define TAVIMO_E_POINTER ((int32_t)0x80004003u)
#define TAVIMO_E_FAIL ((int32_t)0x80004005u)
#define TAVIMO_E_UNEXPECTED ((int32_t)0x8000FFFFu)
#define TAVIMO_E_OUTOFMEMORY ((int32_t)0x8007000Eu)
#define TAVIMO_E_INVALIDARG ((int32_t)0x80070057u)
#define TAVIMO_CLASS_E_NOAGGREGATION ((int32_t)0x80040110u)
#define TAVIMO_CLASS_E_CLASSNOTAVAILABLE ((int32_t)0x80040111u)
#define TAVIMO_SELFREG_E_CLASS ((int32_t)0x80040201u)
#define TAVIMO_DISP_E_MEMBERNOTFOUND ((int32_t)0x80020003u)
#define TAVIMO_DISP_E_PARAMNOTFOUND ((int32_t)0x80020004u)
#define TAVIMO_DISP_E_TYPEMISMATCH ((int32_t)0x80020005u)
#define TAVIMO_DISP_E_UNKNOWNNAME ((int32_t)0x80020006u)
#define TAVIMO_DISP_E_EXCEPTION ((int32_t)0x80020009u)
#define TAVIMO_DISP_E_OVERFLOW ((int32_t)0x8002000Au)
#define TAVIMO_DISP_E_BADPARAMCOUNT ((int32_t)0x8002000Eu)
#define TAVIMO_DISP_E_PARAMNOTOPTIONAL ((int32_t)0x8002000Fu)
#define TAVIMO_CONNECT_E_NOCONNECTION ((int32_t)0x80040200u)
#define TAVIMO_CONNECT_E_CANNOTCONNECT ((int32_t)0x80040202u)

/* Variant type tags. VT_ARRAY and VT_BYREF combine with an element or target type. */
enum {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,       /* Integer: iVal */
    VT_I4 = 3,       /* Long: lVal */
    VT_R4 = 4,       /* Single: fltVal */
    VT_R8 = 5,       /* Double: dblVal */
    VT_CY = 6,       /* Currency: cyVal, the amount times 10000 */
    VT_DATE = 7,     /* Date: date, days since 1899-12-30 with the time as fraction */
    VT_BSTR = 8,     /* String: strVal, a TavimoString */
    VT_DISPATCH = 9, /* Object with dispatch: pdispVal (may be null: Nothing) */
    VT_ERROR = 10,   /* Error: scode. The missing argument is VT_ERROR DISP_E_PARAMNOTFOUND */
    VT_BOOL = 11,    /* Boolean: boolVal, -1 True, 0 False */
    VT_VARIANT = 12, /* only with VT_BYREF (byref points at a TavimoVariant) or in arrays */
    VT_UNKNOWN = 13, /* Object: punkVal */
    VT_UI1 = 17,     /* Byte: bVal */
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000
};

/* A one-dimensional array owned by the Variant that holds it. data holds count bytes when
 * vt is VT_UI1, else count TavimoVariants (each tagged with its own type). */
typedef struct TavimoArray {
    uint16_t vt;
    uint16_t reserved1;
    int32_t lowerBound;
    uint32_t count;
    uint32_t reserved2;
    void* data;
} TavimoArray;

typedef char* TavimoString;

#ifdef __cplusplus
} /* extern "C" */
namespace tavimo {
namespace com {
struct IUnknown;
struct IDispatch;
} // namespace com
} // namespace tavimo
#define TAVIMO_COM_IFACE(cname, cppname) ::tavimo::com::cppname
extern "C" {
#else
#define TAVIMO_COM_IFACE(cname, cppname) struct cname
#endif

/* A typed value: 16 bytes, the tag vt, six reserved bytes (zero), then an 8-byte union.
 * With VT_BYREF, byref points at the host's storage of the target type (int32_t* for
 * VT_I4, TavimoString* for VT_BSTR, TavimoVariant* for VT_VARIANT, TavimoArray** for
 * arrays, interface pointer pointers for objects); the Variant owns nothing then. */
typedef struct TavimoVariant {
    uint16_t vt;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t reserved3;
    union {
        int16_t boolVal;
        uint8_t bVal;
        int16_t iVal;
        int32_t lVal;
        float fltVal;
        double dblVal;
        int64_t cyVal;
        double date;
        int32_t scode;
        TavimoString strVal;
        TAVIMO_COM_IFACE(TavimoUnknown, IUnknown) * punkVal;
        TAVIMO_COM_IFACE(TavimoDispatch, IDispatch) * pdispVal;
        TavimoArray* parray;
        void* byref;
    };
} TavimoVariant;

#ifdef __cplusplus
static_assert(sizeof(TavimoVariant) == 16, "a Variant is 16 bytes");
#else
_Static_assert(sizeof(TavimoVariant) == 16, "a Variant is 16 bytes");
#endif

/* What a failing member reports with DISP_E_EXCEPTION. The strings are the caller's to
 * free (TavimoExcepInfoClear). */
typedef struct TavimoExcepInfo {
    int32_t number;
    uint32_t reserved;
    TavimoString source;
    TavimoString description;
} TavimoExcepInfo;

/* Invoke flags. */
#define TAVIMO_DISPATCH_METHOD 1
#define TAVIMO_DISPATCH_PROPERTYGET 2
#define TAVIMO_DISPATCH_PROPERTYPUT 4

/* Member kinds and flags of the type information. */
#define TAVIMO_MEMBER_METHOD 1
#define TAVIMO_MEMBER_PROPERTY 2
#define TAVIMO_MEMBER_EVENT 3
#define TAVIMO_MEMBER_READONLY 1
#define TAVIMO_PARAM_BYREF 1
#define TAVIMO_PARAM_OPTIONAL 2

typedef struct TavimoParamDesc {
    const char* name;
    uint16_t vt;    /* VT_VARIANT when any type is taken */
    uint16_t flags; /* TAVIMO_PARAM_* */
    uint32_t reserved;
    TavimoVariant defaultValue; /* for optional parameters; owned by the object */
} TavimoParamDesc;

typedef struct TavimoMemberDesc {
    const char* name;
    int32_t dispid;
    uint16_t kind;     /* TAVIMO_MEMBER_METHOD, _PROPERTY or _EVENT */
    uint16_t flags;    /* TAVIMO_MEMBER_READONLY */
    uint16_t resultVt; /* VT_EMPTY for a method without result */
    uint16_t reserved;
    uint32_t paramCount;
    const TavimoParamDesc* params;
} TavimoMemberDesc;

typedef struct TavimoTypeAttr {
    const char* interfaceName;      /* "ImageBox" */
    const char* eventInterfaceName; /* "" when the class raises no events */
    uint32_t memberCount;
    uint32_t eventCount;
} TavimoTypeAttr;

/* --- exported helpers --- */

/* A new string holding the len bytes at utf8 (null with len 0 gives ""), NUL-terminated;
 * embedded NULs are kept. Null when out of memory. Free with TavimoStringFree. */
TAVIMO_API TavimoString TavimoStringAlloc(const char* utf8, uint32_t len);
/* As TavimoStringAlloc for a NUL-terminated text. */
TAVIMO_API TavimoString TavimoStringFromText(const char* utf8);
/* The length in bytes of a string made by the library; 0 for null. */
TAVIMO_API uint32_t TavimoStringLength(const char* s);
/* Frees a string made by the library; null is ignored. */
TAVIMO_API void TavimoStringFree(TavimoString s);

/* An array of count elements of type vt (VT_UI1: zero bytes; else Empty Variants). Null
 * when out of memory or count is absurd. Owned by the caller until put into a Variant. */
TAVIMO_API TavimoArray* TavimoArrayCreate(uint16_t vt, int32_t lowerBound, uint32_t count);
/* Frees an array and what its elements own; null is ignored. */
TAVIMO_API void TavimoArrayDestroy(TavimoArray* array);

/* Makes v Empty without reading it. */
TAVIMO_API void TavimoVariantInit(TavimoVariant* v);
/* Frees what v owns (string, array, object reference) and makes it Empty. A by-reference
 * Variant owns nothing. E_POINTER for null, DISP_E_TYPEMISMATCH for an unknown tag. */
TAVIMO_API TavimoResult TavimoVariantClear(TavimoVariant* v);
/* dest (cleared first; it must be initialised) becomes a deep copy of src: strings and
 * arrays duplicated, objects with one more reference, by-reference Variants as the same
 * reference. */
TAVIMO_API TavimoResult TavimoVariantCopy(TavimoVariant* dest, const TavimoVariant* src);
/* dest (cleared first; may be src) receives src's value (by-reference: its target's)
 * converted to vt with the library's rules: reals to integers round halves to even,
 * Booleans are -1/0 and "True"/"False", text converts without locale. Failure codes:
 * DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW; dest is Empty then. */
TAVIMO_API TavimoResult TavimoVariantChangeType(TavimoVariant* dest, const TavimoVariant* src,
                                                uint16_t vt);
/* Frees the strings of an ExcepInfo and zeroes it. */
TAVIMO_API void TavimoExcepInfoClear(TavimoExcepInfo* info);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* --- identifiers --- */

#ifdef __cplusplus
inline bool operator==(const TavimoGuid& a, const TavimoGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}
inline bool operator!=(const TavimoGuid& a, const TavimoGuid& b) {
    return !(a == b);
}
#define TAVIMO_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                        \
    inline constexpr GUID name{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
namespace tavimo {
namespace com {
using GUID = TavimoGuid;
using HRESULT = TavimoResult;
using Variant = TavimoVariant;
using String = TavimoString;
using ExcepInfo = TavimoExcepInfo;
using MemberDesc = TavimoMemberDesc;
using ParamDesc = TavimoParamDesc;
using TypeAttr = TavimoTypeAttr;
#else
#define TAVIMO_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                        \
    static const TavimoGuid name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
#endif

/* Interfaces. */
TAVIMO_DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
TAVIMO_DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
TAVIMO_DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0, 0, 0, 0, 0, 0, 0x46)
TAVIMO_DEFINE_GUID(IID_IObjectSafety, 0xCB5BDC81, 0x93C1, 0x11CF, 0x8F, 0x20, 0x00, 0x80, 0x5F,
                   0x2C, 0xD0, 0x64)
TAVIMO_DEFINE_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00,
                   0xAA, 0x00, 0x34, 0x1D, 0x07)
TAVIMO_DEFINE_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
                   0x34, 0x1D, 0x07)
TAVIMO_DEFINE_GUID(IID_IPersistPropertyBag, 0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA,
                   0x00, 0x4B, 0xB8, 0x51)
TAVIMO_DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B,
                   0xB8, 0x51)
/* The library's own: siting a control, feeding it input and having it draw. */
TAVIMO_DEFINE_GUID(IID_IControlSiting, 0xD13452D9, 0x5EC4, 0x47AA, 0x98, 0x3C, 0x3B, 0x66, 0xB1,
                   0x7B, 0x83, 0xE7)

/* libtavimo.so: classes, their interfaces (answered through IDispatch), earlier revisions
 * of those interfaces, and their event interfaces. */
TAVIMO_DEFINE_GUID(CLSID_ImageBox, 0xAA6271F7, 0xDA4D, 0x42EA, 0xB3, 0xCA, 0x2E, 0x37, 0x66, 0x24,
                   0x74, 0x88)
TAVIMO_DEFINE_GUID(IID_ImageBox, 0x62895810, 0xBC07, 0x4330, 0xA2, 0x94, 0x55, 0xED, 0xAA, 0x1A,
                   0x91, 0x33)
TAVIMO_DEFINE_GUID(IID_ImageBoxAlias1, 0xA0284279, 0xF011, 0x440E, 0xB5, 0x42, 0x7C, 0xAE, 0xF6,
                   0x32, 0xC7, 0x92)
TAVIMO_DEFINE_GUID(DIID_ImageBoxEvents, 0x4FD44F6B, 0x137F, 0x4873, 0xB0, 0x03, 0x8F, 0x92, 0x38,
                   0xD0, 0xF0, 0xAD)
TAVIMO_DEFINE_GUID(CLSID_ImageBoxCnt, 0x6853A95D, 0x01BE, 0x4FB0, 0x8F, 0xC1, 0xB7, 0xAA, 0x98,
                   0x45, 0x2C, 0x01)
TAVIMO_DEFINE_GUID(IID_ImageBoxCnt, 0xF42F23D0, 0xBC4D, 0x41C5, 0xB1, 0xFF, 0x05, 0x1B, 0x3E, 0x12,
                   0xD5, 0xFF)
TAVIMO_DEFINE_GUID(IID_ImageBoxCntAlias1, 0x8DF1EFC8, 0xB22A, 0x4EC6, 0xBA, 0xDC, 0xA9, 0xF6, 0x32,
                   0xF1, 0x77, 0xB1)
TAVIMO_DEFINE_GUID(DIID_ImageBoxCntEvents, 0x3DEEF321, 0xE060, 0x440B, 0x9B, 0x8B, 0xC7, 0xCC, 0x35,
                   0x5C, 0x9B, 0xE7)
TAVIMO_DEFINE_GUID(CLSID_dummy, 0x834DAAE8, 0xA046, 0x48D2, 0xBD, 0xB3, 0x49, 0x05, 0x88, 0xC9,
                   0x9E, 0xE5)
TAVIMO_DEFINE_GUID(IID_dummy, 0x5D8ADDF6, 0x7EFF, 0x4529, 0x8E, 0x22, 0xA8, 0x45, 0xBB, 0x72, 0xA9,
                   0x5E)

/* libtavimos.so: the scripting-safe classes, with identifiers of their own. */
TAVIMO_DEFINE_GUID(CLSID_SafeImageBox, 0xC32F5183, 0xC2C7, 0x4D98, 0xA0, 0x51, 0x80, 0x0D, 0x1E,
                   0x03, 0xAB, 0x8B)
TAVIMO_DEFINE_GUID(IID_SafeImageBox, 0x29EAA911, 0x1164, 0x4DCB, 0x88, 0xDF, 0xF7, 0xF0, 0x93, 0xB4,
                   0x50, 0xDB)
TAVIMO_DEFINE_GUID(IID_SafeImageBoxAlias1, 0xE50F57AE, 0xA56C, 0x4B3E, 0xAB, 0x3F, 0xD7, 0x0C, 0x1B,
                   0x72, 0x33, 0x8A)
TAVIMO_DEFINE_GUID(DIID_SafeImageBoxEvents, 0x3FFFD9C7, 0xF1CB, 0x4550, 0x9B, 0x71, 0x4B, 0x41,
                   0xE3, 0x19, 0x87, 0x53)
TAVIMO_DEFINE_GUID(CLSID_SafeImageBoxCnt, 0x0B65D7E4, 0x4E50, 0x434B, 0x88, 0x13, 0x64, 0xE4, 0x39,
                   0xDC, 0x7E, 0xB5)
TAVIMO_DEFINE_GUID(IID_SafeImageBoxCnt, 0xD24D0D69, 0xA3AB, 0x4081, 0x99, 0x5E, 0x71, 0x11, 0xCD,
                   0xCB, 0x43, 0x55)
TAVIMO_DEFINE_GUID(IID_SafeImageBoxCntAlias1, 0x3BCBBBCC, 0xC465, 0x4D1D, 0xBF, 0x9F, 0xE0, 0x04,
                   0xFA, 0xD4, 0xD4, 0xE1)
TAVIMO_DEFINE_GUID(DIID_SafeImageBoxCntEvents, 0x27EF13BA, 0x3706, 0x48C5, 0xBD, 0x28, 0xCE, 0xA9,
                   0xE6, 0xC8, 0x47, 0x17)
TAVIMO_DEFINE_GUID(CLSID_SafeDummy, 0xA6863D44, 0x3F5A, 0x4414, 0xAC, 0x36, 0x90, 0x2E, 0x80, 0xAD,
                   0x62, 0x82)
TAVIMO_DEFINE_GUID(IID_SafeDummy, 0x18590F52, 0xF681, 0x47D1, 0xAA, 0xC4, 0x93, 0x9C, 0x2B, 0x11,
                   0x61, 0x47)
/* The skew estimator (ProgID "TavimoS.cAutoDeskew"): properties MaxAngleOfResearch and
 * SkewAngle (Double), method GetSkewAngle(ImageId Long) -> Long status. An ImageId comes
 * from a control of the same library on the same thread (GetNativeImage) or from the C++
 * API (<tavimo/image.h>). */
TAVIMO_DEFINE_GUID(CLSID_cAutoDeskew, 0x7B50E792, 0x6006, 0x4371, 0x8C, 0x36, 0x68, 0xAF, 0x89,
                   0xB4, 0x1E, 0x57)
TAVIMO_DEFINE_GUID(IID_cAutoDeskew, 0x305822D0, 0xEAA1, 0x4976, 0xA3, 0x74, 0xE6, 0x40, 0xA6, 0x44,
                   0xAA, 0x48)

/* IControlSiting: Site flags, modifier bits of Input, and the window messages Input takes
 * (the numbers of the framework's window messages). */
#define TAVIMO_SITE_VIRTUAL_CLOCK 1u
#define TAVIMO_MOD_SHIFT 1u
#define TAVIMO_MOD_CTRL 2u
#define TAVIMO_MOD_ALT 4u
#define TAVIMO_MK_LBUTTON 0x0001u
#define TAVIMO_MK_RBUTTON 0x0002u
#define TAVIMO_MK_SHIFT 0x0004u
#define TAVIMO_MK_CONTROL 0x0008u
#define TAVIMO_MK_MBUTTON 0x0010u
#define TAVIMO_WM_KEYDOWN 0x0100u
#define TAVIMO_WM_KEYUP 0x0101u
#define TAVIMO_WM_CHAR 0x0102u
#define TAVIMO_WM_MOUSEMOVE 0x0200u
#define TAVIMO_WM_LBUTTONDOWN 0x0201u
#define TAVIMO_WM_LBUTTONUP 0x0202u
#define TAVIMO_WM_LBUTTONDBLCLK 0x0203u
#define TAVIMO_WM_RBUTTONDOWN 0x0204u
#define TAVIMO_WM_RBUTTONUP 0x0205u
#define TAVIMO_WM_RBUTTONDBLCLK 0x0206u
#define TAVIMO_WM_MBUTTONDOWN 0x0207u
#define TAVIMO_WM_MBUTTONUP 0x0208u
#define TAVIMO_WM_MBUTTONDBLCLK 0x0209u
#define TAVIMO_WM_MOUSEWHEEL 0x020Au
/* lParam of a mouse message: x in the low 16 bits, y in the next 16 (both signed), as
 * the framework packs a point. wParam of WM_MOUSEWHEEL: the delta (+120 a notch away from
 * the user) in bits 16-31, the MK_ keys below. */
#define TAVIMO_POINT_LPARAM(x, y)                                                                  \
    ((int64_t)(((uint32_t)(uint16_t)(int16_t)(x)) | (((uint32_t)(uint16_t)(int16_t)(y)) << 16)))
#define TAVIMO_WHEEL_WPARAM(delta, keys)                                                           \
    ((uint64_t)((((uint32_t)(uint16_t)(int16_t)(delta)) << 16) | ((uint32_t)(keys)&0xFFFFu)))

/* IObjectSafety option bits. */
#define TAVIMO_INTERFACESAFE_FOR_UNTRUSTED_CALLER 1u
#define TAVIMO_INTERFACESAFE_FOR_UNTRUSTED_DATA 2u

#ifdef __cplusplus

inline constexpr HRESULT S_OK = TAVIMO_S_OK;
inline constexpr HRESULT S_FALSE = TAVIMO_S_FALSE;
inline constexpr HRESULT E_NOTIMPL = TAVIMO_E_NOTIMPL;
inline constexpr HRESULT E_NOINTERFACE = TAVIMO_E_NOINTERFACE;
inline constexpr HRESULT E_POINTER = TAVIMO_E_POINTER;
inline constexpr HRESULT E_FAIL = TAVIMO_E_FAIL;
inline constexpr HRESULT E_UNEXPECTED = TAVIMO_E_UNEXPECTED;
inline constexpr HRESULT E_OUTOFMEMORY = TAVIMO_E_OUTOFMEMORY;
inline constexpr HRESULT E_INVALIDARG = TAVIMO_E_INVALIDARG;
inline constexpr HRESULT CLASS_E_NOAGGREGATION = TAVIMO_CLASS_E_NOAGGREGATION;
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = TAVIMO_CLASS_E_CLASSNOTAVAILABLE;
inline constexpr HRESULT SELFREG_E_CLASS = TAVIMO_SELFREG_E_CLASS;
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = TAVIMO_DISP_E_MEMBERNOTFOUND;
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = TAVIMO_DISP_E_PARAMNOTFOUND;
inline constexpr HRESULT DISP_E_TYPEMISMATCH = TAVIMO_DISP_E_TYPEMISMATCH;
inline constexpr HRESULT DISP_E_UNKNOWNNAME = TAVIMO_DISP_E_UNKNOWNNAME;
inline constexpr HRESULT DISP_E_EXCEPTION = TAVIMO_DISP_E_EXCEPTION;
inline constexpr HRESULT DISP_E_OVERFLOW = TAVIMO_DISP_E_OVERFLOW;
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = TAVIMO_DISP_E_BADPARAMCOUNT;
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = TAVIMO_DISP_E_PARAMNOTOPTIONAL;
inline constexpr HRESULT CONNECT_E_NOCONNECTION = TAVIMO_CONNECT_E_NOCONNECTION;
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = TAVIMO_CONNECT_E_CANNOTCONNECT;

inline constexpr bool Succeeded(HRESULT r) {
    return r >= 0;
}
inline constexpr bool Failed(HRESULT r) {
    return r < 0;
}

/* The interfaces. Pointers handed out carry a reference; Release gives it back.
 * The destructors are protected: objects go away through Release only. */

struct IUnknown {
    /* *out receives the object's interface iid with one reference, or null with
     * E_NOINTERFACE. E_POINTER when iid or out is null. */
    virtual HRESULT QueryInterface(const GUID* iid, void** out) = 0;
    /* The new and the remaining count of references (for diagnostics only). */
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    /* A new object, answered for iid. outer must be null (CLASS_E_NOAGGREGATION);
     * E_POINTER for a null iid or out. */
    virtual HRESULT CreateInstance(IUnknown* outer, const GUID* iid, void** out) = 0;
    /* Non-zero keeps the library loaded (DllCanUnloadNow answers S_FALSE) until the same
     * number of calls with zero. */
    virtual HRESULT LockServer(int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct IDispatch : IUnknown {
    /* The DISPID of a member by its name, ignoring case. DISP_E_UNKNOWNNAME when there is
     * none; E_POINTER for a null name or dispid. */
    virtual HRESULT GetIDsOfNames(const char* name, int32_t* dispid) = 0;
    /* Calls member dispid. flags: TAVIMO_DISPATCH_METHOD and/or _PROPERTYGET to call a
     * method or read a property, _PROPERTYPUT (alone) to set one with one argument.
     * args: argCount Variants, left to right, owned by the caller (null when 0); a
     * missing argument is VT_ERROR DISP_E_PARAMNOTFOUND. A by-reference argument
     * (VT_BYREF) receives the member's output, converted to its own type.
     * result (may be null; initialised by the caller) is cleared and receives the
     * value. excep (may be null) receives number, source and description when the
     * member fails (DISP_E_EXCEPTION), overwriting what it held (free those with
     * TavimoExcepInfoClear); argError (may be null) the index of a failing argument.
     * Codes: DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL,
     * DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_EXCEPTION, E_INVALIDARG (flags),
     * E_POINTER (args null with argCount). */
    virtual HRESULT Invoke(int32_t dispid, uint16_t flags, Variant* args, uint32_t argCount,
                           Variant* result, ExcepInfo* excep, uint32_t* argError) = 0;
    /* Type information: the interface's name, event interface and counts. */
    virtual HRESULT GetTypeAttr(TypeAttr* attr) = 0;
    /* Member index (0 .. memberCount-1, in DISPID order) or event index. E_INVALIDARG
     * for an index out of range. The description points into the object. */
    virtual HRESULT GetMemberDesc(uint32_t index, MemberDesc* desc) = 0;
    virtual HRESULT GetEventDesc(uint32_t index, MemberDesc* desc) = 0;

protected:
    ~IDispatch() = default;
};

/* The scripting-safe classes answer it: may an untrusted caller drive the control, and
 * may it be initialised from untrusted data. */
struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(const GUID* iid, uint32_t* supported,
                                              uint32_t* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(const GUID* iid, uint32_t mask, uint32_t enabled) = 0;

protected:
    ~IObjectSafety() = default;
};

struct IConnectionPointContainer;

/* The events of a control, one event interface per connection point. A sink is the host's
 * object; it answers IDispatch (or the class's event interface, called as IDispatch).
 * Each event arrives at the sink's Invoke with TAVIMO_DISPATCH_METHOD, the event's DISPID
 * (GetEventDesc lists them) and its arguments left to right; no result is asked for.
 * The arguments are the library's for the call: the sink copies what it keeps. An
 * argument declared by reference arrives as VT_BYREF of its type; what the sink stores
 * there is what the control goes on with (a string stored there must be made with
 * TavimoStringAlloc; the old one is the sink's to free). Events are raised synchronously
 * on the control's thread, to the sinks in the order they were advised; a sink may
 * advise and unadvise meanwhile. */
struct IConnectionPoint : IUnknown {
    /* *iid receives the event interface's identifier. E_POINTER for null. */
    virtual HRESULT GetConnectionInterface(GUID* iid) = 0;
    /* The control's container, with one reference. E_POINTER for null. */
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    /* Connects sink: the point keeps one reference until Unadvise or the control's end.
     * *cookie receives the connection's number (never 0). E_POINTER for a null sink or
     * cookie; CONNECT_E_CANNOTCONNECT when the sink answers neither IDispatch nor the
     * event interface (*cookie is 0 then). */
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    /* Ends the connection and releases its sink; no more events reach it.
     * CONNECT_E_NOCONNECTION for a cookie that names no connection of this point. */
    virtual HRESULT Unadvise(uint32_t cookie) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    /* The connection point of event interface iid (the class's DIID_...Events), with one
     * reference. CONNECT_E_NOCONNECTION for another identifier (*out is null then);
     * E_POINTER for null arguments. */
    virtual HRESULT FindConnectionPoint(const GUID* iid, IConnectionPoint** out) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

/* Where the host keeps a control's persisted properties; the host implements it. Names
 * are UTF-8 keys such as "Zoom"; a control reads back under the names it wrote. */
struct IPropertyBag : IUnknown {
    /* value arrives Empty (initialised by the control); the host stores the value kept
     * under name, which the control then owns and clears. E_INVALIDARG when nothing is
     * kept under name: the control takes the property's default. Any other failure stops
     * the load with that code. */
    virtual HRESULT Read(const char* name, Variant* value) = 0;
    /* Keeps a copy of value under name (the control keeps value and clears it). A
     * failure stops the save with that code. */
    virtual HRESULT Write(const char* name, const Variant* value) = 0;

protected:
    ~IPropertyBag() = default;
};

/* Saving a control's properties to a bag and starting a control from one. A control
 * reads no bag by itself: a host that has none may call InitNew, or nothing. */
struct IPersistPropertyBag : IUnknown {
    /* Starts the control with the properties' defaults. */
    virtual HRESULT InitNew() = 0;
    /* Reads the properties from bag, in the control's order, each with its default when
     * the bag keeps nothing under its name. A failing read or a value that does not
     * convert to the property's type stops there (the properties before it stay applied)
     * and is answered with its code (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, or the
     * bag's). E_POINTER for a null bag. */
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    /* Writes the properties to bag; those equal to their default only when
     * saveAllProperties is non-zero. A failing write stops there with its code.
     * E_POINTER for a null bag. */
    virtual HRESULT Save(IPropertyBag* bag, int32_t saveAllProperties) = 0;

protected:
    ~IPersistPropertyBag() = default;
};

/* Siting and drawing: every control answers it (IID_IControlSiting). Through it the host
 * gives the control its place and size, passes it input, runs its timers and deferred
 * redraws, and has it draw into the host's pixels. An unsited control has no area: it
 * lays nothing out and draws nothing.
 *
 * Time belongs to the thread: timers and deferred redraws of every control of the thread
 * run when the host calls Pump (Input also dispatches what waits). With
 * TAVIMO_SITE_VIRTUAL_CLOCK the thread's clock stands still except in Pump, which moves
 * it; it stays while a control sited with it lives, and every control of the thread
 * shares it. Otherwise the real (monotonic) clock runs. */
struct IControlSiting : IUnknown {
    /* Places the control: width x height pixels, 1 to 16384 each; flags: TAVIMO_SITE_*.
     * parentWindow 0: headless, the host shows what Draw gives (or passes on the input of
     * a window of its own). Else an X11 window on $DISPLAY: the control shows itself in a
     * child window of it at its top-left corner, made on the library's own connection to
     * the display; Pump takes that window's input and repaints it, SetSize sizes it, and
     * it goes with the control. Starts the control with its defaults unless the host
     * called IPersistPropertyBag InitNew or Load before, then shows it and lays it out at
     * the size. Codes: E_INVALIDARG (size, flags, no display or parentWindow no window of
     * it), E_UNEXPECTED (sited already: change the size with SetSize). */
    virtual HRESULT Site(uint64_t parentWindow, int32_t width, int32_t height, uint32_t flags) = 0;
    /* A new size, 1 to 16384 each (E_INVALIDARG); lays the control out again.
     * E_UNEXPECTED before Site. */
    virtual HRESULT SetSize(int32_t width, int32_t height) = 0;
    /* One input message in control coordinates, dispatched at once with what waits on the
     * thread: TAVIMO_WM_MOUSEMOVE, the button messages and TAVIMO_WM_MOUSEWHEEL (wParam the
     * MK_ keys, lParam TAVIMO_POINT_LPARAM), TAVIMO_WM_KEYDOWN / KEYUP (wParam a virtual-key
     * code) and TAVIMO_WM_CHAR (wParam the character). modifiers (TAVIMO_MOD_*) are the
     * keys held meanwhile. Mouse messages reach the scroll bar under the point (the one
     * pressed while a button is down), keys the part of the control with the focus.
     * Codes: E_INVALIDARG (another message), E_UNEXPECTED before Site. */
    virtual HRESULT Input(uint32_t message, uint64_t wParam, int64_t lParam,
                          uint32_t modifiers) = 0;
    /* Files dropped at x, y (UTF-8 paths, the host's: read during the call). The control
     * takes them as its drop mode says. E_POINTER for null paths (or a null among them),
     * E_INVALIDARG for count 0, E_UNEXPECTED before Site. */
    virtual HRESULT DropFiles(const char* const* paths, uint32_t count, int32_t x, int32_t y) = 0;
    /* Draws the control into the host's 32-bit pixels: rows top-down, stride bytes apart
     * (at least width * 4), each pixel B, G, R, A (0xAARRGGBB little-endian), the
     * control at the top-left corner; pixels beyond the control's size are left alone.
     * S_FALSE (nothing drawn) when the control has no area. E_POINTER for null bits,
     * E_INVALIDARG for a size below 1 or a short stride. */
    virtual HRESULT Draw(uint8_t* bits, int32_t width, int32_t height, int32_t stride) = 0;
    /* Runs the thread's loop: what is pending (posted messages, input, deferred redraws,
     * timers due), then for milliseconds of the thread's clock every timer as it comes
     * due (a virtual clock moves to each due time in turn; the real one waits). S_OK when
     * this control's look changed since its last Draw (draw it again), else S_FALSE. */
    virtual HRESULT Pump(uint32_t milliseconds) = 0;

protected:
    ~IControlSiting() = default;
};

} // namespace com
} // namespace tavimo

#else /* C view */

#ifndef S_OK
#define S_OK TAVIMO_S_OK
#define S_FALSE TAVIMO_S_FALSE
#define E_NOTIMPL TAVIMO_E_NOTIMPL
#define E_NOINTERFACE TAVIMO_E_NOINTERFACE
#define E_POINTER TAVIMO_E_POINTER
#define E_FAIL TAVIMO_E_FAIL
#define E_UNEXPECTED TAVIMO_E_UNEXPECTED
#define E_OUTOFMEMORY TAVIMO_E_OUTOFMEMORY
#define E_INVALIDARG TAVIMO_E_INVALIDARG
#define CLASS_E_NOAGGREGATION TAVIMO_CLASS_E_NOAGGREGATION
#define CLASS_E_CLASSNOTAVAILABLE TAVIMO_CLASS_E_CLASSNOTAVAILABLE
#define SELFREG_E_CLASS TAVIMO_SELFREG_E_CLASS
#define DISP_E_MEMBERNOTFOUND TAVIMO_DISP_E_MEMBERNOTFOUND
#define DISP_E_PARAMNOTFOUND TAVIMO_DISP_E_PARAMNOTFOUND
#define DISP_E_TYPEMISMATCH TAVIMO_DISP_E_TYPEMISMATCH
#define DISP_E_UNKNOWNNAME TAVIMO_DISP_E_UNKNOWNNAME
#define DISP_E_EXCEPTION TAVIMO_DISP_E_EXCEPTION
#define DISP_E_OVERFLOW TAVIMO_DISP_E_OVERFLOW
#define DISP_E_BADPARAMCOUNT TAVIMO_DISP_E_BADPARAMCOUNT
#define DISP_E_PARAMNOTOPTIONAL TAVIMO_DISP_E_PARAMNOTOPTIONAL
#define CONNECT_E_NOCONNECTION TAVIMO_CONNECT_E_NOCONNECTION
#define CONNECT_E_CANNOTCONNECT TAVIMO_CONNECT_E_CANNOTCONNECT
#endif

/* Each interface is a struct whose lpVtbl points at its functions, in the order of the
 * C++ declarations above; the first argument is the interface pointer itself. */

typedef struct TavimoUnknown TavimoUnknown;
typedef struct TavimoClassFactory TavimoClassFactory;
typedef struct TavimoDispatch TavimoDispatch;
typedef struct TavimoObjectSafety TavimoObjectSafety;

#define TAVIMO_UNKNOWN_METHODS(T)                                                                  \
    TavimoResult (*QueryInterface)(T * self, const TavimoGuid* iid, void** out);                   \
    uint32_t (*AddRef)(T * self);                                                                  \
    uint32_t (*Release)(T * self);

typedef struct TavimoUnknownVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoUnknown)
} TavimoUnknownVtbl;
struct TavimoUnknown {
    const TavimoUnknownVtbl* lpVtbl;
};

typedef struct TavimoClassFactoryVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoClassFactory)
    TavimoResult (*CreateInstance)(TavimoClassFactory* self, TavimoUnknown* outer,
                                   const TavimoGuid* iid, void** out);
    TavimoResult (*LockServer)(TavimoClassFactory* self, int32_t lock);
} TavimoClassFactoryVtbl;
struct TavimoClassFactory {
    const TavimoClassFactoryVtbl* lpVtbl;
};

typedef struct TavimoDispatchVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoDispatch)
    TavimoResult (*GetIDsOfNames)(TavimoDispatch* self, const char* name, int32_t* dispid);
    TavimoResult (*Invoke)(TavimoDispatch* self, int32_t dispid, uint16_t flags,
                           TavimoVariant* args, uint32_t argCount, TavimoVariant* result,
                           TavimoExcepInfo* excep, uint32_t* argError);
    TavimoResult (*GetTypeAttr)(TavimoDispatch* self, TavimoTypeAttr* attr);
    TavimoResult (*GetMemberDesc)(TavimoDispatch* self, uint32_t index, TavimoMemberDesc* desc);
    TavimoResult (*GetEventDesc)(TavimoDispatch* self, uint32_t index, TavimoMemberDesc* desc);
} TavimoDispatchVtbl;
struct TavimoDispatch {
    const TavimoDispatchVtbl* lpVtbl;
};

typedef struct TavimoObjectSafetyVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoObjectSafety)
    TavimoResult (*GetInterfaceSafetyOptions)(TavimoObjectSafety* self, const TavimoGuid* iid,
                                              uint32_t* supported, uint32_t* enabled);
    TavimoResult (*SetInterfaceSafetyOptions)(TavimoObjectSafety* self, const TavimoGuid* iid,
                                              uint32_t mask, uint32_t enabled);
} TavimoObjectSafetyVtbl;
struct TavimoObjectSafety {
    const TavimoObjectSafetyVtbl* lpVtbl;
};

typedef struct TavimoConnectionPoint TavimoConnectionPoint;
typedef struct TavimoConnectionPointContainer TavimoConnectionPointContainer;
typedef struct TavimoPropertyBag TavimoPropertyBag;
typedef struct TavimoPersistPropertyBag TavimoPersistPropertyBag;
typedef struct TavimoControlSiting TavimoControlSiting;

typedef struct TavimoConnectionPointVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoConnectionPoint)
    TavimoResult (*GetConnectionInterface)(TavimoConnectionPoint* self, TavimoGuid* iid);
    TavimoResult (*GetConnectionPointContainer)(TavimoConnectionPoint* self,
                                                TavimoConnectionPointContainer** out);
    TavimoResult (*Advise)(TavimoConnectionPoint* self, TavimoUnknown* sink, uint32_t* cookie);
    TavimoResult (*Unadvise)(TavimoConnectionPoint* self, uint32_t cookie);
} TavimoConnectionPointVtbl;
struct TavimoConnectionPoint {
    const TavimoConnectionPointVtbl* lpVtbl;
};

typedef struct TavimoConnectionPointContainerVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoConnectionPointContainer)
    TavimoResult (*FindConnectionPoint)(TavimoConnectionPointContainer* self, const TavimoGuid* iid,
                                        TavimoConnectionPoint** out);
} TavimoConnectionPointContainerVtbl;
struct TavimoConnectionPointContainer {
    const TavimoConnectionPointContainerVtbl* lpVtbl;
};

/* A C host implements a bag by filling such a table and pointing its object's lpVtbl at
 * it (an event sink likewise with a TavimoDispatchVtbl). */
typedef struct TavimoPropertyBagVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoPropertyBag)
    TavimoResult (*Read)(TavimoPropertyBag* self, const char* name, TavimoVariant* value);
    TavimoResult (*Write)(TavimoPropertyBag* self, const char* name, const TavimoVariant* value);
} TavimoPropertyBagVtbl;
struct TavimoPropertyBag {
    const TavimoPropertyBagVtbl* lpVtbl;
};

typedef struct TavimoPersistPropertyBagVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoPersistPropertyBag)
    TavimoResult (*InitNew)(TavimoPersistPropertyBag* self);
    TavimoResult (*Load)(TavimoPersistPropertyBag* self, TavimoPropertyBag* bag);
    TavimoResult (*Save)(TavimoPersistPropertyBag* self, TavimoPropertyBag* bag,
                         int32_t saveAllProperties);
} TavimoPersistPropertyBagVtbl;
struct TavimoPersistPropertyBag {
    const TavimoPersistPropertyBagVtbl* lpVtbl;
};

typedef struct TavimoControlSitingVtbl {
    TAVIMO_UNKNOWN_METHODS(TavimoControlSiting)
    TavimoResult (*Site)(TavimoControlSiting* self, uint64_t parentWindow, int32_t width,
                         int32_t height, uint32_t flags);
    TavimoResult (*SetSize)(TavimoControlSiting* self, int32_t width, int32_t height);
    TavimoResult (*Input)(TavimoControlSiting* self, uint32_t message, uint64_t wParam,
                          int64_t lParam, uint32_t modifiers);
    TavimoResult (*DropFiles)(TavimoControlSiting* self, const char* const* paths, uint32_t count,
                              int32_t x, int32_t y);
    TavimoResult (*Draw)(TavimoControlSiting* self, uint8_t* bits, int32_t width, int32_t height,
                         int32_t stride);
    TavimoResult (*Pump)(TavimoControlSiting* self, uint32_t milliseconds);
} TavimoControlSitingVtbl;
struct TavimoControlSiting {
    const TavimoControlSitingVtbl* lpVtbl;
};

#endif /* __cplusplus */

/* --- the library's entry points --- */

#ifdef __cplusplus
extern "C" {
#endif

/* *out receives the class factory of clsid for iid (IID_IClassFactory or IID_IUnknown).
 * CLASS_E_CLASSNOTAVAILABLE for a class the library does not serve; E_POINTER for a null
 * argument. */
TAVIMO_API TavimoResult DllGetClassObject(const TavimoGuid* clsid, const TavimoGuid* iid,
                                          void** out);
/* S_OK when no object of the library is alive and no lock is held, else S_FALSE. */
TAVIMO_API TavimoResult DllCanUnloadNow(void);
/* Write / remove the registration file under $XDG_CONFIG_HOME/tavimo/. */
TAVIMO_API TavimoResult DllRegisterServer(void);
TAVIMO_API TavimoResult DllUnregisterServer(void);

typedef TavimoResult (*TavimoGetClassObjectFn)(const TavimoGuid*, const TavimoGuid*, void**);
typedef TavimoResult (*TavimoCanUnloadNowFn)(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVIMO_COM_H */

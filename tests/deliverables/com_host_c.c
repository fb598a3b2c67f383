/* A C host: loads the library, creates an ImageBox, displays a BMP it wrote, reads Zoom
 * and ImageWidth through the C view of the interfaces, sites it headless and has it draw,
 * releases everything.
 *   com_host_c LIBRARY WORK_DIR */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tavimo/com.h>
#include <tavimo/imagebox.h>

static int failures = 0;

/* CHECK records a failure and carries on instead of stopping, so one run reports every broken
   expectation; main turns any nonzero count into exit status 1 at the end. */
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                     \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Writes the low 16 bits of v as two bytes, low byte first, since every BMP header field is
   little-endian. */
static void put16(FILE* f, unsigned v) {
    fputc((int)(v & 0xFF), f);
    fputc((int)((v >> 8) & 0xFF), f);
}

/* Builds a 32-bit little-endian field from two 16-bit halves, low half first; e.g. the file size
   54 + 2880 = 2934 = 0x0B76 goes out as 76 0B 00 00. */
static void put32(FILE* f, unsigned long v) {
    put16(f, (unsigned)(v & 0xFFFF));
    put16(f, (unsigned)((v >> 16) & 0xFFFF));
}

/* A 24-bit BMP of w x h pixels (w a multiple of 4, so rows need no padding). */
static int writeBmp(const char* path, unsigned w, unsigned h) {
    /* On failure this returns 0, and main then exits with status 2 before it loads the library. */
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    /* The pixel data has no row padding only because w is a multiple of 4, which makes w * 3 a
       multiple of 4; for the 48x20 picture main writes, this is 48 * 20 * 3 = 2880 bytes. */
    unsigned long size = (unsigned long)w * h * 3;
    fputc('B', f);
    fputc('M', f);
    /* The file size is the 14-byte file header plus the 40-byte info header (54) plus the pixel
       data. */
    put32(f, 54 + size);
    put32(f, 0);
    /* The pixel data starts right after the two headers, at byte 54. */
    put32(f, 54);
    put32(f, 40);
    put32(f, w);
    /* A positive height means the rows that follow are stored bottom-up. */
    put32(f, h);
    /* One plane and 24 bits per pixel; the following zero is the uncompressed method, and size
       repeats the pixel data length. */
    put16(f, 1);
    put16(f, 24);
    put32(f, 0);
    put32(f, size);
    /* These two fields are the horizontal and vertical resolution, which the control does not need
       to match anything here. */
    put32(f, 2835);
    put32(f, 2835);
    /* Zero palette colours used and important, as a 24-bit file carries no palette. */
    put32(f, 0);
    put32(f, 0);
    /* Each pixel goes out blue, green, red: blue follows x and green follows y, so the picture is
       not one flat colour; for 48x20 the values stay below 256 (x * 3 at most 141, y * 5 at most
       95). */
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            fputc((int)(x * 3 & 0xFF), f);
            fputc((int)(y * 5 & 0xFF), f);
            fputc(200, f);
        }
    /* Success is judged by fclose, which flushes the buffered bytes, so a failed write shows up
       here rather than being lost. */
    return fclose(f) == 0;
}

/* GUIDs are plain data, so a byte comparison of the whole structure decides equality. */
static int sameGuid(const TavimoGuid* a, const TavimoGuid* b) {
    return memcmp(a, b, sizeof *a) == 0;
}

/* An event sink in C: a TavimoDispatch whose table the host fills. */
typedef struct CSink {
    /* The table pointer must be the first member so that a CSink* can be passed wherever a
       TavimoDispatch* is expected. */
    const TavimoDispatchVtbl* lpVtbl;
    /* Starts at 1 for main's own hold; main checks it is back at 1 after Unadvise, which shows the
       library gave back every reference it took. */
    uint32_t refs;
    /* Counts Rotation events only; lastRotation keeps the argument of the latest one. */
    int rotations;
    int32_t lastRotation;
} CSink;

/* Only IUnknown and IDispatch are answered, each success adding a reference; *out is cleared first
   so a refused query leaves NULL behind. */
static TavimoResult sinkQueryInterface(TavimoDispatch* self, const TavimoGuid* iid, void** out) {
    if (!iid || !out)
        return E_POINTER;
    *out = NULL;
    if (!sameGuid(iid, &IID_IUnknown) && !sameGuid(iid, &IID_IDispatch))
        return E_NOINTERFACE;
    ((CSink*)self)->refs++;
    *out = self;
    return S_OK;
}
static uint32_t sinkAddRef(TavimoDispatch* self) {
    return ++((CSink*)self)->refs;
}
/* Only counts down: the sink lives on main's stack, so nothing is freed when the count reaches
   zero. */
static uint32_t sinkRelease(TavimoDispatch* self) {
    return --((CSink*)self)->refs;
}
/* The control calls the sink by dispid, so name lookup is never needed here. */
static TavimoResult sinkGetIDsOfNames(TavimoDispatch* self, const char* name, int32_t* id) {
    (void)self, (void)name, (void)id;
    return E_NOTIMPL;
}
static TavimoResult sinkInvoke(TavimoDispatch* self, int32_t dispid, uint16_t flags,
                               TavimoVariant* args, uint32_t count, TavimoVariant* result,
                               TavimoExcepInfo* excep, uint32_t* argError) {
    CSink* sink = (CSink*)self;
    (void)flags, (void)result, (void)excep, (void)argError;
    /* Event dispid 4 with a single VT_I4 argument is Rotation; any other event is accepted and
       ignored, and S_OK is returned either way. */
    if (dispid == 4 && count == 1 && args[0].vt == VT_I4) { /* Rotation */
        sink->rotations++;
        sink->lastRotation = args[0].lVal;
    }
    return S_OK;
}
static TavimoResult sinkGetTypeAttr(TavimoDispatch* self, TavimoTypeAttr* attr) {
    (void)self, (void)attr;
    return E_NOTIMPL;
}
static TavimoResult sinkDesc(TavimoDispatch* self, uint32_t index, TavimoMemberDesc* desc) {
    (void)self, (void)index, (void)desc;
    return E_NOTIMPL;
}
/* The entries must follow TavimoDispatchVtbl's order; sinkDesc fills both the member-description
   and the event-description slots. */
static const TavimoDispatchVtbl sinkVtbl = {sinkQueryInterface, sinkAddRef, sinkRelease,
                                            sinkGetIDsOfNames,  sinkInvoke, sinkGetTypeAttr,
                                            sinkDesc,           sinkDesc};

/* A property bag in C that keeps nothing and counts what it is given. */
typedef struct CBag {
    const TavimoPropertyBagVtbl* lpVtbl;
    uint32_t refs;
    /* Counts Write calls, which main compares with 47 after a full save. */
    int writes;
} CBag;

static TavimoResult bagQueryInterface(TavimoPropertyBag* self, const TavimoGuid* iid, void** out) {
    if (!iid || !out)
        return E_POINTER;
    *out = NULL;
    if (!sameGuid(iid, &IID_IUnknown) && !sameGuid(iid, &IID_IPropertyBag))
        return E_NOINTERFACE;
    ((CBag*)self)->refs++;
    *out = self;
    return S_OK;
}
static uint32_t bagAddRef(TavimoPropertyBag* self) {
    return ++((CBag*)self)->refs;
}
static uint32_t bagRelease(TavimoPropertyBag* self) {
    return --((CBag*)self)->refs;
}
/* With nothing kept, every read fails with E_INVALIDARG; main still expects Load to return S_OK,
   so the control takes such a failure to mean its default. */
static TavimoResult bagRead(TavimoPropertyBag* self, const char* name, TavimoVariant* value) {
    (void)self, (void)name, (void)value;
    return E_INVALIDARG; /* nothing kept: the defaults */
}
/* Every value is accepted and dropped; only the count changes. */
static TavimoResult bagWrite(TavimoPropertyBag* self, const char* name,
                             const TavimoVariant* value) {
    (void)name, (void)value;
    ((CBag*)self)->writes++;
    return S_OK;
}
/* The functions must stand in TavimoPropertyBagVtbl's order. */
static const TavimoPropertyBagVtbl bagVtbl = {bagQueryInterface, bagAddRef, bagRelease, bagRead,
                                              bagWrite};

/* Exit status 2 means the test could not be set up (usage, the BMP, the library or its entry
   points), 1 means a check failed or an object was not made, 0 means every check passed. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY WORK_DIR\n", argv[0]);
        return 2;
    }
    char path[4096];
    /* snprintf truncates rather than overflows if WORK_DIR is very long. */
    snprintf(path, sizeof path, "%s/c_host.bmp", argv[2]);
    if (!writeBmp(path, 48, 20)) {
        fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }
    /* RTLD_NOW resolves every symbol at load time so an unresolved dependency fails here;
       RTLD_LOCAL keeps the library's symbols out of the global namespace, as for any unrelated
       host. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    TavimoGetClassObjectFn getClassObject = NULL;
    TavimoCanUnloadNowFn canUnloadNow = NULL;
    TavimoString (*fromText)(const char*) = NULL;
    TavimoResult (*clear)(TavimoVariant*) = NULL;
    /* Function pointers from dlsym, the POSIX way. */
    *(void**)&getClassObject = dlsym(lib, "DllGetClassObject");
    *(void**)&canUnloadNow = dlsym(lib, "DllCanUnloadNow");
    *(void**)&fromText = dlsym(lib, "TavimoStringFromText");
    *(void**)&clear = dlsym(lib, "TavimoVariantClear");
    /* All four entry points are needed before any object is made. */
    if (!getClassObject || !canUnloadNow || !fromText || !clear) {
        fprintf(stderr, "missing entry points\n");
        return 2;
    }

    TavimoClassFactory* factory = NULL;
    CHECK(getClassObject(&CLSID_ImageBox, &IID_IClassFactory, (void**)&factory) == S_OK);
    if (!factory)
        return 1;
    /* Passing the factory as an outer object asks for aggregation, which the control must refuse. */
    TavimoUnknown* outer = (TavimoUnknown*)factory;
    /* none points at itself so the check after the call proves CreateInstance wrote NULL rather
       than leaving the pointer as it was. */
    void* none = &none;
    CHECK(factory->lpVtbl->CreateInstance(factory, outer, &IID_IUnknown, &none) ==
          CLASS_E_NOAGGREGATION);
    CHECK(none == NULL);
    TavimoDispatch* box = NULL;
    CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &IID_IDispatch, (void**)&box) == S_OK);
    if (!box)
        return 1;

    int32_t display = 0, zoom = 0, width = 0;
    CHECK(box->lpVtbl->GetIDsOfNames(box, "DisplayFromFile", &display) == S_OK);
    /* The lower-case name shows that lookup ignores case. */
    CHECK(box->lpVtbl->GetIDsOfNames(box, "zoom", &zoom) == S_OK);
    CHECK(box->lpVtbl->GetIDsOfNames(box, "ImageWidth", &width) == S_OK);
    /* The failed lookup may write width, so ImageWidth is looked up again on the next line before
       width is used. */
    CHECK(box->lpVtbl->GetIDsOfNames(box, "NoSuchThing", &width) == DISP_E_UNKNOWNNAME);
    CHECK(box->lpVtbl->GetIDsOfNames(box, "ImageWidth", &width) == S_OK);

    TavimoVariant arg, result;
    /* Both Variants start zeroed, that is VT_EMPTY, so clearing them later is valid whatever the
       calls did. */
    memset(&arg, 0, sizeof arg);
    memset(&result, 0, sizeof result);
    arg.vt = VT_BSTR;
    /* The text is allocated by the library, so clear(&arg) frees it with the matching function. */
    arg.strVal = fromText(path);
    CHECK(box->lpVtbl->Invoke(box, display, TAVIMO_DISPATCH_METHOD, &arg, 1, &result, NULL, NULL) ==
          S_OK);
    /* A status of 0 means the file was displayed. */
    CHECK(result.vt == VT_I4 && result.lVal == 0);
    /* result is reused without clearing in between because it only ever holds VT_I4 or VT_R8,
       which own nothing. */
    CHECK(box->lpVtbl->Invoke(box, zoom, TAVIMO_DISPATCH_PROPERTYGET, NULL, 0, &result, NULL,
                              NULL) == S_OK);
    CHECK(result.vt == VT_R8 && result.dblVal > 0);
    printf("Zoom %g\n", result.dblVal);
    CHECK(box->lpVtbl->Invoke(box, width, TAVIMO_DISPATCH_PROPERTYGET, NULL, 0, &result, NULL,
                              NULL) == S_OK);
    /* 48 is the width writeBmp gave the file. */
    CHECK(result.vt == VT_I4 && result.lVal == 48);
    /* DisplayFromFile with no path argument must be refused as a required parameter left out. */
    CHECK(box->lpVtbl->Invoke(box, display, TAVIMO_DISPATCH_METHOD, NULL, 0, &result, NULL, NULL) ==
          DISP_E_PARAMNOTOPTIONAL);
    clear(&arg);
    clear(&result);

    /* The typed interface: the same members as functions. */
    TavimoImageBox* typed = NULL;
    CHECK(box->lpVtbl->QueryInterface(box, &IID_ImageBox, (void**)&typed) == S_OK);
    if (typed) {
        int32_t status = -1, imageWidth = 0;
        double zoomValue = 0;
        CHECK(typed->lpVtbl->DisplayFromFile(typed, path, &status) == S_OK && status == 0);
        CHECK(typed->lpVtbl->get_ZOOM(typed, &zoomValue) == S_OK && zoomValue > 0);
        CHECK(typed->lpVtbl->get_ImageWidth(typed, &imageWidth) == S_OK && imageWidth == 48);
        /* A NULL out pointer is refused rather than written through. */
        CHECK(typed->lpVtbl->get_ImageWidth(typed, NULL) == E_POINTER);
        typed->lpVtbl->Release(typed);
    }

    /* Events through the connection point, to a sink written in C. */
    TavimoConnectionPointContainer* container = NULL;
    TavimoConnectionPoint* point = NULL;
    /* The sink starts with one reference, main's own. */
    CSink sink = {&sinkVtbl, 1, 0, 0};
    uint32_t cookie = 0;
    int32_t rotate = 0;
    CHECK(box->lpVtbl->GetIDsOfNames(box, "Rotate90", &rotate) == S_OK);
    CHECK(box->lpVtbl->QueryInterface(box, &IID_IConnectionPointContainer, (void**)&container) ==
          S_OK);
    if (container) {
        CHECK(container->lpVtbl->FindConnectionPoint(container, &DIID_ImageBoxEvents, &point) ==
              S_OK);
        /* The container is released as soon as the connection point is found; the point is used on
           its own after that. */
        container->lpVtbl->Release(container);
    }
    if (point) {
        /* Advise takes the sink as its IUnknown and returns a cookie that Unadvise uses later. */
        CHECK(point->lpVtbl->Advise(point, (TavimoUnknown*)&sink, &cookie) == S_OK);
        CHECK(box->lpVtbl->Invoke(box, rotate, TAVIMO_DISPATCH_METHOD, NULL, 0, &result, NULL,
                                  NULL) == S_OK);
        /* A single 90-degree turn is reported with argument 1. */
        CHECK(sink.rotations == 1 && sink.lastRotation == 1);
        CHECK(point->lpVtbl->Unadvise(point, cookie) == S_OK);
        /* A cookie can be used once: the second Unadvise finds no connection. */
        CHECK(point->lpVtbl->Unadvise(point, cookie) == CONNECT_E_NOCONNECTION);
        CHECK(box->lpVtbl->Invoke(box, rotate, TAVIMO_DISPATCH_METHOD, NULL, 0, &result, NULL,
                                  NULL) == S_OK);
        /* After Unadvise the second rotation must not reach the sink. */
        CHECK(sink.rotations == 1);
        point->lpVtbl->Release(point);
    }
    CHECK(sink.refs == 1);
    clear(&result);

    /* Persistence into a bag written in C: every property when all are asked for. */
    TavimoPersistPropertyBag* persist = NULL;
    CBag bag = {&bagVtbl, 1, 0};
    CHECK(box->lpVtbl->QueryInterface(box, &IID_IPersistPropertyBag, (void**)&persist) == S_OK);
    if (persist) {
        CHECK(persist->lpVtbl->Load(persist, (TavimoPropertyBag*)&bag) == S_OK);
        /* A nonzero third argument asks for every property, defaults included, which gives the 47
           writes checked next. */
        CHECK(persist->lpVtbl->Save(persist, (TavimoPropertyBag*)&bag, 1) == S_OK);
        CHECK(bag.writes == 47);
        CHECK(persist->lpVtbl->Load(persist, NULL) == E_POINTER);
        persist->lpVtbl->Release(persist);
    }
    /* Back at 1 shows that the control released every reference it took on the bag. */
    CHECK(bag.refs == 1);

    /* Sited headless, run a second and a half of virtual time, drawn into our pixels. */
    TavimoControlSiting* siting = NULL;
    CHECK(box->lpVtbl->QueryInterface(box, &IID_IControlSiting, (void**)&siting) == S_OK);
    if (siting) {
        /* Static keeps the 12288-byte buffer (64 * 48 pixels, 4 bytes each, rows of 64 * 4 bytes)
           off the stack. */
        static uint8_t pixels[64 * 48 * 4];
        /* Sited with window 0 on a virtual clock, so Pump advances time without waiting. */
        CHECK(siting->lpVtbl->Site(siting, 0, 64, 48, TAVIMO_SITE_VIRTUAL_CLOCK) == S_OK);
        CHECK(siting->lpVtbl->Pump(siting, 1500) == S_OK);
        CHECK(siting->lpVtbl->Draw(siting, pixels, 64, 48, 64 * 4) == S_OK);
        /* Byte 3 of the pixel at x 32, y 24 sits at (24 * 64 + 32) * 4 + 3 = 6275 and is its
           alpha. */
        CHECK(pixels[(24 * 64 + 32) * 4 + 3] == 255); /* opaque where the picture is */
        /* A press and a release at the same point make a click. */
        CHECK(siting->lpVtbl->Input(siting, TAVIMO_WM_LBUTTONDOWN, TAVIMO_MK_LBUTTON,
                                    TAVIMO_POINT_LPARAM(32, 24), 0) == S_OK);
        CHECK(siting->lpVtbl->Input(siting, TAVIMO_WM_LBUTTONUP, 0, TAVIMO_POINT_LPARAM(32, 24),
                                    0) == S_OK);
        siting->lpVtbl->Release(siting);
    }

    /* S_FALSE while the box and the factory are alive; S_OK after both are released shows these
       were the last references the library counted. */
    CHECK(canUnloadNow() == S_FALSE);
    box->lpVtbl->Release(box);
    factory->lpVtbl->Release(factory);
    CHECK(canUnloadNow() == S_OK);
    remove(path);
    if (failures)
        return 1;
    printf("C host: passed\n");
    return 0;
}

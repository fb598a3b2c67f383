// Mouse, keyboard and drop input: the selection rectangle (rubber band, handles, moving),
// panning with paging past a page's top or bottom, zoom to a dragged rectangle, the wheel
// keys, the mouse position in image pixels, the rectangle and coordinate members, and the
// host events of every input.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "platform/activex/surface.h"
#include "platform/win/files.h"
#include "platform/win/gdi_objects.h"
#include "platform/win/picture.h"
#include "platform/win/vb_number.h"
#include "viewer/ImageBox.h"
#include "viewer/view_math.h"
#include "viewer/wheel_hook.h"

namespace tavimo {

using ax::Variant;

namespace {

// Pixel tolerance of the handle and rectangle hit tests in near and HitTestRect.
constexpr int32_t kHandleTolerance = 4;
constexpr float kMmPerInch = 25.4f;
constexpr int32_t kPanDragCursor = 103;
constexpr int32_t kPanRestCursor = 104;
// The alignments used while paging across an edge: the next page opens at its top and the previous
// one at its bottom, so the view continues from the edge that was crossed.
constexpr int32_t kAlignBottomCenter = 9;
constexpr int32_t kAlignTopCenter = 6;

bool near(int32_t a, int32_t b) {
    return std::abs(a - b) <= kHandleTolerance;
}

// The pan cursors of the library: a 16 x 16 open hand at rest, a closed one while dragging.
ax::ComPtr<ax::Picture> panCursor(int32_t resource) {
    // The dragging hand starts at row 6 instead of 2: the outer rectangle covers rows 6 to 13
    // instead of 2 to 13, and the inner one is one pixel smaller on each side.
    ax::SurfacePtr s = ax::makeSurface(16, 16, 0);
    // Without a surface the pointer gets an empty picture.
    if (!s)
        return {};
    const uint32_t ink = 0xFF000000u, paper = 0xFFFFFFFFu;
    const int top = resource == kPanDragCursor ? 6 : 2;
    ax::fillRect(*s, 3, top, 10, 14 - top, ink);
    ax::fillRect(*s, 4, top + 1, 8, 12 - top, paper);
    return ax::makeObject<ax::Picture>(s);
}

// The colour surface of a loaded cursor, icon or bitmap file; null when there is none.
ax::SurfacePtr pictureSurface(const win::Picture& picture) {
    // An icon gives its colour surface, or a blank surface of the icon's size (at least 1 x 1)
    // when it has no colour part; a bitmap gives its own surface; any other type gives null.
    if (picture.Type() == win::PICTYPE_ICON) {
        auto data = win::iconData(picture.Handle());
        if (!data)
            return {};
        if (data->color)
            return data->color;
        return ax::makeSurface(std::max(1, data->width()), std::max(1, data->height()), 0);
    }
    if (picture.Type() == win::PICTYPE_BITMAP)
        return win::bitmapSurface(picture.Handle());
    return {};
}

// Reads back what the event's sinks left in by-reference arguments; a value of the wrong
// kind keeps the original.
template <class T> void readBack(const Variant& v, T& out) {
    try {
        // A float target is read as a Single and any other as an integer; a conversion that throws
        // leaves the target unchanged.
        if constexpr (std::is_same_v<T, float>)
            out = v.toSingle();
        else
            out = v.toInteger();
    } catch (...) {
    }
}

} // namespace

// --- coordinates ---

void ImageBox::CoordObjectToImage(int32_t nObjectX, int32_t nObjectY, int32_t& nImageX,
                                  int32_t& nImageY) {
    try {
        // With zoom 0 the outputs are left untouched.
        if (m_s.m_Zoom == 0)
            return;
        // Differences as reals: two Longs far apart have no Long difference.
        double x = (double(nObjectX) - m_s.m_ImageLeft) / m_s.m_Zoom;
        double y = (double(nObjectY) - m_s.m_ImageTop) / m_s.m_Zoom * m_s.m_AspectRatio;
        int32_t ix = 0, iy = 0;
        // Both outputs are written only when both values fit in 32 bits; otherwise both keep their
        // previous values.
        if (win::tryToInt32(x, ix) && win::tryToInt32(y, iy)) {
            nImageX = ix;
            nImageY = iy;
        }
    } catch (...) {
    }
}

void ImageBox::CoordImageToObject(int32_t nImageX, int32_t nImageY, int32_t& nObjectX,
                                  int32_t& nObjectY) {
    try {
        // The inverse of CoordObjectToImage, rounded half to even: image x 75 at zoom 2 and
        // ImageLeft -100 gives object x 50. Each axis is written only if it fits, and y is skipped
        // when the aspect ratio is 0.
        int32_t v = 0;
        if (m_s.m_AspectRatio != 0 &&
            win::tryToInt32(
                win::roundHalfEven(nImageY * m_s.m_Zoom / m_s.m_AspectRatio) + m_s.m_ImageTop, v))
            nObjectY = v;
        if (win::tryToInt32(win::roundHalfEven(nImageX * m_s.m_Zoom) + m_s.m_ImageLeft, v))
            nObjectX = v;
    } catch (...) {
    }
}

int32_t ImageBox::GetMouseX() {
    return m_s.m_MouseX;
}

int32_t ImageBox::GetMouseY() {
    return m_s.m_MouseY;
}

void ImageBox::UpdateMousePosition(float x, float y) {
    try {
        // Positions are kept only for a shown, sized, successfully loaded image; otherwise they
        // are 0.
        if (m_s.m_Zoom != 0 && m_s.m_LastStatus == 0 && m_s.m_ImageId != 0 && ScaleWidth() > 0 &&
            ScaleHeight() > 0) {
            int32_t ix = 0, iy = 0;
            CoordObjectToImage(view::roundToInt(x), view::roundToInt(y), ix, iy);
            // The result is held on the image's pixels: on a 640-pixel-wide image a computed x of
            // 700 becomes 639, and -5 becomes 0.
            m_s.m_MouseX = std::clamp(ix, 0, std::max(0, m_s.m_ImageWidth - 1));
            m_s.m_MouseY = std::clamp(iy, 0, std::max(0, m_s.m_ImageHeight - 1));
        } else {
            m_s.m_MouseX = m_s.m_MouseY = 0;
        }
    } catch (const std::exception& e) {
        m_s.m_LastStatus = static_cast<int32_t>(QuennetStatus::GenericError);
        m_s.m_MouseX = m_s.m_MouseY = 0;
        if (!m_s.m_SilentMode)
            MsgBox(std::string("Mouse Position Calc: ") + e.what());
    }
}

// --- the selection rectangle ---

bool ImageBox::isRectDrawed() {
    // A cleared rectangle is 1 x 1, so it never counts as drawn.
    return m_shRect->Width() > 1 && m_shRect->Height() > 1;
}

void ImageBox::GetRectValues(int32_t& nLeft, int32_t& nTop, int32_t& nWidth, int32_t& nHeight) {
    nLeft = nTop = nWidth = nHeight = 0;
    try {
        const ax::Shape& r = *m_shRect;
        // Here one side longer than 1 is enough, unlike isRectDrawed, which needs both.
        if (!(r.Width() > 1 || r.Height() > 1))
            return;
        const int32_t x1 = view::roundToInt(r.Left()), y1 = view::roundToInt(r.Top());
        const int32_t x2 = view::roundToInt(r.Left() + r.Width());
        const int32_t y2 = view::roundToInt(r.Top() + r.Height());
        int32_t l = 0, t = 0, rr = 0, b = 0;
        // With zoom 0 every corner stays 0, giving an empty rectangle at the origin.
        if (m_s.m_Zoom != 0) {
            // As CoordObjectToImage, but a corner beyond the Long range is held at its end
            // rather than left out.
            auto imageX = [&](int32_t x) {
                return view::roundToInt((double(x) - m_s.m_ImageLeft) / m_s.m_Zoom);
            };
            auto imageY = [&](int32_t y) {
                return view::roundToInt((double(y) - m_s.m_ImageTop) / m_s.m_Zoom *
                                        m_s.m_AspectRatio);
            };
            l = imageX(x1), t = imageY(y1), rr = imageX(x2), b = imageY(y2);
        }
        // In 64 bits: corners at the ends of the Long range have no Long difference. A shape
        // lying past the image's right or bottom gives an empty size, not a negative one.
        int64_t w = int64_t(rr) - l, h = int64_t(b) - t;
        // With a 100-pixel-wide image, a left of 90 and a width of 20 give a width of 10; a left
        // of 120 gives 0.
        if (l + w > m_s.m_ImageWidth)
            w = std::max<int64_t>(0, int64_t(m_s.m_ImageWidth) - l);
        if (t + h > m_s.m_ImageHeight)
            h = std::max<int64_t>(0, int64_t(m_s.m_ImageHeight) - t);
        nLeft = l, nTop = t;
        nWidth = int32_t(std::min<int64_t>(w, INT32_MAX));
        nHeight = int32_t(std::min<int64_t>(h, INT32_MAX));
    } catch (...) {
    }
}

// Each of these getters recomputes all four values and returns one.
int32_t ImageBox::GetRectX() {
    int32_t l, t, w, h;
    GetRectValues(l, t, w, h);
    return l;
}
int32_t ImageBox::GetRectY() {
    int32_t l, t, w, h;
    GetRectValues(l, t, w, h);
    return t;
}
int32_t ImageBox::GetRectWidth() {
    int32_t l, t, w, h;
    GetRectValues(l, t, w, h);
    return w;
}
int32_t ImageBox::GetRectHeight() {
    int32_t l, t, w, h;
    GetRectValues(l, t, w, h);
    return h;
}

void ImageBox::PlaceRectShape(int32_t left, int32_t top, int32_t width, int32_t height) {
    // The far corner in 64 bits and object positions held to the Long range: extreme
    // arguments put the shape at the far edge instead of wrapping round to the other side.
    auto objectX = [&](int64_t x) {
        return view::roundToInt(win::roundHalfEven(double(x) * m_s.m_Zoom) + m_s.m_ImageLeft);
    };
    auto objectY = [&](int64_t y) {
        if (m_s.m_AspectRatio == 0)
            return 0;
        return view::roundToInt(win::roundHalfEven(double(y) * m_s.m_Zoom / m_s.m_AspectRatio) +
                                m_s.m_ImageTop);
    };
    // The image rectangle is mapped to object positions as CoordImageToObject does; a zero aspect
    // ratio puts both y edges at 0, and each side of the shape is at least 1.
    const int32_t x1 = objectX(left), y1 = objectY(top);
    const int32_t x2 = objectX(int64_t(left) + width), y2 = objectY(int64_t(top) + height);
    m_shRect->move(static_cast<float>(x1), static_cast<float>(y1),
                   static_cast<float>(std::max<int64_t>(1, int64_t(x2) - x1)),
                   static_cast<float>(std::max<int64_t>(1, int64_t(y2) - y1)));
}

void ImageBox::SaveRectState() {
    // Caches the rectangle in image pixels in the m_Rect fields; with no image the rectangle is
    // marked as not drawn and the cached values are kept.
    if (m_s.m_ImageId == 0) {
        m_s.m_RectDrawn = false;
        return;
    }
    m_s.m_RectDrawn = isRectDrawed();
    if (m_s.m_RectDrawn)
        GetRectValues(m_s.m_RectLeft, m_s.m_RectTop, m_s.m_RectWidth, m_s.m_RectHeight);
}

void ImageBox::SetRectValues(int32_t nLeft, int32_t nTop, int32_t nWidth, int32_t nHeight) {
    try {
        PlaceRectShape(nLeft, nTop, nWidth, nHeight);
        SaveRectState();
    } catch (...) {
    }
}

void ImageBox::GetRectValuesMM(float& nLeft, float& nTop, float& nWidth, float& nHeight) {
    try {
        int32_t l, t, w, h;
        GetRectValues(l, t, w, h);
        const float hr = m_s.m_HorizontalResolution, vr = m_s.m_VerticalResolution;
        // Pixels over dots per inch times 25.4: 300 pixels at 300 dpi gives 25.4 mm. Left or top
        // below 1 gives 0, and a width or height whose resolution is not positive keeps the
        // caller's value.
        nLeft = l < 1 || !(hr > 0) ? 0.0f : l / hr * kMmPerInch;
        nTop = t < 1 || !(vr > 0) ? 0.0f : t / vr * kMmPerInch;
        if (hr > 0)
            nWidth = w / hr * kMmPerInch;
        if (vr > 0)
            nHeight = h / vr * kMmPerInch;
    } catch (...) {
    }
}

void ImageBox::SetRectValuesMM(float nLeft, float nTop, float nWidth, float nHeight) {
    try {
        const double hr = m_s.m_HorizontalResolution, vr = m_s.m_VerticalResolution;
        int32_t l = 0, t = 0, w = 0, h = 0;
        // Millimetres become pixels by the inverse formula; if any of the four does not fit in 32
        // bits nothing changes.
        if (!win::tryToInt32(nLeft * hr / kMmPerInch, l) ||
            !win::tryToInt32(nTop * vr / kMmPerInch, t) ||
            !win::tryToInt32(nWidth * hr / kMmPerInch, w) ||
            !win::tryToInt32(nHeight * vr / kMmPerInch, h))
            return;
        SetRectValues(l, t, w, h);
    } catch (...) {
    }
}

void ImageBox::GetRectValuesObject(int32_t& nLeft, int32_t& nTop, int32_t& nWidth,
                                   int32_t& nHeight) {
    const ax::Shape& r = *m_shRect;
    // As GetRectValues, one side longer than 1 is enough to count as a rectangle.
    if (!(r.Width() > 1 || r.Height() > 1)) {
        nLeft = nTop = nWidth = nHeight = 0;
        return;
    }
    nLeft = view::roundToInt(r.Left());
    nTop = view::roundToInt(r.Top());
    nWidth = view::roundToInt(r.Width());
    nHeight = view::roundToInt(r.Height());
}

void ImageBox::SetRectValuesObject(int32_t nLeft, int32_t nTop, int32_t nWidth, int32_t nHeight) {
    try {
        // Only a positive size moves the shape, but the cached image rectangle is refreshed either
        // way.
        if (nWidth > 0 && nHeight > 0)
            m_shRect->move(static_cast<float>(nLeft), static_cast<float>(nTop),
                           static_cast<float>(nWidth), static_cast<float>(nHeight));
        SaveRectState();
    } catch (...) {
    }
}

void ImageBox::ClearRect() {
    // Parks the shape 1 x 1 off the top-left corner, which isRectDrawed treats as empty; both
    // press flags are set as outside, so the rubber band cannot grow until a new press inside the
    // image.
    m_shRect->move(-1, -1, 1, 1);
    m_s.m_DownX = m_s.m_DownY = 0;
    m_s.m_RectLeft = m_s.m_RectTop = m_s.m_RectWidth = m_s.m_RectHeight = 0;
    m_s.m_DownOutsideX = m_s.m_DownOutsideY = true;
    m_s.m_RectDrawn = false;
}

bool ImageBox::HitTestRect(int32_t x, int32_t y) const {
    const ax::Shape& r = *m_shRect;
    // A hit is anywhere within the tolerance of the rectangle's bounding box, inside included.
    if (!(r.Width() > 1 && r.Height() > 1))
        return false;
    return r.Left() - kHandleTolerance <= x && x <= r.Left() + r.Width() + kHandleTolerance &&
           r.Top() - kHandleTolerance <= y && y <= r.Top() + r.Height() + kHandleTolerance;
}

// --- pointer ---

void ImageBox::setPanCursor(int32_t resource) {
    setMouseIcon(panCursor(resource));
    // Records which pan cursor is shown; SetMouseIcon stores -1 for a host icon.
    m_mouseIconResource = resource;
}

void ImageBox::ApplyMousePointer() {
    // A host pointer overrides the mode's pointer.
    if (m_s.m_PointerSet) {
        setMousePointer(m_s.m_MousePointer);
        return;
    }
    switch (m_s.m_MouseMode) {
    case 1:
    case 3:
        setMousePointer(2);
        break;
    case 2:
        if (m_s.m_ImageId != 0) {
            // 99 is the pointer value used together with a mouse icon, as SetMouseIcon also sets;
            // in pan mode it is used only while an image is shown.
            setMousePointer(99);
            setPanCursor(kPanRestCursor);
        } else {
            setMousePointer(0);
        }
        break;
    default:
        setMousePointer(0);
    }
}

void ImageBox::SetMouseIcon(const std::string& sIconPath) {
    try {
        win::PicturePtr picture;
        // A failed load or an unusable picture leaves the current pointer unchanged.
        if (win::LoadPicture(sIconPath, &picture) < 0 || !picture)
            return;
        ax::SurfacePtr surface = pictureSurface(*picture);
        if (!surface)
            return;
        setMouseIcon(ax::makeObject<ax::Picture>(surface));
        m_mouseIconResource = -1;
        m_s.m_MousePointer = 99;
        setMousePointer(99);
        // With PointerSet on, the pan cursors are no longer swapped in on press and release.
        m_s.m_PointerSet = true;
    } catch (...) {
    }
}

// --- mouse ---

void ImageBox::onMouseDown(int16_t button, int16_t shift, float x, float y) {
    try {
        // The position is updated with the original coordinates; the host's event may then change
        // the button and coordinates, which the rest of the handler uses (shift is not read back).
        wheelHookFlags().mouseButtonDown = true;
        UpdateMousePosition(x, y);
        std::array<Variant, 4> args{Variant(button), Variant(shift), Variant(x), Variant(y)};
        raise(ImageBoxEvent::MouseDownControl, args);
        readBack(args[0], button), readBack(args[2], x), readBack(args[3], y);
        const int32_t ix = view::roundToInt(x), iy = view::roundToInt(y);
        // The press point is recorded before any check; rubber band, handle moving and panning all
        // measure from it.
        m_s.m_DownX = ix;
        m_s.m_DownY = iy;
        if (m_s.m_ImageId == 0) {
            ClearRect();
            return;
        }
        // Only the button configured for the mouse mode starts drawing, editing or panning.
        if (button != m_s.m_MouseButtonForMouseMode)
            return;
        const int32_t mode = m_s.m_MouseMode;
        if (mode == 1 || mode == 3) {
            // A press on or near an editable rectangle starts editing it instead of drawing a new
            // one.
            if (HitTestRect(ix, iy) && m_s.m_RectIsEditable) {
                m_s.m_EditingRect = true;
                return;
            }
            float left = m_shRect->Left(), top = m_shRect->Top();
            // On an axis where the press lies outside the zoomed image, the shape keeps its old
            // coordinate and the axis is marked outside, which stops dragRubberBand from growing
            // the band.
            m_s.m_DownOutsideX = ix < m_s.m_ImageLeft || ix > m_s.m_ImageLeft + m_s.m_ZoomedWidth;
            if (!m_s.m_DownOutsideX)
                left = static_cast<float>(ix);
            m_s.m_DownOutsideY = iy < m_s.m_ImageTop || iy > m_s.m_ImageTop + m_s.m_ZoomedHeight;
            if (!m_s.m_DownOutsideY)
                top = static_cast<float>(iy);
            m_shRect->move(left, top, 1, 1);
            SaveRectState();
            m_s.m_DrawingRect = true;
        } else if (mode == 2) {
            if (!m_s.m_PointerSet)
                setPanCursor(kPanDragCursor);
            m_s.m_Panning = true;
        }
    } catch (...) {
    }
}

void ImageBox::hoverRect(int32_t x, int32_t y) {
    const int32_t l = view::roundToInt(m_shRect->Left()), t = view::roundToInt(m_shRect->Top());
    const int32_t r = l + view::roundToInt(m_shRect->Width());
    const int32_t b = t + view::roundToInt(m_shRect->Height());
    struct Zone {
        bool hit;
        int32_t handle, pointer;
    };
    // Zones are tried in order, corners before sides, so a point near a corner picks the corner:
    // (l + 2, t + 3) gives handle 1. A point matching none gets handle 9, the whole-rectangle
    // move.
    const std::array<Zone, 8> zones{{
        {near(x, l) && near(y, t), 1, 8},
        {near(x, r) && near(y, t), 2, 6},
        {near(x, l) && near(y, b), 3, 6},
        {near(x, r) && near(y, b), 4, 8},
        {near(x, l), 5, 9},
        {near(x, r), 6, 9},
        {near(y, b), 7, 7},
        {near(y, t), 8, 7},
    }};
    for (const Zone& z : zones) {
        if (z.hit) {
            m_s.m_RectHandle = z.handle;
            setMousePointer(z.pointer);
            return;
        }
    }
    m_s.m_RectHandle = 9;
    setMousePointer(15);
}

void ImageBox::dragRectHandle(int32_t x, int32_t y) {
    int32_t l = view::roundToInt(m_shRect->Left()), t = view::roundToInt(m_shRect->Top());
    int32_t w = view::roundToInt(m_shRect->Width()), h = view::roundToInt(m_shRect->Height());
    const int32_t right = l + w, bottom = t + h;
    const int32_t handle = m_s.m_RectHandle;
    // Each handle moves the sides under it and keeps the opposite ones.
    if (handle == 1 || handle == 3 || handle == 5)
        l = x, w = right - x;
    if (handle == 2 || handle == 4 || handle == 6)
        w = x - l;
    if (handle == 1 || handle == 2 || handle == 8)
        t = y, h = bottom - y;
    if (handle == 3 || handle == 4 || handle == 7)
        h = y - t;
    // Handle 9 moves the whole rectangle by the distance since the last point, then makes this
    // point the next starting point, even when the move below is refused.
    if (handle == 9) {
        l += x - m_s.m_DownX;
        t += y - m_s.m_DownY;
        m_s.m_DownX = x;
        m_s.m_DownY = y;
    }
    // A result with no area or reaching outside the zoomed image is refused and the shape stays
    // where it was.
    const bool inside = w > 0 && h > 0 && l >= m_s.m_ImageLeft && t >= m_s.m_ImageTop &&
                        l + w <= m_s.m_ImageLeft + m_s.m_ZoomedWidth &&
                        t + h <= m_s.m_ImageTop + m_s.m_ZoomedHeight;
    if (!inside)
        return;
    m_shRect->move(static_cast<float>(l), static_cast<float>(t), static_cast<float>(w),
                   static_cast<float>(h));
    SaveRectState();
}

void ImageBox::dragRubberBand(int32_t x, int32_t y) {
    // A band whose press was outside the image on either axis never grows; only the cache is
    // refreshed.
    if (m_s.m_DownOutsideX || m_s.m_DownOutsideY) {
        SaveRectState();
        return;
    }
    // One axis of the band: from the anchor to the mouse, cut at the image's edges.
    auto axis = [](int32_t down, int32_t at, int32_t imageStart, int32_t imageEnd, int32_t& start,
                   int32_t& size) {
        // With the press at 50, the mouse at 300 and the image ending at 250, the band starts at
        // 50 and is 200 long; a mouse before the image's start pulls the band's start to that
        // start.
        if (at >= down) {
            start = down;
            size = at > imageEnd ? imageEnd - start : at - start;
        } else if (at < imageStart) {
            start = imageStart;
            size = down - imageStart;
        } else {
            start = at;
            size = down - at;
        }
    };
    int32_t l, t, w, h;
    axis(m_s.m_DownX, x, m_s.m_ImageLeft, m_s.m_ImageLeft + m_s.m_ZoomedWidth, l, w);
    axis(m_s.m_DownY, y, m_s.m_ImageTop, m_s.m_ImageTop + m_s.m_ZoomedHeight, t, h);
    m_shRect->move(static_cast<float>(l), static_cast<float>(t), static_cast<float>(w),
                   static_cast<float>(h));
    SaveRectState();
}

void ImageBox::pageAcrossEdge(bool next) {
    const int32_t alignment = m_s.m_ImageAlignment;
    const bool keep = m_s.m_KeepImagePosition;
    // The fields, not the properties: a property put would lay the old page out again.
    m_s.m_ImageAlignment = next ? kAlignTopCenter : kAlignBottomCenter;
    m_s.m_KeepImagePosition = false;
    m_s.m_EdgePaging = true;
    try {
        if (next)
            DisplayNextFrame();
        else
            DisplayPreviousFrame();
    } catch (...) {
    }
    m_s.m_EdgePaging = false;
    m_s.m_ImageAlignment = alignment;
    m_s.m_KeepImagePosition = keep;
}

void ImageBox::pan(int32_t x, int32_t y) {
    // The distances are from the last point to the current one: moving the mouse down gives a
    // negative dY.
    const int32_t dX = m_s.m_DownX - x, dY = m_s.m_DownY - y;
    if (dX == 0 && dY == 0)
        return;
    bool moved = false;
    // One axis: the image edge moves against the mouse, held inside the bar's range (a
    // fast drag past the range ends at the edge instead of not moving at all).
    auto axis = [&](ax::ScrollBar& bar, int32_t& edge, int32_t d) {
        const int32_t max = bar.Max();
        // An axis moves only when its bar has a range or the bars are forced.
        if (d == 0 || !(max > 0 || m_s.m_ForceScrollBars))
            return;
        // The image edge is an offset from 0 down to -max: an edge of -30 moved by 50 with max 200
        // becomes -80 and the bar shows 80, while an edge of -190 stops at -200.
        const int32_t next = std::clamp(edge - d, -max, 0);
        if (next == edge)
            return;
        edge = next;
        // Scroll events are off while the bar is set, so the scroll handler does not act on a
        // value the pan already applied.
        m_s.m_ScrollEventsOn = false;
        bar.setValue(-next);
        m_s.m_ScrollEventsOn = true;
        moved = true;
    };
    axis(*m_VScroll, m_s.m_ImageTop, dY);
    axis(*m_HScroll, m_s.m_ImageLeft, dX);
    m_s.m_DownX = x;
    m_s.m_DownY = y;
    // The drag point moves on with the mouse, and realignment is turned off so the layout keeps
    // the panned position.
    m_s.m_RealignH = m_s.m_RealignV = false;
    if (moved) {
        RenderView(0, false);
        return;
    }
    // Paging past an edge happens only in continuous view, once per press (the latch clears on
    // release), on vertical movement and not while a GIF plays.
    if (!m_s.m_ContinuousViewMode || m_s.m_EdgePagingLatch || dY == 0 || m_s.m_GifPlaying)
        return;
    // Dragging down at the top shows the previous page and dragging up at the bottom shows the
    // next, within the page range.
    const bool previous = dY < 0 && m_s.m_CurrentPage > 1;
    const bool next = dY > 0 && m_s.m_CurrentPage < m_s.m_PageCount;
    if (!previous && !next)
        return;
    m_s.m_EdgePagingLatch = true;
    // Panning is off while the page changes, then re-anchored at the current point so the new page
    // does not jump.
    m_s.m_Panning = false;
    pageAcrossEdge(next);
    m_s.m_DownX = x;
    m_s.m_DownY = y;
    m_s.m_Panning = true;
}

void ImageBox::onMouseMove(int16_t button, int16_t shift, float x, float y) {
    // The moving flag covers the whole handler and is cleared at the end, after any error has been
    // caught.
    wheelHookFlags().mouseMoving = true;
    try {
        std::array<Variant, 4> args{Variant(button), Variant(shift), Variant(x), Variant(y)};
        raise(ImageBoxEvent::MouseMoveControl, args);
        readBack(args[0], button), readBack(args[2], x), readBack(args[3], y);
        UpdateMousePosition(x, y);
        const int32_t ix = view::roundToInt(x), iy = view::roundToInt(y);
        const bool shown = m_s.m_ImageId != 0;
        // Pointer feedback for handles appears only in rectangle mode with an editable rectangle.
        if (shown && m_s.m_RectIsEditable && m_s.m_MouseMode == 1) {
            if (m_s.m_EditingRect)
                dragRectHandle(ix, iy);
            else if (!HitTestRect(ix, iy) || m_s.m_DrawingRect || m_s.m_Panning)
                ApplyMousePointer();
            else
                hoverRect(ix, iy);
        }
        if (shown && button == m_s.m_MouseButtonForMouseMode) {
            const int32_t mode = m_s.m_MouseMode;
            if ((mode == 1 || mode == 3) && m_s.m_DrawingRect)
                dragRubberBand(ix, iy);
            else if (mode == 2 && m_s.m_Panning)
                pan(ix, iy);
        }
    } catch (const std::exception& e) {
        m_s.m_LastStatus = static_cast<int32_t>(QuennetStatus::GenericError);
        if (!m_s.m_SilentMode)
            MsgBox(std::string("Mouse Move Error: ") + e.what());
    } catch (...) {
        m_s.m_LastStatus = static_cast<int32_t>(QuennetStatus::GenericError);
    }
    wheelHookFlags().mouseMoving = false;
}

void ImageBox::onMouseUp(int16_t button, int16_t shift, float x, float y) {
    try {
        // The resting hand returns on any release in pan mode unless the host set its own pointer.
        if (m_s.m_MouseMode == 2 && !m_s.m_PointerSet)
            setPanCursor(kPanRestCursor);
        UpdateMousePosition(x, y);
        // In zoom-rectangle mode the release zooms to the band and then clears it.
        if (m_s.m_MouseMode == 3) {
            ZoomRect();
            ClearRect();
        }
    } catch (...) {
    }
    // The drag states and the paging latch are cleared even when zooming threw, and the host event
    // is raised afterwards with the original coordinates.
    m_s.m_Panning = m_s.m_EditingRect = m_s.m_DrawingRect = false;
    m_s.m_EdgePagingLatch = false;
    try {
        std::array<Variant, 4> args{Variant(button), Variant(shift), Variant(x), Variant(y)};
        raise(ImageBoxEvent::MouseUpControl, args);
    } catch (...) {
    }
    wheelHookFlags().mouseButtonDown = false;
}

void ImageBox::onClick() {
    raise(ImageBoxEvent::ClickControl);
}

void ImageBox::onDblClick() {
    raise(ImageBoxEvent::DblClickControl);
}

// --- keyboard and the wheel keys ---

void ImageBox::onKeyDown(int16_t& keyCode, int16_t shift) {
    // Cleared in onKeyUp, or in onLostFocus when the key is released elsewhere.
    wheelHookFlags().keyDown = true;
    try {
        std::array<Variant, 2> args{Variant(keyCode), Variant(shift)};
        raise(ImageBoxEvent::KeyDownControl, args);
        readBack(args[0], keyCode);
    } catch (...) {
    }
}

void ImageBox::onKeyPress(int16_t& keyAscii) {
    try {
        std::array<Variant, 1> args{Variant(keyAscii)};
        raise(ImageBoxEvent::KeyPressControl, args);
        readBack(args[0], keyAscii);
    } catch (...) {
    }
}

void ImageBox::onKeyUp(int16_t& keyCode, int16_t shift) {
    try {
        std::array<Variant, 2> args{Variant(keyCode), Variant(shift)};
        raise(ImageBoxEvent::KeyUpControl, args);
        readBack(args[0], keyCode);
        // The key code the host left in the event decides the action; the wheel event gets 0 for
        // up and 1 for down before the action runs.
        if (m_s.m_EnableMouseWheel && (keyCode == kWheelUpKey || keyCode == kWheelDownKey)) {
            const bool up = keyCode == kWheelUpKey;
            std::array<Variant, 1> updown{Variant(int16_t{up ? int16_t{0} : int16_t{1}})};
            raise(ImageBoxEvent::MouseWheelControl, updown);
            wheelAction(up);
        }
    } catch (...) {
    }
    wheelHookFlags().keyDown = false;
}

void ImageBox::wheelAction(bool up) {
    switch (m_s.m_MouseWheelMode) {
    // Mode 0 zooms, mode 1 scrolls and mode 2 turns pages; any other mode does nothing.
    case 0:
        if (up)
            ZoomIN();
        else
            ZoomOUT();
        break;
    case 1: {
        ax::ScrollBar& bar = *m_VScroll;
        const int32_t value = bar.Value(), max = bar.Max();
        if (up) {
            if (m_s.m_ContinuousViewMode && value == 0) {
                if (m_s.m_CurrentPage > 1)
                    pageAcrossEdge(false);
            } else {
                // A step is one LargeChange held inside the bar's range: a value of 30 with
                // LargeChange 100 goes to 0. In continuous view, a step past the top or bottom
                // turns the page instead, if one exists.
                bar.setValue(std::max(0, value - bar.LargeChange()));
            }
        } else {
            if (m_s.m_ContinuousViewMode && value == max) {
                if (m_s.m_CurrentPage < m_s.m_PageCount)
                    pageAcrossEdge(true);
            } else {
                bar.setValue(std::min(max, value + bar.LargeChange()));
            }
        }
        break;
    }
    case 2:
        // There is no page before the first or after the last: nothing changes there.
        if (up && m_s.m_CurrentPage > 1)
            DisplayPreviousFrame();
        else if (!up && m_s.m_CurrentPage < m_s.m_PageCount)
            DisplayNextFrame();
        break;
    default:
        break;
    }
}

// --- focus ---

void ImageBox::onGotFocus() {
    m_s.m_FocusOwner = 1;
}

void ImageBox::onLostFocus() {
    // Focus is cleared only when this control still holds it.
    if (m_s.m_FocusOwner == 1)
        m_s.m_FocusOwner = 0;
    // A key released elsewhere never reaches the key-up handler; the wheel must not stay
    // blocked until the next key press here.
    wheelHookFlags().keyDown = false;
}

// --- drop ---

void ImageBox::onOleDragDrop(const ax::DropData& data, int32_t&, int16_t, int16_t, float, float) {
    try {
        if (!data.hasFiles())
            return;
        std::vector<std::string> existing;
        // Only non-empty paths for which FileExists returns a non-empty result are passed on; with
        // none, no event is raised.
        for (const std::string& path : *data.files)
            if (!path.empty() && !win::FileExists(path).empty())
                existing.push_back(path);
        if (existing.empty())
            return;
        // The first existing file goes to FileDrop, then all of them with their count go to
        // FilesDrop.
        std::array<Variant, 1> first{Variant(existing.front())};
        raise(ImageBoxEvent::FileDrop, first);
        std::array<Variant, 2> all{Variant::stringArray(existing),
                                   Variant(static_cast<int32_t>(existing.size()))};
        raise(ImageBoxEvent::FilesDrop, all);
    } catch (...) {
    }
}

} // namespace tavimo

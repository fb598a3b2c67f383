// Layout, zoom and scrolling: the maximum zoom, the layout pass, the scroll bars'
// ranges and visibility, Resize, the reaction to the user's scrolling and the zoom and
// scroll members.

#include <algorithm>

#include "viewer/ImageBox.h"
#include "viewer/view_math.h"
#include "viewer/wheel_hook.h"

namespace tavimo {

namespace {

// Millimetres per inch: the millimetre getters at the end multiply a pixel count by this and
// divide by a resolution, so they read the resolutions as dots per inch.
constexpr float kMmPerInch = 25.4f;

// Restores a LockControl field on every way out of a scope.
class LockGuard {
public:
    // Remembers the field's value and sets it to true. The destructor writes the remembered value
    // back, so a nested guard leaves a field that was already true still true after the inner
    // scope ends.
    explicit LockGuard(bool& field) : m_field(field), m_saved(field) { field = true; }
    ~LockGuard() { m_field = m_saved; }
    // Tells the owner whether the field was already set before this guard took it.
    bool saved() const { return m_saved; }

private:
    bool& m_field;
    bool m_saved;
};

} // namespace

// Value changes and drag scrolling on either bar both go to onBarChange, with the bar's
// orientation. Key presses on either bar go to onBarKeyDown, which takes a snapshot of both values
// so that onBarChange can undo the bar's own reaction to the key. The key handlers ignore both of
// their arguments.
void ImageBox::wireConstituents() {
    m_HScroll->onChange = [this] { onBarChange(true); };
    m_HScroll->onScroll = [this] { onBarChange(true); };
    m_VScroll->onChange = [this] { onBarChange(false); };
    m_VScroll->onScroll = [this] { onBarChange(false); };
    m_HScroll->onKeyDown = [this](int16_t&, int16_t) { onBarKeyDown(); };
    m_VScroll->onKeyDown = [this](int16_t&, int16_t) { onBarKeyDown(); };
    m_TmQual->onTimer = [this] { onQualityTimer(); };
}

// While the bar reports no width, for example before it has been sized, ax::kScrollBarThickness is
// used instead, so the layout arithmetic never treats a bar as zero thick.
int32_t ImageBox::barWidth() const {
    return m_VScroll->Width() > 0 ? m_VScroll->Width() : ax::kScrollBarThickness;
}

int32_t ImageBox::barHeight() const {
    return m_HScroll->Height() > 0 ? m_HScroll->Height() : ax::kScrollBarThickness;
}

// The drawable width is the client width less the vertical bar's thickness, but only while that
// bar is visible. Example: 800 wide with a visible 17-wide bar gives 783.
int32_t ImageBox::viewWidth() const {
    return ScaleWidth() - (m_VScroll->Visible() ? barWidth() : 0);
}

int32_t ImageBox::viewHeight() const {
    return ScaleHeight() - (m_HScroll->Visible() ? barHeight() : 0);
}

// Recomputes the zoom ceiling from the client size, the bar thicknesses and the image size and
// aspect. A stored zoom above the new ceiling is lowered to it, so the next layout starts from a
// zoom that is allowed.
void ImageBox::ComputeMaxZoom() {
    m_s.m_MaxZoom = view::maxZoom(ScaleWidth(), ScaleHeight(), barWidth(), barHeight(),
                                  m_s.m_ImageWidth, m_s.m_ImageHeight, m_s.m_AspectRatio);
    if (m_s.m_Zoom > m_s.m_MaxZoom)
        m_s.m_Zoom = m_s.m_MaxZoom;
}

// An id of 0 means the work image. The wheel hook's layout flag stays raised for the whole pass.
// Scroll events are off while the pass writes bar values, so those writes are not taken for user
// scrolling in onBarChange. Every exception is caught, so the closing steps always run: they clear
// the flag, mark that a layout has run and switch scroll events back on.
void ImageBox::UpdateLayout(int32_t id) {
    wheelHookFlags().layoutRunning = true;
    try {
        m_s.m_QualityPass = false;
        const int32_t sw = ScaleWidth(), sh = ScaleHeight();
        const int32_t vw = barWidth(), hh = barHeight();
        // The room left once forced bars are subtracted. It decides whether layout runs at all,
        // and it is the placement size when scroll bars are off.
        const int32_t avW = sw - (m_s.m_ForceScrollBars ? vw : 0);
        const int32_t avH = sh - (m_s.m_ForceScrollBars ? hh : 0);
        // A previous render failure or refused argument does not block this pass: the status is
        // reset to 0 and the refusal flag is cleared, so only the call that was refused reports
        // it.
        if (m_s.m_RenderFailed || m_s.m_ArgumentRefused)
            m_s.m_LastStatus = 0;
        m_s.m_ArgumentRefused = false;
        if (id == 0)
            id = GetWorkImage();
        // Layout needs room on both axes, a status of 0, an image id and an image at least 1 by 1.
        // Otherwise only the closing steps run.
        if (avW > 0 && avH > 0 && m_s.m_LastStatus == 0 && id != 0 && m_s.m_ImageWidth >= 1 &&
            m_s.m_ImageHeight >= 1) {
            // In mode 10, the one ZoomRect sets, the zoom area is read from the drawn rectangle
            // before the zoom is computed.
            if (m_s.m_ZoomMode == 10) {
                GetRectValues(m_s.m_ZoomAreaLeft, m_s.m_ZoomAreaTop, m_s.m_ZoomAreaWidth,
                              m_s.m_ZoomAreaHeight);
            }
            view::ZoomInput in;
            in.imageWidth = m_s.m_ImageWidth;
            in.imageHeight = m_s.m_ImageHeight;
            in.aspect = m_s.m_AspectRatio;
            in.sw = sw, in.sh = sh, in.vw = vw, in.hh = hh;
            in.mode = m_s.m_ZoomMode;
            in.zoom = m_s.m_Zoom;
            in.maxZoom = m_s.m_MaxZoom;
            in.scrollBars = m_s.m_ScrollBars;
            in.forceScrollBars = m_s.m_ForceScrollBars;
            in.areaLeft = m_s.m_ZoomAreaLeft, in.areaTop = m_s.m_ZoomAreaTop;
            in.areaWidth = m_s.m_ZoomAreaWidth, in.areaHeight = m_s.m_ZoomAreaHeight;
            view::ZoomResult z = view::computeZoom(in);
            // After an area placement the mode becomes 4, the one SetZoom sets. Later layouts then
            // keep this zoom instead of fitting the area again.
            if (z.areaPlacement)
                m_s.m_ZoomMode = 4;
            m_s.m_Zoom = z.zoom;

            // The new zoom is compared with the zoom of the last completed layout.
            // BeforeZoomChange fires before the new zoomed sizes are stored, and ZoomChange fires
            // only after rendering.
            bool zoomChanged = z.zoom != m_s.m_LastLayoutZoom;
            if (zoomChanged)
                raise(ImageBoxEvent::BeforeZoomChange);
            m_s.m_LastLayoutZoom = z.zoom;
            m_s.m_ZoomedWidth = z.zoomedWidth;
            m_s.m_ZoomedHeight = z.zoomedHeight;

            // Each bar's position as a fraction of its old range, taken before the ranges change,
            // so the image keeps its relative place across a zoom change. Example: value 50 of max
            // 200 gives 0.25, which is passed with the new max to alignedValue. A max below 1
            // gives 0 instead of a division by zero.
            double relV = m_VScroll->Max() < 1 ? 0 : double(m_VScroll->Value()) / m_VScroll->Max();
            double relH = m_HScroll->Max() < 1 ? 0 : double(m_HScroll->Value()) / m_HScroll->Max();

            UpdateScrollBarRanges();
            // UpdateScrollBarRanges switches scroll events back on as it ends, so they are
            // switched off again for the rest of this pass.
            m_s.m_ScrollEventsOn = false;

            // The area's top-left corner is scaled to zoomed pixels, and the image is offset by
            // its negation, clamped between minus the bar's max and 0. Example: area left 100 at
            // zoom 2 gives -200, which becomes -150 if the bar's max is 150. The bars are then set
            // to the matching positive values, and realigning is cleared so the area is not moved
            // by alignment.
            if (z.areaPlacement) {
                // Negated as reals: an area at the most negative Long has no Long opposite.
                m_s.m_ImageLeft =
                    std::clamp(view::roundToInt(-double(m_s.m_ZoomAreaLeft) * z.zoom),
                               -int32_t(m_HScroll->Max()), 0);
                // The vertical scale is zoom / aspect, as everywhere else.
                m_s.m_ImageTop = std::clamp(
                    view::roundToInt(-double(m_s.m_ZoomAreaTop) * z.zoom / m_s.m_AspectRatio),
                    -int32_t(m_VScroll->Max()), 0);
                m_HScroll->setValue(-m_s.m_ImageLeft);
                m_VScroll->setValue(-m_s.m_ImageTop);
                m_s.m_RealignV = m_s.m_RealignH = false;
            }

            // With scroll bars on, an axis loses the other bar's thickness only where that bar has
            // range or bars are forced. Example: sh 600, hh 17, a horizontal max of 0 and no
            // forcing give placeH 600.
            int32_t placeW = avW, placeH = avH;
            if (m_s.m_ScrollBars) {
                placeH = m_HScroll->Max() < 1 && !m_s.m_ForceScrollBars ? sh : sh - hh;
                placeW = m_VScroll->Max() < 1 && !m_s.m_ForceScrollBars ? sw : sw - vw;
            }
            // The alignment fractions apply to an axis larger than its room, and the position
            // fractions to an axis that fits. A keep flag leaves that axis where it is.
            const view::Fractions align = view::placementFractions(m_s.m_ImageAlignment);
            const view::Fractions pos = view::placementFractions(m_s.m_ImagePosition);

            // A realign uses the alignment fraction; otherwise the old relative fraction is used.
            // A realign happens on the first layout, or when the axis is marked for it, the
            // position is not kept (or a layout has already run since opening) and edge paging is
            // off. The image offset then mirrors the bar value, so the two agree.
            if (placeW < m_s.m_ZoomedWidth) {
                if (!z.areaPlacement) {
                    double f = relH;
                    bool realign =
                        (m_s.m_RealignH && (!m_s.m_KeepImagePosition || m_s.m_LayoutSinceOpen) &&
                         !m_s.m_EdgePaging) ||
                        m_s.m_FirstLayout;
                    if (realign && !align.keep)
                        f = align.h;
                    m_HScroll->setValue(view::alignedValue(m_HScroll->Max(), f));
                    m_s.m_ImageLeft = -m_HScroll->Value();
                }
                // With the position kept and no layout since opening, the mark is cleared so later
                // layouts keep this position.
                if (m_s.m_KeepImagePosition && !m_s.m_LayoutSinceOpen)
                    m_s.m_RealignH = false;
            } else if (!pos.keep) {
                m_s.m_ImageLeft = view::positionOffset(pos.h, placeW, m_s.m_ZoomedWidth);
            }

            // This mirrors the horizontal case, except that edge paging does not stop a vertical
            // realign.
            if (placeH < m_s.m_ZoomedHeight) {
                if (!z.areaPlacement) {
                    double f = relV;
                    bool realign =
                        (m_s.m_RealignV && (!m_s.m_KeepImagePosition || m_s.m_LayoutSinceOpen)) ||
                        m_s.m_FirstLayout;
                    if (realign && !align.keep)
                        f = align.v;
                    m_VScroll->setValue(view::alignedValue(m_VScroll->Max(), f));
                    m_s.m_ImageTop = -m_VScroll->Value();
                }
                if (m_s.m_KeepImagePosition && !m_s.m_LayoutSinceOpen)
                    m_s.m_RealignV = false;
            } else if (!pos.keep) {
                m_s.m_ImageTop = view::positionOffset(pos.v, placeH, m_s.m_ZoomedHeight);
            }

            // The view is rendered before ZoomChange is raised. The first-layout mark is cleared
            // only after a pass that actually placed the image.
            RenderView(id, false);
            if (zoomChanged)
                raise(ImageBoxEvent::ZoomChange);
            ApplyMousePointer();
            m_s.m_FirstLayout = false;
        }
    } catch (...) {
    }
    wheelHookFlags().layoutRunning = false;
    m_s.m_LayoutSinceOpen = true;
    m_s.m_ScrollEventsOn = true;
}

// A value above the new max is lowered before the max itself is written, so the bar never holds a
// value beyond its range. In mode 2, the one SetZoomFitControl sets, the range computation is told
// that scroll bars are off. An axis left with no range is marked for realigning, so when it next
// overflows it is placed by the alignment rather than a stale fraction.
void ImageBox::UpdateScrollBarRanges() {
    m_s.m_ScrollEventsOn = false;
    if (m_HScroll->Min() != 0)
        m_HScroll->setMin(0);
    if (m_VScroll->Min() != 0)
        m_VScroll->setMin(0);
    view::BarInput in;
    in.zoomedWidth = m_s.m_ZoomedWidth;
    in.zoomedHeight = m_s.m_ZoomedHeight;
    in.sw = ScaleWidth(), in.sh = ScaleHeight();
    in.vw = barWidth(), in.hh = barHeight();
    in.scrollBars = m_s.m_ScrollBars && m_s.m_ZoomMode != 2;
    in.forceScrollBars = m_s.m_ForceScrollBars;
    const view::BarRanges r = view::computeBarRanges(in);
    if (m_HScroll->Value() > r.hMax)
        m_HScroll->setValue(r.hMax);
    if (m_VScroll->Value() > r.vMax)
        m_VScroll->setValue(r.vMax);
    if (m_HScroll->Max() != r.hMax)
        m_HScroll->setMax(r.hMax);
    if (m_VScroll->Max() != r.vMax)
        m_VScroll->setMax(r.vMax);
    m_HScroll->setEnabled(r.hMax > 0);
    m_VScroll->setEnabled(r.vMax > 0);
    if (r.vMax < 1)
        m_s.m_RealignV = true;
    if (r.hMax < 1)
        m_s.m_RealignH = true;
    m_s.m_ScrollEventsOn = true;
}

// Forced bars are always shown. Mode 2 hides both bars and marks both axes for realigning.
// Otherwise a bar shows only when it has range and scroll bars are on. Each bar's length is then
// shortened by the other bar's thickness while the other is visible, never below 0. The corner
// square appears only with both bars.
void ImageBox::UpdateScrollBarVisibility() {
    const int32_t sw = ScaleWidth(), sh = ScaleHeight();
    if (m_s.m_ForceScrollBars) {
        m_HScroll->setVisible(true);
        m_VScroll->setVisible(true);
    } else if (m_s.m_ZoomMode == 2) {
        m_s.m_RealignV = m_s.m_RealignH = true;
        m_HScroll->setVisible(false);
        m_VScroll->setVisible(false);
    } else {
        m_HScroll->setVisible(m_HScroll->Max() >= 1 && m_s.m_ScrollBars);
        m_VScroll->setVisible(m_VScroll->Max() >= 1 && m_s.m_ScrollBars);
    }
    const int32_t vw = barWidth(), hh = barHeight();
    m_VScroll->move(m_VScroll->Left(), m_VScroll->Top(), vw,
                    m_HScroll->Visible() ? std::max(sh - hh, 0) : std::max(sh, 0));
    m_HScroll->move(m_HScroll->Left(), m_HScroll->Top(),
                    m_VScroll->Visible() ? std::max(sw - vw, 0) : std::max(sw, 0), hh);
    m_shCorner->setVisible(m_HScroll->Visible() && m_VScroll->Visible());
}

// The bars are laid along the right and bottom edges only where room remains after their
// thickness, with the corner square where they meet. ResizeControl is raised even for an empty
// size or after an exception.
void ImageBox::onResize() {
    try {
        const int32_t sw = ScaleWidth(), sh = ScaleHeight();
        const int32_t vw = barWidth(), hh = barHeight();
        if (sw > 0 && sh > 0) {
            if (sh - hh > 0) {
                m_VScroll->move(sw - vw, 0, vw, sh - hh);
                m_HScroll->move(0, sh - hh, m_HScroll->Width(), hh);
            }
            if (sw - vw > 0)
                m_HScroll->move(m_HScroll->Left(), m_HScroll->Top(), sw - vw, hh);
            m_shCorner->move(m_VScroll->Left(), m_HScroll->Top(), vw, hh);
            // The maximum zoom of the new size first, so the layout draws the zoom that
            // the control then reports.
            if (m_s.m_ImageId != 0)
                ComputeMaxZoom();
            UpdateLayout();
        }
    } catch (...) {
    }
    raise(ImageBoxEvent::ResizeControl);
}

// --- the user's scrolling ---

void ImageBox::onBarKeyDown() {
    // Snapshots both values so onBarChange can put them back after the bar's own reaction to the
    // key.
    m_s.m_ScrollKeyPending = true;
    m_s.m_SavedVValue = m_VScroll->Value();
    m_s.m_SavedHValue = m_HScroll->Value();
}

void ImageBox::onBarChange(bool horizontal) {
    // The restoring writes below fire this handler again; this flag makes those calls return at
    // once.
    if (m_restoringBars)
        return;
    try {
        // A pending key is undone only while scroll events are on. While they are off, the change
        // came from layout and is ignored.
        if (m_s.m_ScrollKeyPending && m_s.m_ScrollEventsOn) {
            // Keys are the control's own business: the bar's own reaction is undone.
            m_s.m_ScrollKeyPending = false;
            m_restoringBars = true;
            m_VScroll->setValue(m_s.m_SavedVValue);
            m_HScroll->setValue(m_s.m_SavedHValue);
            m_restoringBars = false;
            return;
        }
        if (!m_s.m_ScrollEventsOn)
            return;
        // User scrolling clears that axis's realign mark, so the next layout keeps the user's
        // position. The image offset then mirrors the bar, the view is rendered and ScrollControl
        // is raised.
        if (horizontal) {
            m_s.m_RealignH = false;
            m_s.m_ImageLeft = -m_HScroll->Value();
        } else {
            m_s.m_RealignV = false;
            m_s.m_ImageTop = -m_VScroll->Value();
        }
        RenderView(0, false);
        raise(ImageBoxEvent::ScrollControl);
    } catch (...) {
        // Cleared here too, so an exception during a restore does not leave every later change
        // ignored.
        m_restoringBars = false;
    }
}

// --- zoom members ---

namespace {
// Runs the body, swallows any exception, and returns whatever m_LastStatus holds afterwards, not
// anything the body itself returns.
template <class F> QuennetStatus guarded(int32_t& lastStatus, F&& body) {
    try {
        body();
    } catch (...) {
    }
    return static_cast<QuennetStatus>(lastStatus);
}
} // namespace

// The mode setters lay out only when the mode actually changes. Calling one again with the same
// mode just returns the status.
QuennetStatus ImageBox::SetZoom100() {
    return guarded(m_s.m_LastStatus, [&] {
        if (m_s.m_ZoomMode != 1) {
            m_s.m_ZoomMode = 1;
            UpdateLayout();
        }
    });
}
QuennetStatus ImageBox::SetZoomFitControl() {
    return guarded(m_s.m_LastStatus, [&] {
        if (m_s.m_ZoomMode != 2) {
            m_s.m_ZoomMode = 2;
            UpdateLayout();
        }
    });
}
QuennetStatus ImageBox::SetZoomWidthControl() {
    return guarded(m_s.m_LastStatus, [&] {
        if (m_s.m_ZoomMode != 3) {
            m_s.m_ZoomMode = 3;
            UpdateLayout();
        }
    });
}
QuennetStatus ImageBox::SetZoomHeightControl() {
    return guarded(m_s.m_LastStatus, [&] {
        if (m_s.m_ZoomMode != 5) {
            m_s.m_ZoomMode = 5;
            UpdateLayout();
        }
    });
}
QuennetStatus ImageBox::SetZoomControl() {
    return guarded(m_s.m_LastStatus, [&] {
        if (m_s.m_ZoomMode != 6) {
            m_s.m_ZoomMode = 6;
            UpdateLayout();
        }
    });
}

// The percent becomes a factor: 150 gives 1.5. A zoom of 0 or below, or above the ceiling, changes
// nothing. Because the test is in single precision, a quotient above the ceiling by less than
// float precision is still accepted.
QuennetStatus ImageBox::SetZoom(float nZoomPercent) {
    return guarded(m_s.m_LastStatus, [&] {
        // The limit test is in single precision; the zoom kept is the exact quotient.
        double zoom = double(nZoomPercent) / 100.0;
        if (nZoomPercent > 0 && static_cast<float>(zoom) <= static_cast<float>(m_s.m_MaxZoom)) {
            m_s.m_ZoomMode = 4;
            m_s.m_Zoom = zoom;
            UpdateLayout();
        }
    });
}

// The step is in percent. Example: zoom 1.0 with step 25 gives 1.25, taken only if an image is
// loaded and 1.25 is within the ceiling.
QuennetStatus ImageBox::ZoomIN() {
    return guarded(m_s.m_LastStatus, [&] {
        double next = m_s.m_Zoom + m_s.m_ZoomStep / 100.0;
        if (m_s.m_ImageId != 0 && next <= m_s.m_MaxZoom) {
            m_s.m_ZoomMode = 4;
            m_s.m_Zoom = next;
            UpdateLayout();
        }
    });
}

// Example: zoom 0.1 with step 25 gives -0.15, which is not above 0.001, so the zoom stays at 0.1.
QuennetStatus ImageBox::ZoomOUT() {
    return guarded(m_s.m_LastStatus, [&] {
        double next = m_s.m_Zoom - m_s.m_ZoomStep / 100.0;
        if (m_s.m_ImageId != 0 && next > 0.001) {
            m_s.m_ZoomMode = 4;
            m_s.m_Zoom = next;
            UpdateLayout();
        }
    });
}

// A width or height below 1 sets InvalidParameter and the refusal flag and does no layout; the
// next layout clears both. Otherwise the area is stored and mode 7 hands it to computeZoom.
QuennetStatus ImageBox::ZoomArea(int32_t nLeft, int32_t nTop, int32_t nWidth, int32_t nHeight) {
    return guarded(m_s.m_LastStatus, [&] {
        if (nWidth < 1 || nHeight < 1) {
            m_s.m_LastStatus = static_cast<int32_t>(QuennetStatus::InvalidParameter);
            m_s.m_ArgumentRefused = true;
            return;
        }
        m_s.m_ZoomAreaLeft = nLeft;
        m_s.m_ZoomAreaTop = nTop;
        m_s.m_ZoomAreaWidth = nWidth;
        m_s.m_ZoomAreaHeight = nHeight;
        m_s.m_ZoomMode = 7;
        UpdateLayout();
    });
}

// Does nothing without a drawn rectangle. LockControl is held true only during the layout, and
// then the view is centred on the rectangle at the new zoom.
void ImageBox::ZoomRect() {
    try {
        if (!isRectDrawed())
            return;
        {
            LockGuard lock(m_s.m_LockControl);
            m_s.m_ZoomMode = 10;
            UpdateLayout();
        }
        CenterOnRect();
    } catch (...) {
    }
}

// The scroll position is the rectangle's zoomed corner less half the free room. Example: left 100
// at zoom 2 gives 200; a view 800 wide with a 200-wide rectangle gives 300 of half room, so h is
// -100, which SetHVScrollBarPosition clamps to 0. An aspect of 0 returns early, so there is no
// division by zero.
void ImageBox::CenterOnRect() {
    try {
        if (!isRectDrawed() || m_s.m_AspectRatio == 0)
            return;
        // Halves of the free room are real numbers: the position is rounded once, at the end.
        const double h = view::roundToInt(m_s.m_RectLeft * m_s.m_Zoom) -
                         (double(viewWidth()) - double(m_shRect->Width())) / 2;
        const double v = view::roundToInt(m_s.m_RectTop * m_s.m_Zoom / m_s.m_AspectRatio) -
                         (double(viewHeight()) - double(m_shRect->Height())) / 2;
        SetHVScrollBarPosition(view::roundToInt(h), view::roundToInt(v));
    } catch (...) {
    }
}

double ImageBox::GetMaxZoom() {
    return m_s.m_MaxZoom;
}
int32_t ImageBox::GetImageLeft() {
    return m_s.m_ImageLeft;
}
int32_t ImageBox::GetImageTop() {
    return m_s.m_ImageTop;
}
int16_t ImageBox::GetHScrollBarMaxPosition() {
    return m_HScroll->Max();
}
int16_t ImageBox::GetVScrollBarMaxPosition() {
    return m_VScroll->Max();
}
int16_t ImageBox::GetHScrollBarPosition() {
    return m_HScroll->Value();
}
int16_t ImageBox::GetVScrollBarPosition() {
    return m_VScroll->Value();
}

// The position is clamped to [0, Max]. The pending-key mark is cleared so the change is not undone
// as a key reaction, and events are turned on so onBarChange treats the change as scrolling.
void ImageBox::SetHScrollBarPosition(int32_t nNewHPosition) {
    try {
        int32_t v = std::clamp<int32_t>(nNewHPosition, 0, m_HScroll->Max());
        m_s.m_ScrollKeyPending = false;
        m_s.m_ScrollEventsOn = true;
        m_HScroll->setValue(v);
    } catch (...) {
    }
}

void ImageBox::SetVScrollBarPosition(int32_t nNewVPosition) {
    try {
        int32_t v = std::clamp<int32_t>(nNewVPosition, 0, m_VScroll->Max());
        m_s.m_ScrollKeyPending = false;
        m_s.m_ScrollEventsOn = true;
        m_VScroll->setValue(v);
    } catch (...) {
    }
}

// Both bars are set while LockControl is held, vertical first. After the lock ends, one render and
// one ScrollControl follow, but only when the caller had not already set LockControl.
void ImageBox::SetHVScrollBarPosition(int32_t nNewHPosition, int32_t nNewVPosition) {
    try {
        bool wasLocked = false;
        {
            LockGuard lock(m_s.m_LockControl);
            wasLocked = lock.saved();
            int32_t h = std::clamp<int32_t>(nNewHPosition, 0, m_HScroll->Max());
            int32_t v = std::clamp<int32_t>(nNewVPosition, 0, m_VScroll->Max());
            m_s.m_ScrollKeyPending = false;
            m_s.m_ScrollEventsOn = true;
            m_VScroll->setValue(v);
            m_HScroll->setValue(h);
        }
        if (!wasLocked) {
            RenderView(0, false);
            raise(ImageBoxEvent::ScrollControl);
        }
    } catch (...) {
    }
}

// Copies the stored displayed area; nothing is recomputed here.
void ImageBox::GetDisplayedArea(int32_t& nLeft, int32_t& nTop, int32_t& nWidth, int32_t& nHeight) {
    nLeft = m_s.m_DisplayedLeft;
    nTop = m_s.m_DisplayedTop;
    nWidth = m_s.m_DisplayedWidth;
    nHeight = m_s.m_DisplayedHeight;
}

// Example: 300 px at 300 dots per inch gives 25.4 mm.
void ImageBox::GetDisplayedAreaMM(float& nLeft, float& nTop, float& nWidth, float& nHeight) {
    // An axis whose resolution is not above 0 leaves its arguments as they were.
    if (m_s.m_HorizontalResolution > 0) {
        nLeft = static_cast<float>(m_s.m_DisplayedLeft) * kMmPerInch / m_s.m_HorizontalResolution;
        nWidth = static_cast<float>(m_s.m_DisplayedWidth) * kMmPerInch / m_s.m_HorizontalResolution;
    }
    if (m_s.m_VerticalResolution > 0) {
        nTop = static_cast<float>(m_s.m_DisplayedTop) * kMmPerInch / m_s.m_VerticalResolution;
        nHeight = static_cast<float>(m_s.m_DisplayedHeight) * kMmPerInch / m_s.m_VerticalResolution;
    }
}

// Returns 0 when the resolution is not above 0, rather than dividing by it.
float ImageBox::GetWidthMM() {
    return m_s.m_HorizontalResolution > 0
               ? static_cast<float>(m_s.m_ImageWidth) * kMmPerInch / m_s.m_HorizontalResolution
               : 0.0f;
}

float ImageBox::GetHeightMM() {
    return m_s.m_VerticalResolution > 0
               ? static_cast<float>(m_s.m_ImageHeight) * kMmPerInch / m_s.m_VerticalResolution
               : 0.0f;
}

} // namespace tavimo

/*
 * Turns drawing calls into PDF content-stream operators, each appended as a line ending in CR LF
 * to the open form's buffer or else to the current page's. Each public call rejects NaN or
 * infinite arguments, makes sure there is a target through openTarget (which may begin a page),
 * and then writes its operator; exceptions are swallowed, so a failing call draws nothing. Numbers
 * go through n3. Shapes are built with the private moveTo, lineTo and curve, and are finished by
 * paintPath, whose option bits choose stroke, close and fill.
 */
#include "pdf/cPDF.h"

#include "pdf/pdf_format.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace tavimo {

using namespace pdf;

namespace {

// The writer's own value of pi for text rotation and arcs.
constexpr double kDegree = 3.141592 / 180;
// Bezier control distance of quarter circles, as a fraction of the radius.
constexpr double kKappa = 0.55;

// Clamping comes first, so 40000 is written as 32767 and not as a number that readers refuse;
// three decimals is the precision of every coordinate in this file.
std::string n3(double v) {
    return FormatNumber(std::clamp(v, -kLargestReal, kLargestReal), 3);
}

// Members given a NaN or an infinity draw nothing: such a value has no place in a file.
bool finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

// A form being recorded takes precedence over the page, so drawing goes into the form even while a
// page is open. With neither open, a page is begun; false means BeginPage left no page open, and
// the caller then writes nothing.
bool cPDF::openTarget() {
    if (m_formOpen)
        return true;
    if (!m_pageOpen)
        BeginPage();
    return m_pageOpen;
}

void cPDF::addContent(std::string_view text) {
    std::string& target = m_formOpen ? m_formContent : m_content;
    if (!m_formOpen && !m_pageOpen)
        return;
    target.append(text);
    target.append("\r\n");
}

// Bit 1 strokes, bit 2 closes and bit 4 fills. All three give b, and fill with stroke gives B.
// Fill alone, with or without close, gives f. Otherwise h and S are written as set, so options 0
// writes nothing and leaves the path open for more segments, which is how Rectangle, DrawCircle
// and Arc join their pieces.
void cPDF::paintPath(std::int32_t options) {
    bool stroke = options & 1, close = options & 2, fill = options & 4;
    if (stroke && close && fill) {
        addContent("b");
    } else if (fill && stroke) {
        addContent("B");
    } else if (fill) {
        addContent("f");
    } else {
        if (close)
            addContent("h");
        if (stroke)
            addContent("S");
    }
}

void cPDF::SetWordSpacing(float W) {
    try {
        if (!finite({W}))
            return;
        if (!openTarget())
            return;
        // The spacing values set here are stored as well as written, because textWidth uses them
        // when DrawText aligns text.
        m_wordSpacing = W;
        addContent(n3(W) + " Tw");
    } catch (...) {
    }
}

void cPDF::SetCharSpacing(float W) {
    try {
        if (!finite({W}))
            return;
        if (!openTarget())
            return;
        m_charSpacing = W;
        addContent(n3(W) + " Tc");
    } catch (...) {
    }
}

void cPDF::SetTextHorizontalScaling(float W) {
    try {
        if (!finite({W}))
            return;
        if (!openTarget())
            return;
        m_horizontalScaling = W;
        addContent(n3(W) + " Tz");
    } catch (...) {
    }
}

void cPDF::DrawText(float X, float Y, const std::string& strTemp, std::int32_t nFontID,
                    float FontSize, std::int32_t Align, float Rotate) {
    try {
        if (!finite({X, Y, FontSize, Rotate}))
            return;
        // Font identifiers are 1-based indexes into m_fonts, as LoadFont returns them.
        if (nFontID < 1 || nFontID > std::int32_t(m_fonts.size()))
            return;
        if (!openTarget())
            return;
        std::string text = ToAnsi(strTemp);
        // Align 1 makes X the right end and 2 the centre; any other value keeps X as the left end.
        // A text 50 units wide centred on X 100 starts at 75.
        double x = X;
        if (Align == 1)
            x -= textWidth(text, nFontID, FontSize);
        else if (Align == 2)
            x -= textWidth(text, nFontID, FontSize) / 2;
        float fx = float(x);
        addContent("BT");
        addContent("/Font" + IntText(nFontID) + " " + n3(FontSize) + " Tf");
        // Rotated text needs the full text matrix (cos, sin, -sin, cos, x, y), which turns the
        // baseline counterclockwise by Rotate degrees; unrotated text needs only a Td move.
        if (Rotate != 0) {
            double s = std::sin(kDegree * Rotate);
            double c = std::cos(kDegree * Rotate);
            addContent(n3(c) + " " + n3(s) + " " + n3(-s) + " " + n3(c) + " " + n3(fx) + " " +
                       n3(Y) + " Tm");
        } else {
            addContent(n3(fx) + " " + n3(Y) + " Td");
        }
        addContent("(" + EscapeText(text) + ") Tj");
        addContent("ET");
    } catch (...) {
    }
}

void cPDF::SetTextMode(std::int16_t M) {
    try {
        if (!openTarget())
            return;
        if (M >= 0 && M <= 3)
            addContent(IntText(M) + " Tr");
    } catch (...) {
    }
}

// Values from 0 down to -255 are grey levels: -128 gives 0.502 and 0 gives black. Other values
// hold red in the low byte, green in the next and blue in the third, so 33023 (0x0080FF) gives 1
// 0.502 0. Bits above the third byte are dropped by the last remainder.
void cPDF::setColor(std::int32_t rgb, const char* rgbOperator, const char* greyOperator) {
    if (!openTarget())
        return;
    if (rgb <= 0 && rgb >= -255) {
        addContent(n3(-double(rgb) / 255) + " " + greyOperator);
        return;
    }
    // Remainders keep the sign of the value: a value below -255 has negative components,
    // which name no colour, unless all three are 0.
    std::int32_t r = rgb % 256, g = (rgb / 256) % 256, b = (rgb / 65536) % 256;
    if (r < 0 || g < 0 || b < 0)
        return;
    addContent(n3(r / 255.0) + " " + n3(g / 255.0) + " " + n3(b / 255.0) + " " + rgbOperator);
}

void cPDF::SetColorStroke(std::int32_t RGB) {
    try {
        setColor(RGB, "RG", "G");
    } catch (...) {
    }
}

void cPDF::SetColorFill(std::int32_t RGB) {
    try {
        setColor(RGB, "rg", "g");
    } catch (...) {
    }
}

void cPDF::SetDash(float dash_on, float dash_off) {
    try {
        if (!finite({dash_on, dash_off}))
            return;
        if (!openTarget())
            return;
        // Two zero lengths select a solid line through the empty dash array; the phase is always
        // 0.
        if (dash_on == 0 && dash_off == 0)
            addContent("[ ] 0 d");
        else
            addContent("[" + n3(dash_on) + " " + n3(dash_off) + "] 0 d");
    } catch (...) {
    }
}

void cPDF::SetLineWidth(float W) {
    try {
        if (!finite({W}))
            return;
        if (openTarget())
            addContent(n3(W) + " w");
    } catch (...) {
    }
}

void cPDF::SetLineCap(std::int16_t W) {
    try {
        // openTarget runs before the range test, so a rejected cap value can still begin a page;
        // line joins below behave the same way.
        if (openTarget() && W >= 0 && W <= 2)
            addContent(IntText(W) + " J");
    } catch (...) {
    }
}

void cPDF::SetLineJoin(std::int16_t W) {
    try {
        if (openTarget() && W >= 0 && W <= 2)
            addContent(IntText(W) + " j");
    } catch (...) {
    }
}

// The private builders do no finiteness check and serve callers that have already checked their
// inputs; n3 still clamps derived values.
void cPDF::moveTo(float x, float y) {
    if (openTarget())
        addContent(n3(x) + " " + n3(y) + " m");
}

void cPDF::lineTo(float x, float y, std::int32_t options) {
    if (!openTarget())
        return;
    addContent(n3(x) + " " + n3(y) + " l");
    paintPath(options);
}

void cPDF::curve(float x1, float y1, float x2, float y2, float x3, float y3, std::int32_t options) {
    if (!openTarget())
        return;
    addContent(n3(x1) + " " + n3(y1) + " " + n3(x2) + " " + n3(y2) + " " + n3(x3) + " " + n3(y3) +
               " c");
    paintPath(options);
}

void cPDF::MoveTo(float X, float Y) {
    try {
        if (!finite({X, Y}))
            return;
        moveTo(X, Y);
    } catch (...) {
    }
}

void cPDF::LineTo(float X, float Y, std::int32_t Options) {
    try {
        if (!finite({X, Y}))
            return;
        lineTo(X, Y, Options);
    } catch (...) {
    }
}

void cPDF::Curve(float X1, float y1, float X2, float Y2, float X3, float Y3, std::int32_t Options) {
    try {
        if (!finite({X1, y1, X2, Y2, X3, Y3}))
            return;
        curve(X1, y1, X2, Y2, X3, Y3, Options);
    } catch (...) {
    }
}

// Ray is written back after being cut to half the smaller side: for a 10 by 40 rectangle, a radius
// of 8 comes back as 5. A radius that is not positive, or is NaN, gives a plain re rectangle.
void cPDF::Rectangle(float X, float Y, float xdim, float ydim, std::int32_t Options, float& Ray) {
    try {
        if (!finite({X, Y, xdim, ydim}))
            return;
        if (!openTarget())
            return;
        // n ends any pending path without painting it, so earlier unpainted segments do not join
        // this shape.
        addContent("n");
        if (!(Ray > 0)) {
            addContent(n3(X) + " " + n3(Y) + " " + n3(xdim) + " " + n3(ydim) + " re");
        } else {
            if (xdim / 2 < Ray)
                Ray = xdim / 2;
            if (ydim / 2 < Ray)
                Ray = ydim / 2;
            double r = Ray, w = xdim, h = ydim, x = X, y = Y;
            double k = kKappa * r;
            auto f = [](double v) { return float(v); };
            // The outline runs counterclockwise from the bottom edge. Each corner is a Bezier
            // quarter circle whose control points lie kKappa times the radius from its ends.
            moveTo(f(x + r), f(y));
            lineTo(f(x + w - r), f(y), 0);
            curve(f(x + w - r + k), f(y), f(x + w), f(y + r - k), f(x + w), f(y + r), 0);
            lineTo(f(x + w), f(y + h - r), 0);
            curve(f(x + w), f(y + h - r + k), f(x + w - r + k), f(y + h), f(x + w - r), f(y + h),
                  0);
            lineTo(f(x + r), f(y + h), 0);
            curve(f(x + r - k), f(y + h), f(x), f(y + h - r + k), f(x), f(y + h - r), 0);
            lineTo(f(x), f(y + r), 0);
            curve(f(x), f(y + r - k), f(x + r - k), f(y), f(x + r), f(y), 0);
        }
        paintPath(Options);
    } catch (...) {
    }
}

// Four quarter curves start at the bottom point and turn counterclockwise through the right, top
// and left points back to it; the path is painted once at the end.
void cPDF::DrawCircle(float X, float Y, float Ray, std::int32_t Options) {
    try {
        if (!finite({X, Y, Ray}))
            return;
        if (!openTarget())
            return;
        double x = X, y = Y, r = Ray, k = kKappa * Ray;
        auto f = [](double v) { return float(v); };
        moveTo(f(x), f(y - r));
        curve(f(x + k), f(y - r), f(x + r), f(y - k), f(x + r), f(y), 0);
        curve(f(x + r), f(y + k), f(x + k), f(y + r), f(x), f(y + r), 0);
        curve(f(x - k), f(y + r), f(x - r), f(y + k), f(x - r), f(y), 0);
        curve(f(x - r), f(y - k), f(x - k), f(y - r), f(x), f(y - r), 0);
        paintPath(Options);
    } catch (...) {
    }
}

// Angles are degrees counterclockwise from the x axis. Ratio scales the vertical radius to make an
// ellipse, Rotate turns the points counterclockwise about the centre, and Quality is the step in
// degrees between points joined by straight lines.
void cPDF::Arc(float X, float Y, float Ray, float StartAngle, float EndAngle, float Ratio, bool Pie,
               float Rotate, std::int16_t Quality, std::int32_t Options) {
    try {
        // A step that makes no progress would never reach the end angle.
        if (Quality <= 0 || !finite({X, Y, Ray, StartAngle, EndAngle, Ratio, Rotate}))
            return;
        // A sweep beyond a full turn draws the full turn: more would only repeat it, and a
        // huge end angle would never be reached by a single-precision counter.
        if (double(EndAngle) - double(StartAngle) > 360)
            EndAngle = float(double(StartAngle) + 360);
        if (!openTarget())
            return;
        addContent("n");
        // The path starts at the centre. A pie or filled arc keeps that start, draws a line to
        // each point and returns to the centre. An open arc moves to its first point instead, so
        // no radius line shows.
        moveTo(X, Y);
        double rs = std::sin(-kDegree * Rotate);
        double rc = std::cos(-kDegree * Rotate);
        bool open = !(Options & 4) && !Pie;
        double steps = (double(EndAngle) - double(StartAngle)) / Quality;
        // The cap stops the loop once adding Quality no longer changes a large float angle. For 0
        // to 90 degrees at step 10, steps is 9 and the cap is 11, above the 10 points drawn; a
        // reversed sweep gives a cap of 0.
        long long limit = steps < 0 ? 0 : (long long)(steps) + 2;
        bool first = true;
        long long count = 0;
        // The angle is a single-precision counter: the end angle is drawn only when the steps
        // reach it exactly.
        for (float a = StartAngle; a <= EndAngle && count < limit; a += float(Quality), ++count) {
            double dx = double(Ray) * std::cos(kDegree * a);
            double dy = double(Ray) * double(Ratio) * std::sin(kDegree * a);
            double px = rc * dx + rs * dy;
            double py = -dx * rs + rc * dy;
            float x = float(X + px), y = float(Y + py);
            if (first && open)
                moveTo(x, y);
            first = false;
            lineTo(x, y, 0);
        }
        if (!open)
            lineTo(X, Y, 0);
        paintPath(Options);
    } catch (...) {
    }
}

} // namespace tavimo

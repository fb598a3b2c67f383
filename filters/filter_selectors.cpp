// The selector table: every fact about each numbered operation in one row (its name, the
// parameters it takes, whether it reads the source copy, how it may reach the pixels of a
// 32-bit image, what it checks before a direct route touches pixels, what it runs).

#include "filters/filter_engine.h"
#include "filters/filter_ops.h"
#include "filters/filters.h"

#include <array>

namespace tavimo {

namespace {

using namespace fx;

// Parameters written as "P" are P rounded to a 32-bit integer (halves to even; a value
// that does not fit fails), the same for F, G and X; "P Single", "F Single" are taken as
// Single; "F colour" is an ARGB colour as a signed integer.
using RunFn = void (*)(PixelFrame&, const FilterParams&, const FilterContext&, FilterOutcome&);
using CheckFn = void (*)(const FilterParams&, int32_t width, int32_t height);

// Tells the caller where a row's answer goes: None rows return nothing, Test rows have run write
// out.test, and Value rows have run write out.value, which makes runFilterOperation set hasValue
// as well.
enum class Result : uint8_t { None, Test, Value };

// One row of the table, indexed by selector number. The default members together make a row that
// does nothing: no name, no parameters, no source copy, no direct route, no check and no run.
struct Selector {
    const char* name = nullptr; // null: no operation (21 to 23)
    const char* params = "";
    // Reported by selectorNeedsSourceCopy. For in-place rows such as MaximumFilter3 or
    // MedianFilter3 the source may be the pixels themselves. threeByThree detects that through
    // f.source == f.pixels and switches to its banded in-place path.
    bool readsSource = false;
    // How the operation may touch the pixels of a 32-bit image. DirectAccess::None, spelled
    // kBuffer in the table, means no direct route.
    DirectAccess direct = DirectAccess::None;
    // Decides which of out.test and out.value the caller reads, and whether hasValue is set after
    // the run.
    Result result = Result::None;
    // Takes the width and height so that a check can size the same working memory the run will
    // later ask for.
    CheckFn check = nullptr; // conversions and memory of a direct route, done beforehand
    // Null only in no-operation rows. runFilterOperation skips the call and returns a default
    // outcome.
    RunFn run = nullptr;
};

// Wraps a row's body in a captureless lambda with the RunFn signature, so it converts to the plain
// function pointer. The maybe_unused marks keep rows that use only f, such as Negative, free of
// unused-parameter warnings.
#define TAVIMO_RUN(body)                                                                           \
    [](PixelFrame& f, [[maybe_unused]] const FilterParams& a,                                      \
       [[maybe_unused]] const FilterContext& context,                                              \
       [[maybe_unused]] FilterOutcome& out) { body; }

// Repeats the conversion that run performs on P. A P that does not fit a 32-bit integer therefore
// fails here, before any pixel is touched. The converted value itself is discarded.
void checkP(const FilterParams& a, int32_t, int32_t) {
    toInt32(a.P);
}
// Same as checkP, but for F, the colour that CountColor converts.
void checkF(const FilterParams& a, int32_t, int32_t) {
    toInt32(a.F);
}
// The 3x3 maximum, minimum and median run in place through bands of working rows.
void checkInPlaceScratch(const FilterParams&, int32_t width, int32_t height) {
    // Matches threeByThree's early return for frames narrower or shorter than 3. It asks for the
    // scratch sized for height - 2 interior rows, the same size the run requests. For a 100x4
    // frame that is 2 rows.
    if (width >= 3 && height >= 3) {
        scratchMemory(inPlaceScratchBytes(width, height - 2));
    }
}
// Building the table is where brightness fails; a palette without entries builds it and
// changes nothing.
void checkBrightness(const FilterParams& a, int32_t, int32_t) {
    // The palette has no entries, so the call below only builds the brightness table. A brightness
    // that fails fails here, and nothing is changed.
    gp::Palette none;
    ApplyBrightnessToPalette(none, toInt32(a.P));
}

// Short names so that each table row fits on a line or two.
constexpr DirectAccess kInPlace = DirectAccess::InPlace;
constexpr DirectAccess kFromSource = DirectAccess::FromSource;
constexpr DirectAccess kReadOnly = DirectAccess::ReadOnly;
// The operation reaches the pixels only through a buffer, never directly.
constexpr DirectAccess kBuffer = DirectAccess::None;

// No run and no name, so running it leaves the rows as they are. selectorRow also returns it for
// numbers outside the table.
constexpr Selector kNoOperation{nullptr, "", false, kInPlace};

// Indexed by selector - 1.
constexpr std::array<Selector, 70> kSelectors{{
    {"SharpenRingTwo", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(SharpenRingTwo(f, toInt32(a.P)))},
    {"Negative", "", false, kInPlace, Result::None, nullptr, TAVIMO_RUN(Negative(f))},
    {"BlurNeighbours", "", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(BlurNeighbours(f))},
    {"Diffuse", "P", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(Diffuse(f, toInt32(a.P)))},
    {"BlurCross", "", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(BlurCross(f))},
    {"SharpenRingOne", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(SharpenRingOne(f, toInt32(a.P)))},
    {"LaplaceRelief", "P", true, kFromSource, Result::None, checkP,
     TAVIMO_RUN(LaplaceRelief(f, toInt32(a.P)))},
    {"DiagonalEmboss", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(DiagonalEmboss(f, toInt32(a.P)))},
    {"EmbossLeftRight", "P", true, kFromSource, Result::None, checkP,
     TAVIMO_RUN(EmbossLeftRight(f, toInt32(a.P)))},
    {"AbsDiagonalRelief", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(AbsDiagonalRelief(f, toInt32(a.P)))},
    {"EmbossRightLeft", "P", true, kFromSource, Result::None, checkP,
     TAVIMO_RUN(EmbossRightLeft(f, toInt32(a.P)))},
    {"Grayscale", "", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(Grayscale(f))},
    {"DiagonalRelief", "", true, kFromSource, Result::None, nullptr, TAVIMO_RUN(DiagonalRelief(f))},
    // Its table is checked beforehand.
    {"ApplyBrightness", "P", false, kInPlace, Result::None, checkBrightness,
     TAVIMO_RUN(ApplyBrightness(f, toInt32(a.P)))},
    // Its source may be the rows themselves.
    {"Mosaic", "P", true, kInPlace, Result::None, checkP, TAVIMO_RUN(Mosaic(f, toInt32(a.P)))},
    {"SwapChannels", "P", false, kInPlace, Result::None, checkP,
     TAVIMO_RUN(SwapChannels(f, toInt32(a.P)))},
    {"ApplyContrast", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ApplyContrast(f, toInt32(a.P)))},
    {"ThresholdToColor", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ThresholdToColor(f, toInt32(a.P)))},
    {"DitherOrdered", "", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(DitherOrdered(f))},
    {"DitherBurkes", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(DitherBurkes(f, toInt32(a.P)))},
    kNoOperation,
    kNoOperation,
    kNoOperation,
    {"EdgePreservingSmooth5", "", true, kFromSource, Result::None, nullptr,
     TAVIMO_RUN(EdgePreservingSmooth5(f))},
    {"MaximumFilter3", "", true, kInPlace, Result::None, checkInPlaceScratch,
     TAVIMO_RUN(MaximumFilter3(f))},
    {"MinimumFilter3", "", true, kInPlace, Result::None, checkInPlaceScratch,
     TAVIMO_RUN(MinimumFilter3(f))},
    {"MorphologicalEdge3", "", true, kFromSource, Result::None, nullptr,
     TAVIMO_RUN(MorphologicalEdge3(f))},
    {"AutoLevels", "", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(AutoLevels(f))},
    {"AddNoise", "P", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(AddNoise(f, toInt32(a.P)))},
    {"ApplySaturation", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ApplySaturation(f, toInt32(a.P)))},
    {"ApplyGamma", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ApplyGamma(f, toInt32(a.P)))},
    {"AlternateRowShading", "", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(AlternateRowShading(f))},
    {"BlurCrossWeighted", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(BlurCrossWeighted(f, toInt32(a.P)))},
    {"Colorize", "c, d, e", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(Colorize(f, a.c, a.d, a.e))},
    {"AdjustAlpha", "P", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(AdjustAlpha(f, toInt32(a.P)))},
    {"IsGrayscale", "", false, kReadOnly, Result::Test, nullptr,
     TAVIMO_RUN(out.test = IsGrayscale(f))},
    {"WaveHorizontal", "F real, G real", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(WaveHorizontal(f, a.F, a.G))},
    {"WaveVertical", "F real, G real", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(WaveVertical(f, a.F, a.G))},
    {"AdjustRGB", "F, G, X", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(AdjustRGB(f, toInt32(a.F), toInt32(a.G), toInt32(a.X)))},
    {"RedEyeReduction", "", false, kBuffer, Result::None, nullptr, TAVIMO_RUN(RedEyeReduction(f))},
    {"KeepRed", "", false, kInPlace, Result::None, nullptr, TAVIMO_RUN(KeepChannel(f, kRed))},
    {"KeepGreen", "", false, kInPlace, Result::None, nullptr, TAVIMO_RUN(KeepChannel(f, kGreen))},
    {"KeepBlue", "", false, kInPlace, Result::None, nullptr, TAVIMO_RUN(KeepChannel(f, kBlue))},
    {"RemoveRed", "", false, kInPlace, Result::None, nullptr, TAVIMO_RUN(RemoveChannel(f, kRed))},
    {"RemoveGreen", "", false, kInPlace, Result::None, nullptr,
     TAVIMO_RUN(RemoveChannel(f, kGreen))},
    {"RemoveBlue", "", false, kInPlace, Result::None, nullptr, TAVIMO_RUN(RemoveChannel(f, kBlue))},
    {"ScaleRed", "P Single", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ScaleChannel(f, kRed, static_cast<float>(a.P)))},
    {"ScaleGreen", "P Single", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ScaleChannel(f, kGreen, static_cast<float>(a.P)))},
    {"ScaleBlue", "P Single", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ScaleChannel(f, kBlue, static_cast<float>(a.P)))},
    {"ColorToTransparent", "F colour, P real", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ColorToTransparent(f, toInt32(a.F), a.P))},
    {"ReplaceColor", "F colour, G colour, P real", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN({
         int32_t colour = toInt32(a.F);
         ReplaceColor(f, colour, toInt32(a.G), a.P);
     })},
    {"ReplacePattern3x3", "", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ReplacePattern3x3(f, GetFilterPattern()))},
    {"IsBlank", "F Single", false, kReadOnly, Result::Test, nullptr,
     TAVIMO_RUN(out.test = IsBlank(f, static_cast<float>(a.F), context.packedOneBit))},
    {"RedBoostBlueDominant", "", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(RedBoostBlueDominant(f))},
    {"Swirl", "P real", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(Swirl(f, a.P, context.coversWholeImage))},
    {"EllipseSqueeze", "", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(EllipseSqueeze(f, context.coversWholeImage))},
    {"Twirl", "P real", true, kBuffer, Result::None, nullptr, TAVIMO_RUN(Twirl(f, a.P, 0.0))},
    {"EqualizeHistogram", "", false, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(EqualizeHistogram(f))},
    {"IsBlackWhite", "", false, kReadOnly, Result::Test, nullptr,
     TAVIMO_RUN(out.test = IsBlackWhite(f))},
    {"CountColor", "F colour", false, kInPlace, Result::Value, checkF,
     TAVIMO_RUN(out.value = CountColor(f, toInt32(a.F)))},
    {"MedianFilter3", "", true, kInPlace, Result::None, checkInPlaceScratch,
     TAVIMO_RUN(MedianFilter3(f))},
    {"GrowBlack", "P", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(GrowBlack(f, toInt32(a.P)))},
    {"MedianFilter5", "", true, kFromSource, Result::None, nullptr, TAVIMO_RUN(MedianFilter5(f))},
    {"RemoveIsolatedDots", "", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(RemoveIsolatedDots(f))},
    {"ShrinkBlack", "P", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(ShrinkBlack(f, toInt32(a.P)))},
    {"FillWhiteGaps", "P", true, kBuffer, Result::None, nullptr,
     TAVIMO_RUN(FillWhiteGaps(f, toInt32(a.P)))},
    // Recolours the transparent pixels it counts.
    {"CountTransparent", "", false, kInPlace, Result::Value, nullptr,
     TAVIMO_RUN(out.value = CountTransparent(f))},
    // The average as an ARGB value.
    {"AverageColor", "", false, kInPlace, Result::Value, nullptr,
     TAVIMO_RUN(out.value = AverageColor(f))},
    {"RemoveThinRuns", "P direction, F length", true, kBuffer, Result::None, nullptr, TAVIMO_RUN({
         int32_t direction = toInt32(a.P);
         RemoveThinRuns(f, direction, toInt32(a.F));
     })},
    {"RemoveSpecks", "", true, kBuffer, Result::None, nullptr, TAVIMO_RUN(RemoveSpecks(f))},
}};

#undef TAVIMO_RUN

// Numbers outside the table behave as the no-operation selectors: the rows stay as they are.
const Selector& selectorRow(int32_t selector) {
    // Covers 0, negative numbers and anything above 70. For example, 71 gets kNoOperation, while
    // 70 reaches kSelectors[69], RemoveSpecks.
    if (selector < 1 || selector > static_cast<int32_t>(kSelectors.size())) {
        return kNoOperation;
    }
    // Selector 1 is index 0, SharpenRingTwo. Selectors 21 to 23 land on copies of kNoOperation.
    return kSelectors[static_cast<size_t>(selector - 1)];
}

} // namespace

// True for the rows whose filters read f.source, so the caller knows to prepare the unchanged copy
// before running.
bool selectorNeedsSourceCopy(int32_t selector) {
    return selectorRow(selector).readsSource;
}

// Only IsGrayscale, IsBlank and IsBlackWhite are Test rows. Their answer comes back in out.test.
bool selectorIsTest(int32_t selector) {
    return selectorRow(selector).result == Result::Test;
}

// Only CountColor, CountTransparent and AverageColor are Value rows.
bool selectorGivesValue(int32_t selector) {
    return selectorRow(selector).result == Result::Value;
}

// Out-of-range numbers report InPlace, the route of kNoOperation.
DirectAccess selectorDirectAccess(int32_t selector) {
    return selectorRow(selector).direct;
}

// Runs the row's check only if it has one. This way a failing conversion or memory request happens
// before a direct route starts changing pixels. Rows without a check need nothing done beforehand.
void checkDirectParameters(int32_t selector, const FilterParams& params, int32_t width,
                           int32_t height) {
    if (CheckFn check = selectorRow(selector).check) {
        check(params, width, height);
    }
}

FilterOutcome runFilterOperation(int32_t selector, PixelFrame& f, const FilterParams& a,
                                 const FilterContext& context) {
    // Stays alive for the whole call, so whatever state it sets covers every conversion the row's
    // run makes.
    RoundToNearest nearest;
    // Returned unchanged when the row has no run.
    FilterOutcome out;
    const Selector& row = selectorRow(selector);
    if (row.run) {
        row.run(f, a, context, out);
        // Set only after the run returns, and only for Value rows. Test rows leave hasValue false
        // and carry their answer in out.test.
        out.hasValue = row.result == Result::Value;
    }
    return out;
}

} // namespace tavimo

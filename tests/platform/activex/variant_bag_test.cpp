/*
 * Tests for Variant and MemoryPropertyBag. The Variant tests cover rounding, overflow and
 * type-mismatch errors, boolean and text forms, and by-reference links. The bag tests cover the
 * text form round trip, dropped defaults, case-insensitive keys, many removals and rejected
 * malformed lines. Conversion failures surface as an Error carrying a DISP_E code, or as the
 * return value of changeType.
 */
#include <gtest/gtest.h>

#include "platform/activex/property_bag.h"
#include "platform/activex/variant.h"

using namespace ax;

// Ties round to the even integer: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. True gives -1,
// strings are trimmed, "&H10" reads as hex 16, and an empty Variant gives 0.
TEST(VariantTest, IntegerConversionsRoundHalvesToEven) {
    struct Case {
        Variant in;
        int32_t expected;
    } cases[] = {{Variant(2.5), 2},   {Variant(3.5), 4},      {Variant(-2.5), -2},
                 {Variant(0.5), 0},   {Variant(1.5f), 2},     {Variant(true), -1},
                 {Variant(false), 0}, {Variant("  12 "), 12}, {Variant("&H10"), 16},
                 {Variant("2.5"), 2}, {Variant(), 0},         {Variant("True"), -1},
                 {Variant("-7"), -7}};
    for (const auto& c : cases)
        EXPECT_EQ(c.in.toLong(), c.expected) << c.in.describe();
}

TEST(VariantTest, OverflowAndTypeMismatchAreErrors) {
    // Turns a thrown Error into its code and returns S_OK when nothing throws, so each line checks
    // the outcome of one call.
    auto code = [](auto f) {
        try {
            f();
        } catch (const Error& e) {
            return e.code();
        }
        return S_OK;
    };
    EXPECT_EQ(code([] { Variant(32767.5).toInteger(); }), DISP_E_OVERFLOW); // rounds to 32768
    EXPECT_EQ(code([] { Variant(40000).toInteger(); }), DISP_E_OVERFLOW);
    EXPECT_EQ(code([] { Variant(-1).toByte(); }), DISP_E_OVERFLOW);
    // 1e300 is beyond float's range, and 3e9 is beyond int32's.
    EXPECT_EQ(code([] { Variant(1e300).toSingle(); }), DISP_E_OVERFLOW);
    EXPECT_EQ(code([] { Variant(3e9).toLong(); }), DISP_E_OVERFLOW);
    EXPECT_EQ(code([] { Variant("abc").toDouble(); }), DISP_E_TYPEMISMATCH);
    // An empty string and Null are mismatches for toLong, unlike the empty Variant, which gave 0
    // above.
    EXPECT_EQ(code([] { Variant("").toLong(); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(code([] { Variant::null().toLong(); }), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(code([] { Variant("maybe").toBool(); }), DISP_E_TYPEMISMATCH);
    Variant out;
    // changeType reports failure as its return code instead of throwing, and on success out holds
    // the requested type.
    EXPECT_EQ(Variant("x").changeType(VarType::Long, out), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Variant("5").changeType(VarType::Integer, out), S_OK);
    EXPECT_EQ(out.type(), VarType::Integer);
}

TEST(VariantTest, BooleansAndTextWithoutLocale) {
    EXPECT_TRUE(Variant(int32_t{2}).toBool());
    EXPECT_FALSE(Variant(0.0).toBool());
    EXPECT_EQ(Variant(true).toString(), "True");
    // The float prints as 0.1 rather than as the longer digits of its widened double value.
    EXPECT_EQ(Variant(0.1f).toString(), "0.1");
    EXPECT_EQ(Variant(5.9901307).toString(), "5.9901307");
    EXPECT_DOUBLE_EQ(Variant("1E3").toDouble(), 1000.0);
}

TEST(VariantTest, ByRefWritesIntoTarget) {
    Variant target(int16_t{3});
    Variant ref = Variant::byRef(target);
    // The reference reports the target's type.
    EXPECT_EQ(ref.type(), VarType::Integer);
    ref.assign(Variant(int16_t{9}));
    EXPECT_EQ(target.toInteger(), 9);
    Variant copy = ref; // copies keep the link
    // Target takes the string type too, since it then reads "x".
    copy.assign(Variant("x"));
    EXPECT_EQ(target.toString(), "x");
}

TEST(PropertyBagTest, TextFormRoundTripsEveryType) {
    MemoryPropertyBag bag;
    // Keeps writes regardless of their defaults, so all seven entries reach the text.
    bag.setKeepDefaults(true);
    bag.writeProperty("Zoom", Variant(2.75), Variant(1.0));
    bag.writeProperty("ScrollBars", Variant(false), Variant(true));
    bag.writeProperty("Small", Variant(int16_t{-3}), Variant(int16_t{1}));
    bag.writeProperty("Color", Variant(int32_t{0x10000}), Variant(int32_t{0}));
    bag.writeProperty("Gamma", Variant(0.3f), Variant(1.0f));
    // Quotes, a backslash, a newline and a tab must be escaped by toText and restored by fromText.
    bag.writeProperty("Name", Variant("a \"b\"\\\n\tc"), Variant(""));
    bag.writeProperty("B", Variant(uint8_t{200}), Variant(uint8_t{0}));
    std::string text = bag.toText();
    EXPECT_NE(text.find("Zoom = Double 2.75\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ScrollBars = Boolean False\n"), std::string::npos);
    std::string error;
    auto back = MemoryPropertyBag::fromText(text, &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->keys(), bag.keys());
    for (const auto& key : bag.keys())
        EXPECT_TRUE(back->get(key)->sameValue(*bag.get(key))) << key;
    // Writing the parsed bag gives the same text byte for byte, so key order and number forms
    // survive.
    EXPECT_EQ(back->toText(), text);
}

TEST(PropertyBagTest, DefaultsAreNotStoredAndKeysIgnoreCase) {
    MemoryPropertyBag bag;
    // A value equal to its default is not stored, and reading a missing key returns the default
    // given.
    bag.writeProperty("Zoom", Variant(1.0), Variant(1.0));
    EXPECT_EQ(bag.size(), 0u);
    bag.writeProperty("Zoom", Variant(2.0), Variant(1.0));
    EXPECT_DOUBLE_EQ(bag.readProperty("ZOOM", Variant(1.0)).toDouble(), 2.0);
    EXPECT_EQ(bag.readProperty("missing", Variant(int32_t{7})).toLong(), 7);
    // failOn makes reads of that key throw, matched regardless of case like other reads.
    bag.failOn("Zoom");
    EXPECT_THROW(bag.readProperty("zoom", Variant()), Error);
}

// Many keys, removals in the middle and keys differing only in case: every key still
// answers its own value and the order of the rest is kept.
TEST(PropertyBagTest, ManyKeysKeepTheirValuesThroughRemovals) {
    std::string text;
    const int n = 50000;
    for (int i = 0; i < n; ++i)
        text += "Key" + std::to_string(i) + " = Long " + std::to_string(i) + "\n";
    text += "KEY7 = Long -7\n"; // the same key as Key7: the later line wins
    auto bag = MemoryPropertyBag::fromText(text);
    ASSERT_TRUE(bag);
    // The later KEY7 replaces Key7 instead of adding an entry, so the size stays 50000.
    ASSERT_EQ(bag->size(), size_t(n));
    EXPECT_EQ(bag->get("key7")->toLong(), -7);
    for (int i = 0; i < n; i += 10)
        ASSERT_TRUE(bag->remove("kEy" + std::to_string(i)));
    // Key0 was already removed, so removing it again reports false.
    EXPECT_FALSE(bag->remove("Key0"));
    EXPECT_EQ(bag->size(), size_t(n - n / 10));
    for (int i = 1; i < n; i += 7) {
        // Multiples of 10 are gone and key 7 now holds -7, so both are skipped.
        if (i % 10 != 0 && i != 7) {
            ASSERT_EQ(bag->get("KEY" + std::to_string(i))->toLong(), i) << i;
        }
    }
    // Key10 was removed, so setting it adds it at the end, while Key1 leads now that Key0 is gone.
    bag->set("Key10", Variant(int32_t(99)));
    EXPECT_EQ(bag->keys().back(), "Key10");
    EXPECT_EQ(bag->keys().front(), "Key1");
    bag->clear();
    EXPECT_FALSE(bag->has("Key1"));
}

TEST(PropertyBagTest, MalformedTextIsRefusedWithTheLine) {
    const char* bad[] = {"Zoom 2",           "Zoom = Double x",           "Zoom = Long 2.5",
                         "A = Frob 1",       "S = String \"unterminated", "B = Boolean yes",
                         "I = Integer 99999"};
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(MemoryPropertyBag::fromText(std::string("# ok\n\n") + text, &error)) << text;
        EXPECT_EQ(error.rfind("line 3:", 0), 0u) << error;
    }
}

/*
 * Checks FB::variant::convert_cast against a table of int cases and spot cases for narrower,
 * unsigned, bool, string, double, object and list targets, expecting either a value or
 * FB::bad_variant_cast. Every row of the int table runs through one parameterised body, which
 * picks an equality check or a throw check by whether the row's expected holds a value. Further
 * tests pin the exact wording of the exception messages, the cutting of long texts in them, and
 * that lists compare element by element.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "variant.h"

namespace {

// One row of the int table; name is also the generated test name, so gtest needs it unique among
// rows and made only of letters, digits and underscores.
struct IntCase {
    const char* name;
    FB::variant value;
    std::optional<int> expected;  // nothing: the conversion fails
};

// gtest finds this overload when it prints a failing parameter, so a failure shows the row's name
// instead of the struct's raw bytes.
void PrintTo(const IntCase& c, std::ostream* out)
{
    *out << c.name;
}

class IntConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntConversion, ConvertsOrFailsCleanly)
{
    const IntCase& c = GetParam();
    // An engaged expected means the cast must give exactly that int; an empty one means it must
    // throw bad_variant_cast, and any other exception type fails EXPECT_THROW too.
    if (c.expected) {
        EXPECT_EQ(c.value.convert_cast<int>(), *c.expected);
    } else {
        EXPECT_THROW(c.value.convert_cast<int>(), FB::bad_variant_cast);
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Doubles truncate toward zero: 10.9 gives 10 and -10.9 gives -10, and 2147483647.9 gives
// 2147483647, which still fits, while 2147483648.0 and anything non-finite fail. Texts take a sign
// and surrounding spaces but no unit, fraction, hex prefix, empty or sign-only form, and must fit
// int. The lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, IntConversion,
    ::testing::Values(
        IntCase{"integer", FB::variant(42), 42}, IntCase{"negative", FB::variant(-7), -7},
        IntCase{"int_max", FB::variant(2147483647LL), 2147483647},
        IntCase{"int_min", FB::variant(-2147483648LL), std::numeric_limits<int>::min()},
        IntCase{"above_int", FB::variant(2147483648LL), std::nullopt},
        IntCase{"below_int", FB::variant(-2147483649LL), std::nullopt},
        IntCase{"number_truncated", FB::variant(10.9), 10}, IntCase{"negative_truncated", FB::variant(-10.9), -10},
        IntCase{"number_just_below_range", FB::variant(2147483647.9), 2147483647},
        IntCase{"number_out_of_range", FB::variant(2147483648.0), std::nullopt},
        IntCase{"huge_number", FB::variant(1e300), std::nullopt},
        IntCase{"nan", FB::variant(kNaN), std::nullopt}, IntCase{"infinity", FB::variant(kInf), std::nullopt},
        IntCase{"minus_infinity", FB::variant(-kInf), std::nullopt},
        IntCase{"decimal_text", FB::variant("640"), 640}, IntCase{"signed_text", FB::variant("-5"), -5},
        IntCase{"plus_text", FB::variant("+5"), 5}, IntCase{"spaced_text", FB::variant(" 12 "), 12},
        IntCase{"text_with_unit", FB::variant("640px"), std::nullopt},
        IntCase{"fraction_text", FB::variant("1.5"), std::nullopt},
        IntCase{"hex_text", FB::variant("0x10"), std::nullopt}, IntCase{"empty_text", FB::variant(""), std::nullopt},
        IntCase{"sign_only", FB::variant("-"), std::nullopt},
        IntCase{"text_out_of_range", FB::variant("99999999999"), std::nullopt},
        IntCase{"text_beyond_int64", FB::variant("999999999999999999999999"), std::nullopt},
        IntCase{"true", FB::variant(true), 1}, IntCase{"false", FB::variant(false), 0},
        IntCase{"undefined", FB::variant(), std::nullopt}, IntCase{"null", FB::variant::null(), std::nullopt},
        IntCase{"list", FB::variant(FB::VariantList{FB::variant(1)}), std::nullopt}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

TEST(VariantConversion, NarrowAndUnsignedTargetsAreRangeChecked)
{
    EXPECT_EQ(FB::variant(255).convert_cast<unsigned char>(), 255);
    EXPECT_THROW(FB::variant(256).convert_cast<unsigned char>(), FB::bad_variant_cast);
    EXPECT_THROW(FB::variant(-1).convert_cast<unsigned>(), FB::bad_variant_cast);
    EXPECT_EQ(FB::variant("-32768").convert_cast<short>(), -32768);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so an exact result shows the cast
    // does not pass integers through double.
    EXPECT_EQ(FB::variant(9007199254740993LL).convert_cast<long long>(), 9007199254740993LL);
    // 2^63 does not fit a signed 64-bit integer.
    EXPECT_THROW(FB::variant(9223372036854775808.0).convert_cast<long long>(), FB::bad_variant_cast);
}

TEST(VariantConversion, OtherTypesTable)
{
    // A bool comes from "true" or "0" texts and from numbers by non-zero, with NaN counting as
    // false; other texts throw.
    EXPECT_TRUE(FB::variant("true").convert_cast<bool>());
    EXPECT_FALSE(FB::variant("0").convert_cast<bool>());
    EXPECT_TRUE(FB::variant(2).convert_cast<bool>());
    EXPECT_FALSE(FB::variant(kNaN).convert_cast<bool>());
    EXPECT_THROW(FB::variant("yes please").convert_cast<bool>(), FB::bad_variant_cast);

    // Numbers print without a trailing fraction or needless exponent (1e10 as "10000000000") and
    // small ones with a signed two-digit exponent; undefined and null have no string.
    EXPECT_EQ(FB::variant(3).convert_cast<std::string>(), "3");
    EXPECT_EQ(FB::variant(0.1).convert_cast<std::string>(), "0.1");
    EXPECT_EQ(FB::variant(1e10).convert_cast<std::string>(), "10000000000");
    EXPECT_EQ(FB::variant(-2.5e-9).convert_cast<std::string>(), "-2.5e-09");
    EXPECT_EQ(FB::variant(false).convert_cast<std::string>(), "false");
    EXPECT_THROW(FB::variant().convert_cast<std::string>(), FB::bad_variant_cast);
    EXPECT_THROW(FB::variant::null().convert_cast<std::string>(), FB::bad_variant_cast);

    EXPECT_DOUBLE_EQ(FB::variant("2.5").convert_cast<double>(), 2.5);
    EXPECT_THROW(FB::variant("nan").convert_cast<double>(), FB::bad_variant_cast);
    EXPECT_THROW(FB::variant("1e999").convert_cast<double>(), FB::bad_variant_cast);

    // A page may pass null where an object is expected; anything else is wrong.
    EXPECT_FALSE(FB::variant::null().convert_cast<FB::JSObjectPtr>());
    EXPECT_THROW(FB::variant("f").convert_cast<FB::JSObjectPtr>(), FB::bad_variant_cast);
}

// The messages quote the text or print the number, and the range message gives both limits of the
// target type.
TEST(VariantConversion, MessagesNameTheValueAndTheType)
{
    try {
        FB::variant("abc").convert_cast<int>();
        FAIL() << "no exception";
    } catch (const FB::bad_variant_cast& e) {
        EXPECT_STREQ(e.what(), "cannot convert \"abc\" to an integer");
    }
    try {
        FB::variant(1e10).convert_cast<int>();
        FAIL() << "no exception";
    } catch (const FB::bad_variant_cast& e) {
        EXPECT_STREQ(e.what(), "10000000000 is out of range for an integer (-2147483648 to 2147483647)");
    }
    // Long texts are cut in messages.
    std::string message;
    try {
        // A 5000-character text must produce a message under 100 characters.
        FB::variant(std::string(5000, 'x')).convert_cast<int>();
    } catch (const FB::bad_variant_cast& e) {
        message = e.what();
    }
    EXPECT_LT(message.size(), 100u);
}

// Two separately built lists with equal elements compare equal, a shorter list does not, and
// converting back gives the two elements.
TEST(VariantConversion, ListsCompareByValue)
{
    FB::variant a(FB::VariantList{FB::variant("1"), FB::variant(2)});
    FB::variant b(FB::VariantList{FB::variant("1"), FB::variant(2)});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == FB::variant(FB::VariantList{FB::variant("1")}));
    EXPECT_EQ(a.convert_cast<FB::VariantList>().size(), 2u);
}

}  // namespace

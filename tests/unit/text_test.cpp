// StringMatch, and Announce through the texts that the test host's poststring captures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pd_host.h"

namespace {

using MatchFn = int64_t (*)(const char *, const char *);
using AnnounceFn = void (*)(const char *);

const std::string kCredit = " - Halvord\n";
const size_t kLongestName = 256 - kCredit.size() - 1; // the line and its NUL fill the 256 bytes

TEST(StringMatch, ExactBytes)
{
    auto match = host::function<MatchFn>("StringMatch");
    ASSERT_NE(match, nullptr);
    const struct
    {
        const char *a, *b;
        int64_t expected;
    } cases[] = {
        {"trenzel~", "trenzel~", 1},
        {"", "", 1},
        {"Trenzel~", "trenzel~", 0},
        {"trenzel", "trenzel~", 0},
        {"trenzel~", "trenzel", 0},
        {"", "x", 0},
        {"x", "", 0},
        {"a ", "a", 0},
        {"\xc3\xa9", "\xc3\xa9", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(match(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
}

// The one text that Announce hands to the host for this name.
std::string announced(const std::string &name)
{
    auto announce = host::function<AnnounceFn>("Announce");
    host::poststrings.clear();
    announce(name.c_str());
    EXPECT_EQ(host::poststrings.size(), 1u) << "for a name of " << name.size() << " bytes";
    return host::poststrings.empty() ? std::string() : host::poststrings.back();
}

TEST(Announce, NameAndCredit)
{
    ASSERT_NE(host::function<AnnounceFn>("Announce"), nullptr);
    EXPECT_EQ(announced("trenzel~"), "trenzel~ - Halvord\n");
    EXPECT_EQ(announced(""), " - Halvord\n");
    EXPECT_EQ(announced("100%s %n%%"), "100%s %n%% - Halvord\n"); // the name is text, not a format
    const std::string longest(kLongestName, 'n');
    EXPECT_EQ(announced(longest), longest + kCredit); // exactly 256 bytes with the NUL: printed whole
}

// A line that would not fit is cut in the name, so that it still ends with the credit and the newline,
// and never inside a UTF-8 character; nothing is written past the buffer (AddressSanitizer watches).
TEST(Announce, LongNamesAreCut)
{
    const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
    const struct
    {
        std::string name, printed;
    } cases[] = {
        {std::string(kLongestName + 1, 'n'), std::string(kLongestName, 'n')},
        {std::string(5000, 'n'), std::string(kLongestName, 'n')},
        {std::string(kLongestName - 2, 'n') + e_acute, std::string(kLongestName - 2, 'n') + e_acute},
        {std::string(kLongestName - 1, 'n') + e_acute, std::string(kLongestName - 1, 'n')},
        {std::string(kLongestName - 2, 'n') + euro, std::string(kLongestName - 2, 'n')},
        {std::string(kLongestName - 1, 'n') + euro, std::string(kLongestName - 1, 'n')},
        {std::string(kLongestName - 3, 'n') + clef + "x", std::string(kLongestName - 3, 'n')},
        {std::string(kLongestName - 4, 'n') + clef + "x", std::string(kLongestName - 4, 'n') + clef},
        // Bytes that are no UTF-8 at all: at most three are dropped in search of a character's start.
        {std::string(300, '\x80'), std::string(kLongestName - 3, '\x80')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(announced(c.name), c.printed + kCredit) << "for a name of " << c.name.size() << " bytes";
}

} // namespace

// SPDX-License-Identifier: MIT
// Metadata entries, property trees flattened into option dictionaries (in
// the C locale and under locales with a decimal comma), and dictionary text.

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <boost/exception/get_error_info.hpp>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "AllocLimit.h"
#include "ExceptionFacts.h"
#include "Fnd/Exception/Exception.h"
#include "Fnd/Property/Property.h"
#include "MediaFixtures.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

using Kelbrin::Core::Property;
using test_support::Catch;
using test_support::ExceptionFacts;
using test_support::MaxAllocGuard;

namespace {

// Checks how key and value texts enter an AVDictionary and come out again as one string.
// PutMetadata is the way in: SetContextOptions walks a Property tree and stores its leaves through
// it, so both report null arguments and failed allocations with the same exceptions, which
// ThrownIOFunction and ThrownMemory examine. Dict owns the dictionary under test and copies it
// into a sorted map, which makes comparisons independent of storage order. FFmpeg's allocation
// limit and the global locale are process-wide, so the tests that change them confine the change
// to a scope or undo it before they compare.
typedef std::map<std::string, std::string> Entries;

// Owns a dictionary slot.
class Dict {
public:
    Dict() = default;
    ~Dict() { av_dict_free(&m_dict); }
    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;

    // PutMetadata needs the address, not the pointer, because the first entry creates the
    // dictionary. Whatever the slot holds at the end is freed by the destructor.
    AVDictionary** slot() { return &m_dict; }
    AVDictionary* get() const { return m_dict; }
    Entries All() const
    {
        Entries all;
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry back continues after it. A null dictionary gives no entries.
        while ((e = av_dict_get(m_dict, "", e, AV_DICT_IGNORE_SUFFIX)))
            all[e->key] = e->value;
        return all;
    }

private:
    AVDictionary* m_dict = nullptr;
};

// The function text of the IOException `call` throws; empty if none.
template <class Call>
std::string ThrownIOFunction(Call&& call)
{
    const ExceptionFacts facts = Catch<Kelbrin::Core::IOException>(call);
    if (!facts.thrown) return std::string();
    EXPECT_EQ("NULL parameter(s)", facts.description);
    EXPECT_TRUE(facts.hasCallStack);
    EXPECT_NE(std::string::npos, facts.file.find("Proc/Wrappers/FFWrapper/FFWrapper.cpp")) << facts.file;
    // The "?" keeps a thrown exception that names no function apart from the empty string, which
    // callers read as "nothing thrown".
    return facts.function.empty() ? "?" : facts.function;
}

TEST(PutMetadata, SetsReplacesAndIgnoresEmptyValues)
{
    Dict dict;
    PutMetadata(dict.slot(), "title", "");
    EXPECT_EQ(nullptr, dict.get()) << "an empty value does not even create the dictionary";
    PutMetadata(dict.slot(), "title", "First");
    PutMetadata(dict.slot(), "artist", std::string("Someone"));
    PutMetadata(dict.slot(), "title", std::string("Second"));
    // An empty value neither deletes nor blanks an existing entry: "artist" keeps "Someone".
    PutMetadata(dict.slot(), "artist", "");
    EXPECT_EQ((Entries{{"title", "Second"}, {"artist", "Someone"}}), dict.All());
}

TEST(PutMetadata, NullArgumentsThrowAndChangeNothing)
{
    Dict dict;
    // This entry must survive the failing calls below; the last check compares the whole
    // dictionary, so a stray "k" would show up too.
    PutMetadata(dict.slot(), "keep", "1");
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"null slot", [] { PutMetadata(nullptr, "k", "v"); }},
        {"null key", [&] { PutMetadata(dict.slot(), nullptr, "v"); }},
        {"null key, empty value", [&] { PutMetadata(dict.slot(), nullptr, ""); }},
        {"null value", [&] { PutMetadata(dict.slot(), "k", static_cast<const char*>(nullptr)); }},
        {"string overload, null key", [&] { PutMetadata(dict.slot(), nullptr, std::string("v")); }},
        {"string overload, null slot", [] { PutMetadata(nullptr, "k", std::string()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string function = ThrownIOFunction(c.call);
        ASSERT_FALSE(function.empty()) << "nothing thrown";
        // Both overloads fail in the one that takes C strings.
        EXPECT_NE(std::string::npos, function.find("PutMetadata")) << function;
        // The function text includes the parameter types, so "string" in it would mean the
        // std::string overload had thrown.
        EXPECT_EQ(std::string::npos, function.find("string")) << function;
    }
    EXPECT_EQ((Entries{{"keep", "1"}}), dict.All());
}

// A tree with every kind, nested nodes and names used twice.
Property OptionTree()
{
    Property root("options");
    root.Add(Property("preset", "fast"));
    root.Add(Property("flag", true));
    root.Add(Property("off", false));
    root.Add(Property("ratio", 0.75));
    root.Add(Property("fps", 23.976));
    root.Add(Property("big", 1234.5));
    root.Add(Property("tiny", 1e-7));
    root.Add(Property("huge", 100000.0));
    root.Add(Property("half", 0.5));
    root.Add(Property("neg", std::int64_t(-12)));
    root.Add(Property("bitrate", std::int64_t(1234567)));
    root.Add(Property("empty", ""));
    root.Add(Property("none", Property::KIND_NONE));
    root.Add(Property("unknown kind", static_cast<Property::Kind>(5)));
    root.Add(Property("no children"));
    // Add returns the node inside the tree, so children added through the reference become part of
    // root. The sub-tree comes last on purpose of order: its "preset" and "ratio" are stored after
    // the top-level ones and replace them.
    Property& sub = root.Add(Property("sub"));
    sub.Add(Property("preset", "slow"));
    Property& deeper = sub.Add(Property("deeper"));
    deeper.Add(Property("ratio", 0.25));
    deeper.Add(Property("gop", std::int64_t(250)));
    return root;
}

const Entries& ExpectedOptions()
{
    // Fractions carry three significant digits without trailing zeros: 23.976 becomes 24, 1234.5
    // becomes 1.23e+03 and 100000.0 becomes 1e+05, while integers stay whole. Later leaves win, so
    // preset is "slow" and ratio 0.25. The empty text, the two kinds without a value and the
    // childless node leave no entry.
    static const Entries expected = {
        {"preset", "slow"}, {"flag", "true"},    {"off", "false"},       {"ratio", "0.25"},
        {"fps", "24"},      {"big", "1.23e+03"}, {"tiny", "1e-07"},      {"huge", "1e+05"},
        {"half", "0.5"},    {"neg", "-12"},      {"bitrate", "1234567"}, {"gop", "250"},
    };
    return expected;
}

Entries Flatten(const Property& property)
{
    Dict dict;
    SetContextOptions(dict.slot(), property);
    return dict.All();
}

TEST(SetContextOptions, FlattensEveryKindInTheCLocale)
{
    EXPECT_EQ(ExpectedOptions(), Flatten(OptionTree()));
}

TEST(SetContextOptions, ALeafAtTheTopAndSingleValues)
{
    EXPECT_EQ((Entries{{"threads", "4"}}), Flatten(Property("threads", std::int64_t(4))));
    EXPECT_EQ((Entries{{"q", "0.75"}}), Flatten(Property("q", 0.75)));
    EXPECT_EQ(Entries(), Flatten(Property("name", "")));
    EXPECT_EQ(Entries(), Flatten(Property("node")));
}

TEST(SetContextOptions, ANullSlotFailsAtTheFirstLeaf)
{
    // A node without children stores nothing, so the null slot is never looked at and no exception
    // comes.
    EXPECT_NO_THROW(SetContextOptions(nullptr, Property("no children")));
    EXPECT_FALSE(ThrownIOFunction([] { SetContextOptions(nullptr, OptionTree()); }).empty());
    // A kind without a value still reaches PutMetadata, which checks the slot.
    EXPECT_FALSE(ThrownIOFunction([] { SetContextOptions(nullptr, Property("none", Property::KIND_NONE)); }).empty());
}

// What the MemoryException `call` throws carried.
template <class Call>
ExceptionFacts ThrownMemory(Call&& call)
{
    const ExceptionFacts facts = Catch<Kelbrin::Core::MemoryException>(call);
    EXPECT_TRUE(facts.thrown) << "nothing thrown";
    EXPECT_TRUE(facts.hasCallStack);
    // Thrown by the overload that takes C strings.
    EXPECT_NE(std::string::npos, facts.function.find("PutMetadata")) << facts.function;
    EXPECT_EQ(std::string::npos, facts.function.find("string")) << facts.function;
    return facts;
}

TEST(PutMetadata, AnEntryFFmpegCannotStoreThrowsAndKeepsTheOldOne)
{
    Dict dict;
    PutMetadata(dict.slot(), "title", "old");
    // 300 characters exceed the limit of 256 bytes set below, while the short texts stored before
    // it fit.
    const std::string longValue(300, 'v');
    {
        const MaxAllocGuard guard(256);
        const auto thrown = ThrownMemory([&] { PutMetadata(dict.slot(), "title", longValue); });
        EXPECT_EQ("Failed to allocate dictionary entry.", thrown.description);
        // The reported size is 5 + 300 + 2 = 307 bytes: key, value and a terminating zero for
        // each.
        EXPECT_EQ(std::strlen("title") + longValue.size() + 2, thrown.blockSize);
    }
    EXPECT_EQ((Entries{{"title", "old"}}), dict.All());

    // Into an empty slot: nothing is left behind.
    Dict empty;
    {
        const MaxAllocGuard guard(256);
        ThrownMemory([&] { PutMetadata(empty.slot(), "title", longValue); });
    }
    EXPECT_EQ(nullptr, empty.get());
}

TEST(SetContextOptions, AnEntryFFmpegCannotStoreThrowsAndKeepsTheEarlierOnes)
{
    // The values are tiny, so it is the growing array that hits the limit, not a single text. An
    // entry is two pointers, 16 bytes on a 64-bit platform, so 256 bytes hold about 16 entries.
    Property tree("many");
    for (int i = 0; i < 50; ++i)
        tree.Add(Property("key" + std::to_string(i), std::int64_t(i)));
    Dict dict;
    {
        // The entry array outgrows 256 bytes long before the 50th entry.
        const MaxAllocGuard guard(256);
        EXPECT_EQ("Failed to allocate dictionary entry.",
                  ThrownMemory([&] { SetContextOptions(dict.slot(), tree); }).description);
    }
    const Entries stored = dict.All();
    ASSERT_FALSE(stored.empty());
    ASSERT_LT(stored.size(), 50u);
    // The stored keys must be key0, key1 and so on without a gap: with 16 entries, exactly key0 to
    // key15. A missing one makes at() throw.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(std::to_string(i), stored.at("key" + std::to_string(i)));
    }
}

// Decimal comma and '.' grouping, as German locales have.
class CommaPunct : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character with value 3 means groups of three digits, repeated to the left: 1234567
    // prints as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Makes `locale` the global locale and std::cout's for the test's lifetime.
class LocaleScope {
public:
    // Both calls return the locale they replace, so the members hold the former state for the
    // destructor. std::cout needs its own imbue because a stream that already exists does not
    // follow a change of the global locale.
    explicit LocaleScope(const std::locale& locale)
        : m_global(std::locale::global(locale)), m_cout(std::cout.imbue(locale))
    {
    }
    ~LocaleScope()
    {
        std::cout.imbue(m_cout);
        std::locale::global(m_global);
    }

private:
    std::locale m_global;
    std::locale m_cout;
};

void ExpectLocaleIndependent(const std::locale& locale)
{
    // Must come before the probe: a stream takes the global locale when it is constructed.
    LocaleScope scope(locale);
    // The locale really writes numbers the other way.
    std::ostringstream probe;
    probe << 0.75 << " " << 1234567;
    // Fatal, because under a locale that prints like the C locale the comparison below would prove
    // nothing.
    ASSERT_EQ("0,75 1.234.567", probe.str());
    EXPECT_EQ(ExpectedOptions(), Flatten(OptionTree()));
}

TEST(SetContextOptions, SameTextUnderADecimalCommaLocale)
{
    // The locale owns the facet and deletes it with its last copy.
    ExpectLocaleIndependent(std::locale(std::locale::classic(), new CommaPunct));
}

// de_DE.UTF-8 if the system has it, else built from the system's locale
// sources into a temporary directory.
TEST(SetContextOptions, SameTextUnderGermanLocale)
{
    std::unique_ptr<media_fixtures::TempDir> dir;
    std::unique_ptr<std::locale> german;
    try {
        german.reset(new std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        if (::access("/usr/share/i18n/locales/de_DE", R_OK) != 0) GTEST_SKIP() << "no de_DE locale";
        dir.reset(new media_fixtures::TempDir);
        // The compiled locale is named after the locale itself, so pointing LOCPATH at the parent
        // directory lets the lookup by name find it.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir->File("de_DE.UTF-8") + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) GTEST_SKIP() << "de_DE locale cannot be built";
        ::setenv("LOCPATH", dir->Path().c_str(), 1);
        try {
#if defined(__SANITIZE_ADDRESS__)
            // glibc keeps the search list of a locale loaded through LOCPATH
            // for the rest of the process.
            __lsan::ScopedDisabler keepSearchList;
#endif
            german.reset(new std::locale("de_DE.UTF-8"));
        } catch (const std::runtime_error&) {
        }
        ::unsetenv("LOCPATH");
        // The inner catch swallows a second failure so that LOCPATH is unset first; the null
        // pointer then leads to the skip.
        if (!german) GTEST_SKIP() << "de_DE locale not usable";
    }
    ExpectLocaleIndependent(*german);
}

TEST(AVDictionaryToStr, TextsAndEscaping)
{
    EXPECT_EQ("NULL", AVDictionaryToStr(nullptr));

    Dict plain;
    PutMetadata(plain.slot(), "a", "1");
    PutMetadata(plain.slot(), "b", "2");
    EXPECT_EQ("a=1\nb=2", AVDictionaryToStr(plain.get()));

    Dict one;
    PutMetadata(one.slot(), "only", "x");
    EXPECT_EQ("only=x", AVDictionaryToStr(one.get())) << "no trailing separator";

    Dict special;
    PutMetadata(special.slot(), "k=x", "line1\nline2\\end");
    // A backslash goes before '=', a newline and a backslash inside keys and values, but not
    // before the '=' that separates them, so the text can be split again without ambiguity.
    EXPECT_EQ("k\\=x=line1\\\nline2\\\\end", AVDictionaryToStr(special.get()));
}

TEST(AVDictionaryToStr, NoBufferFromFFmpegGivesTheFixedText)
{
    Dict dict;
    PutMetadata(dict.slot(), "comment", std::string(200, 'c'));
    std::string text;
    av_max_alloc(16);
    text = AVDictionaryToStr(dict.get());
    // Restored before any check, since the limit applies to the whole process and the last
    // comparison needs a full buffer.
    av_max_alloc(INT_MAX);
    EXPECT_EQ("Can't get data from dictionary", text);
    EXPECT_EQ("comment=" + std::string(200, 'c'), AVDictionaryToStr(dict.get()));
}

// FFmpeg 5.1's av_dict_get_string returns 0 with a cut text when growing its
// buffer fails; the cut text must not pass for the whole one.
TEST(AVDictionaryToStr, ATextThatCannotBeMadeWholeGivesTheFixedText)
{
    Dict dict;
    for (int i = 0; i < 50; ++i)
        PutMetadata(dict.slot(), ("key" + std::to_string(i)).c_str(), std::string(100, char('a' + i % 26)));
    const std::string whole = AVDictionaryToStr(dict.get());
    // 50 values of 100 characters alone make 5000; keys and separators bring the text to 5339, far
    // beyond the 1024 bytes allowed below. The buffer can thus start small and fail while growing.
    ASSERT_GT(whole.size(), 5000u);
    std::string text;
    {
        const MaxAllocGuard guard(1024);
        text = AVDictionaryToStr(dict.get());
    }
    EXPECT_EQ("Can't get data from dictionary", text);

    // Without the limit: exactly FFmpeg's own text.
    char* raw = nullptr;
    ASSERT_EQ(0, av_dict_get_string(dict.get(), &raw, '=', '\n'));
    EXPECT_EQ(std::string(raw), whole);
    // av_dict_get_string hands the buffer to the caller, who must free it with FFmpeg's own
    // function.
    av_free(raw);
}

}  // namespace

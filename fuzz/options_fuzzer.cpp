// SPDX-License-Identifier: MIT
// Flattens a settings tree built from fuzzer bytes into an FFmpeg dictionary
// with SetContextOptions and prints it with AVDictionaryToStr.
//
// Input: one control byte (bit 0: hand SetContextOptions a null slot), then
// the tree in prefix order. Each node starts with a byte whose value % 8 is
// its form: 0 boolean, 1 double (64 raw bits), 2 64-bit integer, 3 string,
// 4 node with (byte % 8) children, 5 KIND_NONE, 6 a kind numbered by the
// next byte (mostly outside the enumeration), 7 a node without children.
// A name follows: a byte below 128 picks one of a few names that collide
// (case included) or need escaping, any other byte is followed by a string.
//
// Checked against a model of the rules: the dictionary holds the last text
// of every key (FFmpeg's keys compare without case), empty texts add nothing,
// a null slot fails with "NULL parameter(s)" exactly when some leaf is
// reached, and the printed text parses back into the dictionary's entries.

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <boost/exception/get_error_info.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Fnd/Exception/Exception.h"
#include "Fnd/Property/Property.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"
#include "fuzz/FuzzInput.h"

namespace {

using Kelbrin::Core::Property;

constexpr int kMaxDepth = 24;
constexpr int kMaxNodes = 400;

std::string Name(fuzz::Input& input)
{
    static const char* const kNames[] = {"", "a", "A", "b", "k=v", "l\\n\n' x "};
    const std::uint8_t pick = input.U8();
    if (pick < 128) return kNames[pick % 6];
    return input.String(12);
}

Property Build(fuzz::Input& input, int depth, int& nodes)
{
    ++nodes;
    const std::uint8_t form = input.U8() % 8;
    const std::string name = Name(input);
    switch (form) {
    case 0:
        return Property(name, input.Bool());
    case 1: {
        const std::uint64_t bits = input.U64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return Property(name, value);
    }
    case 2:
        return Property(name, static_cast<std::int64_t>(input.U64()));
    case 3:
        return Property(name, input.String(24));
    case 4: {
        Property node(name);
        const int children = depth < kMaxDepth ? input.U8() % 8 : 0;
        for (int i = 0; i < children && nodes < kMaxNodes && !input.Empty(); ++i) {
            node.Add(Build(input, depth + 1, nodes));
        }
        return node;
    }
    case 5:
        return Property(name, Property::KIND_NONE);
    case 6:
        return Property(name, static_cast<Property::Kind>(input.U8()));
    default:
        return Property(name, Property::KIND_NODE);
    }
}

// What a leaf writes, by the rules for its kind.
std::string LeafText(const Property& leaf)
{
    switch (leaf.GetKind()) {
    case Property::KIND_STRING:
        return leaf.GetString();
    case Property::KIND_BOOL:
        return leaf.GetBool() ? "true" : "false";
    case Property::KIND_INT64:
        return std::to_string(leaf.GetInt64());
    case Property::KIND_DOUBLE: {
        char text[64];
        std::snprintf(text, sizeof text, "%.3g", leaf.GetDouble());
        return text;
    }
    default:
        return std::string();
    }
}

std::string Upper(const std::string& key)
{
    std::string upper = key;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// Keys compared as FFmpeg does (ASCII case folded) to the latest spelling
// and text. Keys and texts end at their first NUL, as C strings do.
struct Model {
    std::map<std::string, std::pair<std::string, std::string>> entries;
    bool reachesALeaf = false;

    void Apply(const Property& property)
    {
        if (property.GetKind() == Property::KIND_NODE) {
            for (std::size_t i = 0; i < property.Count(); ++i)
                Apply(property[i]);
            return;
        }
        reachesALeaf = true;
        const std::string key = property.GetName().c_str();
        const std::string text = LeafText(property).c_str();
        if (!text.empty()) entries[Upper(key)] = {key, text};
    }
};

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const noexcept { av_dict_free(&dictionary); }
};

// Splits AVDictionaryToStr's text at unescaped separators.
std::vector<std::pair<std::string, std::string>> Parse(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> pairs(1);
    bool inValue = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            if (++i == text.size()) std::abort();
            c = text[i];
        } else if (c == '\n') {
            if (!inValue) std::abort();
            pairs.emplace_back();
            inValue = false;
            continue;
        } else if (c == '=' && !inValue) {
            inValue = true;
            continue;
        }
        (inValue ? pairs.back().second : pairs.back().first) += c;
    }
    if (!inValue) std::abort();
    return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::Input input(data, size);
    const bool nullSlot = input.Bool();
    int nodes = 0;
    const Property root = Build(input, 0, nodes);
    Model model;
    model.Apply(root);

    if (nullSlot) {
        bool thrown = false;
        try {
            SetContextOptions(nullptr, root);
        } catch (const Kelbrin::Core::IOException& e) {
            const std::string* description = boost::get_error_info<Kelbrin::TagDescription>(e);
            if (!description || *description != "NULL parameter(s)") std::abort();
            thrown = true;
        }
        if (thrown != model.reachesALeaf) std::abort();
        return 0;
    }

    AVDictionary* raw = nullptr;
    SetContextOptions(&raw, root);
    const std::unique_ptr<AVDictionary, DictionaryDeleter> dictionary(raw);
    if (av_dict_count(raw) != static_cast<int>(model.entries.size())) std::abort();
    for (const auto& entry : model.entries) {
        const AVDictionaryEntry* found = av_dict_get(raw, entry.second.first.c_str(), nullptr, AV_DICT_MATCH_CASE);
        if (!found || entry.second.second != found->value) std::abort();
    }

    const std::string text = AVDictionaryToStr(raw);
    if (!raw) {
        if (text != "NULL") std::abort();
        return 0;
    }
    const std::vector<std::pair<std::string, std::string>> printed = Parse(text);
    std::vector<std::pair<std::string, std::string>> stored;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(raw, "", entry, AV_DICT_IGNORE_SUFFIX)))
        stored.emplace_back(entry->key, entry->value);
    if (printed != stored) std::abort();
    return 0;
}

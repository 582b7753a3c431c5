// SPDX-License-Identifier: MIT
// SetContextOptions of a settings tree against av_dict_set of the texts it
// produces.

extern "C" {
#include <libavutil/dict.h>
}

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Fnd/Property/Property.h"
#include "Pair.h"
#include "Proc/Wrappers/FFWrapper/FFWrapper.h"

namespace {

using Kelbrin::Core::Property;

// 50 leaves below five groups, of the kinds encoder settings use: 20 texts,
// 10 integers, 10 flags and 10 fractions. Their names are distinct, so every
// leaf becomes an entry. `texts` receives what each leaf is written as.
Property MakeTree(std::vector<std::pair<std::string, std::string>>& texts)
{
    Property root("options");
    for (int g = 0; g < 5; ++g) {
        Property group("group" + std::to_string(g));
        for (int i = 0; i < 10; ++i) {
            const int n = g * 10 + i;
            const std::string name = "option_" + std::to_string(n);
            // Each group of ten gets four texts, two integers, two flags and two fractions. For n
            // = 12 the remainder is 2, so option_12 is the integer 1000 * 12 - 7, written as
            // "11993".
            switch (n % 5) {
            case 0:
            case 1:
                group.Add(Property(name, std::string("value-") + std::to_string(n * 37)));
                texts.emplace_back(name, "value-" + std::to_string(n * 37));
                break;
            case 2: {
                const std::int64_t v = 1000LL * n - 7;
                group.Add(Property(name, v));
                texts.emplace_back(name, std::to_string(v));
                break;
            }
            case 3:
                // Here n is 3, 8, 13 and so on, odd and even in turn, so both flag values occur:
                // option_3 is "false", option_8 is "true".
                group.Add(Property(name, n % 2 == 0));
                texts.emplace_back(name, n % 2 == 0 ? "true" : "false");
                break;
            default: {
                const double v = 0.125 * n + 0.5;
                group.Add(Property(name, v));
                char text[32];
                // Three significant digits without trailing zeros: n = 4 gives "1", n = 14 gives
                // "2.25". SetContextOptions has to write the same text, or the check ahead of the
                // timing fails.
                std::snprintf(text, sizeof(text), "%.3g", v);
                texts.emplace_back(name, text);
                break;
            }
            }
        }
        root.Add(std::move(group));
    }
    return root;
}

// Equal counts plus a hit for each expected name rule out surplus entries, because the names in
// `texts` are distinct. Names must match in case; a null dictionary counts as empty.
bool SameEntries(AVDictionary* dict, const std::vector<std::pair<std::string, std::string>>& texts)
{
    if (av_dict_count(dict) != static_cast<int>(texts.size())) return false;
    for (const auto& entry : texts) {
        const AVDictionaryEntry* found = av_dict_get(dict, entry.first.c_str(), nullptr, AV_DICT_MATCH_CASE);
        if (!found || entry.second != found->value) return false;
    }
    return true;
}

void Options_SetContextOptions(benchmark::State& state)
{
    bench::Describe(state, "av_dict_set of the same 50 texts", 0);
    std::vector<std::pair<std::string, std::string>> texts;
    const Property tree = MakeTree(texts);

    AVDictionary* check = nullptr;
    // Checked once, untimed, so that a ratio is reported only when both sides produce the same
    // entries.
    SetContextOptions(&check, tree);
    const bool same = SameEntries(check, texts);
    av_dict_free(&check);
    if (!same) {
        state.SkipWithError("SetContextOptions wrote other entries than the direct calls");
        return;
    }

    bench::RunPair(
        state, 64,
        [&](int) {
            AVDictionary* dict = nullptr;
            SetContextOptions(&dict, tree);
            av_dict_free(&dict);
        },
        [&](int) {
            AVDictionary* dict = nullptr;
            // The texts are ready made, so only the library side pays for walking the tree. With
            // flags 0 av_dict_set copies key and value, which leaves `texts` intact for the next
            // call.
            for (const auto& entry : texts)
                av_dict_set(&dict, entry.first.c_str(), entry.second.c_str(), 0);
            av_dict_free(&dict);
        });
}
BENCHMARK(Options_SetContextOptions)->UseManualTime();

}  // namespace

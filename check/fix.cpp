// Fixing: the checked rewrites of the places made in the text, round after
// round, until it is safe or no place left has a fix.
#include <algorithm>
#include <optional>
#include <string>

#include "brevimo/check.hpp"
#include "check/meaning.hpp"
#include "check/page.hpp"
#include "check/tokens.hpp"

namespace brv {
namespace {

// The passes over a text that still has fixes to make: the places of each
// pass's text are found again, so a few rounds are the usual (a literal that
// throws brv off first, then what follows it).
constexpr std::size_t mostRounds = 100;
// When a round would change the meaning or parse worse, its places are
// tried again by halves, this many times at most.
constexpr std::size_t mostTries = 64;

// The parser's errors in the JavaScript of a text: the script's, or the
// JavaScript blocks' of a page. SIZE_MAX where it gives no tree at all.
std::size_t parseErrors(std::span<const unsigned char> text, ScanMode start) {
    ParseErrors errors;
    std::vector<Token> tokens;
    const auto parse = [&](std::uint32_t begin, std::uint32_t end) {
        tokens.clear();
        return collectTokens({text, begin, end, end}, tokens, &errors) == ParseEnd::Parsed;
    };
    const auto size = static_cast<std::uint32_t>(text.size());
    if (start == ScanMode::Code) return parse(0, size) ? errors.count : SIZE_MAX;
    for (const Block& block : findBlocks(text))
        if (block.type == BlockType::JavaScript && !parse(block.contentBegin, block.contentEnd)) return SIZE_MAX;
    return errors.count;
}

bool meet(const Fix& a, const Fix& b) { return a.from <= b.to && b.from <= a.to; }

bool sameFixes(const std::vector<Fix>& a, const std::vector<Fix>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Fix& x, const Fix& y) { return x.from == y.from && x.to == y.to && x.with == y.with; });
}

// The places whose fixes are made together in one round: in the order of
// the places, each whose fixes neither overlap nor touch those taken
// before it (those wait for the next round, which finds them again).
// `alsoFixed` counts the places whose fixes are the very ones of a place
// taken (the uses of one name, renamed together).
std::vector<const Place*> placesToFix(const std::vector<Place>& places, std::size_t& alsoFixed) {
    std::vector<const Place*> taken;
    std::vector<const Fix*> made;
    for (const Place& place : places) {
        if (place.fixes.empty()) continue;
        if (std::any_of(taken.begin(), taken.end(), [&](const Place* p) { return sameFixes(p->fixes, place.fixes); })) {
            ++alsoFixed;
            continue;
        }
        const bool clear = std::none_of(place.fixes.begin(), place.fixes.end(), [&](const Fix& f) {
            return std::any_of(made.begin(), made.end(), [&](const Fix* m) { return meet(f, *m); });
        });
        if (!clear) continue;
        taken.push_back(&place);
        for (const Fix& f : place.fixes) made.push_back(&f);
    }
    return taken;
}

// The text with the fixes of these places made.
std::vector<unsigned char> withFixes(std::span<const unsigned char> text, const std::vector<const Place*>& places) {
    std::vector<const Fix*> fixes;
    for (const Place* place : places)
        for (const Fix& f : place->fixes) fixes.push_back(&f);
    std::sort(fixes.begin(), fixes.end(), [](const Fix* a, const Fix* b) { return a->from < b->from; });
    std::vector<unsigned char> out;
    out.reserve(text.size() + text.size() / 16);
    std::uint64_t at = 0;
    for (const Fix* f : fixes) {
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(f->from));
        out.insert(out.end(), f->with.begin(), f->with.end());
        at = f->to;
    }
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    return out;
}

}  // namespace

FixedText fixText(std::span<const unsigned char> input, ScanMode start, unsigned threads) {
    FixedText fixed;
    fixed.text.assign(input.begin(), input.end());
    // What each round must keep: the input's meaning, read on its tokens,
    // and no more parse errors than it has. Found when first needed.
    std::optional<std::vector<std::string>> meant;
    std::size_t inputErrors = 0;
    const auto keeps = [&](std::span<const unsigned char> text) {
        if (!meant) {
            meant = meaningOf(input, start);
            inputErrors = parseErrors(input, start);
        }
        return meaningOf(text, start) == *meant && parseErrors(text, start) <= inputErrors;
    };
    for (std::size_t round = 0;; ++round) {
        fixed.verdict = checkText(fixed.text, start, threads);
        if (fixed.verdict.end != CheckEnd::Checked || round == mostRounds) return fixed;
        std::size_t alsoFixed = 0;
        std::vector<const Place*> places = placesToFix(fixed.verdict.places, alsoFixed);
        if (places.empty()) return fixed;
        std::vector<unsigned char> next = withFixes(fixed.text, places);
        if (!keeps(next)) {
            // Each fix came through on its lines, but not all together, or
            // not in the whole text (a stop inside what the parser reads as
            // a literal, say): the places are taken by halves, a half that
            // keeps the meaning and the parse whole, one that does not split
            // again, down to the places that do not, which are left.
            std::vector<const Place*> good;
            std::size_t tries = 0;
            const auto take = [&](const auto& self, std::size_t begin, std::size_t end) -> void {
                if (begin == end || tries == mostTries) return;
                std::vector<const Place*> trial = good;
                trial.insert(trial.end(), places.begin() + static_cast<std::ptrdiff_t>(begin),
                             places.begin() + static_cast<std::ptrdiff_t>(end));
                ++tries;
                if (keeps(withFixes(fixed.text, trial))) {
                    good = std::move(trial);
                    return;
                }
                if (end - begin == 1) return;
                const std::size_t middle = begin + (end - begin) / 2;
                self(self, begin, middle);
                self(self, middle, end);
            };
            const std::size_t middle = places.size() / 2;
            take(take, 0, middle);
            take(take, middle, places.size());
            if (good.empty()) return fixed;
            places = std::move(good);
            alsoFixed = 0;
            next = withFixes(fixed.text, places);
        }
        fixed.text = std::move(next);
        fixed.fixedCount += places.size() + alsoFixed;
    }
}

}  // namespace brv

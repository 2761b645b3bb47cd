// Fixing: the checked rewrites of the places made in the text, round after
// round, until it is safe or no place left has a fix.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brevimo/check.hpp"
#include "check/meaning.hpp"
#include "check/pieces.hpp"
#include "check/text.hpp"
#include "check/threads.hpp"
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

// The text with the fixes of these places made; `text` begins at `offset`
// of the text the fixes' places are in, and holds them all.
std::vector<unsigned char> withFixes(std::span<const unsigned char> text, std::size_t offset,
                                     const std::vector<const Place*>& places) {
    std::vector<const Fix*> fixes;
    for (const Place* place : places)
        for (const Fix& f : place->fixes) fixes.push_back(&f);
    std::sort(fixes.begin(), fixes.end(), [](const Fix* a, const Fix* b) { return a->from < b->from; });
    std::vector<unsigned char> out;
    out.reserve(text.size() + text.size() / 16);
    std::uint64_t at = 0;
    for (const Fix* f : fixes) {
        out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                   text.begin() + static_cast<std::ptrdiff_t>(f->from - offset));
        out.insert(out.end(), f->with.begin(), f->with.end());
        at = f->to - offset;
    }
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
    return out;
}

// A stretch of the text held to the input's meaning on its own: a piece of
// the input as the check cuts it (the whole text for a page), or pieces
// joined where a fix spans their cut. [begin, end) in the text as fixed so
// far, [inputBegin, inputEnd) in the input; `meant` is the input's reading
// of it, found when first needed.
//
// What is found on a stretch's text depends on those bytes alone, so it is
// kept while no fix is made in it: `alone`, its places checked alone (their
// fixes' offsets in the stretch), and `keptNone`, the fixes of the last
// round's places tried on it alone, of which none kept the meaning. A long
// text takes many rounds, each of which changes only a few stretches.
struct Stretch {
    std::size_t inputBegin;
    std::size_t inputEnd;
    std::size_t begin;
    std::size_t end;
    std::optional<Reading> meant;
    std::optional<std::vector<Place>> alone = std::nullopt;
    std::optional<std::vector<std::vector<Fix>>> keptNone = std::nullopt;
};

std::vector<Stretch> stretchesOf(std::span<const unsigned char> input, ScanMode start) {
    std::vector<std::size_t> cuts;
    if (start == ScanMode::Code) cuts = scriptCuts(input);
    cuts.push_back(input.size());
    std::vector<Stretch> stretches;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        stretches.push_back({from, cut, from, cut, std::nullopt});
        from = cut;
    }
    return stretches;
}

// The longest stretch made by joining pieces the check cut the input into.
constexpr std::size_t mostJoined = std::size_t{5} << 18;

// The threads the fix may run, within the check's memory bound (40 times
// the input and 64 MiB), where each holds a parse of this many tokens: the
// tree, its tokens and their reading take some 300 to 450 bytes a token,
// whatever the code's shape (some 150 a byte on minified code, 50 on code
// laid out), and the texts and their readings some 8 bytes a byte of the
// input.
std::size_t threadsHolding(std::size_t inputSize, std::size_t tokens) {
    constexpr std::size_t bytesPerToken = 500;
    return threadsWithin(inputSize, 8 * inputSize, bytesPerToken * tokens + (std::size_t{8} << 20), SIZE_MAX);
}

// The threads that may each check a piece alone at once, the longest of
// `longest` bytes, within the check's memory bound: such a check holds the
// piece's two trees and its rewrites' checks on lines no longer than the
// piece, some 64 bytes a byte of it and 8 MiB more (a thread gives back
// what it freed after each), besides what the fix holds: the texts and
// their readings, some 16 bytes a byte of the input, and the process.
std::size_t partThreadsFor(std::size_t inputSize, std::size_t longest, std::size_t asked) {
    return threadsWithin(inputSize, 16 * inputSize + (std::size_t{32} << 20), 64 * longest + (std::size_t{8} << 20),
                         asked == 0 ? coreCount() : asked);
}

// A run of the stretches [first, last] taken as one, with the input's
// reading of them together where they are several.
struct Run {
    std::size_t first;
    std::size_t last;
    std::optional<Reading> together;
};

// Takes the stretch `k` into the last of the runs where either parses with
// errors and the two parse with fewer together, up to mostJoined bytes; else
// it begins a run of its own. True where it began one.
bool joinOrBegin(std::vector<Run>& runs, const std::vector<Stretch>& stretches, std::size_t k,
                 std::span<const unsigned char> input, ScanMode start) {
    if (!runs.empty()) {
        Run& before = runs.back();
        const Stretch& first = stretches[before.first];
        const Stretch& s = stretches[k];
        const std::size_t a = before.together ? before.together->errors : first.meant->errors;
        const std::size_t b = s.meant->errors;
        if ((a > 0 || b > 0) && s.inputEnd - first.inputBegin <= mostJoined) {
            Reading both = readingOf(input.subspan(first.inputBegin, s.inputEnd - first.inputBegin), start);
            if (both.errors != SIZE_MAX && (a == SIZE_MAX || b == SIZE_MAX || both.errors < a + b)) {
                before.last = k;
                before.together = std::move(both);
                return false;
            }
        }
    }
    runs.push_back({k, k, std::nullopt});
    return true;
}

// The input's readings of the stretches. Where the check cut the input
// inside a construct (in a long stretch with no place between statements),
// the two sides parse worse alone than together, and a fix there could make
// one worse unseen: such stretches are joined, up to mostJoined bytes.
void readStretches(std::vector<Stretch>& stretches, std::span<const unsigned char> input, ScanMode start,
                   std::size_t& threads) {
    forEachOnThreads(stretches.size(), threads, [&](std::size_t k) {
        Stretch& s = stretches[k];
        if (!s.meant) s.meant = readingOf(input.subspan(s.inputBegin, s.inputEnd - s.inputBegin), start);
    });
    // A join may take mostJoined bytes as dense with tokens as the densest
    // stretch.
    double density = 0;
    for (const Stretch& s : stretches)
        if (s.inputEnd > s.inputBegin)
            density = std::max(density, static_cast<double>(s.meant->tokens) / static_cast<double>(s.inputEnd - s.inputBegin));
    const std::size_t most = threads;
    threads = std::min(most, threadsHolding(input.size(), static_cast<std::size_t>(density * mostJoined)));
    // A run depends only on where it begins. So the runs are found on the
    // threads, each over a block of the stretches begun afresh at its first;
    // then, block by block, the runs before are carried on into it up to a
    // stretch where they begin a run afresh, as the block's own do: from
    // there on, the block's runs are the ones found in one pass.
    const std::size_t count = stretches.size();
    const std::size_t blocks = std::max<std::size_t>(1, std::min(count, 4 * threads));
    const auto blockBegin = [&](std::size_t b) { return b * count / blocks; };
    std::vector<std::vector<Run>> found(blocks);
    forEachOnThreads(blocks, threads, [&](std::size_t b) {
        for (std::size_t k = blockBegin(b); k < blockBegin(b + 1); ++k) joinOrBegin(found[b], stretches, k, input, start);
    });
    std::vector<Run> runs;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t k = blockBegin(b); k < blockBegin(b + 1); ++k) {
            if (!joinOrBegin(runs, stretches, k, input, start)) continue;
            const auto same = std::find_if(found[b].begin(), found[b].end(), [&](const Run& r) { return r.first == k; });
            if (same == found[b].end()) continue;
            runs.pop_back();
            std::move(same, found[b].end(), std::back_inserter(runs));
            break;
        }
    }
    std::vector<Stretch> joined;
    for (Run& r : runs) {
        if (r.first == r.last) {
            joined.push_back(std::move(stretches[r.first]));
            continue;
        }
        const Stretch& first = stretches[r.first];
        const Stretch& last = stretches[r.last];
        joined.push_back({first.inputBegin, last.inputEnd, first.begin, last.end, std::move(r.together)});
    }
    stretches = std::move(joined);
    std::size_t tokens = 0;
    for (const Stretch& s : stretches) tokens = std::max(tokens, s.meant->tokens);
    threads = std::min(most, threadsHolding(input.size(), tokens));
}

// The stretch that holds the byte at `at` (the last one for the text's end).
std::size_t stretchAt(const std::vector<Stretch>& stretches, std::uint64_t at) {
    const auto s = std::upper_bound(stretches.begin(), stretches.end(), at,
                                    [](std::uint64_t x, const Stretch& t) { return x < t.end; });
    return std::min<std::size_t>(static_cast<std::size_t>(s - stretches.begin()), stretches.size() - 1);
}

// The first and last stretch a fix touches: one that only inserts at a cut
// is in the stretch after it.
std::pair<std::size_t, std::size_t> stretchesOfFix(const std::vector<Stretch>& stretches, const Fix& fix) {
    return {stretchAt(stretches, fix.from), stretchAt(stretches, fix.to > fix.from ? fix.to - 1 : fix.from)};
}

// The places of one round that are tried together on one run of stretches
// [first, last], which holds all their fixes.
struct Trial {
    std::size_t first;
    std::size_t last;
    std::vector<const Place*> places;
    std::vector<const Place*> kept;  // those whose fixes keep the meaning
    bool allKept = false;
};

// The round's places grouped by the runs of stretches they touch: a place
// whose fixes touch several stretches (a name renamed in each) joins them,
// so that each trial is held to the meaning on its own.
std::vector<Trial> trialsOf(const std::vector<Stretch>& stretches, const std::vector<const Place*>& places) {
    std::vector<char> joinsNext(stretches.size(), 0);
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Place* place : places) {
        std::pair<std::size_t, std::size_t> span{SIZE_MAX, 0};
        for (const Fix& f : place->fixes) {
            const auto [first, last] = stretchesOfFix(stretches, f);
            span = {std::min(span.first, first), std::max(span.second, last)};
        }
        for (std::size_t k = span.first; k < span.second; ++k) joinsNext[k] = 1;
        spans.push_back(span);
    }
    std::vector<Trial> trials;
    std::vector<std::size_t> trialOf(stretches.size());
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        if (k == 0 || joinsNext[k - 1] == 0) trials.push_back({k, k, {}, {}, false});
        trials.back().last = k;
        trialOf[k] = trials.size() - 1;
    }
    for (std::size_t p = 0; p < places.size(); ++p) trials[trialOf[spans[p].first]].places.push_back(places[p]);
    std::erase_if(trials, [](const Trial& t) { return t.places.empty(); });
    return trials;
}

// The fixes of these places, in their order, with their offsets in the
// stretch: what a trial on it alone depends on, with the stretch's text.
std::vector<std::vector<Fix>> fixesIn(const Stretch& stretch, const std::vector<const Place*>& places) {
    std::vector<std::vector<Fix>> fixes;
    for (const Place* place : places) {
        fixes.push_back(place->fixes);
        for (Fix& f : fixes.back()) {
            f.from -= stretch.begin;
            f.to -= stretch.begin;
        }
    }
    return fixes;
}

// Takes of the trial's places those whose fixes keep the input's meaning
// and parse no worse: all of them if they do together; else by halves, a
// half that keeps it whole, one that does not split again, down to the
// places that do not, which are left.
void keepMeaning(Trial& trial, std::span<const unsigned char> input, std::span<const unsigned char> text,
                 ScanMode start, std::vector<Stretch>& stretches) {
    const Stretch& first = stretches[trial.first];
    const Stretch& last = stretches[trial.last];
    Reading joined;
    const Reading* meant = nullptr;
    if (trial.first == trial.last) {
        Stretch& s = stretches[trial.first];
        if (!s.meant) s.meant = readingOf(input.subspan(s.inputBegin, s.inputEnd - s.inputBegin), start);
        meant = &*s.meant;
    } else {
        joined = readingOf(input.subspan(first.inputBegin, last.inputEnd - first.inputBegin), start);
        meant = &joined;
    }
    const auto stretch = text.subspan(first.begin, last.end - first.begin);
    const auto keeps = [&](const std::vector<const Place*>& places) {
        const Reading m = readingOf(withFixes(stretch, first.begin, places), start);
        return m.read == meant->read && m.errors <= meant->errors;
    };
    if (keeps(trial.places)) {
        trial.kept = trial.places;
        trial.allKept = true;
        return;
    }
    std::size_t tries = 0;
    const auto take = [&](const auto& self, std::size_t begin, std::size_t end) -> void {
        if (begin == end || tries == mostTries) return;
        std::vector<const Place*> tried = trial.kept;
        tried.insert(tried.end(), trial.places.begin() + static_cast<std::ptrdiff_t>(begin),
                     trial.places.begin() + static_cast<std::ptrdiff_t>(end));
        ++tries;
        if (keeps(tried)) {
            trial.kept = std::move(tried);
            return;
        }
        if (end - begin == 1) return;
        const std::size_t middle = begin + (end - begin) / 2;
        self(self, begin, middle);
        self(self, middle, end);
    };
    const std::size_t middle = trial.places.size() / 2;
    take(take, 0, middle);
    take(take, middle, trial.places.size());
}

// The stretches of the text with these fixes made: each moved by the fixes
// before it, and those a fix spans joined (the input's cut is inside it).
void moveStretches(std::vector<Stretch>& stretches, const std::vector<const Place*>& places) {
    std::vector<const Fix*> fixes;
    for (const Place* place : places)
        for (const Fix& f : place->fixes) fixes.push_back(&f);
    std::sort(fixes.begin(), fixes.end(), [](const Fix* a, const Fix* b) { return a->from < b->from; });
    std::vector<char> joinsNext(stretches.size(), 0);
    std::vector<char> changed(stretches.size(), 0);
    for (const Fix* f : fixes) {
        const auto [first, last] = stretchesOfFix(stretches, *f);
        for (std::size_t k = first; k < last; ++k) joinsNext[k] = 1;
        changed[first] = 1;
    }
    // A cut moves by the fixes that begin before it (none spans a cut kept).
    std::vector<Stretch> moved;
    std::size_t next = 0;
    std::int64_t shift = 0;
    const auto shifted = [&](std::size_t cut) {
        for (; next < fixes.size() && fixes[next]->from < cut; ++next)
            shift += static_cast<std::int64_t>(fixes[next]->with.size()) -
                     static_cast<std::int64_t>(fixes[next]->to - fixes[next]->from);
        return static_cast<std::size_t>(static_cast<std::int64_t>(cut) + shift);
    };
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        Stretch& s = stretches[k];
        const bool joined = k > 0 && joinsNext[k - 1] != 0;
        const std::size_t end = shifted(s.end);
        if (joined) {
            moved.back().inputEnd = s.inputEnd;
            moved.back().end = end;
            moved.back().meant.reset();
            moved.back().alone.reset();
            moved.back().keptNone.reset();
        } else {
            moved.push_back({s.inputBegin, s.inputEnd, moved.empty() ? 0 : moved.back().end, end, std::move(s.meant)});
            if (changed[k] == 0) {
                moved.back().alone = std::move(s.alone);
                moved.back().keptNone = std::move(s.keptNone);
            }
        }
    }
    stretches = std::move(moved);
}

// A fix that holds only where the whole text shows it: a name renamed (at
// every use of its binding) or "var" for "let" or "const". A stretch checked
// alone does not show every use, and the meaning a round is held to reads
// such names alike: they are left to the rounds on the whole text.
bool needsWholeText(std::span<const unsigned char> text, const Place& place) {
    return std::any_of(place.fixes.begin(), place.fixes.end(), [&](const Fix& f) {
        const auto was = text.subspan(f.from, f.to - f.from);
        const auto name = [](auto bytes) { return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), isNameByte); };
        const auto wasView = viewOf(text, f.from, f.to);
        const bool blockScoped = wasView.starts_with("let") || wasView.starts_with("const");
        return (blockScoped && f.with.starts_with("var")) || (name(was) && name(std::string_view(f.with)));
    }) || place.fixes.size() > 1;
}

}  // namespace

FixedText fixText(std::span<const unsigned char> input, ScanMode start, unsigned threads) {
    // brv-check shares two heaps among all threads for a fix (its main),
    // where what a tree frees is taken again by the texts and readings the
    // fix holds; with trees mapped apart, the two add up (the 1.6 MB minified
    // bench script's diff, 89 MiB then, came to 117 of its bound of 126).
    const TreesFromTheHeap fromHeap;
    FixedText fixed;
    fixed.text.assign(input.begin(), input.end());
    // Each round is held to the input's meaning, and to parse no worse, on
    // the stretches the check cuts the input into, each alone: so only a
    // few trees of a bounded size are held, and a fix that does not keep the
    // meaning is tried again without the others' stretches parsed again.
    std::vector<Stretch> stretches = stretchesOf(input, start);
    // A thread here holds a stretch of up to mostJoined bytes, its tree and
    // its reading, or a stretch's whole check: some twice what a piece takes
    // in the check, and fewer run once the stretches' tokens are counted
    // (readStretches). The whole text's checks run on as many: the memory
    // each thread has freed is kept for its next tree, and more threads
    // would each keep that much again.
    std::size_t threadCount = std::max<std::size_t>(1, threadsFor(input.size(), threads) / 2);
    bool read = false;
    // Makes the fixes of these places that keep the meaning; false where
    // there is none to make.
    const auto fixRound = [&](const std::vector<Place>& found) {
        std::size_t alsoFixed = 0;
        std::vector<const Place*> places = placesToFix(found, alsoFixed);
        if (places.empty()) return false;
        if (!read) readStretches(stretches, input, start, threadCount);
        read = true;
        std::vector<Trial> trials = trialsOf(stretches, places);
        forEachOnThreads(trials.size(), threadCount, [&](std::size_t k) {
            Trial& trial = trials[k];
            // What the trial's parses freed goes back, as the parts' checks'
            // does (below): else each thread keeps the most its trials took,
            // and the threads at once keep more than the bound.
            struct GiveBack {
                ~GiveBack() { giveBackMemory(); }
            } giveBack;
            if (trial.first != trial.last) {
                keepMeaning(trial, input, fixed.text, start, stretches);
                return;
            }
            // The same fixes on the same text as last time keep none again.
            Stretch& s = stretches[trial.first];
            std::vector<std::vector<Fix>> tried = fixesIn(s, trial.places);
            if (s.keptNone && std::equal(tried.begin(), tried.end(), s.keptNone->begin(), s.keptNone->end(), sameFixes))
                return;
            keepMeaning(trial, input, fixed.text, start, stretches);
            if (trial.kept.empty()) s.keptNone = std::move(tried);
        });
        std::vector<const Place*> kept;
        bool allKept = true;
        for (const Trial& trial : trials) {
            kept.insert(kept.end(), trial.kept.begin(), trial.kept.end());
            allKept = allKept && trial.allKept;
        }
        if (kept.empty()) return false;
        // Where a fix was left out, so are the places that shared its fixes.
        if (!allKept) alsoFixed = 0;
        fixed.text = withFixes(fixed.text, 0, kept);
        moveStretches(stretches, kept);
        fixed.fixedCount += kept.size() + alsoFixed;
        return true;
    };
    std::size_t round = 0;
    // The check gives rewrites only up to the first literal that throws brv
    // off, so a round on the whole of a long text fixes little past it, and
    // it would take a round for each such literal. So each stretch is first
    // checked alone (from brv's first state), all in each round, in the
    // pieces the check cuts its text into, each alone: a stretch joined from
    // pieces of one-line code gives the rewrites up to each piece's first
    // such literal, not only its own first, and the pieces' checks run at
    // once. The whole text's rounds then fix what is left.
    if (stretches.size() > 1) {
        for (; round < mostRounds; ++round) {
            struct Part {
                std::size_t stretch, begin, end;  // in the stretch's text
            };
            std::vector<Part> parts;
            for (std::size_t k = 0; k < stretches.size(); ++k) {
                Stretch& s = stretches[k];
                if (s.alone) continue;
                s.alone.emplace();
                const auto text = std::span(fixed.text).subspan(s.begin, s.end - s.begin);
                std::size_t from = 0;
                for (const std::size_t cut : start == ScanMode::Code ? pieceCuts(text) : std::vector<std::size_t>{}) {
                    parts.push_back({k, from, cut});
                    from = cut;
                }
                parts.push_back({k, from, text.size()});
            }
            std::size_t longest = 0;
            for (const Part& part : parts) longest = std::max(longest, part.end - part.begin);
            std::vector<std::vector<Place>> partPlaces(parts.size());
            forEachOnThreads(parts.size(), partThreadsFor(input.size(), longest, threads), [&](std::size_t p) {
                const Part& part = parts[p];
                const std::size_t at = stretches[part.stretch].begin + part.begin;
                Verdict verdict = checkText(std::span(fixed.text).subspan(at, part.end - part.begin), start, 1);
                if (verdict.end != CheckEnd::Checked) return;
                for (Place& place : verdict.places) {
                    if (place.fixes.empty()) continue;
                    place.offset += part.begin;
                    for (Fix& f : place.fixes) {
                        f.from += part.begin;
                        f.to += part.begin;
                    }
                    partPlaces[p].push_back(std::move(place));
                }
                // What the check freed goes back, so that each thread holds
                // only the check at hand.
                giveBackMemory();
            });
            for (std::size_t p = 0; p < parts.size(); ++p)
                for (Place& place : partPlaces[p]) stretches[parts[p].stretch].alone->push_back(std::move(place));
            std::vector<Place> found;
            for (const Stretch& s : stretches)
                for (const Place& place : *s.alone) {
                    Place moved = place;
                    for (Fix& f : moved.fixes) {
                        f.from += s.begin;
                        f.to += s.begin;
                    }
                    if (!needsWholeText(fixed.text, moved)) found.push_back(std::move(moved));
                }
            if (!fixRound(found)) break;
        }
    }
    for (;; ++round) {
        fixed.verdict = checkText(fixed.text, start, static_cast<unsigned>(threadCount));
        if (fixed.verdict.end != CheckEnd::Checked || round >= mostRounds || !fixRound(fixed.verdict.places))
            return fixed;
    }
}

}  // namespace brv

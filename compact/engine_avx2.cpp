// The AVX2 engine: the step machine's pass, with the bytes that need no
// rule of their own found 64 at a time and copied or dropped in bulk.
//
// Two stages per 64-byte window. The mask stage classifies the window's
// bytes with vector compares and nibble-table lookups into bit masks, one
// bit a byte: the bytes the current mode must stop at, and in code the
// bytes it drops. The second stage visits only the set bits, by tzcnt:
// it packs the kept bytes between two stops into the output (AVX2 has no
// byte compress, so a shuffle from a table per 8 bytes), and hands the
// stop byte to the step machine. Every byte it passes over is a step of
// one byte that writes that byte or nothing, so the progress text owes
// nothing to the engine (compact/step_machine.hpp). What it may pass over,
// mode by mode, is said where it is decided; the tests and the fuzz target
// hold it to the step machine alone.
//
// Windows are looked at only while 66 bytes remain (the window and the
// two bytes after it, which the tests for openers and words look at); the
// rest of the input goes by steps.
#include "compact/engines.hpp"
#include "compact/step_machine.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRV_AVX2_ENGINE 1
#include <immintrin.h>
#endif

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace brv {

#ifdef BRV_AVX2_ENGINE
namespace {

constexpr std::uint64_t windowBytes = 64;
constexpr std::uint64_t reach = windowBytes + 2;
// Output room past the bytes written: a window's stores run up to 64 bytes
// past what it keeps.
constexpr std::size_t storeSlack = 128;

// ---- Byte classes by nibbles ------------------------------------------------

// A byte is in a class when the class's bit is set both in the entry for its
// low nibble and in the entry for its high one (bytes of 0x80 and above are
// in none: their high nibble's entry is 0).
struct NibbleTable {
    std::array<unsigned char, 16> low{};
    std::array<unsigned char, 16> high{};

    constexpr void add(unsigned char b, unsigned char bit) {
        low[b & 15] = static_cast<unsigned char>(low[b & 15] | bit);
        high[b >> 4] = static_cast<unsigned char>(high[b >> 4] | bit);
    }
    constexpr unsigned char classOf(unsigned char b) const {
        return b >= 0x80 ? 0 : static_cast<unsigned char>(low[b & 15] & high[b >> 4]);
    }
};

// The code bytes a window stops at or drops, one class a bit.
// Bytes that share a bit must not mix their nibbles into a third byte's,
// hence blank and tab, and "<" and the others that may open something,
// apart.
enum CodeClass : unsigned char {
    Return = 0x01,      // carriage return: dropped
    Space = 0x02,       // blank: dropped, or the blank rule while a keyword waits
    Tab = 0x04,         // tab: as a blank
    LineFeed = 0x08,    // the line feed rule
    QuoteSlash = 0x10,  // '"' '\'' '/': may open a literal or comment
    Angle = 0x20,       // '<': may open an end tag or an HTML comment
    Brace = 0x40,       // the brace rule
    Paren = 0x80,       // '(': ends a function head's wait for a name
    Blank = Space | Tab,
    Opener = QuoteSlash | Angle,
};

constexpr NibbleTable makeCodeClasses() {
    NibbleTable t;
    for (const auto& [b, bit] : std::initializer_list<std::pair<unsigned char, CodeClass>>{
             {'\r', Return}, {' ', Space}, {'\t', Tab}, {'\n', LineFeed}, {'"', QuoteSlash}, {'\'', QuoteSlash},
             {'/', QuoteSlash}, {'<', Angle}, {'{', Brace}, {'}', Brace}, {'(', Paren}})
        t.add(b, bit);
    return t;
}
constexpr NibbleTable codeClasses = makeCodeClasses();

constexpr unsigned char exactCodeClass(unsigned b) {
    switch (b) {
        case '\r': return Return;
        case ' ': return Space;
        case '\t': return Tab;
        case '\n': return LineFeed;
        case '"':
        case '\'':
        case '/': return QuoteSlash;
        case '<': return Angle;
        case '{':
        case '}': return Brace;
        case '(': return Paren;
        default: return 0;
    }
}

constexpr bool codeClassesExact() {
    for (unsigned b = 0; b < 256; ++b)
        if (codeClasses.classOf(static_cast<unsigned char>(b)) != exactCodeClass(b)) return false;
    return true;
}
static_assert(codeClassesExact(), "the nibble table puts a byte in the wrong class");

// Places where a word test may match: the first three letters of one of the
// words, with one bit for each second letter that a word has, set in the
// first-letter table for the first letters of those words, in the second
// for the letter itself, and in the third for their third letters. Nibbles
// mix, so a few other triples pass too (the step machine turns them down);
// no triple that starts a word is missed.
struct WordTables {
    NibbleTable first, second, third;
};

constexpr WordTables makeWordTables() {
    WordTables t;
    std::array<unsigned char, 8> seconds{};
    std::size_t kinds = 0;
    for (const auto& word : rules::words::all) {
        const auto s = static_cast<unsigned char>(word.text[1]);
        std::size_t k = 0;
        while (k < kinds && seconds[k] != s) ++k;
        if (k == kinds) seconds[kinds++] = s;  // more than eight would overflow: see below
        const auto bit = static_cast<unsigned char>(1u << k);
        t.first.add(static_cast<unsigned char>(word.text[0]), bit);
        t.second.add(s, bit);
        t.third.add(static_cast<unsigned char>(word.text[2]), bit);
    }
    return t;
}
constexpr WordTables wordTables = makeWordTables();

constexpr bool everyWordPasses() {
    for (const auto& word : rules::words::all) {
        const auto bits = wordTables.first.classOf(static_cast<unsigned char>(word.text[0])) &
                          wordTables.second.classOf(static_cast<unsigned char>(word.text[1])) &
                          wordTables.third.classOf(static_cast<unsigned char>(word.text[2]));
        if (bits == 0) return false;
    }
    return true;
}
static_assert(everyWordPasses(), "a word's first three letters do not pass the word tables");

// For each 8-bit mask, the positions of its set bits in order: a shuffle
// that packs the kept bytes of eight to the front.
constexpr std::array<std::uint64_t, 256> makePackShuffles() {
    std::array<std::uint64_t, 256> shuffles{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t entry = 0;
        unsigned slot = 0;
        for (unsigned bit = 0; bit < 8; ++bit)
            if (mask & (1u << bit)) entry |= static_cast<std::uint64_t>(bit) << (8 * slot++);
        for (; slot < 8; ++slot) entry |= static_cast<std::uint64_t>(0x80) << (8 * slot);
        shuffles[mask] = entry;
    }
    return shuffles;
}
constexpr std::array<std::uint64_t, 256> packShuffles = makePackShuffles();

// ---- The mask stage -----------------------------------------------------------

#define BRV_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

BRV_AVX2 inline __m256i load(const unsigned char* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }

// 64 bytes from `at`, as two vectors.
struct Bytes {
    __m256i low, high;
};

BRV_AVX2 inline Bytes load64(const unsigned char* at) { return {load(at), load(at + 32)}; }

BRV_AVX2 inline std::uint64_t bits(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

BRV_AVX2 inline std::uint64_t equal(const Bytes& v, char b) {
    const __m256i c = _mm256_set1_epi8(b);
    return bits(_mm256_cmpeq_epi8(v.low, c), _mm256_cmpeq_epi8(v.high, c));
}

BRV_AVX2 inline __m256i table(const std::array<unsigned char, 16>& entries) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
}

// The class bits of each byte, by the nibble table (low, high).
BRV_AVX2 inline __m256i classify(__m256i v, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// Bit i set where byte i has any of `wanted` among its class bits.
BRV_AVX2 inline std::uint64_t anyOf(__m256i classLow, __m256i classHigh, unsigned char wanted) {
    const __m256i w = _mm256_set1_epi8(static_cast<char>(wanted));
    const __m256i zero = _mm256_setzero_si256();
    return ~bits(_mm256_cmpeq_epi8(_mm256_and_si256(classLow, w), zero),
                 _mm256_cmpeq_epi8(_mm256_and_si256(classHigh, w), zero));
}

struct Tables {
    __m256i codeLow, codeHigh;
    __m256i firstLow, firstHigh, secondLow, secondHigh, thirdLow, thirdHigh;
};

BRV_AVX2 inline Tables loadTables() {
    return {table(codeClasses.low),         table(codeClasses.high),         table(wordTables.first.low),
            table(wordTables.first.high),   table(wordTables.second.low),    table(wordTables.second.high),
            table(wordTables.third.low),    table(wordTables.third.high)};
}

BRV_AVX2 inline __m256i wordBits(const unsigned char* p, const Tables& t) {
    return _mm256_and_si256(_mm256_and_si256(classify(load(p), t.firstLow, t.firstHigh),
                                             classify(load(p + 1), t.secondLow, t.secondHigh)),
                            classify(load(p + 2), t.thirdLow, t.thirdHigh));
}

// Where a word test may match in the 64 bytes from `at`.
BRV_AVX2 inline std::uint64_t wordStarts(const unsigned char* at, const Tables& t) {
    return anyOf(wordBits(at, t), wordBits(at + 32, t), 0xff);
}

// ---- The second stage, mode by mode --------------------------------------------

// The kept bytes of [from, to) of the window at `window` (bits of `keep`),
// packed to the output eight at a time; stores 8 bytes past what it keeps.
BRV_AVX2 inline void pack(const unsigned char* window, std::uint64_t keep, unsigned from, unsigned to,
                          rules::Tail& out) {
    if (from >= to) return;
    const std::uint64_t span = (to == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1) & ~((std::uint64_t{1} << from) - 1);
    const std::uint64_t kept = keep & span;
    for (unsigned group = from / 8; group * 8 < to; ++group) {
        const auto m = static_cast<unsigned>(kept >> (8 * group)) & 0xff;
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(window + 8 * group));
        const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packShuffles[m]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.end), _mm_shuffle_epi8(eight, order));
        out.end += _mm_popcnt_u32(m);
    }
}

// Copies whole windows up to the first stop (bits of stopsAt(window)), or
// until fewer than `reach` bytes remain; returns where it stopped.
template <class Stops>
BRV_AVX2 inline std::uint64_t copyUntil(const rules::Input& in, std::uint64_t at, rules::Tail& out, Stops stopsAt) {
    while (in.end - at >= reach) {
        const unsigned char* window = in.bytes + at;
        const Bytes v = load64(window);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end), v.low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end + 32), v.high);
        if (const std::uint64_t stops = stopsAt(window, v); stops != 0) {
            const auto n = static_cast<unsigned>(_tzcnt_u64(stops));
            out.end += n;
            return at + n;
        }
        out.end += windowBytes;
        at += windowBytes;
    }
    return at;
}

// Skips whole windows up to the first stop, writing nothing.
template <class Stops>
BRV_AVX2 inline std::uint64_t skipUntil(const rules::Input& in, std::uint64_t at, Stops stopsAt) {
    while (in.end - at >= reach) {
        const unsigned char* window = in.bytes + at;
        if (const std::uint64_t stops = stopsAt(window, load64(window)); stops != 0) return at + _tzcnt_u64(stops);
        at += windowBytes;
    }
    return at;
}

// Markup: a byte is copied by its step unless "<script" starts there, which
// needs a "<" followed by "s" or "S".
struct MarkupStops {
    BRV_AVX2 std::uint64_t operator()(const unsigned char* window, const Bytes& v) const {
        const Bytes next = load64(window + 1);
        const __m256i lower = _mm256_set1_epi8(0x20);
        const Bytes folded{_mm256_or_si256(next.low, lower), _mm256_or_si256(next.high, lower)};
        return equal(v, '<') & equal(folded, 's');
    }
};

// A line comment: a byte is dropped by its step unless it is the line feed
// or "-->" starts there.
struct LineCommentStops {
    BRV_AVX2 std::uint64_t operator()(const unsigned char* window, const Bytes& v) const {
        return equal(v, '\n') | (equal(v, '-') & equal(load64(window + 1), '-') & equal(load64(window + 2), '>'));
    }
};

// A block comment: a byte is dropped by its step unless "*/" starts there.
struct BlockCommentStops {
    BRV_AVX2 std::uint64_t operator()(const unsigned char* window, const Bytes& v) const {
        return equal(v, '*') & equal(load64(window + 1), '/');
    }
};

// A literal: a byte is copied by its step unless it is a backslash before
// a line break, or the literal's quote where the byte before is no
// backslash. So the closing quotes are quote & ~(backslash << 1), the
// backslash carried in from the window before by loading the window one
// byte early (the cursor is past the opening quote, so that byte exists).
struct LiteralStops {
    char quote;
    BRV_AVX2 std::uint64_t operator()(const unsigned char* window, const Bytes& v) const {
        const Bytes next = load64(window + 1);
        const std::uint64_t backslashBefore = equal(load64(window - 1), '\\');
        return (equal(v, quote) & ~backslashBefore) | (equal(v, '\\') & (equal(next, '\n') | equal(next, '\r')));
    }
};

// Code while neither "else" nor "return" waits for the next token. The
// byte's step is, with those two flags clear:
// - a carriage return, or a blank or tab while no keyword waits for one:
//   nothing written (dropped from the window);
// - a line feed: the line feed rule; "{" or "}": the brace rule (no test
//   before them in the step can take these bytes, and the flags they would
//   clear are clear), applied here in the window;
// - a quote, "/", "<", a place where a word may start, a blank or tab while
//   a keyword waits, and "(" while a function head waits too: the step
//   machine's;
// - any other byte: written as it stands (kept in the window).
// The flags change only in the step machine's steps, so they hold for the
// whole window.
BRV_AVX2 inline std::uint64_t codeRun(const rules::Input& in, std::uint64_t at, rules::Tail& out, const ScanState& s,
                                      const Tables& t) {
    unsigned char dropped = Return;
    unsigned char stops = LineFeed | Opener | Brace;
    if (!s.spaceAfterKeyword)
        dropped |= Blank;
    else
        stops |= s.functionHead ? Blank | Paren : Blank;
    while (in.end - at >= reach) {
        const unsigned char* window = in.bytes + at;
        const Bytes v = load64(window);
        const __m256i classLow = classify(v.low, t.codeLow, t.codeHigh);
        const __m256i classHigh = classify(v.high, t.codeLow, t.codeHigh);
        const std::uint64_t keep = ~anyOf(classLow, classHigh, dropped);
        std::uint64_t pending = anyOf(classLow, classHigh, stops) | wordStarts(window, t);
        unsigned from = 0;
        for (;;) {
            const auto to = static_cast<unsigned>(_tzcnt_u64(pending));  // 64: no stop ahead
            pack(window, keep, from, to, out);
            if (to == 64) break;
            const unsigned char b = window[to];
            if (b == '\n')
                rules::lineFeedRule(out);
            else if (b == '{' || b == '}')
                rules::braceRule(out, b);
            else
                return at + to;
            pending &= pending - 1;
            from = to + 1;
        }
        at += windowBytes;
    }
    return at;
}

}  // namespace

BRV_AVX2 PassEnd runAvx2(StepMachine& m) {
    const rules::Input in = m.in;
    const Tables t = loadTables();
    while (m.s.cursor < in.end) {
        const std::uint64_t at = m.s.cursor;
        if (in.end - at >= reach) {
            if (!m.room(static_cast<std::size_t>(in.end - at) + storeSlack)) return PassEnd::OutOfMemory;
            rules::Tail out = m.out;
            std::uint64_t stop = at;
            switch (m.s.mode) {
                case ScanMode::Markup: stop = copyUntil(in, at, out, MarkupStops{}); break;
                case ScanMode::Code:
                    if (!m.s.afterElse && !m.s.afterReturn) stop = codeRun(in, at, out, m.s, t);
                    break;
                case ScanMode::Enclosed:
                    if (m.s.inLineComment)
                        stop = skipUntil(in, at, LineCommentStops{});
                    else if (m.s.inBlockComment)
                        stop = skipUntil(in, at, BlockCommentStops{});
                    else if (m.s.inDoubleQuote)
                        stop = copyUntil(in, at, out, LiteralStops{'"'});
                    else if (m.s.inSingleQuote)
                        stop = copyUntil(in, at, out, LiteralStops{'\''});
                    break;
            }
            m.out = out;
            m.s.cursor = stop;
        }
        // The byte the run stopped at, or one of the last few: a step.
        if (m.s.cursor < in.end)
            if (const PassEnd end = m.step(); end != PassEnd::Finished) return end;
    }
    return PassEnd::Finished;
}

#else

PassEnd runAvx2(StepMachine& machine) { return runSteps(machine); }

#endif

}  // namespace brv

// The AVX2 engine: the step machine's pass, with the bytes that need no
// rule of their own found 64 at a time and copied or dropped in bulk.
//
// Two stages per 64-byte block. The mask stage classifies the block's
// bytes with vector compares and nibble-table lookups into bit masks, one
// bit a byte: the bytes the current mode must stop at, and in code the
// blanks it drops, and the block's bytes but those blanks are packed once
// (AVX2 has no byte compress: shuffles by table, 8 bytes a lookup). The
// second stage visits only the set bits, by tzcnt: it writes the kept bytes
// between two stops with one copy from the packed block, however many runs
// of blanks split them (a loop over the runs mispredicts its exit often),
// copies a literal whole, and hands each stop to the step of the step
// machine (compact/step_machine.hpp) that its kind of byte takes: it
// decides no rule of its own.
// Every byte it passes over is a step of one byte that writes that byte or
// nothing, so it owes nothing to the progress text (compact/step_machine.hpp).
// What it may pass over or apply in bulk, mode by mode, is said where it is
// decided; the tests and the fuzz target hold it to the step machine alone.
//
// The blocks are the 64 bytes from each multiple of 64 from the input's
// start. A block is looked at only where 128 bytes remain from its start
// (the block, the two bytes after it that the tests for openers and words
// look at, and a copy of 64 bytes from anywhere in it); the last bytes go
// by steps.
#include "compact/engines.hpp"
#include "compact/processor.hpp"
#include "compact/step_machine.hpp"

#if defined(BRV_X86_64)
#define BRV_AVX2_ENGINE 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace brv {

#ifdef BRV_AVX2_ENGINE
namespace {

constexpr std::uint64_t blockBytes = 64;
constexpr std::uint64_t reach = 2 * blockBytes;
// Output room past the bytes written: a block's copies run up to 64 bytes
// past what they keep.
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
    // By the low nibble alone: a wider class, for one shuffle instead of two.
    constexpr unsigned char lowClassOf(unsigned char b) const { return b >= 0x80 ? 0 : low[b & 15]; }
};

// The code bytes a block stops at or drops, one class a bit.
// Bytes that share a bit must not mix their nibbles into a third byte's,
// hence blank and tab, and "<" and the others that may open something,
// apart.
enum CodeClass : unsigned char {
    Return = 0x01,      // carriage return: dropped at its stop (too rare for a mask of its own)
    Space = 0x02,       // blank: dropped, or the blank rule while a keyword waits
    Tab = 0x04,         // tab: as a blank
    LineFeed = 0x08,    // the line feed rule
    QuoteSlash = 0x10,  // '"' '\'' '/': may open a literal or comment
    Angle = 0x20,       // '<': may open an end tag or an HTML comment
    Brace = 0x40,       // the brace rule
    Blank = Space | Tab,
    Opener = QuoteSlash | Angle,
};

constexpr NibbleTable makeCodeClasses() {
    NibbleTable t;
    for (const auto& [b, bit] : std::initializer_list<std::pair<unsigned char, CodeClass>>{
             {'\r', Return}, {' ', Space}, {'\t', Tab}, {'\n', LineFeed}, {'"', QuoteSlash}, {'\'', QuoteSlash},
             {'/', QuoteSlash}, {'<', Angle}, {'{', Brace}, {'}', Brace}})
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
// words, with a bit for each word set in the first-letter table for its
// first letter, in the second for its second and in the third for its
// third. The first letter is classed by both nibbles, the second and third
// by their low nibble alone (lowClassOf): nibbles mix, and more so without
// the high one, so other triples pass too (the step machine turns them
// down, and those few stops cost less than two more lookups in every
// block); no triple that starts a word is missed.
struct WordTables {
    NibbleTable first, second, third;
};

// Nine words and eight bits: the last, "break", shares the bit of
// "function", the pair whose mixed letters let the fewest other triples
// through in real code (a bit for each second letter lets a sixth more by).
constexpr std::size_t sharedWord = rules::words::all.size() - 1;
static_assert(rules::words::all.size() == 9 && rules::words::all[sharedWord].text == rules::breakWord);

constexpr WordTables makeWordTables() {
    WordTables t;
    std::size_t functionIndex = 0;
    while (rules::words::all[functionIndex].text != rules::functionWord) ++functionIndex;
    for (std::size_t i = 0; i < rules::words::all.size(); ++i) {
        const std::string_view text = rules::words::all[i].text;
        const auto bit = static_cast<unsigned char>(1u << (i == sharedWord ? functionIndex : i));
        t.first.add(static_cast<unsigned char>(text[0]), bit);
        t.second.add(static_cast<unsigned char>(text[1]), bit);
        t.third.add(static_cast<unsigned char>(text[2]), bit);
    }
    return t;
}
constexpr WordTables wordTables = makeWordTables();

constexpr bool everyWordPasses() {
    for (const auto& word : rules::words::all) {
        const auto bits = wordTables.first.classOf(static_cast<unsigned char>(word.text[0])) &
                          wordTables.second.lowClassOf(static_cast<unsigned char>(word.text[1])) &
                          wordTables.third.lowClassOf(static_cast<unsigned char>(word.text[2]));
        if (bits == 0) return false;
    }
    return true;
}
static_assert(everyWordPasses(), "a word's first three letters do not pass the word tables");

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

// The class bits of each byte, by the nibble table (low, high). The byte
// itself indexes the low table: a shuffle gives 0 for an index of 0x80 and
// above, as classOf does.
BRV_AVX2 inline __m256i classify(__m256i v, __m256i low, __m256i high) {
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0f));
    return _mm256_and_si256(_mm256_shuffle_epi8(low, v), _mm256_shuffle_epi8(high, hi));
}

// Bit i set where byte i of either vector is not 0: adding 0x7f with
// saturation sets the top bit of every byte but 0, for the movemask.
BRV_AVX2 inline std::uint64_t nonZero(__m256i low, __m256i high) {
    const __m256i top = _mm256_set1_epi8(0x7f);
    return bits(_mm256_adds_epu8(low, top), _mm256_adds_epu8(high, top));
}

// Bit i set where byte i has any of `wanted` among its class bits.
BRV_AVX2 inline std::uint64_t anyOf(__m256i classLow, __m256i classHigh, unsigned char wanted) {
    const __m256i w = _mm256_set1_epi8(static_cast<char>(wanted));
    return nonZero(_mm256_and_si256(classLow, w), _mm256_and_si256(classHigh, w));
}

struct Tables {
    __m256i codeLow, codeHigh;
    __m256i firstLow, firstHigh, secondLow, thirdLow;
};

BRV_AVX2 inline Tables loadTables() {
    return {table(codeClasses.low),       table(codeClasses.high),      table(wordTables.first.low),
            table(wordTables.first.high), table(wordTables.second.low), table(wordTables.third.low)};
}

// The word bits of the 32 bytes `v` from `p`; the second and third letters by
// their low nibble, a shuffle of the bytes themselves (lowClassOf).
BRV_AVX2 inline __m256i wordBits(const unsigned char* p, __m256i v, const Tables& t) {
    return _mm256_and_si256(_mm256_and_si256(classify(v, t.firstLow, t.firstHigh),
                                             _mm256_shuffle_epi8(t.secondLow, load(p + 1))),
                            _mm256_shuffle_epi8(t.thirdLow, load(p + 2)));
}

// The masks of one block of 64 input bytes for one kind of span, made the
// first time the pass looks at the block in that kind and kept while it
// moves about in it (a step and back, a literal and back to code).
template <class Masks>
struct BlockCache {
    std::uint64_t block = ~std::uint64_t{0};
    Masks masks{};
};

// Code: blanks and tabs, and the bytes that always stop a block (carriage
// returns, line feeds, braces, quotes, "/", "<", and where a word may
// start). "(" stops it only while a function head waits, which is rare: its
// mask is made then (runMasks).
struct CodeMasks {
    std::uint64_t kept, stops;  // kept: all but the blanks
};

BRV_AVX2 inline CodeMasks codeMasks(const unsigned char* block, const Tables& t) {
    const Bytes v = load64(block);
    const __m256i low = classify(v.low, t.codeLow, t.codeHigh);
    const __m256i high = classify(v.high, t.codeLow, t.codeHigh);
    // The stops' class bits and the word bits together, for one test of each byte.
    const __m256i stopClasses = _mm256_set1_epi8(static_cast<char>(Return | LineFeed | Opener | Brace));
    const std::uint64_t stops = nonZero(_mm256_or_si256(_mm256_and_si256(low, stopClasses), wordBits(block, v.low, t)),
                                        _mm256_or_si256(_mm256_and_si256(high, stopClasses), wordBits(block + 32, v.high, t)));
    return {~anyOf(low, high, Blank), stops};
}

// Page text: a byte is copied by its step unless "<script" starts there,
// which needs a "<" followed by "s" or "S".
BRV_AVX2 inline std::uint64_t markupStops(const unsigned char* block) {
    const Bytes next = load64(block + 1);
    const __m256i lower = _mm256_set1_epi8(0x20);
    return equal(load64(block), '<') & equal({_mm256_or_si256(next.low, lower), _mm256_or_si256(next.high, lower)}, 's');
}

// A line comment: a byte is dropped by its step unless it is the line feed
// or "-->" starts there.
BRV_AVX2 inline std::uint64_t lineCommentStops(const unsigned char* block) {
    const Bytes v = load64(block);
    return equal(v, '\n') | (equal(v, '-') & equal(load64(block + 1), '-') & equal(load64(block + 2), '>'));
}

// A block comment: a byte is dropped by its step unless "*/" starts there.
BRV_AVX2 inline std::uint64_t blockCommentStops(const unsigned char* block) {
    return equal(load64(block), '*') & equal(load64(block + 1), '/');
}

// A literal: a byte is copied by its step unless it is a backslash before
// a line break, or the literal's quote where the byte before is no
// backslash. So the closing quotes are quote & ~(backslash << 1), with the
// backslash before the block carried in.
struct LiteralMasks {
    std::uint64_t doubleStops, singleStops;
};

BRV_AVX2 inline LiteralMasks literalMasks(const unsigned char* block, bool backslashBefore) {
    const Bytes v = load64(block);
    const Bytes next = load64(block + 1);
    const std::uint64_t backslash = equal(v, '\\');
    const std::uint64_t escaped = backslash << 1 | static_cast<std::uint64_t>(backslashBefore);
    const std::uint64_t continuations = backslash & (equal(next, '\n') | equal(next, '\r'));
    return {(equal(v, '"') & ~escaped) | continuations, (equal(v, '\'') & ~escaped) | continuations};
}

// ---- The second stage ------------------------------------------------------------

// The index of the lowest set bit, 64 for none: tzcnt, as _tzcnt_u64, but
// without the zeroing of its destination that GCC puts before each one (for
// a false dependency of some older Intel cores), an instruction in every
// turn of the loops over stops and kept runs.
BRV_AVX2 inline std::uint64_t lowestBit(std::uint64_t x) {
    std::uint64_t index;
    __asm__("tzcnt %1, %0" : "=r"(index) : "r"(x) : "cc");
    return index;
}

// For each byte of a mask, the shuffle that gathers the bytes of its set
// bits, in order, to the front of 8 bytes; `offset` is added to each index
// (8 for the high half of 16 bytes).
constexpr std::array<std::uint64_t, 256> makeGathers(unsigned offset) {
    std::array<std::uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned n = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (m >> i & 1) t[m] |= static_cast<std::uint64_t>(i + offset) << (8 * n++);
    }
    return t;
}
constexpr std::array<std::uint64_t, 256> lowGathers = makeGathers(0), highGathers = makeGathers(8);

// The number of set bits, as _mm_popcnt_u64 but without the zeroing GCC
// puts before it (as for lowestBit).
BRV_AVX2 inline std::uint64_t bitCount(std::uint64_t x) {
    std::uint64_t n;
    __asm__("popcnt %1, %0" : "=r"(n) : "r"(x) : "cc");
    return n;
}

// The high half of a vector is stored as a double that may sit at any
// address (one movhpd): _mm_storeh_pd stores through a double*, which must
// be aligned to 8 bytes, and the packed bytes' places are not.
typedef double AnyPlaceDouble __attribute__((aligned(1), may_alias));

// The bytes of the block at the bits of `kept`, in order, to `to` (up to 64
// bytes written). The same work for every block whatever its bytes, 16 at a
// time, each half gathered by the shuffle for its 8 bits: no branch on how
// many runs of kept bytes there are.
BRV_AVX2 inline void compress(const unsigned char* block, std::uint64_t kept, unsigned char* to) {
    for (unsigned h = 0; h < 4; ++h) {
        const auto bits16 = static_cast<std::uint64_t>(static_cast<std::uint16_t>(kept >> (16 * h)));
        const auto low = static_cast<unsigned char>(bits16);
        const auto high = static_cast<unsigned char>(bits16 >> 8);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * h));
        const __m128i shuffle = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(lowGathers[low])),
                                                 static_cast<long long>(highGathers[high]), 1);
        const __m128i gathered = _mm_shuffle_epi8(v, shuffle);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), gathered);
        *reinterpret_cast<AnyPlaceDouble*>(to + bitCount(low)) = _mm_castsi128_pd(gathered)[1];
        to += bitCount(bits16);
    }
}

class Avx2Pass {
public:
    // A pass up to `until`: the end of the input, or a multiple of
    // blockBytes before it. The blocks it runs on end there.
    BRV_AVX2 Avx2Pass(StepMachine& machine, std::uint64_t until)
        : m_(machine), in_(machine.input()), until_(until), blocks_(blocksBefore(in_.end, until)), t_(loadTables()) {}

    // The steps from the cursor to the first step boundary at or past `until`.
    BRV_AVX2 PassEnd run(rules::Tail& out) {
        while (m_.cursor() < until_) {
            if (m_.cursor() / blockBytes < blocks_) {
                if (!m_.room(out, static_cast<std::size_t>(in_.end - m_.cursor()) + storeSlack)) return PassEnd::OutOfMemory;
                m_.passOver(spanRun(m_.cursor(), out));
                if (stopped_ != PassEnd::Finished) return stopped_;
            }
            // The byte the run stopped at, or one of the last few: a step.
            if (m_.cursor() < until_)
                if (const PassEnd end = m_.step(out); end != PassEnd::Finished) return end;
        }
        return PassEnd::Finished;
    }

private:
    using Span = StepMachine::Span;

    static std::uint64_t blocksBefore(std::uint64_t end, std::uint64_t until) {
        const std::uint64_t all = end >= reach ? (end - reach) / blockBytes + 1 : 0;
        return until < end ? std::min(all, until / blockBytes) : all;
    }

    BRV_AVX2 std::uint64_t spanRun(std::uint64_t at, rules::Tail& out) {
        switch (m_.span()) {
            case Span::Markup: return copyRun<Span::Markup>(at, out);
            case Span::Code: return codeRun(at, out);
            case Span::LineComment: return skipRun<Span::LineComment>(at);
            case Span::BlockComment: return skipRun<Span::BlockComment>(at);
            case Span::DoubleQuote: return copyRun<Span::DoubleQuote>(at, out);
            case Span::SingleQuote: return copyRun<Span::SingleQuote>(at, out);
            case Span::TokenAwaited:
            case Span::None: break;
        }
        return at;
    }

    const unsigned char* block(std::uint64_t k) const { return in_.bytes + k * blockBytes; }

    BRV_AVX2 std::uint64_t markup(std::uint64_t k) {
        if (markup_.block != k) markup_ = {k, markupStops(block(k))};
        return markup_.masks;
    }
    BRV_AVX2 std::uint64_t lineComment(std::uint64_t k) {
        if (lineComment_.block != k) lineComment_ = {k, lineCommentStops(block(k))};
        return lineComment_.masks;
    }
    BRV_AVX2 std::uint64_t blockComment(std::uint64_t k) {
        if (blockComment_.block != k) blockComment_ = {k, blockCommentStops(block(k))};
        return blockComment_.masks;
    }
    BRV_AVX2 const LiteralMasks& literal(std::uint64_t k) {
        if (literal_.block != k) literal_ = {k, literalMasks(block(k), k > 0 && block(k)[-1] == '\\')};
        return literal_.masks;
    }
    // With the masks, the block's bytes but its blanks, packed (runMasks).
    BRV_AVX2 const CodeMasks& code(std::uint64_t k) {
        if (code_.block != k) {
            code_ = {k, codeMasks(block(k), t_)};
            compress(block(k), code_.masks.kept, packed_.data());
        }
        return code_.masks;
    }

    template <Span kind>
    BRV_AVX2 std::uint64_t stopsOf(std::uint64_t k) {
        if constexpr (kind == Span::Markup) return markup(k);
        if constexpr (kind == Span::LineComment) return lineComment(k);
        if constexpr (kind == Span::BlockComment) return blockComment(k);
        if constexpr (kind == Span::DoubleQuote) return literal(k).doubleStops;
        if constexpr (kind == Span::SingleQuote) return literal(k).singleStops;
    }

    // Bytes copied by their steps up to the first stop of the span,
    // block by block; returns the stop, or the end of the blocks.
    template <Span kind>
    BRV_AVX2 std::uint64_t copyRun(std::uint64_t at, rules::Tail& out) {
        for (std::uint64_t k = at / blockBytes; k < blocks_; ++k) {
            const Bytes v = load64(in_.bytes + at);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end), v.low);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end + 32), v.high);
            const std::uint64_t stops = stopsOf<kind>(k) >> (at % blockBytes);
            if (stops != 0) {
                out.end += _tzcnt_u64(stops);
                return at + _tzcnt_u64(stops);
            }
            out.end += (k + 1) * blockBytes - at;
            at = (k + 1) * blockBytes;
        }
        return at;
    }

    // Bytes dropped by their steps up to the first stop.
    template <Span kind>
    BRV_AVX2 std::uint64_t skipRun(std::uint64_t at) {
        for (std::uint64_t k = at / blockBytes; k < blocks_; ++k) {
            if (const std::uint64_t stops = stopsOf<kind>(k) >> (at % blockBytes); stops != 0) return at + _tzcnt_u64(stops);
            at = (k + 1) * blockBytes;
        }
        return at;
    }

    // The bytes a code run keeps in block k (all but the blanks, or all
    // while a keyword waits for a blank), those bytes packed (`from`), and
    // the stops from `at` on, by the flags.
    struct RunMasks {
        std::uint64_t kept;
        const unsigned char* from;
        std::uint64_t pending;
    };
    BRV_AVX2 RunMasks runMasks(std::uint64_t k, const CodeMasks& c, std::uint64_t at, bool waits, bool head) {
        const std::uint64_t ahead = ~std::uint64_t{0} << (at % blockBytes);
        const unsigned char* const bytes = block(k);
        if (!waits) return {c.kept, packed_.data(), c.stops & ahead};
        return {~std::uint64_t{0}, bytes, (c.stops | ~c.kept | (head ? equal(load64(bytes), '(') : 0)) & ahead};
    }

    // The place among the packed bytes of the kept byte at or after the
    // block's byte `at`. (Places and indexes as 64-bit values, as
    // lowestBit gives them: no zero extensions in the loop over stops.)
    BRV_AVX2 static std::uint64_t packedAt(const RunMasks& r, std::uint64_t at) {
        return bitCount(_bzhi_u64(r.kept, static_cast<unsigned>(at % blockBytes)));
    }

    // The packed bytes from `first` up to the kept bytes before the block's
    // byte `to`, to the output: one copy of 64 bytes, whatever the runs of
    // kept and dropped bytes among them. Returns the place of the byte at `to`.
    BRV_AVX2 static std::uint64_t pack(const RunMasks& r, std::uint64_t first, std::uint64_t to, rules::Tail& out) {
        const std::uint64_t past = bitCount(_bzhi_u64(r.kept, static_cast<unsigned>(to)));  // (bzhi keeps all bits for 64)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end), load(r.from + first));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end + 32), load(r.from + first + 32));
        out.end += past - first;
        return past;
    }

    // Code while no token is awaited ("else" or "return"): the bytes that
    // need no rule are packed, and each stop is handed to the step its kind
    // of byte takes (the steps by name of compact/step_machine.hpp), or to
    // step() by way of the cursor where it is one the run does not take (an
    // end tag, an HTML comment opener, a literal to leave to the steps). A
    // "/" or "<" that opens nothing, or a letter where no word starts, is
    // kept: written with the bytes after it. The run goes on with the flags
    // the steps leave, until a token is awaited.
    // Inlined where the output's end is a local, so that it stays in
    // registers: through a reference from elsewhere, every byte stored may
    // be the end itself, which is then loaded again.
    BRV_AVX2 __attribute__((always_inline)) std::uint64_t codeRun(std::uint64_t at, rules::Tail& out) {
        bool waits = m_.keywordWaits();
        bool head = m_.functionHeadWaits();
        for (std::uint64_t k = at / blockBytes; k < blocks_; k = at / blockBytes) {
            const CodeMasks& c = code(k);
            const unsigned char* const bytes = block(k);
            RunMasks r = runMasks(k, c, at, waits, head);
            // The place of the first packed byte not yet written: the stretch
            // before each stop is written, then the pass goes on after the stop
            // (a stop is always a kept byte).
            std::uint64_t first = packedAt(r, at);
            at = (k + 1) * blockBytes;
            for (;;) {
                const std::uint64_t to = lowestBit(r.pending);  // 64: no stop ahead
                const std::uint64_t stopAt = pack(r, first, to, out);
                if (to == 64) break;
                first = stopAt + 1;
                r.pending &= r.pending - 1;
                const std::uint64_t stop = k * blockBytes + to;
                const unsigned char b = bytes[to];
                if (b == '\n') [[likely]] {
                    m_.lineFeedStep(out);
                } else if (b == '{' || b == '}') {
                    m_.braceStep(out, b);
                } else if (b == '\r') {
                    m_.carriageReturnStep();
                } else if (b == '"' || b == '\'') {
                    const std::uint64_t close = closingQuote(stop, b);
                    if (close == 0) return stop;
                    copy(stop, close + 1, out);
                    m_.literalCopiedStep();
                    at = close + 1;
                    if (at >= (k + 1) * blockBytes) break;
                    // On in the same block, from the byte after the literal.
                    first = packedAt(r, at);
                    r.pending &= ~std::uint64_t{0} << (at % blockBytes);
                    at = (k + 1) * blockBytes;
                } else {
                    PassEnd end = PassEnd::Finished;
                    if (b == '/' || b == '<') {
                        const rules::CodeTest test = rules::codeTestAt(in_, stop);
                        if (test == rules::CodeTest::None) {
                            first = stopAt;  // kept: written with the bytes after it
                            continue;
                        }
                        if (test != rules::CodeTest::LineComment && test != rules::CodeTest::BlockComment) return stop;
                        comment(stop, test);
                        at = m_.cursor();
                        if (m_.span() != Span::Code) return at;
                    } else if (b == ' ' || b == '\t') {
                        m_.blankStep(out, stop);  // a keyword waits: the masks stop at blanks then
                        at = stop + 1;
                    } else {
                        // A letter is tested for a word once, here, and the step of
                        // the word that matches is taken without testing again.
                        rules::WordMatch word;
                        if (rules::isLetter(b)) {
                            word = rules::wordAt(in_, stop);
                            if (word.test == rules::WordTest::None) {
                                first = stopAt;
                                continue;
                            }
                        }
                        end = m_.compactionStepAt(out, stop, word);
                        at = m_.cursor();
                    }
                    if (end != PassEnd::Finished) {
                        stopped_ = end;
                        return at;
                    }
                    if (m_.tokenAwaited()) {
                        // The steps up to the token awaited, and the run goes on
                        // after them, with room made again.
                        end = m_.awaitedTokenSteps(out, blocks_ * blockBytes);
                        at = m_.cursor();
                        if (end != PassEnd::Finished) {
                            stopped_ = end;
                            return at;
                        }
                        if (m_.span() != Span::Code || at >= blocks_ * blockBytes) return at;
                        if (!m_.room(out, static_cast<std::size_t>(in_.end - at) + storeSlack)) {
                            stopped_ = PassEnd::OutOfMemory;
                            return at;
                        }
                    }
                    waits = m_.keywordWaits();
                    head = m_.functionHeadWaits();
                    if (at >= (k + 1) * blockBytes) break;
                    // On in the same block with the flags the steps left.
                    r = runMasks(k, c, at, waits, head);
                    first = packedAt(r, at);
                    at = (k + 1) * blockBytes;
                }
            }
        }
        return at;
    }

    // A comment in code: the opener's step, then the steps of the bytes it
    // drops (one byte each, nothing written) passed over, then the step of
    // its end, which leaves the flags as they were. Where its end is not in
    // sight (or a line comment holds "-->") the pass stays in the comment,
    // for the steps and the runs of its span.
    BRV_AVX2 void comment(std::uint64_t at, rules::CodeTest test) {
        m_.commentOpenerStep(at, test);
        const std::uint64_t end = test == rules::CodeTest::LineComment ? lineCommentEnd(m_.cursor()) : blockCommentEnd(m_.cursor());
        if (end != 0) m_.commentEndStep(end);
    }

    // The line feed that ends a line comment from `at` on, or 0 where
    // "-->" comes first or neither is in sight. 32 bytes at a time, as
    // lineCommentStops; a window is looked at where 64 bytes remain from it.
    BRV_AVX2 std::uint64_t lineCommentEnd(std::uint64_t at) const {
        for (; in_.end - at >= 64; at += 32) {
            const __m256i v = load(in_.bytes + at);
            std::uint32_t stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
            const __m256i dashes = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
            if (!_mm256_testz_si256(dashes, dashes))
                stops |= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
                    dashes, _mm256_and_si256(_mm256_cmpeq_epi8(load(in_.bytes + at + 1), _mm256_set1_epi8('-')),
                                             _mm256_cmpeq_epi8(load(in_.bytes + at + 2), _mm256_set1_epi8('>'))))));
            if (stops != 0) {
                const std::uint64_t stop = at + _tzcnt_u32(stops);
                return in_[stop] == '\n' ? stop : 0;
            }
        }
        return 0;
    }

    // The "*/" that ends a block comment from `at` on, or 0 where none is in
    // sight; as lineCommentEnd.
    BRV_AVX2 std::uint64_t blockCommentEnd(std::uint64_t at) const {
        for (; in_.end - at >= 64; at += 32) {
            const __m256i stars = _mm256_cmpeq_epi8(load(in_.bytes + at), _mm256_set1_epi8('*'));
            const __m256i slashes = _mm256_cmpeq_epi8(load(in_.bytes + at + 1), _mm256_set1_epi8('/'));
            if (const auto stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(stars, slashes))); stops != 0)
                return at + _tzcnt_u32(stops);
        }
        return 0;
    }

    // A literal that closes with no line continuation in it is copied whole
    // (literalCopiedStep). The closing quote after the one at `open`, or 0
    // for a literal to leave to the steps. Most literals are short, so 32 bytes at a time from the
    // quote on, with the masks of literalMasks (the byte before the first
    // window is the quote, no backslash); a line break is looked for only
    // where a window has a backslash.
    BRV_AVX2 std::uint64_t closingQuote(std::uint64_t open, unsigned char quote) {
        const __m256i quotes = _mm256_set1_epi8(static_cast<char>(quote));
        const __m256i backslashes = _mm256_set1_epi8('\\');
        std::uint32_t backslashBefore = 0;
        // A window is looked at where the 64 bytes from its start remain: its
        // bytes, the byte after it, and the copy of the literal.
        for (std::uint64_t at = open + 1; in_.end - at >= 64; at += 32) {
            const __m256i v = load(in_.bytes + at);
            const auto backslash = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, backslashes)));
            std::uint32_t stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, quotes))) &
                                  ~(backslash << 1 | backslashBefore);
            if (backslash != 0) {
                const __m256i next = load(in_.bytes + at + 1);
                stops |= backslash & static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
                                         _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\n')),
                                         _mm256_cmpeq_epi8(next, _mm256_set1_epi8('\r')))));
            }
            if (stops != 0) {
                const std::uint64_t stop = at + _tzcnt_u32(stops);
                return in_[stop] == quote ? stop : 0;
            }
            backslashBefore = backslash >> 31;
        }
        return 0;
    }

    // The input bytes [from, to) to the output, 32 at a time.
    BRV_AVX2 void copy(std::uint64_t from, std::uint64_t to, rules::Tail& out) {
        for (std::uint64_t i = 0; i < to - from; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.end + i), load(in_.bytes + from + i));
        out.end += to - from;
    }

    StepMachine& m_;
    const rules::Input in_;
    const std::uint64_t until_;
    const std::uint64_t blocks_;  // the blocks with `reach` bytes from their start, before until_
    const Tables t_;
    BlockCache<std::uint64_t> markup_, lineComment_, blockComment_;
    BlockCache<LiteralMasks> literal_;
    BlockCache<CodeMasks> code_;
    std::array<unsigned char, 2 * blockBytes> packed_{};  // and 64 bytes past them, for a copy from any of them
    PassEnd stopped_ = PassEnd::Finished;  // a step inside a run that stopped the pass
};

}  // namespace

BRV_AVX2 PassEnd runAvx2(StepMachine& m, std::uint64_t until) {
    rules::Tail out = m.tail();
    const PassEnd end = Avx2Pass(m, until).run(out);
    m.endRun(out);
    return end;
}

#else

PassEnd runAvx2(StepMachine& machine, std::uint64_t until) { return runSteps(machine, until); }

#endif

}  // namespace brv

#include "compact/plain_code.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRV_WIDE_SCAN 1
#include <immintrin.h>
#endif

namespace brv {

#ifdef BRV_WIDE_SCAN
namespace {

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

// Byte classes by nibbles: a byte is in a class when the class bit is set
// both in the entry for its low nibble and in the entry for its high one.
// What a window must stop at or drop:
//   0x01 carriage return (dropped)         0x02 blank
//   0x04 line feed                         0x08 '"' '\'' '/'
//   0x10 '<'                               0x20 '{' '}'
//   0x40 tab                               0x80 '('
// Blanks and tabs are dropped unless a keyword waits for them; then they
// stop the window, and so does "(" after "function".
constexpr unsigned char stopLow[16] = {0x02, 0, 0x08, 0, 0, 0, 0, 0x08, 0x80, 0x40, 0x04, 0x20, 0x10, 0x21, 0, 0x08};
constexpr unsigned char stopHigh[16] = {0x45, 0, 0x8A, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0};
// A keyword's first three letters (var cas new ret thr typ fun els bre):
// one bit for each second letter, set for the first letters it can follow
// (with a few extra: fa sa be ~e), for the second letter itself, and for
// the third letters that can follow the pair.
//   0x01 a: c f s v, then r s    0x02 e: b n r ~, then w t    0x04 h: t, then r
//   0x08 y: t, then p            0x10 u: f, then n            0x20 l: e, then s
//   0x40 r: b, then e
constexpr unsigned char pairFirstLow[16] = {0, 0, 0x42, 0x01, 0x0C, 0x20, 0x11, 0, 0, 0, 0, 0, 0, 0, 0x02, 0};
constexpr unsigned char pairFirstHigh[16] = {0, 0, 0, 0, 0, 0, 0x73, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr unsigned char pairSecondLow[16] = {0, 0x01, 0x40, 0, 0, 0x12, 0, 0, 0x04, 0x08, 0, 0, 0x20, 0, 0, 0};
constexpr unsigned char pairSecondHigh[16] = {0, 0, 0, 0, 0, 0, 0x27, 0x58, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr unsigned char pairThirdLow[16] = {0x08, 0, 0x05, 0x21, 0x02, 0x40, 0, 0x02, 0, 0, 0, 0, 0, 0, 0x10, 0};
constexpr unsigned char pairThirdHigh[16] = {0, 0, 0, 0, 0, 0, 0x50, 0x2F, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("ssse3,popcnt"))) inline __m128i table(const unsigned char (&entries)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries));
}

__attribute__((target("ssse3,popcnt"))) inline __m128i classify(__m128i bytes, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0f);
    const __m128i lo = _mm_and_si128(bytes, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    return _mm_and_si128(_mm_shuffle_epi8(low, lo), _mm_shuffle_epi8(high, hi));
}

__attribute__((target("ssse3,popcnt"))) inline unsigned nonZero(__m128i v) {
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xffff;
}

// The closing quote of the literal that the quote at `open` starts, or the
// end of the input where the literal runs to the end or holds a line
// continuation (a step of more than one byte, which the pass must take).
// As in the pass, a quote closes unless the byte before it is a backslash.
std::uint64_t closingQuote(const rules::Input& in, std::uint64_t open) {
    const unsigned char quote = in[open];
    std::uint64_t from = open + 1;
    for (;;) {
        const std::uint64_t hit = in.findEither(from, quote, '\\');
        if (hit == in.end) return in.end;
        if (in[hit] == '\\') {
            if (rules::continuationAt(in, hit) != 0) return in.end;
        } else if (rules::closesLiteral(in, hit)) {
            return hit;
        }
        from = hit + 1;
    }
}

// The flags of a run that the wide scan reads and changes.
struct Spacing {
    bool spaceAfterKeyword;
    bool functionHead;
};

__attribute__((target("ssse3,popcnt"))) inline std::uint64_t copyWindows(const rules::Input& in, std::uint64_t at,
                                                                          rules::Tail& out, Spacing& flags) {
    const __m128i tStopLow = table(stopLow), tStopHigh = table(stopHigh);
    const __m128i tFirstLow = table(pairFirstLow), tFirstHigh = table(pairFirstHigh);
    const __m128i tSecondLow = table(pairSecondLow), tSecondHigh = table(pairSecondHigh);
    const __m128i tThirdLow = table(pairThirdLow), tThirdHigh = table(pairThirdHigh);
    const __m128i eight = _mm_set1_epi8(8);
    // Each window looks at 18 bytes: its 16 and the two after, for the
    // letters that may start a keyword.
    while (in.end - at >= plainCodeReach) {
        // What is dropped and what stops depends on the flags; a stop that
        // changes them ends the window, and the next starts after it.
        const bool waits = flags.spaceAfterKeyword;
        const __m128i droppedBits = _mm_set1_epi8(waits ? 0x01 : 0x43);
        const __m128i stopBits =
            _mm_set1_epi8(static_cast<char>(waits ? (flags.functionHead ? 0xFE : 0x7E) : 0x3C));
        const auto* window = in.bytes + at;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
        const __m128i cls = classify(bytes, tStopLow, tStopHigh);
        const __m128i pairs = _mm_and_si128(
            _mm_and_si128(classify(bytes, tFirstLow, tFirstHigh),
                          classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 1)), tSecondLow, tSecondHigh)),
            classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 2)), tThirdLow, tThirdHigh));
        const unsigned dropped = nonZero(_mm_and_si128(cls, droppedBits));
        const unsigned stops = nonZero(_mm_or_si128(_mm_and_si128(cls, stopBits), pairs));
        // Segment by segment between stops: the kept bytes packed to the
        // front of each half of the window and stored eight at a time.
        unsigned from = 0;
        for (;;) {
            const unsigned ahead = stops >> from << from;
            const auto to = static_cast<unsigned>(__builtin_ctz(ahead | 0x10000));  // 16: no stop ahead
            const unsigned keep = ~dropped & ((1u << to) - 1) & ~((1u << from) - 1);
            const __m128i low = _mm_shuffle_epi8(
                bytes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packShuffles[keep & 0xff])));
            const __m128i high = _mm_shuffle_epi8(
                bytes, _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&packShuffles[keep >> 8])), eight));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out.end), low);
            out.end += __builtin_popcount(keep & 0xff);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out.end), high);
            out.end += __builtin_popcount(keep >> 8);
            if (to == 16) {
                at += 16;
                break;
            }

            // The stop byte: most are decided here by the same rules.
            const std::uint64_t stop = at + to;
            const unsigned char b = in[stop];
            if (b == '\n') {
                rules::lineFeedRule(out);
            } else if (b == '{' || b == '}') {
                rules::braceRule(out, b);
            } else if (b == ' ' || b == '\t') {
                // Only while a keyword waits: the blank rule clears the flag.
                rules::blankRule(flags.spaceAfterKeyword, flags.functionHead, out, in.nameFollows(stop));
                at = stop + 1;
                break;
            } else if (b == '(') {
                // Only after "function": the head no longer waits for a name.
                flags.spaceAfterKeyword = false;
                out.put(b);
                at = stop + 1;
                break;
            } else if (b == '"' || b == '\'') {
                // A literal that closes with no line continuation in it is
                // copied whole, as its one-byte steps would copy it.
                const std::uint64_t close = closingQuote(in, stop);
                if (close == in.end) return stop;
                std::memcpy(out.end, in.bytes + stop, close + 1 - stop);
                out.end += close + 1 - stop;
                at = close + 1;
                break;
            } else if (rules::codeTestAt(in, stop) != rules::CodeTest::None) {
                return stop;
            } else if (const rules::WordTest word = rules::wordAt(in, stop).test; word != rules::WordTest::None) {
                // A spaced keyword or "function" is a one-byte step that
                // writes its first letter and makes the next blank count;
                // "else", "return" and "break" are longer steps, for the pass.
                if (word != rules::WordTest::SpacedKeyword && word != rules::WordTest::Function) return stop;
                out.put(b);
                flags.spaceAfterKeyword = true;
                if (word == rules::WordTest::Function) flags.functionHead = true;
                at = stop + 1;
                break;
            } else {
                out.put(b);  // letters that start no keyword, or "/" or "<" that open nothing
            }
            from = to + 1;
        }
    }
    return at;
}

__attribute__((target("ssse3,popcnt"))) std::uint64_t copyWide(const rules::Input& text, std::uint64_t at,
                                                                rules::Tail& tail, bool& spaceAfterKeyword,
                                                                bool& functionHead) {
    // Locals, so that the stores into the output cannot be taken to alias
    // the caller's input, tail and flags, which would be reloaded after each.
    const rules::Input in = text;
    rules::Tail out{tail.start, tail.end};
    Spacing flags{spaceAfterKeyword, functionHead};
    const std::uint64_t stop = copyWindows(in, at, out, flags);
    tail.end = out.end;
    spaceAfterKeyword = flags.spaceAfterKeyword;
    functionHead = flags.functionHead;
    return stop;
}

bool haveWide() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}

const bool wideAvailable = haveWide();
bool wide = wideAvailable;

}  // namespace

std::uint64_t copyPlainCode(const rules::Input& in, std::uint64_t at, rules::Tail& out, bool& spaceAfterKeyword,
                            bool& functionHead) {
    return wide ? copyWide(in, at, out, spaceAfterKeyword, functionHead) : at;
}

bool plainCodeIsWide() { return wide; }

void useWideScan(bool on) { wide = on && wideAvailable; }

#else

std::uint64_t copyPlainCode(const rules::Input&, std::uint64_t at, rules::Tail&, bool&, bool&) { return at; }

bool plainCodeIsWide() { return false; }

void useWideScan(bool) {}

#endif

}  // namespace brv

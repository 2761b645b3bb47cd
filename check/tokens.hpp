// JavaScript as a stream of tokens, taken from tree-sitter's syntax tree:
// what the checker compares between the input and the compacted output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brv {

enum class TokenKind : unsigned char {
    Plain,         // a name, keyword, number or punctuator
    StatementEnd,  // a ";", written or automatic: the same token either way
    String,        // compared by value: its text without line continuations
    TemplateText,  // the text of a template between its substitutions, and its backquotes
    Regex,         // a regular expression with its flags
};

struct Token {
    std::uint64_t hash;   // of the text compared; equal hashes are taken as equal tokens
    std::uint32_t start;  // offsets in the whole text; an automatic statement end is empty
    std::uint32_t end;
    TokenKind kind;
};

// Where a stretch of JavaScript lies in a larger text. Offsets are in the
// whole text; `limit` is where the program ends (the input's end, or the end
// of a script block), which the automatic-semicolon rule looks up to.
struct Code {
    std::span<const unsigned char> text;
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t limit;
    bool asExpression = false;  // JSON: parsed as "(" text ")"
};

enum class ParseEnd : unsigned char { Parsed, Failed };  // Failed: the parser gave no tree

// Parses `code` and appends its tokens, without comments, empty statements
// (but a ";" that is the body of an if, while or for stays) and the zero-width
// tokens the parser's error recovery makes. Each statement ends in one
// StatementEnd token: its own ";", or an automatic one where the language's
// rule puts one (statementEndsAt). The tree is freed before returning.
// `errors`, when given, counts the parser's ERROR and MISSING nodes. The
// parse of a text of some KiB or more (not as an expression) is given up
// (Failed) where what the parser takes for it, its tree and its own, comes
// to more than `treeRoom` bytes, counted the same on every run.
struct ParseErrors {
    std::size_t count = 0;
};
ParseEnd collectTokens(const Code& code, std::vector<Token>& tokens, ParseErrors* errors = nullptr,
                       std::size_t treeRoom = SIZE_MAX);

// Counting the memory the parser of this thread takes (its trees and its
// own): from countParserMemory on, until parserMemoryTaken, which tells the
// most it held at once past what it held at the start. Each allocation
// counted costs a little, so only what is asked for is counted.
void countParserMemory();
std::size_t parserMemoryTaken();
// Gives back to the system what this thread keeps for its next long parse
// (as it does anyway when it ends), and what the C library keeps of the
// memory the threads freed (giveBackFreedMemory).
void giveBackMemory();

// What a long parse on this thread may hold while a WatchingTrees is: its
// tree (as the tree writes it) and the tokens the long parses before it
// have listed. Past `treeRoom` bytes, grow(held) is asked for more, and may
// wait for it; it says the new room.
// Once in each watch, when a parse has read its first measureFrom bytes,
// measure(held, parsed) tells what it holds so far for them.
class TreeWatch {
public:
    static constexpr std::size_t measureFrom = std::size_t{16} << 10;
    std::size_t treeRoom = SIZE_MAX;
    std::size_t beside = 0;  // the tokens listed so far
    bool measured = false;
    virtual std::size_t grow(std::size_t held) = 0;
    virtual void measure(std::size_t held, std::size_t parsed) = 0;

protected:
    TreeWatch() = default;
    TreeWatch(const TreeWatch&) = default;
    TreeWatch& operator=(const TreeWatch&) = default;
    ~TreeWatch() = default;
};
struct WatchingTrees {
    explicit WatchingTrees(TreeWatch& watch);
    ~WatchingTrees();
    WatchingTrees(const WatchingTrees&) = delete;
    WatchingTrees& operator=(const WatchingTrees&) = delete;

private:
    TreeWatch* before_;
};

// While one is held, long parses take their trees' memory from the C
// library's heaps, not from memory mapped apart (see the Arena): where the
// heaps are shared by the threads, what a tree frees there is taken again by
// what else the work holds, and the two do not add up.
struct TreesFromTheHeap {
    TreesFromTheHeap();
    ~TreesFromTheHeap();
    TreesFromTheHeap(const TreesFromTheHeap&) = delete;
    TreesFromTheHeap& operator=(const TreesFromTheHeap&) = delete;
};

// Whether the token is a ";" of a for statement's head (a Plain token, as
// no line break stands for one).
bool isForHeadSemicolon(const Token& token);

// The hash of these bytes as a Plain token's.
std::uint64_t tokenHash(std::span<const unsigned char> bytes);

}  // namespace brv

#include "check/tokens.hpp"

#include <tree_sitter/api.h>

// The runtime's own view of a tree, walked directly (see TokenWalk::run).
extern "C" {
#include "language.h"
#include "subtree.h"
#include "tree.h"
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>
#include <string_view>
#include <sys/mman.h>

#include "check/language.hpp"
#include "check/statement_end.hpp"
#include "check/text.hpp"
#include "check/threads.hpp"

extern "C" const TSLanguage* tree_sitter_javascript(void);

namespace brv {
namespace {

// FNV-1a, 64 bits: tokens are short, and a clash between two different
// tokens at the same place of both streams is what would hide a change.
constexpr std::uint64_t hashStart = 0xcbf29ce484222325ULL;
std::uint64_t hashByte(std::uint64_t h, unsigned char b) { return (h ^ b) * 0x100000001b3ULL; }

// The grammar's symbols the walk decides on, looked up once by name.
struct Symbols {
    TSSymbol comment, htmlComment, hashBang, string, templateString, templateSubstitution, regex, emptyStatement,
        semicolon;
    // Statements that end with a ";" of their own or an automatic one.
    std::array<TSSymbol, 13> ending;
    // Statements whose body may be a lone ";": that one is kept.
    std::array<TSSymbol, 8> control;
    TSSymbol doStatement, returnStatement, breakStatement, continueStatement;
    // "var" and "let"/"const" statements: a name declared without "=" cannot go on into the next line.
    TSSymbol variableDeclaration, lexicalDeclaration;
    TSSymbol forStatement;  // the two ";" of its head are no statement ends
};

TSSymbol named(const TSLanguage* language, const char* name) {
    return ts_language_symbol_for_name(language, name, static_cast<std::uint32_t>(std::strlen(name)), true);
}

const Symbols& symbols() {
    static const Symbols table = [] {
        const TSLanguage* js = tree_sitter_javascript();
        Symbols s{};
        s.comment = named(js, "comment");
        s.htmlComment = named(js, "html_comment");
        s.hashBang = named(js, "hash_bang_line");
        s.string = named(js, "string");
        s.templateString = named(js, "template_string");
        s.templateSubstitution = named(js, "template_substitution");
        s.regex = named(js, "regex");
        s.emptyStatement = named(js, "empty_statement");
        s.semicolon = ts_language_symbol_for_name(js, ";", 1, false);
        const char* ending[] = {"expression_statement", "variable_declaration", "lexical_declaration",
                                "import_statement",     "export_statement",     "do_statement",
                                "break_statement",      "continue_statement",   "debugger_statement",
                                "return_statement",     "throw_statement",      "field_definition",
                                "public_field_definition"};
        for (std::size_t i = 0; i < s.ending.size(); ++i) s.ending[i] = named(js, ending[i]);
        const char* control[] = {"if_statement",     "else_clause",   "while_statement", "for_statement",
                                 "for_in_statement", "do_statement",  "with_statement",  "labeled_statement"};
        for (std::size_t i = 0; i < s.control.size(); ++i) s.control[i] = named(js, control[i]);
        s.doStatement = named(js, "do_statement");
        s.returnStatement = named(js, "return_statement");
        s.breakStatement = named(js, "break_statement");
        s.continueStatement = named(js, "continue_statement");
        s.variableDeclaration = named(js, "variable_declaration");
        s.lexicalDeclaration = named(js, "lexical_declaration");
        s.forStatement = named(js, "for_statement");
        return s;
    }();
    return table;
}

template <std::size_t N>
bool isOneOf(TSSymbol symbol, const std::array<TSSymbol, N>& set) {
    for (const TSSymbol s : set)
        if (s != 0 && s == symbol) return true;
    return false;
}

bool isLineTerminatorAt(std::span<const unsigned char> text, std::uint32_t at, std::uint32_t end) {
    const unsigned char b = text[at];
    if (b == '\n' || b == '\r') return true;
    return b == 0xE2 && end - at >= 3 && text[at + 1] == 0x80 && (text[at + 2] == 0xA8 || text[at + 2] == 0xA9);
}

// A string's value as brv could change it: a backslash and the line break
// after it (a line continuation) are no part of the value.
std::uint64_t stringHash(std::span<const unsigned char> text, std::uint32_t start, std::uint32_t end) {
    std::uint64_t h = hashStart;
    for (std::uint32_t at = start; at < end; ++at) {
        if (text[at] == '\\' && at + 1 < end) {
            if (text[at + 1] == '\r' && at + 2 < end && text[at + 2] == '\n') {
                at += 2;
                continue;
            }
            if (isLineTerminatorAt(text, at + 1, end)) {
                at += text[at + 1] == 0xE2 ? 3u : 1u;
                continue;
            }
            // Any other escape is two bytes of the value as written.
            h = hashByte(h, text[at]);
            ++at;
        }
        h = hashByte(h, text[at]);
    }
    return h;
}

std::uint64_t rangeHash(std::span<const unsigned char> text, std::uint32_t start, std::uint32_t end) {
    std::uint64_t h = hashStart;
    for (std::uint32_t at = start; at < end; ++at) h = hashByte(h, text[at]);
    return h;
}

const std::uint64_t statementEndHash = hashByte(hashStart, ';');
// The lone ";" that is the body of an if, while, for, else or label: a
// statement of its own that no line break stands for, so never the same
// token as a statement end ("while (a());" and a line "b();" give
// "while(a())" and "b()": b() becomes the body).
const std::uint64_t emptyBodyHash = hashByte(statementEndHash, ';');
// A ";" of a for statement's head: no line break stands for one either.
const std::uint64_t forHeadHash = hashByte(hashByte(statementEndHash, '('), ';');

// The symbol of the parser's ERROR nodes, which ts_node_is_error tests for:
// the walk has each node's symbol at hand already.
constexpr TSSymbol errorSymbol = static_cast<TSSymbol>(-1);

// A node as the walk sees it: what the parser's interface tells of it.
struct Node {
    TSSymbol symbol;           // ts_node_symbol
    std::uint32_t start, end;  // in the parsed text
    std::uint32_t children;    // visible ones: ts_node_child_count
    bool missing;              // ts_node_is_missing
};

// One node on the way down: what its leaving decides.
struct Frame {
    TSSymbol symbol;
    std::uint32_t end;
    std::size_t firstToken;      // tokens.size() when it was entered
    std::uint32_t templateText;  // a template: where its current text began
    bool error = false;          // the parser's ERROR node
    bool headClosed = false;     // a for statement: the ")" of its head is past
};

class TokenWalk {
public:
    TokenWalk(const Code& code, std::uint32_t shift, std::vector<Token>& tokens)
        : code_(code), shift_(shift), tokens_(tokens), s_(symbols()) {}

    void run(const TSTree& tree, ParseErrors* errors);

private:
    bool inside(std::uint32_t at) const { return at >= code_.begin && at <= code_.end; }

    bool enter(const Node& node);
    void leave();
    void addToken(std::uint32_t start, std::uint32_t end, TokenKind kind, std::uint64_t hash) {
        tokens_.push_back({hash, start, end, kind});
    }
    void addStatementEnd(std::uint32_t at) { addToken(at, at, TokenKind::StatementEnd, statementEndHash); }
    bool endsInStatementEnd(std::size_t since) const {
        return tokens_.size() > since && tokens_.back().kind == TokenKind::StatementEnd;
    }
    void leaf(const Node& node, std::uint32_t start, std::uint32_t end);
    void templateTextUpTo(std::uint32_t at);
    // Whether a statement may end with the last token: a name (a private
    // one too), a literal, ")", "]", "}", "++" or "--", but no other
    // punctuator (where the parser gave up on a stretch, or a piece ends,
    // with "," or "+" before a line break, the language inserts no ";"
    // there).
    bool mayEndAfterLast() const {
        const Token& last = tokens_.back();
        if (last.kind != TokenKind::Plain) return true;
        const std::string_view t(reinterpret_cast<const char*>(code_.text.data() + last.start), last.end - last.start);
        const auto b = static_cast<unsigned char>(t[0]);
        if (isNameByte(b) || b >= 0x80 || b == '\\' || b == '#' || (b == '.' && t.size() > 1 && t[1] >= '0' && t[1] <= '9')) return true;
        return t == ")" || t == "]" || t == "}" || t == "++" || t == "--";
    }
    void endAtLineBreak() {
        if (tokens_.empty() || tokens_.back().kind == TokenKind::StatementEnd || !mayEndAfterLast()) return;
        const std::uint32_t before = tokens_.back().end;
        if (nextToken(code_.text, before, code_.limit).lineBreakBefore && statementEndsAt(code_.text, before, code_.limit))
            addStatementEnd(before);
    }
    bool parentIsControl() const { return !frames_.empty() && isOneOf(frames_.back().symbol, s_.control); }
    // An empty statement under a control statement is its body, not a part
    // of a for head: the token before it closes a head, or is "else", "do"
    // or a label's ":", never "(" or the head's ";".
    bool isEmptyBody() const {
        return parentIsControl() && !tokens_.empty() && tokens_.back().kind != TokenKind::StatementEnd &&
               !(tokens_.back().end - tokens_.back().start == 1 && code_.text[tokens_.back().start] == '(');
    }
    bool endsInBareName(std::size_t since) const;
    // A ";" here is one of a for head's: the for statement is the frame, or
    // the one around the head's first or second statement, and its ")" is
    // still to come.
    bool inForHead() const {
        for (std::size_t k = frames_.size(), seen = 0; k > 0 && seen < 2; --k, ++seen)
            if (frames_[k - 1].symbol == s_.forStatement) return !frames_[k - 1].headClosed;
        return false;
    }

    const Code& code_;
    std::uint32_t shift_;  // from the parser's offsets to the whole text's
    std::vector<Token>& tokens_;
    const Symbols& s_;
    std::vector<Frame> frames_;
    std::size_t afterError_ = SIZE_MAX;  // tokens_.size() when the parser's last ERROR node was left
};

// Decides what a node gives; true when its children are to be walked, with
// a frame pushed for it.
bool TokenWalk::enter(const Node& node) {
    const TSSymbol symbol = node.symbol;
    const std::uint32_t start = node.start + shift_;
    const std::uint32_t end = node.end + shift_;
    const bool error = symbol == errorSymbol;
    const std::uint32_t children = node.children;
    // Where the parser gives up right before or after a line break that
    // ends a statement by the language's rule ("a = 1 /* .. ⏎ */ b = 2"),
    // the statement ends there.
    if (error) endAtLineBreak();
    if (!frames_.empty() && frames_.back().symbol == s_.templateString) {
        // A template's own pieces are its text; only substitutions are code.
        if (symbol != s_.templateSubstitution && !(symbol != 0 && children == 0 && end - start == 1 &&
                                                   code_.text[start] == '`' && end == frames_.back().end))
            return false;
        templateTextUpTo(start);
        if (symbol != s_.templateSubstitution) {
            addToken(start, end, TokenKind::TemplateText, tokenHash(code_.text.subspan(start, 1)));
            return false;
        }
    }
    // A "#!" first line is a comment to the language, whatever brv does to it.
    if (symbol == s_.comment || symbol == s_.htmlComment || symbol == s_.hashBang) return false;
    if (symbol == s_.string) {
        addToken(start, end, TokenKind::String, stringHash(code_.text, start, end));
        return false;
    }
    if (symbol == s_.regex) {
        addToken(start, end, TokenKind::Regex, rangeHash(code_.text, start, end));
        return false;
    }
    // A ";" right after what the parser gave up on ends the statement that
    // stretch belongs to (a piece that begins inside a block reads "});" as
    // "})" given up and an empty statement): a statement end, as it is
    // within the whole, so that one lost on the other side shows.
    if (symbol == s_.emptyStatement && !parentIsControl() && end > start && !node.missing &&
        tokens_.size() == afterError_ && !endsInStatementEnd(0)) {
        addToken(start, end, TokenKind::StatementEnd, statementEndHash);
        return false;
    }
    if (symbol == s_.emptyStatement && !parentIsControl()) return false;
    if (symbol == s_.emptyStatement && isEmptyBody()) {
        // (A zero-width one is the parser's guess, as below.)
        if (end > start && !node.missing) addToken(start, end, TokenKind::Plain, emptyBodyHash);
        return false;
    }
    if (symbol == s_.templateString) {
        addToken(start, start + 1, TokenKind::TemplateText, tokenHash(code_.text.subspan(start, 1)));
        frames_.push_back({symbol, end, tokens_.size(), start + 1, false});
        return true;
    }
    if (children == 0) {
        leaf(node, start, end);
        if (error) {
            endAtLineBreak();
            afterError_ = tokens_.size();
        }
        return false;
    }
    frames_.push_back({symbol, end, tokens_.size(), 0, error});
    return true;
}

void TokenWalk::templateTextUpTo(std::uint32_t at) {
    Frame& frame = frames_.back();
    if (at > frame.templateText)
        addToken(frame.templateText, at, TokenKind::TemplateText, rangeHash(code_.text, frame.templateText, at));
    frame.templateText = at;
}

void TokenWalk::leaf(const Node& node, std::uint32_t start, std::uint32_t end) {
    const TSSymbol symbol = node.symbol;
    // Zero-width tokens are the parser's guesses (a MISSING ";" or ")"): a
    // missing ";" is judged when its statement is left.
    if (end <= start || node.missing) return;
    if (!inside(start) || !inside(end)) return;  // the brackets around a JSON block
    if (symbol == s_.semicolon) {
        if (inForHead()) addToken(start, end, TokenKind::Plain, forHeadHash);
        else addToken(start, end, TokenKind::StatementEnd, statementEndHash);
        return;
    }
    if (!frames_.empty() && frames_.back().symbol == s_.forStatement && end - start == 1 && code_.text[start] == ')')
        frames_.back().headClosed = true;
    std::uint64_t hash = rangeHash(code_.text, start, end);
    // A word right after a number, with nothing between, is no code for the
    // language ("0in"), though the parser reads the two tokens: not the same
    // token as the word with a blank before it.
    if (!tokens_.empty() && tokens_.back().end == start && tokens_.back().kind == TokenKind::Plain &&
        code_.text[tokens_.back().start] >= '0' && code_.text[tokens_.back().start] <= '9' &&
        isNameByte(code_.text[start]) && !(code_.text[start] >= '0' && code_.text[start] <= '9'))
        hash = hashByte(hash, 0xFF);
    addToken(start, end, TokenKind::Plain, hash);
    // "return", "break" and "continue" end their statement at a line break,
    // whatever follows; the parser lets some lines go on.
    if (!frames_.empty() && frames_.back().firstToken + 1 == tokens_.size()) {
        const TSSymbol parent = frames_.back().symbol;
        if (parent == s_.returnStatement || parent == s_.breakStatement || parent == s_.continueStatement) {
            const NextToken next = nextToken(code_.text, end, code_.limit);
            if (next.lineBreakBefore && next.offset < code_.limit && code_.text[next.offset] != ';')
                addStatementEnd(end);
        }
    }
}

void TokenWalk::leave() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    if (frame.error) {
        endAtLineBreak();
        afterError_ = tokens_.size();
    }
    if (frame.symbol == s_.templateString) return;
    if (frame.symbol == s_.templateSubstitution) {
        // The template's text goes on after the substitution.
        if (!frames_.empty() && frames_.back().symbol == s_.templateString) frames_.back().templateText = frame.end;
        return;
    }
    if (!isOneOf(frame.symbol, s_.ending) || endsInStatementEnd(frame.firstToken)) return;
    if (!frames_.empty() && frames_.back().symbol == s_.forStatement && !frames_.back().headClosed) return;
    if (tokens_.size() == frame.firstToken) return;
    const std::uint32_t end = tokens_.back().end;
    const NextToken next = nextToken(code_.text, end, code_.limit);
    if (next.offset < code_.limit && code_.text[next.offset] == ';') return;  // its ";" follows as a token of its own
    const bool declaration = frame.symbol == s_.variableDeclaration || frame.symbol == s_.lexicalDeclaration;
    if (frame.symbol == s_.doStatement || (mayEndAfterLast() && statementEndsAt(code_.text, end, code_.limit)) ||
        (declaration && endsInBareName(frame.firstToken) && declarationEndsAt(code_.text, end, code_.limit)))
        addStatementEnd(end);
}

// The statement's last declared name has no "=": its last token is a name
// right after "var", "let", "const" or a ",". (A "," between the tokens of
// a declaration, outside brackets, always starts a new name: a comma in a
// value needs brackets around it.)
bool TokenWalk::endsInBareName(std::size_t since) const {
    if (tokens_.size() < since + 2) return false;
    const Token& name = tokens_.back();
    const Token& before = tokens_[tokens_.size() - 2];
    const unsigned char first = code_.text[name.start];
    const auto letter = static_cast<unsigned char>(first | 0x20);
    if (name.kind != TokenKind::Plain || !(first == '_' || first == '$' || first >= 0x80 || (letter >= 'a' && letter <= 'z')))
        return false;
    const std::string_view b(reinterpret_cast<const char*>(code_.text.data() + before.start), before.end - before.start);
    return before.kind == TokenKind::Plain && (b == "," || b == "var" || b == "let" || b == "const");
}

// The visible nodes in the order a tree cursor visits them, each as the
// cursor's node would give it, read straight from the runtime's subtrees:
// the cursor's way, through its public interface, recomputes each step's
// aliases and row and column and takes a tenth of the parse's time again.
// A node that is not visible (nor made visible by an alias of its parent's
// rule) stands for its children, in its place; extras take no alias.
struct Level {
    const Subtree* children;
    std::uint32_t count;
    std::uint32_t next;        // the next child to visit
    std::uint32_t structural;  // children that are not extras, so far: the alias index
    std::uint32_t at;          // where the next child starts
    const TSSymbol* aliases;   // of the parent's rule, or null
    bool visible;              // a visible node's children: left when done
};

Level levelOf(const TSLanguage* language, Subtree parent, std::uint32_t start, bool visible) {
    return {ts_subtree_children(parent), parent.ptr->child_count, 0, 0, start,
            ts_language_alias_sequence(language, parent.ptr->production_id), visible};
}

void TokenWalk::run(const TSTree& tree, ParseErrors* errors) {
    const TSLanguage* language = tree.language;
    const auto visit = [&](Subtree subtree, TSSymbol alias, std::uint32_t start) {
        const bool inner = ts_subtree_child_count(subtree) > 0;
        const Node node{ts_language_public_symbol(language, alias != 0 ? alias : ts_subtree_symbol(subtree)), start,
                        start + ts_subtree_size(subtree).bytes, inner ? subtree.ptr->visible_child_count : 0,
                        ts_subtree_missing(subtree)};
        if (errors != nullptr && (node.symbol == errorSymbol || node.missing)) ++errors->count;
        return enter(node);
    };
    std::vector<Level> levels;
    const Subtree root = tree.root;
    const std::uint32_t rootStart = ts_subtree_padding(root).bytes;
    if (visit(root, 0, rootStart)) {
        if (ts_subtree_child_count(root) == 0) {
            leave();
            return;
        }
        levels.push_back(levelOf(language, root, rootStart, true));
    }
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.count) {
            const bool visible = level.visible;
            levels.pop_back();
            if (visible) leave();
            continue;
        }
        const Subtree child = level.children[level.next];
        const std::uint32_t start = level.at;
        ++level.next;
        level.at = start + ts_subtree_size(child).bytes;
        if (level.next < level.count) level.at += ts_subtree_padding(level.children[level.next]).bytes;
        TSSymbol alias = 0;
        if (!ts_subtree_extra(child)) {
            if (level.aliases != nullptr) alias = level.aliases[level.structural];
            ++level.structural;
        }
        if (ts_subtree_visible(child) || alias != 0) {
            if (!visit(child, alias, start)) continue;
            if (ts_subtree_child_count(child) == 0) leave();
            else levels.push_back(levelOf(language, child, start, true));
        } else if (ts_subtree_visible_child_count(child) > 0) {
            levels.push_back(levelOf(language, child, start, false));
        }
    }
}

// The text served to the parser for a JSON block: "(", the block, ")".
struct Wrapped {
    const unsigned char* bytes;
    std::uint32_t length;
};

const char* readWrapped(void* payload, std::uint32_t at, TSPoint, std::uint32_t* read) {
    const Wrapped& w = *static_cast<const Wrapped*>(payload);
    static const char open[] = "(";
    static const char close[] = ")";
    if (at == 0) {
        *read = 1;
        return open;
    }
    if (at <= w.length) {
        *read = w.length - (at - 1);
        return reinterpret_cast<const char*>(w.bytes + (at - 1));
    }
    if (at == w.length + 1) {
        *read = 1;
        return close;
    }
    *read = 0;
    return "";
}

const char* readPlain(void* payload, std::uint32_t at, TSPoint, std::uint32_t* read) {
    const Wrapped& w = *static_cast<const Wrapped*>(payload);
    if (at >= w.length) {
        *read = 0;
        return "";
    }
    *read = w.length - at;
    return reinterpret_cast<const char*>(w.bytes + at);
}

// The parser's work on a text, counted in its own steps: it asks whether to
// go on every hundred of them. On code it takes about one a byte (under five
// on each of some six thousand real scripts); on some text that is not code
// its error recovery goes on far beyond that, for minutes on a hundred
// kilobytes. Past this budget the parse is given up. Steps, not time: the
// verdict must not depend on the machine or its load.
constexpr std::uint64_t budgetPerByte = 16;
constexpr std::uint64_t budgetBase = 100'000;
// The parser's memory comes through these, which throw when it runs short
// (the C code is built to let exceptions through), instead of its own, which
// end the process. While asked to, they count what the parser of this
// thread takes: a tree is made and freed on one thread.
thread_local bool countingParserMemory = false;
thread_local std::int64_t parserHolds = 0;  // since counting began
thread_local std::int64_t parserHeldMost = 0;

void countHeld(void* p) {
    if (!countingParserMemory) return;
    parserHolds += static_cast<std::int64_t>(malloc_usable_size(p));
    parserHeldMost = std::max(parserHeldMost, parserHolds);
}
void countFreed(void* p) {
    if (countingParserMemory) parserHolds -= static_cast<std::int64_t>(malloc_usable_size(p));
}
// The arena's part, at its most, as it is emptied: what its blocks came
// to in its chunks, which are mapped from the system and written only so
// far (a chunk's size may be twice what it holds).
void countTouched(std::size_t touched) {
    if (countingParserMemory) parserHeldMost = std::max(parserHeldMost, parserHolds + static_cast<std::int64_t>(touched));
}

std::atomic<int> treesFromTheHeap{0};

thread_local TreeWatch* treeWatch = nullptr;

// A long text is parsed with memory from an arena of its own, emptied whole
// once the tokens are taken: the tree is not freed node by node, nor are the
// C library's lists kept for the millions of small blocks a parse makes.
// What a parse frees on the way is little (all it takes comes to 1.05 to 1.1
// times the most it holds at once), so nothing is given back before the end.
// Blocks are laid out one after another, each after a header with its size.
//
// The chunks are mapped from the system, not taken from the C library: what
// a thread's heap gets back is kept in it for good (malloc_trim leaves the
// top of a thread's heap as it is, and brv-check's main keeps the C library
// from trimming it on its own), so each thread that ever parsed a piece
// would keep its largest tree, and the threads of the stops, the pieces and
// the rewrites, each with a heap of its own, would keep far more than the
// bound counts. A thread keeps its chunks for its next parse, up to
// keptMost (its pages are written once, not again for each parse), and
// unmaps them all when it ends. (A fix takes them from the heaps:
// TreesFromTheHeap.)
struct Arena {
    struct Chunk {
        unsigned char* begin;
        std::size_t size;
        bool fromHeap;  // else mapped
    };
    static constexpr std::size_t header = 16;  // keeps the blocks aligned as malloc's are
    static constexpr std::size_t firstChunk = std::size_t{256} << 10;
    static constexpr std::size_t largestChunk = std::size_t{8} << 20;
    // What a thread keeps mapped between parses: a piece's tree, most often;
    // the rest is given back (a thread that parsed a whole text keeps no
    // more than this for the work after it).
    static constexpr std::size_t keptMost = std::size_t{16} << 20;
    std::vector<Chunk> chunks;
    std::size_t current = 0;         // the chunk in use, while next is set
    unsigned char* next = nullptr;   // in the current chunk; none before the first block of a parse
    unsigned char* end = nullptr;
    unsigned char* last = nullptr;     // the last block, which may grow or be given back in place
    unsigned char* reached = nullptr;  // the farthest the blocks have come in the current chunk
    std::size_t touchedBefore = 0;     // of the chunks used before it in this parse
    // What the blocks of this parse have taken, however the chunks lie (a
    // block grown counts whole, moved or not): the same on every run, where
    // touched() depends on the chunks a thread kept.
    std::size_t blocksTaken = 0;
    bool inUse = false;

    ~Arena() { dropAll(); }

    bool owns(const void* p) const {
        const auto* b = static_cast<const unsigned char*>(p);
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it)
            if (b >= it->begin && b < it->begin + it->size) return true;
        return false;
    }
    static std::size_t sizeOf(const void* p) {
        std::size_t size = 0;
        std::memcpy(&size, static_cast<const unsigned char*>(p) - header, sizeof size);
        return size;
    }
    static void setSize(void* p, std::size_t size) {
        std::memcpy(static_cast<unsigned char*>(p) - header, &size, sizeof size);
    }
    static std::size_t spanOf(std::size_t size) { return header + ((size + 15) & ~std::size_t{15}); }

    void* take(std::size_t size) {
        const std::size_t span = spanOf(size);
        if (next == nullptr || static_cast<std::size_t>(end - next) < span) nextChunk(span);
        blocksTaken += span;
        last = next + header;
        next += span;
        reached = std::max(reached, next);
        setSize(last, size);
        return last;
    }
    // Goes on in the next chunk kept that holds `span`, else in a new one.
    void nextChunk(std::size_t span) {
        std::size_t k = 0;
        if (next != nullptr) {
            touchedBefore += static_cast<std::size_t>(reached - chunks[current].begin);
            k = current + 1;
        }
        while (k < chunks.size() && chunks[k].size < span) ++k;
        if (k == chunks.size()) {
            const std::size_t grown = chunks.empty() ? firstChunk : std::min(2 * chunks.back().size, largestChunk);
            const std::size_t size = std::max(grown, span);
            chunks.reserve(chunks.size() + 1);
            const bool fromHeap = treesFromTheHeap.load(std::memory_order_relaxed) > 0;
            void* taken = fromHeap ? std::malloc(size)
                                   : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (taken == nullptr || taken == MAP_FAILED) throw std::bad_alloc();
            chunks.push_back({static_cast<unsigned char*>(taken), size, fromHeap});
        }
        current = k;
        next = reached = chunks[k].begin;
        end = next + chunks[k].size;
    }
    void* resize(void* p, std::size_t size) {
        if (p == last && static_cast<std::size_t>(end - last) >= spanOf(size) - header) {
            blocksTaken += spanOf(size);
            next = last + spanOf(size) - header;
            reached = std::max(reached, next);
            setSize(p, size);
            return p;
        }
        void* moved = take(size);
        std::memcpy(moved, p, std::min(size, sizeOf(p)));
        return moved;
    }
    void giveBack(void* p) {
        if (p != last) return;
        blocksTaken -= spanOf(sizeOf(p));
        next = last - header;
        last = nullptr;
    }
    // What the blocks of this parse have taken of the chunks.
    std::size_t touched() const {
        return next == nullptr ? 0 : touchedBefore + static_cast<std::size_t>(reached - chunks[current].begin);
    }
    // Drops every block; the chunks are kept, up to keptMost, for the next
    // parse.
    void clear() {
        countTouched(touched());
        touchedBefore = 0;
        blocksTaken = 0;
        next = end = last = reached = nullptr;
        std::size_t kept = 0;
        std::size_t k = 0;
        for (; k < chunks.size() && kept + chunks[k].size <= keptMost; ++k) kept += chunks[k].size;
        unmapFrom(k);
    }
    void dropAll() {
        clear();
        unmapFrom(0);
    }
    void unmapFrom(std::size_t k) {
        for (std::size_t j = k; j < chunks.size(); ++j) {
            if (chunks[j].fromHeap) std::free(chunks[j].begin);
            else munmap(chunks[j].begin, chunks[j].size);
        }
        chunks.resize(std::min(k, chunks.size()));
    }
};
thread_local Arena arena;

void* throwingMalloc(std::size_t size) {
    if (arena.inUse) return arena.take(size);
    void* p = std::malloc(size);
    if (p == nullptr && size != 0) throw std::bad_alloc();
    countHeld(p);
    return p;
}
void* throwingCalloc(std::size_t count, std::size_t size) {
    if (arena.inUse) {
        if (size != 0 && count > SIZE_MAX / size) throw std::bad_alloc();
        void* p = arena.take(count * size);
        std::memset(p, 0, count * size);
        return p;
    }
    void* p = std::calloc(count, size);
    if (p == nullptr && count != 0 && size != 0) throw std::bad_alloc();
    countHeld(p);
    return p;
}
void* throwingRealloc(void* old, std::size_t size) {
    if (arena.inUse && (old == nullptr || arena.owns(old)))
        return old == nullptr ? arena.take(size) : arena.resize(old, size);
    const std::int64_t before = countingParserMemory ? static_cast<std::int64_t>(malloc_usable_size(old)) : 0;
    void* p = std::realloc(old, size);
    if (p == nullptr && size != 0) throw std::bad_alloc();
    parserHolds -= before;
    countHeld(p);
    return p;
}
void countedFree(void* p) {
    if (arena.inUse && arena.owns(p)) {
        arena.giveBack(p);
        return;
    }
    countFreed(p);
    std::free(p);
}

void useThrowingAllocator() {
    static const bool set = [] {
        ts_set_allocator(throwingMalloc, throwingCalloc, throwingRealloc, countedFree);
        return true;
    }();
    (void)set;
}

struct ParserDeleter {
    void operator()(TSParser* p) const { ts_parser_delete(p); }
};

struct ParseBudget {
    std::uint64_t left;
    // The most the tree may take, counted the same on every run (none: not
    // held to one).
    std::size_t treeRoom;
    const Arena* arena;  // the parse's, if it is in one
};
bool spendBudget(TSParseState* state) {
    ParseBudget& budget = *static_cast<ParseBudget*>(state->payload);
    if (budget.left < 100) return true;
    budget.left -= 100;
    if (budget.arena == nullptr) return false;
    if (treeWatch != nullptr) {
        const std::size_t held = budget.arena->touched() + treeWatch->beside;
        if (!treeWatch->measured && state->current_byte_offset >= TreeWatch::measureFrom) {
            treeWatch->measured = true;
            treeWatch->measure(held, state->current_byte_offset);
        }
        if (held > treeWatch->treeRoom) treeWatch->treeRoom = treeWatch->grow(held);
    }
    return budget.arena->blocksTaken > budget.treeRoom;
}

// Texts at least this long are parsed in the arena, by a parser made there
// for the one parse: it, and the tree, are dropped with the arena. (Making a
// parser costs more than a parse of a few hundred bytes, which the rewrites'
// checks make by the thousand: those keep one parser a thread.)
constexpr std::uint32_t arenaFrom = 4 << 10;

// The arena in use while a parse and its walk run; emptied after, or when
// memory ran short.
struct ArenaInUse {
    ArenaInUse() { arena.inUse = true; }
    ~ArenaInUse() {
        arena.inUse = false;
        arena.clear();
    }
    ArenaInUse(const ArenaInUse&) = delete;
    ArenaInUse& operator=(const ArenaInUse&) = delete;
};

// Parses the code and walks its tree. A tree of the arena is left to it;
// any other is freed here, and the parser reset where the parse was given up.
ParseEnd parseAndWalk(TSParser* parser, const Code& code, std::vector<Token>& tokens, ParseErrors* errors,
                      bool inArena, std::size_t treeRoom) {
    const std::uint32_t length = code.end - code.begin;
    TSTree* tree = nullptr;
    std::uint32_t shift = code.begin;
    if (code.asExpression) {
        Wrapped wrapped{code.text.data() + code.begin, length};
        TSInput input{&wrapped, readWrapped, TSInputEncodingUTF8, nullptr};
        tree = ts_parser_parse(parser, nullptr, input);
        shift = code.begin - 1;  // the "(" in front; code.begin > 0 in a page
    } else {
        Wrapped plain{code.text.data() + code.begin, length};
        TSInput input{&plain, readPlain, TSInputEncodingUTF8, nullptr};
        ParseBudget budget{std::uint64_t{length} * budgetPerByte + budgetBase, treeRoom, inArena ? &arena : nullptr};
        tree = ts_parser_parse_with_options(parser, nullptr, input, {&budget, spendBudget});
    }
    if (tree == nullptr) {
        if (!inArena) ts_parser_reset(parser);
        return ParseEnd::Failed;
    }
    struct Freed {
        TSTree* tree;
        bool inArena;
        ~Freed() {
            if (!inArena) ts_tree_delete(tree);
        }
    } freed{tree, inArena};
    const std::size_t listed = tokens.capacity();
    TokenWalk walk(code, shift, tokens);
    walk.run(*tree, errors);
    if (inArena && treeWatch != nullptr) treeWatch->beside += (tokens.capacity() - listed) * sizeof(Token);
    return ParseEnd::Parsed;
}

}  // namespace

void countParserMemory() {
    countingParserMemory = true;
    parserHolds = 0;
    parserHeldMost = 0;
}

WatchingTrees::WatchingTrees(TreeWatch& watch) : before_(treeWatch) { treeWatch = &watch; }
WatchingTrees::~WatchingTrees() { treeWatch = before_; }

TreesFromTheHeap::TreesFromTheHeap() { ++treesFromTheHeap; }
TreesFromTheHeap::~TreesFromTheHeap() { --treesFromTheHeap; }

void giveBackMemory() {
    if (!arena.inUse) arena.dropAll();
    giveBackFreedMemory();
}

std::size_t parserMemoryTaken() {
    countingParserMemory = false;
    return static_cast<std::size_t>(std::max<std::int64_t>(0, parserHeldMost));
}

bool isForHeadSemicolon(const Token& token) { return token.kind == TokenKind::Plain && token.hash == forHeadHash; }

std::uint64_t tokenHash(std::span<const unsigned char> bytes) {
    std::uint64_t h = hashStart;
    for (const unsigned char b : bytes) h = hashByte(h, b);
    return h;
}

ParseEnd collectTokens(const Code& code, std::vector<Token>& tokens, ParseErrors* errors, std::size_t treeRoom) {
    useThrowingAllocator();
    if (code.end - code.begin >= arenaFrom && !arena.inUse) {
        const ArenaInUse inUse;
        TSParser* const parser = ts_parser_new();
        ts_parser_set_language(parser, javascript());
        return parseAndWalk(parser, code, tokens, errors, true, treeRoom);
    }
    // One parser per thread, kept: making one costs more than a small parse.
    thread_local std::unique_ptr<TSParser, ParserDeleter> parser;
    if (!parser) {
        parser.reset(ts_parser_new());
        ts_parser_set_language(parser.get(), javascript());
    }
    try {
        return parseAndWalk(parser.get(), code, tokens, errors, false, treeRoom);
    } catch (...) {
        // Memory ran short inside the parser, which is left as it was then:
        // it is not used again, nor freed.
        (void)parser.release();
        throw;
    }
}

}  // namespace brv

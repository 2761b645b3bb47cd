// The language's rule for automatic semicolons, decided from the raw text.
// The parser's own rule differs (it ends a statement before a line that
// starts with a backquote, and lets "return" take the next line's "(" as its
// value), and its error recovery inserts statement ends where the language
// would not; so every automatic end is judged here instead.
#pragma once

#include <cstdint>
#include <span>

namespace brv {

struct NextToken {
    std::uint32_t offset;  // of the next token's first byte, or the limit
    bool lineBreakBefore;  // a line terminator (or a comment holding one) comes first
};

// Skips blanks, line terminators and comments from `from`, up to `limit`.
NextToken nextToken(std::span<const unsigned char> text, std::uint32_t from, std::uint32_t limit);

// Whether a statement whose last token ends at `end` may end there without a
// ";": the next token is "}", or there is none, or a line break comes first and
// the next line does not go on with the statement ("(", "[", a backquote, a
// binary operator, "." and so on; "++" and "--" start a new statement).
bool statementEndsAt(std::span<const unsigned char> text, std::uint32_t end, std::uint32_t limit);

// Whether a declaration whose last name has no "=" ("var a, b") may end at
// `end`: a name being declared takes no "(", "[" or operator after it, so
// only a next line that starts with "," or "=" goes on with it.
bool declarationEndsAt(std::span<const unsigned char> text, std::uint32_t end, std::uint32_t limit);

// Whether the token at `offset` would carry on an expression from the line
// before (the continuation test of statementEndsAt alone).
bool continuesLineBefore(std::span<const unsigned char> text, std::uint32_t offset, std::uint32_t limit);

}  // namespace brv

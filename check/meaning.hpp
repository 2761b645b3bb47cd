// What code means, as far as a fix may change how it is written: the
// checker's tokens with the rewrite forms read back, so that a fixed text
// and the text it was made from read the same where the fixes kept the
// meaning (and differ where one did not).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "brevimo/pass.hpp"

namespace brv {

// The text's tokens, each as text, with brackets dropped, "0, " after
// "return" dropped, x["a"] read as x.a, a key in quotes as a name, new
// RegExp("s", "f") as /s/f, strings by their value, "var i; for (i in o)"
// as "for (var i in o)" (the loop after the declaration in the same block,
// as the body of an if or else there too), "let x" and "const x" as "var x" (a fix makes that
// change only where the two mean the same), an empty block as an empty
// statement, and names
// with "Return" or "Else" in them read with the lower-case word. A page
// reads as its text outside the script blocks, byte for byte, and its
// JavaScript blocks so read.
std::vector<std::string> meaningOf(std::span<const unsigned char> text, ScanMode mode);

// The same reading in one string, and the parser's errors in the text's
// JavaScript (SIZE_MAX where it gives no tree): what a fix must keep, the
// reading equal and the errors no more. Two texts read alike exactly when
// their readings are equal.
struct Reading {
    std::string read;
    std::size_t errors = 0;
    std::size_t tokens = 0;  // how many were read: what a parse of the text holds memory for
};
Reading readingOf(std::span<const unsigned char> text, ScanMode mode);

}  // namespace brv

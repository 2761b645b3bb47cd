// Wide scanning of plain code: the stretches of script code between the
// bytes that need a step of their own, taken sixteen bytes at a time where
// the processor allows it.
#pragma once

#include <cstdint>

#include "compact/rules.hpp"

namespace brv {

// From `at`, while no else or return waits for the next token: the
// one-byte Code steps of ordinary bytes, blanks, tabs, carriage returns,
// line feeds, braces, whole literals, the spaced keywords and "function",
// by the same rules as one at a time, with the two spacing flags they read
// and change. Stops at a byte the pass must take itself (a comment opener,
// a script end tag, "else", "return" or "break", a literal that holds a
// line continuation or runs to the end) or where fewer than plainCodeReach
// bytes remain, and returns its offset. Writes up to 16 bytes past the
// output's new end. Does nothing where the processor lacks the instructions.
std::uint64_t copyPlainCode(const rules::Input& in, std::uint64_t at, rules::Tail& out, bool& spaceAfterKeyword,
                            bool& functionHead);

// copyPlainCode looks at this many bytes at a time: sixteen, and the two
// after them for the letters that may start a keyword.
constexpr std::uint64_t plainCodeReach = 18;

// Whether copyPlainCode does anything (on this processor, and not turned off).
bool plainCodeIsWide();

// Turns the wide scan off or back on, so tests can hold it against the
// byte-at-a-time rules.
void useWideScan(bool on);

}  // namespace brv

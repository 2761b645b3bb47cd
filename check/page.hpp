// Script blocks of an HTML page, found as a browser finds them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brevimo/pass.hpp"
#include "brevimo/verdict.hpp"
#include "check/explain.hpp"

namespace brv {

enum class BlockType : unsigned char {
    JavaScript,  // no type, or a JavaScript one, or "module"
    Json,        // application/json, importmap and the like: compared as an expression
    Other,       // text/template and the like: compared byte for byte
};

struct Block {
    std::uint32_t tagBegin;      // the "<" of "<script"
    std::uint32_t contentBegin;  // after the start tag's ">"
    std::uint32_t contentEnd;    // the "<" of the first "</script" after it, or the end
    BlockType type;
    std::string typeName;        // the type attribute as written, for messages
};

// From "<script" (followed by a blank, "/" or ">") through its start tag,
// whose quoted attribute values may hold ">", to the first "</script" in any
// case; "<!--" to "-->" outside blocks is skipped.
std::vector<Block> findBlocks(std::span<const unsigned char> page);

// Lines up the page text between the blocks of input and output, which brv
// copies unchanged: the blocks between equal page text are compared pairwise,
// as pieces added to `pieces` (JavaScript and JSON) or byte for byte here;
// what does not line up is reported.
void comparePage(std::span<const unsigned char> input, std::span<const unsigned char> output,
                 std::vector<Piece>& pieces, std::vector<Place>& places, Rewrites rewrites);

// checkText, with or without looking for rewrites (a rewrite is checked
// with this, without).
Verdict checkText(std::span<const unsigned char> input, ScanMode start, Rewrites rewrites, unsigned threads = 0);

}  // namespace brv

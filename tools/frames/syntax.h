// The CUVA dynamic-metadata syntax table, its walk over a record, and the encoder and JSON on it.
//
// The syntax as a table: every element with its bit width, the value stored
// in the record, and the rule that decides whether it is coded. One walk over a record visits the
// coded elements in bitstream order; the encoder, the bit count and the JSON form all use it, so
// they cannot disagree about the layout.
#ifndef TAVREL_TOOLS_FRAMES_SYNTAX_H
#define TAVREL_TOOLS_FRAMES_SYNTAX_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/common.h"
#include "tavrel/CuvaMetadata.h"

namespace tool {

enum class Scope { kTop, kSet, kSegment, kGain };

struct Element {
    const char* name;
    int bits;
    // Stored value = coded value + offset (the two counts of 1 or 2 are coded as one bit).
    uint32_t offset;
    Scope scope;
    // When the element is coded, as a phrase: "Base_flag is 1".
    const char* codedWhen;

    uint32_t minStored() const { return offset; }
    uint32_t maxStored() const { return static_cast<uint32_t>((1ull << bits) - 1) + offset; }
};

// Where a visited element sits: parameter set, spline segment, gain index (-1 when not inside).
struct Position {
    int set = -1;
    int segment = -1;
    int gain = -1;
};

// Called for each coded element in bitstream order with a reference to its stored value; the walk
// decides what follows from the value after the call, so a visitor may fill the record.
using Visitor = std::function<void(const Element&, const Position&, uint32_t& stored)>;

void WalkSyntax(tavrel::CuvaMetadata& meta, const Visitor& visit);

// Every element of the table, in bitstream order (for documentation and error messages).
const std::vector<Element>& SyntaxElements();
const Element* FindElement(const std::string& name);

// Bits the syntax takes for this record.
uint32_t SyntaxBits(const tavrel::CuvaMetadata& meta);

// The library's decoder on `bytes` (at most hdmd::kDynPayloadCapacity of them; more throws Error)
// in a driver's metadata record; returns DecodeDynMetadata's result. Its log lines go to the
// active LogCapture.
int DecodePayload(const std::vector<uint8_t>& bytes, tavrel::CuvaMetadata& meta);

// The coded elements as JSON: top-level elements by name, "parameter_sets" (array of objects with
// a "segments" array each) and "color_saturation_gain" (array).
Json MetadataToJson(const tavrel::CuvaMetadata& meta);
// The inverse, checking every element against its range and presence rule. Counts may be omitted
// (they are taken from the array lengths). Throws Error naming the element.
tavrel::CuvaMetadata JsonToMetadata(const Json& elements);

// The bitstream of a record, padded with zero bits to whole bytes.
std::vector<uint8_t> EncodeMetadata(const tavrel::CuvaMetadata& meta);
// Each coded element with its position and bit offset, in bitstream order.
Json BitLayout(const tavrel::CuvaMetadata& meta);

}  // namespace tool

#endif  // TAVREL_TOOLS_FRAMES_SYNTAX_H

// Option checks several commands share. Each makes a bad value a usage error (status 2) whose one
// line names the option and the values it takes.
#ifndef TAVREL_TOOLS_CLI_OPTIONS_H
#define TAVREL_TOOLS_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

namespace tool {

constexpr double kMinPeakNits = 1;
constexpr double kMaxPeakNits = 10000;

// A luminance in nits: a finite number above 0.
CLI::Validator PositiveNits();
// A screen peak (--peak): a finite number of nits from kMinPeakNits to kMaxPeakNits.
CLI::Validator PeakNits();
// --frames A:B as ParseFrameRange reads it: A < B, either end optional, numbers that fit.
CLI::Validator FrameRangeText();
// A frame index (--frame): a decimal number from 0.
CLI::Validator FrameIndex();

// The JSON form an output's name asks for: "json" (one document) for .json, "jsonl" (JSON Lines)
// for .jsonl, `given` for any other name. A `given` format (explicitlyGiven) that the name
// contradicts throws UsageError.
std::string JsonFormatFor(const std::string& output, const std::string& given,
                          bool explicitlyGiven);

}  // namespace tool

#endif  // TAVREL_TOOLS_CLI_OPTIONS_H

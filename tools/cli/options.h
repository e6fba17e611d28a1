// Option checks several commands share.
#ifndef TAVREL_TOOLS_CLI_OPTIONS_H
#define TAVREL_TOOLS_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

namespace tool {

// A luminance in nits: a finite number above 0.
CLI::Validator PositiveNits();

}  // namespace tool

#endif  // TAVREL_TOOLS_CLI_OPTIONS_H

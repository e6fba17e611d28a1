// Option checks several commands share.
#include "cli/options.h"

#include <cmath>
#include <string>

namespace tool {

// Builds the check for options given in nits: unparsable text, NaN, infinity, zero and negatives
// return a message, and an empty string tells CLI11 the value is accepted.
CLI::Validator PositiveNits() {
    return CLI::Validator(
        [](const std::string& text) {
            double v = 0;
            if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || v <= 0) {
                return "must be a finite number of nits above 0, not " + text;
            }
            return std::string();
        },
        "NITS");
}

}  // namespace tool

// Option checks several commands share.
#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/common.h"
#include "frames/frame_source.h"

namespace tool {

CLI::Validator PositiveNits() {
    return CLI::Validator(
        [](const std::string& text) {
            double v = 0;
            // An empty string returned from a validator means the value is accepted; any other
            // text is the error shown.
            if (!CLI::detail::lexical_cast(text, v) || !std::isfinite(v) || v <= 0) {
                return "must be a finite number of nits above 0, not " + text;
            }
            return std::string();
        },
        "NITS");
}

CLI::Validator PeakNits() {
    return CLI::Validator(
        [](const std::string& text) {
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it can't use, so "100x" is refused by the end
            // check. errno is cleared beforehand because strtod sets it only on failure.
            if (text.empty() || end == nullptr || *end != '\0' || errno == ERANGE ||
                !std::isfinite(v) || v < kMinPeakNits || v > kMaxPeakNits) {
                return "must be a number of nits from 1 to 10000, not " + text;
            }
            return std::string();
        },
        "NITS");
}

CLI::Validator FrameRangeText() {
    return CLI::Validator(
        [](const std::string& text) {
            try {
                // The parsed range is dropped; only whether parsing throws matters here.
                ParseFrameRange(text);
            } catch (const Error& e) {
                // The message starts with "--frames "; CLI11 names the option itself.
                const std::string what = e.what();
                const std::string prefix = "--frames ";
                return what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what;
            }
            return std::string();
        },
        "A:B");
}

CLI::Validator FrameIndex() {
    return CLI::Validator(
        [](const std::string& text) {
            // Nine digits at most keep the value within a 32-bit int. Signs, spaces and an empty
            // text fail, while leading zeros such as "007" pass.
            bool digits = !text.empty() && text.size() <= 9;
            for (char c : text) {
                digits = digits && c >= '0' && c <= '9';
            }
            if (!digits) {
                return "must be a frame index from 0 to 999999999, not " + text;
            }
            return std::string();
        },
        "N");
}

std::string JsonFormatFor(const std::string& output, const std::string& given,
                          bool explicitlyGiven) {
    auto endsWith = [&](const char* ext) {
        const size_t n = std::strlen(ext);
        // Strictly longer than the extension, so a file named just ".json" has no format by name.
        return output.size() > n && output.compare(output.size() - n, n, ext) == 0;
    };
    // "out.jsonl" does not end in ".json", so the order of the two tests does not matter.
    const std::string byName = endsWith(".json") ? "json" : endsWith(".jsonl") ? "jsonl" : "";
    if (byName.empty()) {
        return given;
    }
    // Only a format the user typed can conflict: "json" with out.jsonl throws if it was typed, but
    // as a default it quietly gives way to "jsonl".
    if (explicitlyGiven && given != byName) {
        throw UsageError("--format " + given + " does not match the output " + output + " (." +
                         byName + " is written as " +
                         (byName == "json" ? "one JSON document" : "JSON Lines") + ")");
    }
    return byName;
}

}  // namespace tool

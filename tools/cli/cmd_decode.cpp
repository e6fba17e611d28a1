// tavrel decode: a CUVA metadata bitstream read by the library's decoder, as JSON or ffprobe lines.
#include <sys/stat.h>

#include <iostream>
#include <memory>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "frames/ffprobe.h"
#include "frames/syntax.h"
#include "tavrel/metadata.h"

namespace tool {
namespace {

// Checks a CUVA metadata payload and prints what the decoder made of it. AddDecodeCommand binds
// the command line to one shared options object, and its callback hands that object to RunDecode.
// RunDecode reads the bytes, decodes them into a metadata structure, then compares the bits the
// syntax needs with the bits the payload has. The differences become warnings, which go to
// standard error and, for JSON output, into the document too. Under --strict the first warning
// ends the run before anything is written.
struct DecodeOptions {
    std::string input = "-";
    std::string format = "json";
    std::string output;
    bool layout = false;
    bool strict = false;
};

void RunDecode(const DecodeOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    const std::vector<uint8_t> bytes = ReadPayload(opt.input);
    if (bytes.empty()) {
        throw Error(
            "empty payload: a CUVA dynamic-metadata bitstream starts with the start code 01");
    }
    // Decoder messages are collected from here on, so the capture has to exist before
    // DecodePayload runs; the JSON output lists them under "log".
    tavrel::CuvaMetadata meta{};
    LogCapture log(false);
    const int result = DecodePayload(bytes, meta);
    if (meta.system_start_code != 1) {
        char code[8];
        std::snprintf(code, sizeof(code), "%02X", meta.system_start_code);
        throw Error(std::string("wrong start code ") + code +
                    ": a CUVA dynamic-metadata bitstream starts with 01");
    }

    // The size is worked out from the decoded elements, not taken from the decoder's read
    // position, so it can exceed what the payload holds.
    const uint32_t bits = SyntaxBits(meta);
    const uint32_t payloadBits = static_cast<uint32_t>(bytes.size()) * 8;
    Json warnings = Json::array();
    if (bits > payloadBits) {
        warnings.push_back("payload shorter than the syntax: the elements take " +
                           std::to_string(bits) + " bits but the payload has " +
                           std::to_string(payloadBits) +
                           "; the decoder does not notice and takes the missing bits from the "
                           "end of the payload");
    } else {
        // Rounded up to whole bytes: 43 bits use 6 bytes, so an 8-byte payload has 2 trailing
        // ones.
        const size_t used = (bits + 7) / 8;
        if (bytes.size() > used) {
            warnings.push_back(std::to_string(bytes.size() - used) +
                               " trailing byte(s) after the " + std::to_string(bits) +
                               " bits of the syntax");
        }
        // The unused low bits of the last byte used, 0 to 7 of them. With 43 bits in 6 bytes, pad
        // is 5 and the mask is 0x1F. Testing pad first also keeps used - 1 from wrapping when no
        // bits are used.
        const uint32_t pad = static_cast<uint32_t>(used * 8) - bits;
        if (pad > 0 && (bytes[used - 1] & ((1u << pad) - 1)) != 0) {
            warnings.push_back("the " + std::to_string(pad) +
                               " padding bit(s) after the syntax are not zero");
        }
    }

    // Warnings reach standard error as well, where a script sees them; --strict makes them fatal.
    // Named by the file it came from; a hex string on the command line needs no name.
    struct stat st {};
    // Stays empty when the input is neither "-" nor an existing path.
    std::string source;
    if (opt.input == "-") {
        source = "standard input: ";
    } else if (::stat(opt.input.c_str(), &st) == 0) {
        source = opt.input + ": ";
    }
    if (opt.strict && !warnings.empty()) {
        throw Error(source + warnings[0].get<std::string>() + " (--strict)");
    }
    for (const Json& w : warnings) {
        std::cerr << "tavrel: warning: " << source << OneLine(w.get<std::string>()) << "\n";
    }

    // This form carries the side data alone: result, warnings, log and layout appear only in the
    // JSON below.
    if (opt.format == "ffprobe") {
        WriteOutput(opt.output, FormatFfprobeSideData(meta));
        return;
    }
    Json out = Json::object();
    out["payloadBytes"] = bytes.size();
    out["payloadBits"] = payloadBits;
    out["bitsConsumed"] = bits;
    // The decoder's return value is reported, not acted on; a run gets this far whatever it is.
    out["result"] = result;
    out["elements"] = MetadataToJson(meta);
    out["warnings"] = warnings;
    out["log"] = log.lines();
    if (opt.layout) {
        out["layout"] = BitLayout(meta);
    }
    WriteOutput(opt.output, Dump(out));
}

}  // namespace

void AddDecodeCommand(CLI::App& app) {
    // Shared because parsing happens after this function returns: the options write into the
    // object and the callback, which holds a copy of the pointer, reads it.
    auto opt = std::make_shared<DecodeOptions>();
    CLI::App* cmd =
        app.add_subcommand("decode", "Decode a CUVA dynamic-metadata bitstream to JSON");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Decode a CUVA dynamic-metadata bitstream with the library's decoder and print every "
        "syntax element by name, the bits consumed against the payload's bits, and warnings");
    cmd->add_option("payload", opt->input,
                    "Hex string (\"01 12 34 ...\"), a file of hex text or of raw bytes, or - for "
                    "standard input")
        ->capture_default_str();
    cmd->add_option("--format,-f", opt->format,
                    "json, or ffprobe for the side-data lines ffprobe -show_frames prints")
        ->check(CLI::IsMember({"json", "ffprobe"}))
        ->capture_default_str();
    cmd->add_flag("--layout", opt->layout, "Add the bit offset and width of every element");
    cmd->add_flag("--strict", opt->strict,
                  "Fail (status 1) on a warning: payload shorter than the syntax, trailing bytes, "
                  "non-zero padding");
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunDecode(*opt); });
}

}  // namespace tool

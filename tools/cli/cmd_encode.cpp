// tavrel encode: syntax elements as JSON to the bitstream, each checked against width and presence.
#include <memory>

#include "base/common.h"
#include "cli/commands.h"
#include "frames/syntax.h"

namespace tool {
namespace {

struct EncodeOptions {
    std::string input = "-";
    std::string format = "hex";
    std::string output;
};

void RunEncode(const EncodeOptions& opt) {
    Json doc;
    try {
        doc = Json::parse(ReadText(opt.input));
    } catch (const Json::parse_error& e) {
        throw Error(opt.input + ": not JSON: " + e.what());
    }
    // Accept the output of decode (elements under "elements"), a frame with dynamic elements, or
    // the elements themselves.
    const Json* elements = &doc;
    if (doc.is_object() && !doc.contains("system_start_code")) {
        if (doc.contains("elements")) {
            elements = &doc["elements"];
        } else if (doc.contains("dynamic") && doc["dynamic"].contains("elements")) {
            elements = &doc["dynamic"]["elements"];
        }
    }
    const tavrel::CuvaMetadata meta = JsonToMetadata(*elements);
    const std::vector<uint8_t> bytes = EncodeMetadata(meta);
    if (opt.format == "bin") {
        WriteOutput(opt.output, std::string(bytes.begin(), bytes.end()));
    } else {
        WriteOutput(opt.output, FormatHex(bytes) + "\n");
    }
}

}  // namespace

void AddEncodeCommand(CLI::App& app) {
    auto opt = std::make_shared<EncodeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "encode",
        "Encode JSON syntax elements (as decode prints them) into a CUVA dynamic-metadata "
        "bitstream");
    cmd->add_option("input", opt->input, "JSON file, or - for standard input")
        ->capture_default_str();
    cmd->add_option("--format,-f", opt->format, "hex, or bin for raw bytes")
        ->check(CLI::IsMember({"hex", "bin"}))
        ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunEncode(*opt); });
}

}  // namespace tool

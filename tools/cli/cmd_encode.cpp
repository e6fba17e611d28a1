// tavrel encode: syntax elements as JSON to the bitstream, each checked against width and presence.
#include <algorithm>
#include <memory>

#include "base/common.h"
#include "base/output.h"
#include "cli/commands.h"
#include "frames/frame.h"
#include "frames/frame_source.h"
#include "frames/syntax.h"
#include "tavrel/metadata.h"

namespace tool {
namespace {

struct EncodeOptions {
    std::string input = "-";
    std::string format = "hex";
    std::string output;
};

// The elements a document carries: the elements themselves, decode's output (under
// "elements"), or a frame with dynamic.elements or dynamic.hex. A hex payload is decoded by the
// library and must encode back to the same bits, so that a frame written by the tool with a hex
// payload gives the bitstream it holds.
tavrel::CuvaMetadata DocumentMetadata(const Json& doc) {
    if (!doc.is_object() || doc.contains("system_start_code")) {
        return JsonToMetadata(doc);
    }
    if (doc.contains("elements")) {
        return JsonToMetadata(doc["elements"]);
    }
    if (!doc.contains("dynamic") || !doc["dynamic"].is_object()) {
        throw Error("no CUVA dynamic metadata: neither elements nor a frame with \"dynamic\"");
    }
    const Json& d = doc["dynamic"];
    if (d.contains("elements")) {
        return JsonToMetadata(d["elements"]);
    }
    if (!d.contains("hex") || !d["hex"].is_string()) {
        throw Error("dynamic needs \"elements\" or a \"hex\" string");
    }
    std::vector<uint8_t> bytes;
    try {
        bytes = ParseHex(d["hex"].get<std::string>());
    } catch (const Error& e) {
        throw Error(std::string("dynamic.hex: ") + e.what());
    }
    if (bytes.empty() || bytes.size() > static_cast<size_t>(hdmd::kDynPayloadCapacity)) {
        throw Error("dynamic.hex holds " + std::to_string(bytes.size()) + " bytes, allowed 1.." +
                    std::to_string(hdmd::kDynPayloadCapacity));
    }
    tavrel::CuvaMetadata meta{};
    {
        LogCapture quiet(false);
        DecodePayload(bytes, meta);
    }
    const uint32_t bits = SyntaxBits(meta);
    if (bits > bytes.size() * 8) {
        throw Error("dynamic.hex is shorter than its syntax (" + std::to_string(bits) +
                    " bits in " + std::to_string(bytes.size()) + " bytes)");
    }
    const std::vector<uint8_t> again = EncodeMetadata(meta);
    for (uint32_t bit = 0; bit < bits; ++bit) {
        const int shift = 7 - static_cast<int>(bit % 8);
        if (((again[bit / 8] >> shift) & 1) != ((bytes[bit / 8] >> shift) & 1)) {
            throw Error("dynamic.hex does not encode back to the same bits (bit " +
                        std::to_string(bit) + " differs)");
        }
    }
    return meta;
}

// The bitstream of one document; an error names the frame unless the input is one document.
std::vector<uint8_t> EncodeDocument(const Json& doc, size_t index, InputShape shape) {
    try {
        return EncodeMetadata(DocumentMetadata(doc));
    } catch (const Error& e) {
        if (shape == InputShape::kObject) {
            throw;
        }
        throw Error("frame " + std::to_string(index) + ": " + e.what());
    }
}

// Frames are read one at a time, so a sequence of any length takes bounded memory. A first pass
// encodes every frame and keeps nothing, so that an input with a bad frame writes nothing; the
// second writes. Standard input is read once, into a temporary copy that both passes read.
void RunEncode(const EncodeOptions& opt) {
    DeclareInputs({opt.input}, opt.output);
    std::string input = opt.input;
    SourceOptions source;
    std::unique_ptr<TemporaryFile> spool;
    if (input == "-") {
        spool.reset(new TemporaryFile());
        spool->Copy(std::cin);
        input = spool->path();
        source.name = opt.input;
    }
    const auto check = [](Json&& doc, size_t index, InputShape shape) {
        EncodeDocument(doc, index, shape);
        return true;
    };
    if (ReadFrames(input, source, check) == 0) {
        throw Error(opt.input + ": no frames");
    }
    OutputStream output(opt.output);
    std::ostream& out = output.out();
    ReadFrames(input, source, [&](Json&& doc, size_t index, InputShape shape) {
        const std::vector<uint8_t> bytes = EncodeDocument(doc, index, shape);
        if (opt.format == "bin") {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        } else {
            out << FormatHex(bytes) << '\n';
        }
        return true;
    });
    output.Finish();
}

}  // namespace

void AddEncodeCommand(CLI::App& app) {
    auto opt = std::make_shared<EncodeOptions>();
    CLI::App* cmd =
        app.add_subcommand("encode", "Encode syntax elements or frames into CUVA bitstreams");
    // tavrel --help lists the one line above; the command's own help ends with the longer text.
    cmd->footer(
        "Encode JSON syntax elements (as decode prints them, or frames) into CUVA "
        "dynamic-metadata bitstreams, one per frame");
    cmd->add_option("input", opt->input,
                    "Elements, decode's output, a frame, a JSON array or JSON Lines of frames "
                    "(dynamic given as elements or hex), or - for standard input")
        ->capture_default_str();
    cmd->add_option("--format,-f", opt->format, "hex, or bin for raw bytes")
        ->check(CLI::IsMember({"hex", "bin"}))
        ->capture_default_str();
    cmd->add_option("--output,-o", opt->output, "Write to this file instead of standard output");
    cmd->callback([opt]() { RunEncode(*opt); });
}

}  // namespace tool

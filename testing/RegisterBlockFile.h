// The text form of a whole register block (the golden files under tests/golden/): comment lines
// starting with '#', then lines "<word index, hex>: <16 words, hex>".
#ifndef TAVREL_TESTING_REGISTER_BLOCK_FILE_H
#define TAVREL_TESTING_REGISTER_BLOCK_FILE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavrel/hdmd.h"

namespace tavrel_test {

constexpr int kRegisterWords = sizeof(hdmd::HdrRegister) / 2;

// Writes `reg` to `path` under the one-line comment `about`.
inline void WriteRegisterBlock(const std::string& path, const std::string& about,
                               const hdmd::HdrRegister& reg) {
    uint16_t words[kRegisterWords];
    std::memcpy(words, &reg, sizeof(words));
    std::ofstream out(path);
    out << "# " << about << "\n# word index (hex): 16 words (hex)\n";
    char buf[16];
    for (int i = 0; i < kRegisterWords; ++i) {
        if (i % 16 == 0) {
            std::snprintf(buf, sizeof(buf), "%04x:", i);
            out << (i ? "\n" : "") << buf;
        }
        std::snprintf(buf, sizeof(buf), " %04x", words[i]);
        out << buf;
    }
    out << "\n";
}

// Reads a block written by WriteRegisterBlock; false when the file does not hold exactly one
// block's words.
inline bool ReadRegisterBlock(const std::string& path, hdmd::HdrRegister& reg) {
    std::ifstream in(path);
    std::vector<uint16_t> words;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream ls(line);
        std::string tok;
        ls >> tok;  // word index
        while (ls >> tok) {
            words.push_back(static_cast<uint16_t>(std::stoul(tok, nullptr, 16)));
        }
    }
    if (words.size() != static_cast<size_t>(kRegisterWords)) {
        return false;
    }
    std::memcpy(&reg, words.data(), sizeof(reg));
    return true;
}

}  // namespace tavrel_test

#endif  // TAVREL_TESTING_REGISTER_BLOCK_FILE_H

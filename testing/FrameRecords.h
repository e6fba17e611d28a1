// The records of one frame as a driver fills them: the plain record set shared by the fuzz
// input reader and the benchmarks, and the tests' builder of a valid HDR frame.
#ifndef TAVREL_TESTING_FRAME_RECORDS_H
#define TAVREL_TESTING_FRAME_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrel/hdmd.h"

namespace tavrel_test {

// The three input records of one ProcessHdrAlgos call, zeroed.
struct FrameRecords {
    hdmd::HdrConfigInfo cfg{};
    hdmd::TavrelAlgoInfo info{};
    hdmd::HdrCalibParam calib{};
};

// The input records and the register block the call fills.
struct FrameCall : FrameRecords {
    hdmd::HdrRegister reg{};
};

// A frame's records, zeroed, with the HDR flag set.
struct Frame : FrameRecords {
    Frame(uint32_t contentType, double peak, uint32_t lutMode) {
        cfg.contentType = contentType;
        cfg.cuvaMaxDisplayLum = peak;
        cfg.staticMaxDisplayLum = peak;
        calib.hdrFlag = 1;
        calib.lutMode = lutMode;
        info.dynMetadata.dynValid = 1;
        info.staticMetadata.metadataFlag = 1;
        info.staticMetadata.masteringFlag = 1;
        info.staticMetadata.contentLightFlag = 1;
        info.staticMetadata.maxMasteringLum = 1000;
    }
    void SetPayload(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size() && i < sizeof(info.dynMetadata.payload); ++i) {
            info.dynMetadata.payload[i] = bytes[i];
        }
        info.dynMetadata.payloadLength = static_cast<int32_t>(bytes.size());
    }
};

}  // namespace tavrel_test

#endif  // TAVREL_TESTING_FRAME_RECORDS_H

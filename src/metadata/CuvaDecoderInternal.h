// The CUVA bitstream walk behind DecodeDynMetadata.
//
// The CUVA bitstream walk behind DecodeDynMetadata, on a reader the caller set up, so that the
// number of bits a record takes can be observed.
#ifndef TAVREL_SRC_METADATA_CUVA_DECODER_INTERNAL_H
#define TAVREL_SRC_METADATA_CUVA_DECODER_INTERNAL_H

#include "metadata/BitReaderInternal.h"
#include "tavrel/CuvaMetadata.h"

namespace tavrel {
namespace metadata {

enum class CuvaStatus {
    kComplete,           // read to the end of the syntax
    kBadStartCode,       // start code not 1; only system_start_code was written
    kToneMappingFailed,  // the parameter sets reported a failure
    kNoSaturation,       // color_saturation_mapping_flag was 0
};

// Reads the bitstream from `bs`, positioned at the start code, into `meta`. Logs nothing.
CuvaStatus DecodeCuvaBitstream(PayloadReader* bs, CuvaMetadata& meta);

// The public DecodeDynMetadata with the walk's status: the same record and the same log lines
// (one error line for every status but kComplete), under the same function name.
CuvaStatus DecodeDynMetadata(hdmd::DynMetadata* md, int length, CuvaMetadata& meta);

}  // namespace metadata
}  // namespace tavrel

#endif  // TAVREL_SRC_METADATA_CUVA_DECODER_INTERNAL_H

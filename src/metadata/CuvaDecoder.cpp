// CUVA dynamic metadata decoder.
#include "tavrel/metadata.h"

int DecodeDynMetadata(hdmd::DynMetadata* md, int length, tavrel::CuvaMetadata& meta) {
    (void)md;
    (void)length;
    (void)meta;
    return 0;
}

int DecodeToneMapping(BsInfo* bs, tavrel::CuvaMetadata& meta) {
    (void)bs;
    (void)meta;
    return 0;
}

// SDR content table decoder.
#include "tavrel/metadata.h"

int DecodeSdrMetadata(hdmd::DynMetadata* md, int length, unsigned char* table) {
    (void)md;
    (void)length;
    (void)table;
    return 0;
}

/* A C program consuming the installed display model library through pkg-config: a register
 * block whose tables change nothing except the degamma table, one pixel through it. */
#include <stdio.h>
#include <string.h>
#include <tavrel/display.h>

int main(void) {
    static unsigned char reg[TAVREL_DISPLAY_REGISTER_BYTES];
    /* degammaLut: every entry 1234, so any pixel shows as 1234. */
    for (int i = 0; i < 257; ++i) {
        reg[2 * i] = 1234 & 0xff;
        reg[2 * i + 1] = 1234 >> 8;
    }
    TavrelDisplayTables* t = tavrel_display_tables_new();
    const uint16_t in[3] = {100, 500, 1023};
    uint16_t out[3] = {0, 0, 0};
    if (t == NULL || tavrel_display_prepare(t, reg, sizeof reg) != TAVREL_DISPLAY_OK ||
        tavrel_display_render(t, in, 3, out, 3, 1, 1) != TAVREL_DISPLAY_OK) {
        puts("display consumer: call failed");
        return 1;
    }
    tavrel_display_tables_free(t);
    if (out[0] != 1234 || out[1] != 1234 || out[2] != 1234 ||
        strncmp(tavrel_display_version(), "1.", 2) != 0) {
        puts("display consumer: unexpected output");
        return 1;
    }
    puts("display consumer ok");
    return 0;
}

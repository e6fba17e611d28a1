/* render_block: one picture through one register block, as the display block shows it.
 *
 *   render_block [--hlg] REGISTER.bin WIDTH HEIGHT INPUT.rgb48 OUTPUT.rgb48 [INDEX]
 *
 * REGISTER.bin holds register blocks of 4432 bytes as `tavrel frame --format bin` writes them;
 * INDEX (default 0) picks one. INPUT.rgb48 holds WIDTH x HEIGHT pixels of 10-bit R'G'B' codes,
 * little-endian 16-bit R, G, B per pixel, row by row. OUTPUT.rgb48 receives the 12-bit panel
 * codes in the same layout, for comparison with what the hardware outputs. --hlg marks an HLG
 * signal (see tavrel_display_prepare_signal: the saturation look-up level). The output appears
 * only when complete. Exit status: 0 done, 1 failure, 2 usage. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tavrel/display.h>
#include <unistd.h>

static const char* gProgram = "render_block";

static int Usage(const char* why) {
    fprintf(stderr,
            "%s: %s\nusage: %s REGISTER.bin WIDTH HEIGHT INPUT.rgb48 OUTPUT.rgb48 [INDEX]\n",
            gProgram, why, gProgram);
    return 2;
}

/* A whole decimal number 1..max, or 0. */
static unsigned long Number(const char* s, unsigned long max) {
    char* end = NULL;
    errno = 0;
    if (s[0] < '0' || s[0] > '9') {
        return 0;
    }
    const unsigned long v = strtoul(s, &end, 10);
    return errno != 0 || *end != '\0' || v > max ? 0 : v;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("%s (tavrel_display %s)\n", gProgram, tavrel_display_version());
        return 0;
    }
    int signal = TAVREL_DISPLAY_SIGNAL_PQ;
    if (argc > 1 && strcmp(argv[1], "--hlg") == 0) {
        signal = TAVREL_DISPLAY_SIGNAL_HLG;
        --argc;
        ++argv;
    }
    if (argc != 6 && argc != 7) {
        return Usage("wrong number of arguments");
    }
    const char* regPath = argv[1];
    const char* inPath = argv[4];
    const char* outPath = argv[5];
    const unsigned long width = Number(argv[2], 1ul << 16);
    const unsigned long height = Number(argv[3], 1ul << 16);
    if (width == 0 || height == 0) {
        return Usage("WIDTH and HEIGHT must be whole numbers 1..65536");
    }
    unsigned long index = 0;
    if (argc == 7 && (strcmp(argv[6], "0") != 0 && (index = Number(argv[6], 1ul << 20)) == 0)) {
        return Usage("INDEX must be a whole number");
    }
    struct stat inStat, outStat;
    if (stat(outPath, &outStat) == 0 &&
        ((stat(inPath, &inStat) == 0 && inStat.st_ino == outStat.st_ino &&
          inStat.st_dev == outStat.st_dev) ||
         (stat(regPath, &inStat) == 0 && inStat.st_ino == outStat.st_ino &&
          inStat.st_dev == outStat.st_dev))) {
        fprintf(stderr, "%s: %s: the output would overwrite an input\n", gProgram, outPath);
        return 1;
    }

    /* The register block. */
    unsigned char reg[TAVREL_DISPLAY_REGISTER_BYTES];
    FILE* f = fopen(regPath, "rb");
    if (f == NULL) {
        fprintf(stderr, "%s: %s: %s\n", gProgram, regPath, strerror(errno));
        return 1;
    }
    const int seekFailed = fseek(f, (long)(index * sizeof reg), SEEK_SET) != 0;
    const size_t got = seekFailed ? 0 : fread(reg, 1, sizeof reg, f);
    fclose(f);
    if (got != sizeof reg) {
        fprintf(stderr, "%s: %s: no register block %lu (blocks are %d bytes)\n", gProgram, regPath,
                index, TAVREL_DISPLAY_REGISTER_BYTES);
        return 1;
    }
    TavrelDisplayTables* tables = tavrel_display_tables_new();
    uint16_t* row = malloc(width * 6 * sizeof(uint16_t));
    unsigned char* bytes = malloc(width * 6);
    if (tables == NULL || row == NULL || bytes == NULL) {
        fprintf(stderr, "%s: out of memory\n", gProgram);
        return 1;
    }
    uint16_t* out = row + 3 * width;
    tavrel_display_prepare_signal(tables, reg, sizeof reg, signal);

    /* Row by row from the input to a temporary file beside the output, renamed when complete. */
    FILE* in = fopen(inPath, "rb");
    if (in == NULL) {
        fprintf(stderr, "%s: %s: %s\n", gProgram, inPath, strerror(errno));
        return 1;
    }
    const size_t tmpSize = strlen(outPath) + 16;
    char* tmpPath = malloc(tmpSize);
    if (tmpPath == NULL) {
        fprintf(stderr, "%s: out of memory\n", gProgram);
        return 1;
    }
    snprintf(tmpPath, tmpSize, "%s.part%ld", outPath, (long)getpid());
    FILE* o = fopen(tmpPath, "wb");
    if (o == NULL) {
        fprintf(stderr, "%s: %s: %s\n", gProgram, outPath, strerror(errno));
        return 1;
    }
    const char* failure = NULL;
    const char* failedPath = inPath;
    for (unsigned long y = 0; y < height && failure == NULL; ++y) {
        if (fread(bytes, 1, width * 6, in) != width * 6) {
            failure = ferror(in) ? strerror(errno) : "shorter than WIDTH x HEIGHT rgb48 pixels";
            break;
        }
        for (unsigned long i = 0; i < 3 * width; ++i) {
            row[i] = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        }
        tavrel_display_render(tables, row, 3 * width, out, 3 * width, width, 1);
        for (unsigned long i = 0; i < 3 * width; ++i) {
            bytes[2 * i] = (unsigned char)(out[i] & 0xff);
            bytes[2 * i + 1] = (unsigned char)(out[i] >> 8);
        }
        if (fwrite(bytes, 1, width * 6, o) != width * 6) {
            failure = strerror(errno);
            failedPath = outPath;
        }
    }
    if (failure == NULL && fgetc(in) != EOF) {
        failure = "longer than WIDTH x HEIGHT rgb48 pixels";
    }
    fclose(in);
    if (fclose(o) != 0 && failure == NULL) {
        failure = strerror(errno);
        failedPath = outPath;
    }
    if (failure == NULL && rename(tmpPath, outPath) != 0) {
        failure = strerror(errno);
        failedPath = outPath;
    }
    if (failure != NULL) {
        remove(tmpPath);
        fprintf(stderr, "%s: %s: %s\n", gProgram, failedPath, failure);
        return 1;
    }
    free(tmpPath);
    free(bytes);
    free(row);
    tavrel_display_tables_free(tables);
    return 0;
}

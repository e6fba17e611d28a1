/* tavrel/display.h - the display model: what a display block does with one register block.
 *
 * A small C library (libtavrel_display, pkg-config name tavrel_display) that renders pictures
 * through the tables of one 4432-byte register block (HdrRegister, little-endian 16-bit words) as
 * the display hardware applies them. It serves as a golden reference when a display block is
 * brought up and as the renderer of the tavrel tool's previews. It is separate from the driver
 * library (tavrel_algo) and depends on the C library only.
 *
 * THE DISPLAY MODEL, per pixel:
 *  1. Input. The caller turns the picture's Y'CbCr into R'G'B' 10-bit codes 0..1023 (the clip's
 *     matrix: BT.2020 non-constant luminance unless the clip says BT.709 or BT.601; its range:
 *     limited unless the clip says full; the exact value rounded to nearest, halves up, and
 *     clamped; limited-range codes of other bit depths are scaled to 10 bits first, full-range
 *     codes of n bits are read as code / (2^n - 1)). This library starts from R'G'B'. The tavrel
 *     tool's render command upsamples chroma by nearest sample (each chroma sample serves the
 *     luma samples it covers).
 *  2. EOTF. Each channel's code c through the 257 points (x(k), eotfLut[k]) -> E, 16 bits.
 *     x(k) comes from eotfHeader: for k <= segIdxEnd[0], x = k * 2^segShift[0]; otherwise, for
 *     the first segment s >= 1 with k <= segIdxEnd[s], x = segInEnd[s-1] + (k - segIdxEnd[s-1])
 *     * 2^segShift[s]; x is capped at 1023. An entry that no segment holds samples 1023.
 *  3. Luminance code. L = max(E_R, E_G, E_B), 0..65535.
 *  4. Gain. For L < lumaSplit through the points (1 + 32i, lumaLutFine[i]), i = 0..63; for
 *     L >= lumaSplit through the points (lumaSplit + 256i, lumaLutCoarse[i]), i = 0..255 (any
 *     lumaSplit; SDR blocks carry 0 and use the coarse points only). Gains are in units of
 *     1/1024; the interpolated gain is exact, not rounded.
 *  5. Apply. Each channel T = min(65535, E * gain / 1024).
 *  6. OETF. Each T through (x(k), oetfLut[k]), x(k) from oetfHeader as in step 2 but capped at
 *     65535 -> O, a 12-bit PQ code.
 *  7. Saturation. P = the OETF of L (step 6 applied to L, the pixel's input level; for an HLG
 *     signal see tavrel_display_prepare_signal), a PQ level of P/4095. The saturation table
 *     samples levels in units of 1/4096 of the PQ range, so P is read on that scale as the level
 *     G = round(4096 P / 4095), 0..4096; s = satLut through the points (6 + 4j, fine entry j),
 *     j = 0..15, then (66 + min(16j, 4029), coarse entry j), j = 0..255, at G; s in units of
 *     1/1024, exact as the gain. With Yo = 0.2627 O_R + 0.6780 O_G + 0.0593 O_B (exact, not
 *     rounded), each channel O' = Yo + (s / 1024)(O - Yo), clamped to 0..4095.
 *  8. Panel. O' through the points (4095 i / 256, degammaLut[i]), i = 0..256 -> D, the 12-bit
 *     panel code: degamma entry i holds the PQ level i/256, which is the 12-bit code
 *     4095 i / 256 (not 16i); gamma 2.2 relative to the screen peak, 4095 being the screen's
 *     peak.
 *
 * A look-up "through points (x_k, y_k)" at v takes the last point k with x_k <= v: none gives
 * y_0 (below the first point, the first entry), the last point gives its own entry (at and above
 * the last point, the last entry), and otherwise the value is interpolated linearly between
 * point k and point k + 1 (whose x is then above v, so points that repeat an x, such as the
 * capped end of a segment, never divide by zero). Every code (E, T, O, P, G, O', D) is rounded
 * to nearest, halves up; the gain and s stay exact fractions (their points are 4, 13, 16, 32 or 256
 * codes apart). All of it is integer-exact, so every kernel version and every split of the rows
 * gives the same codes bit for bit. Any table contents and header values give defined codes: an
 * oetfLut or degammaLut entry above 4095 counts as 4095, so O, O' and D always lie within
 * 0..4095 (E, the gain and s are 16-bit values by their tables).
 *
 * Use: tavrel_display_tables_new once, tavrel_display_prepare for each register block (once per
 * frame; tavrel_display_prepare_signal for HLG signals), then tavrel_display_render on rows of
 * pixels, from as many threads as wanted on disjoint rows (render only reads the tables).
 * prepare must not run on tables that a render is using.
 */
#ifndef TAVREL_DISPLAY_H
#define TAVREL_DISPLAY_H

#include <stddef.h>
#include <stdint.h>

#if defined(TAVREL_DISPLAY_BUILD)
#define TAVREL_DISPLAY_API __attribute__((visibility("default")))
#else
#define TAVREL_DISPLAY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Size of one register block in bytes (2216 little-endian 16-bit words). */
#define TAVREL_DISPLAY_REGISTER_BYTES 4432

/* Version of this library: major.minor.patch. */
#define TAVREL_DISPLAY_VERSION_MAJOR 1
#define TAVREL_DISPLAY_VERSION_MINOR 0
#define TAVREL_DISPLAY_VERSION_PATCH 0

/* Results: 0 on success, one of these (all < 0) on error. */
#define TAVREL_DISPLAY_OK 0
#define TAVREL_DISPLAY_ERR_NULL (-1)   /* a required pointer is NULL */
#define TAVREL_DISPLAY_ERR_SIZE (-2)   /* reg_bytes is not TAVREL_DISPLAY_REGISTER_BYTES */
#define TAVREL_DISPLAY_ERR_STRIDE (-3) /* a stride below 3 * width, or 3 * width overflows */
#define TAVREL_DISPLAY_ERR_KERNEL (-4) /* unknown kernel, or not available on this processor */
#define TAVREL_DISPLAY_ERR_SIGNAL (-5) /* unknown signal kind */

/* Signal kinds for tavrel_display_prepare_signal. */
#define TAVREL_DISPLAY_SIGNAL_PQ 0  /* PQ and SDR signals: the model as stated above */
#define TAVREL_DISPLAY_SIGNAL_HLG 1 /* HLG signals: step 7 at the pixel's HLG display light */

/* Kernel versions of the pixel loop. All give the same codes bit for bit. */
#define TAVREL_DISPLAY_KERNEL_AUTO 0   /* the fastest available one */
#define TAVREL_DISPLAY_KERNEL_SCALAR 1 /* portable C, the reference; always available */
#define TAVREL_DISPLAY_KERNEL_SSE41 2  /* x86-64 SSE4.1 */
#define TAVREL_DISPLAY_KERNEL_AVX2 3   /* x86-64 AVX2 */

/* The expanded tables of one register block, opaque. */
typedef struct TavrelDisplayTables TavrelDisplayTables;

/* The library's version as "major.minor.patch" (a static string). */
TAVREL_DISPLAY_API const char* tavrel_display_version(void);

/* A new table set, all tables zero (renders every pixel as panel code 0 until prepared). NULL
 * when out of memory. This is the library's only allocation (about 1 MB). */
TAVREL_DISPLAY_API TavrelDisplayTables* tavrel_display_tables_new(void);

/* Frees a table set; NULL is fine. */
TAVREL_DISPLAY_API void tavrel_display_tables_free(TavrelDisplayTables* t);

/* Expands one register block for rendering.
 *   t          table set from tavrel_display_tables_new; overwritten whole.
 *   reg        the register block: reg_bytes bytes, 16-bit words little-endian (the layout of
 *              HdrRegister: degammaLut at byte 0, lumaSplit (32 bits) at 0x224, lumaLutFine at
 *              0x24c, lumaLutCoarse at 0x2cc, satLut at 0x4cc, eotfHeader at 0xcec, eotfLut at
 *              0xd1c, oetfHeader at 0xf1e, oetfLut at 0xf4e). Any alignment.
 *   reg_bytes  must be TAVREL_DISPLAY_REGISTER_BYTES.
 * Any table contents and header values are accepted (see the model above). Returns 0, or
 * TAVREL_DISPLAY_ERR_NULL / TAVREL_DISPLAY_ERR_SIZE (t is then unchanged). Takes well under a
 * millisecond; no allocation. */
TAVREL_DISPLAY_API int tavrel_display_prepare(TavrelDisplayTables* t, const void* reg,
                                              size_t reg_bytes);

/* As tavrel_display_prepare, for a given signal kind (TAVREL_DISPLAY_SIGNAL_*). With
 * TAVREL_DISPLAY_SIGNAL_PQ it is tavrel_display_prepare. With TAVREL_DISPLAY_SIGNAL_HLG step 7
 * looks s up where the register block's saturation table means it: at the PQ code of the level
 * the tone curve took for the pixel. For HLG content the gain tables take the scene light
 * lin = (L / 65536)^1.8 (1 = the HLG peak) as 0.1 lin^1.2 of 10000 nits (a 1000-nit display with
 * system gamma 1.2), so P = the OETF of round(65535 (0.1 lin^1.2)^(1/1.8)) there; the OETF of L
 * itself would take the scene light as PQ light and look s up at a level about ten times too
 * bright. Only blocks of CUVA HLG frames carry saturation gains other than 1, so only they
 * render differently. The first HLG prepare of a table set takes about 2 ms more (a fixed table
 * of the HLG light, kept in t). Returns TAVREL_DISPLAY_ERR_SIGNAL for an unknown kind (t
 * unchanged). */
TAVREL_DISPLAY_API int tavrel_display_prepare_signal(TavrelDisplayTables* t, const void* reg,
                                                     size_t reg_bytes, int signal);

/* Renders rows x width pixels through prepared tables with the fastest available kernel.
 *   t           prepared table set (only read).
 *   src         interleaved R'G'B' 10-bit codes, 3 uint16 per pixel; a value above 1023 is
 *               taken as 1023.
 *   src_stride  uint16 elements between the starts of two source rows, at least 3 * width.
 *   dst         interleaved 12-bit panel codes D (R, G, B), 3 uint16 per pixel; the 3 * width
 *               elements of each row are written, nothing else. Must not overlap src.
 *   dst_stride  uint16 elements between the starts of two destination rows, at least 3 * width.
 *   width       pixels per row; rows: number of rows. With either 0 nothing is read or written
 *               and src/dst may be NULL.
 * Pure: no allocation, no threads, no global state; callers split the rows across threads.
 * Returns 0, or TAVREL_DISPLAY_ERR_NULL / TAVREL_DISPLAY_ERR_STRIDE. */
TAVREL_DISPLAY_API int tavrel_display_render(const TavrelDisplayTables* t, const uint16_t* src,
                                             size_t src_stride, uint16_t* dst, size_t dst_stride,
                                             size_t width, size_t rows);

/* As tavrel_display_render with a chosen kernel (TAVREL_DISPLAY_KERNEL_*). Returns
 * TAVREL_DISPLAY_ERR_KERNEL for an unknown kernel or one this processor lacks. */
TAVREL_DISPLAY_API int tavrel_display_render_with(const TavrelDisplayTables* t, int kernel,
                                                  const uint16_t* src, size_t src_stride,
                                                  uint16_t* dst, size_t dst_stride, size_t width,
                                                  size_t rows);

/* 1 when the kernel can run on this processor, else 0 (unknown ids give 0; AUTO gives 1). */
TAVREL_DISPLAY_API int tavrel_display_kernel_available(int kernel);

/* The kernel that TAVREL_DISPLAY_KERNEL_AUTO runs on this processor. */
TAVREL_DISPLAY_API int tavrel_display_kernel_auto(void);

/* A short name ("auto", "scalar", "sse4.1", "avx2"), or NULL for an unknown id. */
TAVREL_DISPLAY_API const char* tavrel_display_kernel_name(int kernel);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_DISPLAY_H */

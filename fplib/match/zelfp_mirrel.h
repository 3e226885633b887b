/* Public interface of the fingerprint library zelfp_mirrel: twelve C functions.
 *
 * Two algorithm variants, each with its own state: the primary one (the
 * functions without a suffix) and a second one (the functions ending in
 * "Next"). MatchFinger, UpdateTemplate, JudgeFinger and EnhanceImage work on
 * the primary variant only. A variant's functions answer ZELFP_NOT_CREATED
 * until its initialisation (KVAlgorithmInit, KVAlgorithmInitNext) has
 * succeeded; getKVVersion and convertto8bit work at any time.
 *
 * Buffers. The caller owns every buffer it passes; the library keeps no
 * pointer to one after the call returns and frees none. A function that is
 * refused leaves every buffer and out-argument as it was, unless its comment
 * says otherwise.
 *
 * Images. An 8-bit image is width x height bytes, one byte a pixel, rows
 * back to back without padding. A 16-bit frame is width x height native
 * unsigned 16-bit pixels, rows top-down, at an even address. The 8-bit images
 * the library writes (convertto8bit, EnhanceImage, and the one MatchFinger
 * makes for itself) hold the frame's last row first. The enrolment, search
 * and update functions take rows in the order they are given: a template only
 * matches images given in the order of the images it was enrolled from (an
 * image flipped top to bottom is another print). Give them convertto8bit's
 * output, and MatchFinger then matches the same templates. Every image is
 * taken at 254 dpi.
 *
 * Template slots. Templates cross the boundary in slots of
 * ZELFP_TEMPLATE_SLOT_SIZE (327,680) bytes: one byte template type, a
 * four-byte little-endian size n, then n template bytes; the bytes after
 * them are not read. n is at most ZELFP_TEMPLATE_MAX_BYTES (327,675); a slot
 * with a larger size field is refused with ZELFP_BAD_ARGUMENT before anything
 * behind it is read. A store of several templates is a run of slots back to
 * back, slot i starting at byte i x ZELFP_TEMPLATE_SLOT_SIZE. A function that
 * writes a template into a slot stores n + 5 (the bytes used in the slot)
 * through its size argument; a template a slot cannot hold is never written.
 *
 * Status codes: 0 success (the search functions return the matching slot's
 * index instead), 1010 bad argument, 1020 algorithm not created, 1021 no
 * enrolment session, 1022 the image could not be made from the pixels, 1024
 * finalising the enrolled template failed, 1025 adding the sample failed,
 * 1028 verification error, 1033 no match. Each function lists the codes it
 * answers in the order it checks for them; callers may treat any value above
 * 1000 as a failure. 1022 is also the answer when memory runs out while the
 * image is made, and 1021 when it runs out while step 1 of an enrolment
 * opens the session (the enrolment then stays closed).
 *
 * Memory. A search holds the probe's working memory and a few hundred bytes
 * of bookkeeping per stored sample, whatever the size of the store: what it
 * decodes from a stored template is released as soon as it has compared
 * it. Working memory a call frees is kept for the calls that follow (what
 * the recent calls needed, at most 64 MiB, released when the library is
 * unloaded); blocks of 64 KiB or more that it gives back after larger calls
 * go back to the system, not only to the heap. The library sets no limit of
 * its own on a call: it answers its out-of-memory code only when the system
 * refuses memory.
 *
 * Threads. The functions may be called from any number of threads. Each call
 * but getKVVersion (which only returns a constant string) holds one
 * process-wide lock from entry to return, so calls never overlap: they run
 * one after another. KVAlgorithmInit and KVAlgorithmInitNext wait
 * for the calls already running to return before they replace the algorithm.
 * The lock guards the library's own state; a buffer handed to a call must not
 * be touched by another thread until that call returns.
 *
 * Debug lines: with the environment variable ZELFP_DEBUG set when the library
 * is loaded, every call writes its progress, each line starting with
 * "[VORN][ZELFP]", to standard error. */
#ifndef ZELFP_MIRREL_H
#define ZELFP_MIRREL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZELFP_BUILDING)
#define ZELFP_API __attribute__((visibility("default")))
#else
#define ZELFP_API
#endif

#define ZELFP_TEMPLATE_SLOT_SIZE 0x50000
#define ZELFP_TEMPLATE_MAX_BYTES (ZELFP_TEMPLATE_SLOT_SIZE - 5)

enum {
    ZELFP_OK = 0,
    ZELFP_BAD_ARGUMENT = 1010,
    ZELFP_NOT_CREATED = 1020,
    ZELFP_NO_SESSION = 1021,
    ZELFP_IMAGE_FAILED = 1022,
    ZELFP_FINALISE_FAILED = 1024,
    ZELFP_ADD_SAMPLE_FAILED = 1025,
    ZELFP_VERIFY_ERROR = 1028,
    ZELFP_NO_MATCH = 1033
};

/* Creates the primary variant's algorithm. nMaxEnrollCnt: the number of
 * accepted samples that completes an enrolment (EnrollFinger). A repeated
 * call releases the variant's algorithm and discards an unfinished
 * enrolment before it creates the new algorithm; the other variant is not
 * touched.
 * Returns 0; 1010 when nMaxEnrollCnt is not positive (nothing changes, an
 * earlier algorithm stays); 1020 when no algorithm could be created (the
 * variant is then uninitialised). */
ZELFP_API int KVAlgorithmInit(int nMaxEnrollCnt);
/* KVAlgorithmInit for the second variant ("hybrid_square-l"), whose
 * functions end in "Next". */
ZELFP_API int KVAlgorithmInitNext(int nMaxEnrollCnt);
/* The primary algorithm's name, "zel_100x100_254dpi_cardo_algorithm": a
 * constant string, never to be freed. Needs no initialisation. */
ZELFP_API const char* getKVVersion(void);

/* Adds one image to the enrolment of a finger and writes the template built
 * so far into the caller's slot.
 * image:  width x height 8-bit pixels (read only); sides 1..65535.
 * slot:   one slot (ZELFP_TEMPLATE_SLOT_SIZE bytes). On success the template
 *         is written at its start; the bytes after the template are left as
 *         they were. The slot is never read.
 * size:   out; n + 5 on success.
 * step:   1 starts a new finger, discarding an unfinished enrolment; any
 *         other value adds to the open one.
 * The enrolment completes, and closes, with the call that brings the accepted
 * samples to KVAlgorithmInit's nMaxEnrollCnt; the slot then holds the final
 * template. A later call needs step 1. Completion also restarts the count
 * behind MatchFinger's relaxed levels.
 * Returns 0; 1020; 1010 for a null image, slot or size; 1022 when the image
 * cannot be made (a side outside 1..65535); 1021 when no enrolment is open
 * (step other than 1 before a step 1, or after completion); 1025 when the
 * sample is refused: it is not counted, the enrolment stays open and the
 * slot and size keep the previous step's template; 1024 when the template
 * cannot be finalised or does not fit a slot: the sample counts, the slot
 * and size are left as they were. */
ZELFP_API int EnrollFinger(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step);
/* EnrollFinger on the second variant. */
ZELFP_API int EnrollFingerNext(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step);
/* Verifies one image against a store of templates and names the slot that
 * matches, at a fixed level (1 false accept in 50,000; the second variant 1
 * in 500,000).
 * image:  width x height 8-bit pixels (read only); sides 1..65535.
 * slots:  count slots back to back (count x ZELFP_TEMPLATE_SLOT_SIZE bytes),
 *         read in place. Written only in update mode, see below.
 * size:   out; n + 5 when slot 0 was rewritten, otherwise not written. Must
 *         not be null.
 * count:  1..255.
 * mode:   0 searches only; 1 searches and refreshes the matched template
 *         when *update is 1; any other value searches only.
 * update: in/out, read and written only when mode is 1 and a slot matched
 *         (must not be null when mode is 1). In: 1 asks for the refresh. Out:
 *         1 when slot 0 now holds the refreshed template, 0 when not.
 * Update mode: the refreshed template of the matching slot goes into slot 0,
 * whichever slot matched. Slot 0 is cleared (all ZELFP_TEMPLATE_SLOT_SIZE
 * bytes) and rewritten, so when another slot matched, slot 0's own template
 * is lost; the matching slot keeps its old template. A caller that keeps its
 * store across calls copies slot 0 to where it keeps the matched finger's
 * template and then restores slot 0.
 * Returns the matching slot's index (0..count-1); 1020; 1010 for a null
 * image, slots or size, count outside 1..255, mode 1 with a null update, or
 * a slot whose size field exceeds ZELFP_TEMPLATE_MAX_BYTES; 1022 when the
 * image cannot be made; 1028 when the verification reports an error; 1033
 * when no slot matches. */
ZELFP_API int SearchFinger(unsigned char* image, int width, int height, unsigned char* slots, int* size, int count,
                           int mode, int* update);
/* SearchFinger on the second variant. */
ZELFP_API int SearchFingerNext(unsigned char* image, int width, int height, unsigned char* slots, int* size,
                               int count, int mode, int* update);
/* Verifies a 16-bit frame against one template and, on a match, refreshes
 * the template in its slot.
 * image:  a buffer of 3 x width x height bytes: the frame (2 x width x height
 *         bytes), then room for width x height bytes into which the library
 *         writes its 8-bit image of the frame (last row first). The frame
 *         itself is not changed. A buffer the size of the frame alone is
 *         written past its end.
 * width, height: 8..65535.
 * slot:   one slot, read (the template is copied). On a match the refreshed
 *         template is written at its start; the rest of the slot is not
 *         cleared, so the bytes of a longer earlier template stay behind it.
 * size:   out; n + 5 of the stored template once the slot has been read
 *         (also with 1028 from the verification and with 1033), n + 5 of the
 *         refreshed template after a refresh.
 * Level: 1 false accept in 10,000 for the first 51 verifications since the
 * last completed enrolment (or since load; searches of the primary variant
 * count too), 1 in 20,000 for the next 50, then 1 in 50,000.
 * Returns 0 on a match (also when no refreshed template resulted or it would
 * not fit a slot; the slot is then unchanged); 1020; 1010 for a null image,
 * slot or size, a side outside 8..65535, or a slot whose size field exceeds
 * ZELFP_TEMPLATE_MAX_BYTES; 1022 when the image cannot be made; 1028 when
 * the template cannot be copied, the verification reports an error, or the
 * whole probe template for the refresh cannot be built after a match (the
 * slot is then unchanged); 1033
 * when it does not match. With 1022, 1028 and 1033 the buffer's third part
 * has been written too. */
ZELFP_API int MatchFinger(unsigned short* image, int width, int height, unsigned char* slot, int* size);
/* Refreshes the template in a slot with one more image of its finger. The
 * image is not verified against the template: verify it first (SearchFinger,
 * MatchFinger).
 * image:  width x height 8-bit pixels (read only); sides 1..65535.
 * slot:   one slot, read in place; on a refresh it is cleared (all
 *         ZELFP_TEMPLATE_SLOT_SIZE bytes) and the refreshed template written.
 * size:   out; n + 5 after a refresh, otherwise not written.
 * Returns 0, also when no refreshed template resulted (the slot and size
 * are then unchanged); 1020; 1010 for a null image, slot or size, or a slot
 * whose size field exceeds ZELFP_TEMPLATE_MAX_BYTES; 1022 when the image
 * cannot be made; 1028 when memory runs out for the slot's template. */
ZELFP_API int UpdateTemplate(unsigned char* image, int width, int height, unsigned char* slot, int* size);
/* A fixed answer: 50. The two integers and the image's pixels are not read.
 * Returns 50; 1010 for a null image (checked first); 1020. */
ZELFP_API int JudgeFinger(int a, int b, unsigned char* image);
/* Turns a 16-bit frame into an 8-bit image in place with a local contrast
 * stretch over 8 x 8 windows.
 * image:  a buffer of 3 x width x height bytes holding the frame in its first
 *         2 x width x height bytes. On success its first width x height
 *         bytes hold the 8-bit image (last frame row first); the image is
 *         also left in the last width x height bytes. A buffer the size of
 *         the frame alone is written past its end.
 * width, height: 8..65535.
 * Returns 0; 1010 for a null image (checked first); 1020; 1010 for a side
 * outside 8..65535 (the buffer is then untouched). */
ZELFP_API int EnhanceImage(int width, int height, unsigned short* image);
/* Converts a 16-bit frame into an 8-bit image with a linear window/level
 * mapping taken from the frame's centre. Needs no initialisation.
 * source:      width x height 16-bit pixels (2 x width x height bytes, rows
 *              top-down, even address), read only.
 * destination: width x height bytes, written last frame row first.
 * Returns 0; -1 for a null source or destination; 2 for a side outside
 * 1..65535, a frame of 4 GiB or more, or a source at an odd address; 9 when
 * memory runs out. Nothing is written unless it returns 0. */
ZELFP_API int convertto8bit(unsigned short* source, int width, int height, unsigned char* destination);

#ifdef __cplusplus
}
#endif

#endif

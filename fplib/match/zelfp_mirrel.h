/* Public interface of the fingerprint library zelfp_mirrel: twelve C functions.
 *
 * The caller owns every buffer it passes. Templates cross the boundary as
 * template slots of ZELFP_TEMPLATE_SLOT_SIZE bytes: one byte template type, a
 * four-byte little-endian size n, then n template bytes. A store of several
 * templates is a run of slots back to back.
 *
 * Status codes: 0 success (the search exports return the matching slot's
 * index instead), 1010 bad argument, 1020 algorithm not created, 1021 no
 * enrolment session, 1022 image not created, 1024 finalising the enrolled
 * template failed, 1025 adding the sample failed, 1028 verification error,
 * 1033 no match. The library is not reentrant: one thread at a time. */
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

ZELFP_API int KVAlgorithmInit(int nMaxEnrollCnt);
ZELFP_API int KVAlgorithmInitNext(int nMaxEnrollCnt);
ZELFP_API const char* getKVVersion(void);

ZELFP_API int EnrollFinger(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step);
ZELFP_API int EnrollFingerNext(unsigned char* image, int width, int height, unsigned char* slot, int* size, int step);
ZELFP_API int SearchFinger(unsigned char* image, int width, int height, unsigned char* slots, int* size, int count,
                           int mode, int* update);
ZELFP_API int SearchFingerNext(unsigned char* image, int width, int height, unsigned char* slots, int* size,
                               int count, int mode, int* update);
ZELFP_API int MatchFinger(unsigned short* image, int width, int height, unsigned char* slot, int* size);
ZELFP_API int UpdateTemplate(unsigned char* image, int width, int height, unsigned char* slot, int* size);
ZELFP_API int JudgeFinger(int a, int b, unsigned char* image);
ZELFP_API int EnhanceImage(int width, int height, unsigned short* image);
/* Converts width x height 16-bit pixels (rows top-down) into width x height
 * bytes, last frame row first. Needs no initialisation. 0 on success, -1 for
 * a missing buffer, otherwise the conversion's status (2 for sides outside
 * 1..65535, a frame beyond 4 GiB or a source at an odd address). */
ZELFP_API int convertto8bit(unsigned short* source, int width, int height, unsigned char* destination);

#ifdef __cplusplus
}
#endif

#endif

// The library's twelve exports. Until the algorithm objects exist the
// initialisation cannot create an algorithm, so every export that needs one
// answers 1020 after checking its arguments.
#include "zelfp_mirrel.h"

namespace {
constexpr const char kPrimaryAlgorithmName[] = "zel_100x100_254dpi_cardo_algorithm";

int init_variant(int n_max_enroll)
{
    if (n_max_enroll <= 0)
        return ZELFP_BAD_ARGUMENT;
    return ZELFP_NOT_CREATED;
}
}  // namespace

extern "C" {

int KVAlgorithmInit(int nMaxEnrollCnt) { return init_variant(nMaxEnrollCnt); }
int KVAlgorithmInitNext(int nMaxEnrollCnt) { return init_variant(nMaxEnrollCnt); }
const char* getKVVersion(void) { return kPrimaryAlgorithmName; }

int EnrollFinger(unsigned char*, int, int, unsigned char*, int*, int) { return ZELFP_NOT_CREATED; }
int EnrollFingerNext(unsigned char*, int, int, unsigned char*, int*, int) { return ZELFP_NOT_CREATED; }
int SearchFinger(unsigned char*, int, int, unsigned char*, int*, int, int, int*) { return ZELFP_NOT_CREATED; }
int SearchFingerNext(unsigned char*, int, int, unsigned char*, int*, int, int, int*) { return ZELFP_NOT_CREATED; }
int MatchFinger(unsigned short*, int, int, unsigned char*, int*) { return ZELFP_NOT_CREATED; }
int UpdateTemplate(unsigned char*, int, int, unsigned char*, int*) { return ZELFP_NOT_CREATED; }
int JudgeFinger(int, int, unsigned char*) { return ZELFP_NOT_CREATED; }
int EnhanceImage(int, int, unsigned short*) { return ZELFP_NOT_CREATED; }

int convertto8bit(unsigned short* source, int, int, unsigned char* destination)
{
    if (!source || !destination)
        return -1;
    return ZELFP_NOT_CREATED;
}

}  // extern "C"

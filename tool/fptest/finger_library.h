// The two calls of the fingerprint library the test bench makes: enrolling
// one sample and searching one image against a store of template slots. The
// view holds one of these; the program's is the library itself, tests put a
// scripted one in its place. Same arguments and results as the library's
// exports; the library is not re-entrant, so the caller serialises calls.
#pragma once

namespace zel {

class FingerLibrary {
public:
    virtual ~FingerLibrary() = default;
    // step 1 starts a new finger; the template built so far goes to slot.
    virtual int EnrollFinger(unsigned char* image, int width, int height, unsigned char* slot, int* size,
                             int step) = 0;
    // The index of the matching slot among count, or a code above 1000
    // (1033: no match). mode 1 with *update 1 lets the library put the
    // matched finger's refreshed template in slot 0 (*update 1 on return).
    virtual int SearchFinger(unsigned char* image, int width, int height, unsigned char* slots, int* size,
                             int count, int mode, int* update) = 0;
};

// Codes of the library the bench tells apart.
inline constexpr int kLibraryNoSession = 1021;
inline constexpr int kLibraryNoMatch = 1033;
inline constexpr int kLibraryErrorAbove = 1000;

}  // namespace zel

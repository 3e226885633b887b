// Programs linked against the static library that run the primary algorithm
// end to end call this once: the catalogue names its plug-ins by weak
// references, which do not pull them out of the archive, so these strong
// references do.
#pragma once

#include "kv_cardo.h"
#include "kv_cardo_verify.h"

inline void KeepPrimaryPlugins()
{
    static const void* volatile keep[] = {&kv_extractor_cardo, &kv_slot_cardo_pair, &kv_slot_cardo_light,
                                          &kv_slot_cardo};
    (void)keep;
}

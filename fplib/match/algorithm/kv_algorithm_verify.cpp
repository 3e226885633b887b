// The algorithm's default verify operations. They check their arguments and
// refuse as unsupported (13) until the staged verification over
// multi-templates is in place; creators install them as the defaults.
#include "kv_algorithm.h"

kv_status kv_algorithm_op_verify_many(kv_algorithm* algorithm, kv_template** templates,
                                      uint8_t count, kv_template* probe, kv_image* image,
                                      uint32_t /*level*/, kv_verify_result* result)
{
    if (!algorithm || !templates || count == 0 || !result || !probe == !image)
        return KV_ERR_BAD_ARGUMENT;
    return KV_ERR_UNSUPPORTED;
}

kv_status kv_algorithm_op_verify(kv_algorithm* algorithm, kv_template** templates, uint8_t count,
                                 kv_template* probe, kv_verify_result* result)
{
    if (!algorithm || !templates || count == 0 || !probe || !result)
        return KV_ERR_BAD_ARGUMENT;
    return KV_ERR_UNSUPPORTED;
}

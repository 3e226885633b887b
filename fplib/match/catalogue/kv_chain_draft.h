// A chain under construction for the catalogue's builders: the links made so
// far are freed unless the whole chain is handed out.
#pragma once

#include <cstdint>

#include "core/kv_context.h"
#include "match/algorithm/kv_algorithm_link.h"

namespace kv_catalogue {

// Links made so far; the chain is handed out only when every link was made.
class ChainDraft {
public:
    ~ChainDraft()
    {
        for (int i = 0; i < count_; ++i) kv_algorithm_link_free(links_[i]);
    }
    kv_algorithm_link* add(const kv_extractor* extractor, std::uint32_t kind_in, std::uint32_t kind_out,
                           kv_filter_list filters, const kv_verifier_slot* slot, const kv_verifier_slot* key,
                           std::uint32_t accept, std::uint32_t reject, std::uint16_t flags = 0)
    {
        if (failed_ || count_ == kMaxLinks) {
            failed_ = true;
            return nullptr;
        }
        kv_algorithm_link* l =
            kv_algorithm_link_create(extractor, kind_in, kind_out, filters, slot, key, accept, reject);
        if (!l) {
            failed_ = true;
            return nullptr;
        }
        kv_algorithm_link_set_flags(l, flags);
        links_[count_++] = l;
        return l;
    }
    // Leaves a link out of the chain.
    void drop(kv_algorithm_link* link)
    {
        for (int i = 0; i < count_; ++i)
            if (links_[i] == link) {
                kv_algorithm_link_free(link);
                for (int j = i + 1; j < count_; ++j) links_[j - 1] = links_[j];
                --count_;
                return;
            }
    }
    kv_list* finish()
    {
        if (failed_) return nullptr;
        kv_list* chain = kv_list_create();
        if (!chain) return nullptr;
        for (int i = 0; i < count_; ++i) kv_algorithm_chain_append(chain, links_[i]);
        count_ = 0;
        return chain;
    }

private:
    static constexpr int kMaxLinks = 6;
    kv_algorithm_link* links_[kMaxLinks] = {};
    int count_ = 0;
    bool failed_ = false;
};

// A setting read as the byte or the word a link field holds.
inline std::uint8_t setting_byte(kv_context* context, const char* key, std::int32_t default_value)
{
    return static_cast<std::uint8_t>(kv_params_get_int(context, key, default_value));
}

inline std::uint32_t setting_word(kv_context* context, const char* key, std::int32_t default_value)
{
    return static_cast<std::uint32_t>(kv_params_get_int(context, key, default_value));
}

}  // namespace kv_catalogue

// Lookups into the mode table: by mode number, by encoding name (whole name, any case) and by
// any RTP payload type a mode answers to.
#include "engine/mode_table.h"

#include <strings.h>

const ModeInfo* mode_info(kw_mode mode) {
    const auto index = static_cast<long long>(mode);
    if (index < 0 || index >= static_cast<long long>(kModeTable.size())) return nullptr;
    return &kModeTable[static_cast<std::size_t>(index)];
}

const ModeInfo* mode_by_name(const char* name) {
    if (name == nullptr) return nullptr;
    for (const ModeInfo& row : kModeTable) {
        if (strcasecmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

const ModeInfo* mode_by_payload_type(unsigned payload_type) {
    if (payload_type == 0) return nullptr;
    for (const ModeInfo& row : kModeTable) {
        for (unsigned pt : row.payload_types) {
            if (pt == payload_type) return &row;
        }
    }
    return nullptr;
}

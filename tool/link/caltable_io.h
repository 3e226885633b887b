// Offset and gain tables kept in the module, over the module link: storing a
// table page by page and reading tables back with their length and CRC
// checked before anything in use changes. Logs through the link's log (each
// text followed by "\r\n"); every text begins with "Gain", whatever the kind.
#pragma once

#include <cstdint>
#include <span>

#include "caltable.h"
#include "module_link.h"

namespace zel {

// Stores a table of the given kind: the store page, then the table in blocks
// of 4,096 bytes, each sent as 8 pages (the last block padded with 0xFF).
// Every page must be answered F0 00; the first other answer or failed
// transfer logs "Transmission interruption!" and ends it with false. There
// is no retry.
bool WriteTableToModule(ModuleLink& link, std::span<const std::uint8_t> table, std::uint8_t kind);

// Reads the table of a kind and model index into table (its size is the
// length asked for). The table is written only when the transfer succeeded
// and the length and CRC of the status page match what arrived; otherwise
// the failure's text is logged and table keeps what it held.
TableReadStatus ReadTableFromModule(ModuleLink& link, std::uint8_t kind, int modelIndex,
                                    std::span<std::uint16_t> table);

// Reads the gain table and then the offset table of a model. Both are
// checked before either replaces the tables in use, so the first failure
// (logged, ending the read) leaves gain and offset as they were. Logs "Gain
// read OK!" when both arrived. gain and offset have the model window's size.
bool ReadCalibrationFromModule(ModuleLink& link, int modelIndex, std::span<std::uint16_t> gain,
                               std::span<std::uint16_t> offset);

}  // namespace zel

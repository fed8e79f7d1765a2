/*
 * Maps result codes to fixed English texts and reduces a code to its general class. The texts sit
 * in one hash table that is filled while the program loads and stays unchanged from then on, so
 * lookups from several threads need no lock. resultMessage reads that table and falls back to a
 * fixed text, while resultBase works from number ranges alone and never consults it. A code may
 * therefore have a class without having a text of its own.
 */
#include "utils/exceptions/result_codes.hpp"

#include <unordered_map>
#include <utility>

namespace orvex {
namespace {

using CodeTable = std::unordered_map<int32_t, std::string>;

// Built once during static initialisation and only read afterwards. Never
// destroyed: a call that another thread makes while the process exits is
// refused with a text from here after every static destructor has run.
const CodeTable& codeTable() {
  // The language runs this initialiser once, even if several threads arrive together. Being local
  // to the function, it also serves a static initialiser elsewhere that asks for a text before
  // kLoadTimeTable is reached: the table is then built at that moment and reused later.
  static const CodeTable* table = [] {
    // Lookup goes by key, so the order of the rows carries no meaning: 0x8020 stands between
    // 0x8013 and 0x8014, and 0x9102 before 0x9101. A number without a row, such as 0x4004, gets
    // the fallback text.
    static const std::pair<int32_t, const char*> entries[] = {
        {0x0000, "Success (no error)"},
        {0x4000, "Warning (general)"},
        {0x4001, "FIFO underrun"},
        {0x4002, "FIFO overflow"},
        {0x4003, "Value or node not found"},
        {0x4005, "Keyword could not be resolved"},
        {0x8000, "Error (general)"},
        {0x8001, "USB communication failed"},
        {0x8002, "Memory allocation failed"},
        {0x8003, "Unable to initialize mutex"},
        {0x8004, "Unable to destroy mutex"},
        {0x8005, "Unable to lock mutex"},
        {0x8006, "Unable to unlock mutex"},
        {0x8007, "Unable to start thread"},
        {0x8008, "Unable to join thread"},
        {0x8009, "Unable to initialize socket"},
        {0x800A, "Unable to connect to socket"},
        {0x800B, "Hostname not found"},
        {0x800C, "Connection invalid"},
        {0x800D, "Command timed out"},
        {0x800E, "Command failed internally"},
        {0x800F, "Command failed on the server"},
        {0x8010, "Provided buffer is too small"},
        {0x8011, "Unable to open file or read from it"},
        {0x8012, "There is already a similar item"},
        {0x8013, "Attempt to set a read-only node"},
        {0x8020, "Attempt to get a write-only node"},
        {0x8014, "Device is not visible to the server"},
        {0x8015, "Device is already connected to a different server"},
        {0x8016, "Device does not support the specified interface"},
        {0x8017, "Device connection attempt timed out"},
        {0x8018, "Device already connected over a different interface"},
        {0x8019, "Device needs a firmware upgrade"},
        {0x801A, "Data type mismatch. Trying to get data from a poll event with wrong target data type"},
        {0x801B, "Device not found"},
        {0x801C, "Command or provided arguments combination is not supported within this context"},
        {0x801D,
         "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused sessions are "
         "closed"},
        {0x801E, "This functionality is not supported on KT2 devices"},
        {0x801F, "Invalid argument received"},
        {0x9000, "No NACK error - this may indicate a problem in FW or SW, please report"},
        {0x9001, "Requested block address does not belong to any known aperture"},
        {0x9002, "Requested block address belongs to an aperture, but the offset is above the active range"},
        {0x9003,
         "Requested block address belongs to an aperture, but the offset+length is above the active range"},
        {0x9004, "Write access attempted to a read-only aperture or a read-only node"},
        {0x9005,
         "Access to the requested register cannot be handled by the firmware (firmware configuration error)"},
        {0x9006, "Number of indices requested on a non-indexed vector node"},
        {0x9007, "Vector transfer header error: received less data than the header size"},
        {0x9008,
         "Vector transfer header error: indicated frame index is greater than the indicated frame count"},
        {0x9009,
         "Vector transfer header error: the indicated offset and payload length exceeds the indicated "
         "overall length"},
        {0x900A,
         "Vector transfer header error: the indicated number of extra words exceeds the indicated overall "
         "length"},
        {0x900B,
         "Received out-of-sequence frame (may never be reported if we keep the agreement, that the entire "
         "vector transfer has to be ACKed in case its first frame was ACKed)"},
        {0x900C, "Vector transfer error: accessing indexed element outside the current active range"},
        {0x900D, "Vector transfer error: data have different type than expected"},
        {0x900E, "Vector transfer error: data have different length than expected"},
        {0x900F, "Vector transfer error: data have different extra length than expected"},
        {0x9010,
         "Postponed command execution timeout (e.g. oldest sync command answered on sync queue overflow)"},
        {0x9011, "The accessed resource is not active (should not be needed)"},
        {0x9012, "The accessed resource is busy (e.g. blocked ELF upload during waveform download)"},
        {0x9013,
         "The requested action could not be executed for an unknown reason (e.g. filesystem access error on "
         "ELF upload, or device update, broken link to update server...)"},
        {0x9014,
         "The requested vector read could not be started as there was not enough space in the intermediate "
         "queue"},
        {0x9015, "The device is busy processing the current request"},
        {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
        {0x9101, "NACK without payload"},
    };
    auto* t = new CodeTable;
    // Each literal is copied into a std::string here, so that a lookup can hand out a reference
    // without allocating. emplace leaves an existing key alone, so a second row for the same code
    // would have no effect.
    for (const auto& [code, text] : entries) t->emplace(code, text);  // first text wins
    return t;
  }();
  return *table;
}

// Force construction at load so no exported call pays for it.
const CodeTable& kLoadTimeTable = codeTable();

}  // namespace

// The reference stays valid until the process ends, because neither the table nor the fallback
// string is ever deleted or changed; callers may keep it without copying. For example, 0x800D
// yields "Command timed out" and 0x4004 yields "Unknown error code".
const std::string& resultMessage(OXResult_enum code) noexcept {
  // Held by pointer for the same reason as the table: the text must outlive the static
  // destructors. It is created on the first call, whatever the code, since it stands before the
  // lookup.
  static const std::string* unknown = new std::string("Unknown error code");
  const auto& table = codeTable();
  // find leaves the table as it is when the code is absent; operator[] would insert an empty text
  // and does not compile on a const map.
  auto it = table.find(code);
  return it == table.end() ? *unknown : it->second;
}

// Gives 0 for success, 0x4000 for the warning range and 0x8000 for everything else, including
// codes that have no text.
OXResult_enum resultBase(OXResult_enum code) noexcept {
  if (code == 0) return 0;
  // Both ends belong to the range: 0x4005 gives 0x4000, but 0x4006 already falls through to
  // 0x8000.
  if (code >= 0x4000 && code <= 0x4005) return 0x4000;
  // The 0x9000 codes end here as well, so 0x9004 gives 0x8000, and so does a negative value.
  return 0x8000;
}

}  // namespace orvex

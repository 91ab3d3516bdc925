#include "bt_redact.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hcidefs.h"

namespace {

// How the secret of one packet kind is laid out. Offsets count from the first byte of
// the packet as handed in (the opcode of a command, the event code of an event).
enum class SecretShape : uint8_t {
  kFixed,      // `len` bytes at `offset`
  kKeyList,    // count byte at `offset`, then per entry 6 address bytes and a 16-byte key
  kToEnd,      // everything from `offset` to the end of the packet
};

struct SecretRule {
  uint8_t h4_type;
  uint16_t code;      // command opcode, or event code
  uint16_t cc_opcode; // for Command Complete (event 0x0E): the completed command's opcode
  SecretShape shape;
  uint8_t offset;
  uint8_t len;
};

constexpr uint8_t kCmdParams = 3;  // opcode (2) and parameter length (1)
constexpr uint8_t kEvtParams = 2;  // event code (1) and parameter length (1)
constexpr uint8_t kCmdCompleteEvt = HCI_COMMAND_COMPLETE_EVT;
constexpr uint8_t kCmdCompleteReturn = kEvtParams + 3;  // credits (1), opcode (2)
constexpr uint8_t kAddr = 6;
constexpr uint8_t kLinkKey = 16;
constexpr uint8_t kKeyEntry = kAddr + kLinkKey;

constexpr std::array<SecretRule, 11> kSecretTable{{
    // PIN Code Request Reply: address, PIN length, PIN[16]
    {VEX_H4_COMMAND, HCI_PIN_CODE_REQ_REPLY, 0, SecretShape::kFixed, kCmdParams + kAddr + 1, 16},
    // Link Key Request Reply: address, link key[16]
    {VEX_H4_COMMAND, HCI_LINK_KEY_REQ_REPLY, 0, SecretShape::kFixed, kCmdParams + kAddr, kLinkKey},
    // User Passkey Request Reply: address, passkey (u32)
    {VEX_H4_COMMAND, HCI_USER_PASSKEY_REPLY, 0, SecretShape::kFixed, kCmdParams + kAddr, 4},
    // Remote OOB Data Request Reply: address, hash C[16], randomizer R[16]
    {VEX_H4_COMMAND, HCI_REM_OOB_REPLY, 0, SecretShape::kFixed, kCmdParams + kAddr, 32},
    // Write Stored Link Key: count, then {address, key} per key
    {VEX_H4_COMMAND, HCI_WRITE_STORED_LINK_KEY, 0, SecretShape::kKeyList, kCmdParams, 0},
    // Create / Accept Physical Link: handle, key length, key type, AMP key
    {VEX_H4_COMMAND, HCI_CREATE_PHYSICAL_LINK, 0, SecretShape::kToEnd, kCmdParams + 3, 0},
    {VEX_H4_COMMAND, HCI_ACCEPT_PHYSICAL_LINK, 0, SecretShape::kToEnd, kCmdParams + 3, 0},
    // Return Link Keys: count, then {address, key} per key
    {VEX_H4_EVENT, HCI_RETURN_LINK_KEYS_EVT, 0, SecretShape::kKeyList, kEvtParams, 0},
    // Link Key Notification: address, link key[16], key type
    {VEX_H4_EVENT, HCI_LINK_KEY_NOTIFICATION_EVT, 0, SecretShape::kFixed, kEvtParams + kAddr, kLinkKey},
    // User Passkey Notification: address, passkey (u32)
    {VEX_H4_EVENT, HCI_USER_PASSKEY_NOTIFY_EVT, 0, SecretShape::kFixed, kEvtParams + kAddr, 4},
    // Command Complete of Read Local OOB Data: status, hash C[16], randomizer R[16]
    {VEX_H4_EVENT, kCmdCompleteEvt, HCI_READ_LOCAL_OOB_DATA, SecretShape::kFixed, kCmdCompleteReturn + 1, 32},
}};

const SecretRule *find_rule(uint8_t h4_type, const uint8_t *pkt, size_t len) {
  if (h4_type == VEX_H4_COMMAND) {
    if (len < 2) return nullptr;
    uint16_t opcode = static_cast<uint16_t>(pkt[0] | (pkt[1] << 8));
    for (const SecretRule &r : kSecretTable)
      if (r.h4_type == VEX_H4_COMMAND && r.code == opcode) return &r;
    return nullptr;
  }
  if (h4_type == VEX_H4_EVENT) {
    if (len < 1) return nullptr;
    uint8_t code = pkt[0];
    uint16_t cc_opcode = 0;
    if (code == kCmdCompleteEvt) {
      if (len < kCmdCompleteReturn) return nullptr;
      cc_opcode = static_cast<uint16_t>(pkt[kEvtParams + 1] | (pkt[kEvtParams + 2] << 8));
    }
    for (const SecretRule &r : kSecretTable)
      if (r.h4_type == VEX_H4_EVENT && r.code == code && r.cc_opcode == cc_opcode) return &r;
  }
  return nullptr;
}

// Zeroes out[from, from + n) clipped to len; returns true when any byte was in range.
bool zero_range(uint8_t *out, size_t len, size_t from, size_t n) {
  if (from >= len || n == 0) return false;
  size_t end = std::min(len, from + n);
  if (out != nullptr) std::memset(out + from, 0, end - from);
  return true;
}

}  // namespace

bool vex_redact_hci(uint8_t h4_type, const uint8_t *pkt, size_t len, uint8_t *out) {
  if (pkt == nullptr) return false;
  if (out != nullptr && out != pkt) std::memcpy(out, pkt, len);
  const SecretRule *rule = find_rule(h4_type, pkt, len);
  if (rule == nullptr) return false;

  switch (rule->shape) {
    case SecretShape::kFixed:
      return zero_range(out, len, rule->offset, rule->len);
    case SecretShape::kToEnd:
      return zero_range(out, len, rule->offset, len);
    case SecretShape::kKeyList: {
      size_t count_at = rule->offset;
      if (count_at >= len) return false;
      size_t count = pkt[count_at];
      size_t first = count_at + 1;
      if (count == 0) return false;
      // A count the packet cannot hold means the layout is not to be trusted: hide
      // everything after the count byte.
      if (count * kKeyEntry > len - first) return zero_range(out, len, first, len);
      bool any = false;
      for (size_t i = 0; i < count; ++i)
        any |= zero_range(out, len, first + i * kKeyEntry + kAddr, kLinkKey);
      return any;
    }
  }
  return false;
}

// Secret redaction for HCI traces: every capture writer, decoder and dump that shows HCI
// packets passes them through here first, so that no PIN, passkey, link key, OOB value
// or AMP key reaches a trace. Addresses, lengths, key types and states are kept.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t VEX_H4_COMMAND = 0x01;
constexpr uint8_t VEX_H4_EVENT = 0x04;

// h4_type: VEX_H4_COMMAND (pkt starts at the opcode) or VEX_H4_EVENT (pkt starts at the
// event code); len: the bytes present. When out is not null it receives a copy of the
// len bytes with every secret byte zeroed (out may equal pkt). A packet cut short is
// zeroed from the secret's offset to its end; nothing past len is read or written.
// Returns true when the packet carries secret bytes (which are zeroed in out).
bool vex_redact_hci(uint8_t h4_type, const uint8_t *pkt, size_t len, uint8_t *out);

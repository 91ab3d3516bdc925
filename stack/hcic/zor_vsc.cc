// Vendor-specific controller operations (register and memory access, RAM, radio and
// audio settings). Multi-byte values are little endian.
#include "zor_vsc.h"

#include <cstring>

namespace {
// Packs the arguments of vendor commands into small stack buffers, lowest byte first, and sends
// them by way of send. That helper copies the bytes into its own 255-byte buffer and passes on the
// device manager's status and the caller's callback. It does not check len, so callers must stay
// within 255: the largest are the RAM write (4 + 251) and the reprogramming table (1 + 2 * 127).
// Commands that take a fixed block or a table refuse a null pointer with BTM_ILLEGAL_VALUE before
// anything is sent.
tBTM_STATUS send(UINT16 opcode, const UINT8 *p, size_t len, tBTM_VSC_CMPL_CB *p_cb) {
  UINT8 buf[255];
  std::memcpy(buf, p, len);
  return BTM_VendorSpecificCommand(opcode, static_cast<UINT8>(len), buf, p_cb);
}
}  // namespace

tBTM_STATUS zor_vsc_super_peek_bluerf(UINT8 reg, tBTM_VSC_CMPL_CB *p_cb) {
  // The first byte selects the operation under the shared opcode: 1 and 2 for a register here and
  // in the poke below, 4 and 5 for memory.
  const UINT8 p[2] = {1, reg};
  return send(ZOR_VSC_SUPER_PEEK_POKE, p, sizeof(p), p_cb);
}

tBTM_STATUS zor_vsc_super_poke_bluerf(UINT8 reg, UINT8 value, tBTM_VSC_CMPL_CB *p_cb) {
  const UINT8 p[3] = {2, reg, value};
  return send(ZOR_VSC_SUPER_PEEK_POKE, p, sizeof(p), p_cb);
}

tBTM_STATUS zor_vsc_super_peek_armmem(UINT32 addr, tBTM_VSC_CMPL_CB *p_cb) {
  UINT8 p[5];
  UINT8 *pp = p;
  UINT8_TO_STREAM(pp, 4);
  UINT32_TO_STREAM(pp, addr);
  return send(ZOR_VSC_SUPER_PEEK_POKE, p, sizeof(p), p_cb);
}

tBTM_STATUS zor_vsc_super_poke_armmem(UINT32 addr, UINT32 value, tBTM_VSC_CMPL_CB *p_cb) {
  UINT8 p[9];
  // The stream macros advance pp, while p stays at the start for send.
  UINT8 *pp = p;
  UINT8_TO_STREAM(pp, 5);
  UINT32_TO_STREAM(pp, addr);
  UINT32_TO_STREAM(pp, value);
  return send(ZOR_VSC_SUPER_PEEK_POKE, p, sizeof(p), p_cb);
}

tBTM_STATUS zor_vsc_write_ram(UINT32 addr, UINT16 len, const UINT8 *p_data, tBTM_VSC_CMPL_CB *p_cb) {
  // Null data still sends a command, holding the four address bytes alone.
  if (p_data == nullptr) len = 0;
  // A longer write is cut, not split: of 300 bytes the first 251 go out, and the status does not
  // show it.
  if (len > ZOR_VSC_MAX_RAM_WRITE) len = ZOR_VSC_MAX_RAM_WRITE;
  UINT8 p[4 + ZOR_VSC_MAX_RAM_WRITE];
  UINT8 *pp = p;
  UINT32_TO_STREAM(pp, addr);
  if (len) std::memcpy(pp, p_data, len);
  return send(ZOR_VSC_WRITE_RAM, p, 4u + len, p_cb);
}

tBTM_STATUS zor_vsc_read_ram(UINT32 addr, UINT8 len, tBTM_VSC_CMPL_CB *p_cb) {
  UINT8 p[5];
  UINT8 *pp = p;
  UINT32_TO_STREAM(pp, addr);
  UINT8_TO_STREAM(pp, len);
  return send(ZOR_VSC_READ_RAM, p, sizeof(p), p_cb);
}

tBTM_STATUS zor_vsc_write_local_features(const UINT8 *p_features, tBTM_VSC_CMPL_CB *p_cb) {
  if (p_features == nullptr) return BTM_ILLEGAL_VALUE;
  return send(ZOR_VSC_WRITE_LOCAL_FEATURES, p_features, 8, p_cb);
}

tBTM_STATUS KXC77XX_set_pcm_mute(BOOLEAN first, BOOLEAN second) {
  // Bit 0 is the first flag and bit 1 the second, so both set gives 0x03.
  const UINT8 p[1] = {static_cast<UINT8>((first ? 0x01 : 0) | (second ? 0x02 : 0))};
  return send(KXC77XX_VSC_SET_PCM_MUTE, p, sizeof(p), nullptr);
}

tBTM_STATUS KXC77XX_set_tx_carrier_frequency(const UINT8 *p_params, tBTM_VSC_CMPL_CB *p_cb) {
  if (p_params == nullptr) return BTM_ILLEGAL_VALUE;
  return send(KXC77XX_VSC_SET_TX_CARRIER_FREQ, p_params, 5, p_cb);
}

tBTM_STATUS KXC77XX_set_encryption_key_size(UINT16 key_size, tBTM_VSC_CMPL_CB *p_cb) {
  UINT8 p[2];
  UINT8 *pp = p;
  UINT16_TO_STREAM(pp, key_size);
  return send(KXC77XX_VSC_SET_ENC_KEY_SIZE, p, sizeof(p), p_cb);
}

tBTM_STATUS KXC77XX_write_uart_clock_setting(UINT8 setting, tBTM_VSC_CMPL_CB *p_cb) {
  // Values other than 1 and 2 are sent as 1.
  const UINT8 p[1] = {static_cast<UINT8>(setting == 1 || setting == 2 ? setting : 1)};
  return send(KXC77XX_VSC_WRITE_UART_CLOCK, p, sizeof(p), p_cb);
}

tBTM_STATUS KXC77XX_set_bd_addr(const UINT8 *p_bd_addr, tBTM_VSC_CMPL_CB *p_cb) {
  if (p_bd_addr == nullptr) return BTM_ILLEGAL_VALUE;
  return send(KXC77XX_VSC_SET_BD_ADDR, p_bd_addr, 6, p_cb);
}

tBTM_STATUS KXC77XX_write_rf_reprogramming_table(const UINT8 *p_table, tBTM_VSC_CMPL_CB *p_cb) {
  if (p_table == nullptr) return BTM_ILLEGAL_VALUE;
  UINT8 n = p_table[0];
  if (n > 127) n = 127;  // 1 + 2n must fit the length byte
  UINT8 p[255];
  p[0] = n;
  // Reads 2n bytes after the count, so the caller's table must be that long; n = 3 sends 7 bytes.
  std::memcpy(p + 1, p_table + 1, 2u * n);
  return send(KXC77XX_VSC_WRITE_RF_REPROG_TABLE, p, 1u + 2u * n, p_cb);
}

tBTM_STATUS KXC77XX_write_rf_attenuation_table(const UINT8 *p_table, tBTM_VSC_CMPL_CB *p_cb) {
  if (p_table == nullptr) return BTM_ILLEGAL_VALUE;
  // Each group has room for 8 entries in the table: a larger count is cut to 8.
  UINT8 a = p_table[0] > KXC77XX_ATTEN_MAX_ENTRIES ? KXC77XX_ATTEN_MAX_ENTRIES : p_table[0];
  UINT8 b = p_table[1] > KXC77XX_ATTEN_MAX_ENTRIES ? KXC77XX_ATTEN_MAX_ENTRIES : p_table[1];
  UINT8 p[2 + 4 * KXC77XX_ATTEN_MAX_ENTRIES];
  UINT8 *pp = p;
  UINT8_TO_STREAM(pp, a);
  UINT8_TO_STREAM(pp, b);
  std::memcpy(pp, p_table + 2, 2u * a);
  pp += 2u * a;
  // Group b sits at byte 18 of the input (2 + 8 * 2) whatever a is, but is sent straight after
  // group a. With a = 3 and b = 2 the command is 2 + 6 + 4 = 12 bytes.
  std::memcpy(pp, p_table + 18, 2u * b);
  pp += 2u * b;
  return send(KXC77XX_VSC_WRITE_RF_ATTEN_TABLE, p, static_cast<size_t>(pp - p), p_cb);
}

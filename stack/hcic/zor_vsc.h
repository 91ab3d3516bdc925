// Vendor-specific controller operations: each packs its arguments and sends the command
// through the device manager, returning the device manager's status.
#pragma once
#include "bt_types.h"
#include "btm_api.h"
#include "hcidefs.h"

constexpr UINT16 ZOR_VSC_SUPER_PEEK_POKE = HCI_VSC_SUPER_PEEK_POKE;
constexpr UINT16 ZOR_VSC_WRITE_LOCAL_FEATURES = HCI_VSC_WRITE_LOCAL_FEATURES;
constexpr UINT16 ZOR_VSC_WRITE_RAM = HCI_VSC_WRITE_RAM;
constexpr UINT16 ZOR_VSC_READ_RAM = HCI_VSC_READ_RAM;
constexpr UINT16 KXC77XX_VSC_SET_PCM_MUTE = HCI_VSC_SET_PCM_MUTE;
constexpr UINT16 KXC77XX_VSC_SET_TX_CARRIER_FREQ = HCI_VSC_SET_TX_CARRIER_FREQ;
constexpr UINT16 KXC77XX_VSC_SET_ENC_KEY_SIZE = HCI_VSC_SET_ENC_KEY_SIZE;
constexpr UINT16 KXC77XX_VSC_WRITE_UART_CLOCK = HCI_VSC_WRITE_UART_CLOCK;
constexpr UINT16 KXC77XX_VSC_SET_BD_ADDR = HCI_VSC_WRITE_BD_ADDR;
constexpr UINT16 KXC77XX_VSC_WRITE_RF_REPROG_TABLE = HCI_VSC_WRITE_RF_REPROG_TABLE;
constexpr UINT16 KXC77XX_VSC_WRITE_RF_ATTEN_TABLE = HCI_VSC_WRITE_RF_ATTEN_TABLE;

constexpr UINT8 ZOR_VSC_MAX_RAM_WRITE = 251;
constexpr UINT8 KXC77XX_ATTEN_MAX_ENTRIES = 8;  // per group
constexpr UINT8 KXC77XX_ATTEN_TABLE_LEN = 34;   // counts, group a from 2, group b from 18

tBTM_STATUS zor_vsc_super_peek_bluerf(UINT8 reg, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS zor_vsc_super_poke_bluerf(UINT8 reg, UINT8 value, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS zor_vsc_super_peek_armmem(UINT32 addr, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS zor_vsc_super_poke_armmem(UINT32 addr, UINT32 value, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS zor_vsc_write_ram(UINT32 addr, UINT16 len, const UINT8 *p_data, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS zor_vsc_read_ram(UINT32 addr, UINT8 len, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS zor_vsc_write_local_features(const UINT8 *p_features, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS KXC77XX_set_pcm_mute(BOOLEAN first, BOOLEAN second);
tBTM_STATUS KXC77XX_set_tx_carrier_frequency(const UINT8 *p_params, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS KXC77XX_set_encryption_key_size(UINT16 key_size, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS KXC77XX_write_uart_clock_setting(UINT8 setting, tBTM_VSC_CMPL_CB *p_cb);
tBTM_STATUS KXC77XX_set_bd_addr(const UINT8 *p_bd_addr, tBTM_VSC_CMPL_CB *p_cb);
// table: byte 0 the count n, then n two-byte entries.
tBTM_STATUS KXC77XX_write_rf_reprogramming_table(const UINT8 *p_table, tBTM_VSC_CMPL_CB *p_cb);
// table: KXC77XX_ATTEN_TABLE_LEN bytes; each count is cut to KXC77XX_ATTEN_MAX_ENTRIES.
tBTM_STATUS KXC77XX_write_rf_attenuation_table(const UINT8 *p_table, tBTM_VSC_CMPL_CB *p_cb);

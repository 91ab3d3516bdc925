// The daemon's configuration: the property key table, guarded property readers, the
// start-up record zor_appl_cfg, the local address, the state properties, the switches
// the glue asks for, the trace properties and the FM tuning getters. Every getter reads
// its property afresh and may be called from any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

constexpr const char VEX_CFG_TAG[] = "VEX_CFG";

// Keys of property_names.
enum tVEX_CFG_PROP_KEY : int {
  VEX_CFG_PROP_RIL_BDADDR = 0,      // "ril.bt_macaddr"
  VEX_CFG_PROP_LOCAL_BDADDR = 1,    // "persist.service.zelk.bt.mac"
  VEX_CFG_PROP_PATCHFILE = 2,
  VEX_CFG_PROP_BT_WAKE_POLAR = 3,
  VEX_CFG_PROP_HOST_WAKE_POLAR = 4,
  VEX_CFG_PROP_3WAY_SUPPORT = 5,
  VEX_CFG_PROP_PCM_CLK = 6,
  VEX_CFG_PROP_PCM_MS_ROLE = 7,
  VEX_CFG_PROP_CONTACTS_DB = 8,
  VEX_CFG_PROP_HWTUN_PORT = 9,
  VEX_CFG_PROP_USE_AMP = 10,
  VEX_CFG_PROP_MAX = 10,
};
extern const char *const property_names[VEX_CFG_PROP_MAX + 1];

// A property name must be shorter than this.
constexpr size_t VEX_CFG_PROP_NAME_MAX = 32;
// Every value buffer given to the readers holds PROPERTY_VALUE_MAX (92) bytes.
constexpr size_t VEX_CFG_VALUE_MAX = 92;

// The address the radio layer's property holds when it has no address of its own
// (00:00:00:00:00:00, no valid device address): it is never used as the local address.
constexpr BD_ADDR VEX_CFG_RESERVED_BDADDR = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// A generated local address starts with these two bytes.
constexpr uint8_t VEX_CFG_GEN_BDADDR_0 = 0x43;
constexpr uint8_t VEX_CFG_GEN_BDADDR_1 = 0x25;

constexpr size_t VEX_CFG_PATCH_FILE_LEN = 128;
constexpr size_t VEX_CFG_CONTACTS_DB_LEN = 256;
constexpr const char VEX_CFG_DEFAULT_CONTACTS_DB[] =
    "/data/data/com.android.providers.contacts/databases/contacts2.db";

typedef void(tZOR_RESET_CMPL_CBACK)(uint8_t status);

// The daemon configuration record (one instance, filled on the main thread at start-up).
struct tZOR_APPL_CFG {
  char patch_file[VEX_CFG_PATCH_FILE_LEN];
  uint32_t patch_addr;
  uint32_t baud;
  uint32_t uart_clock;
  BD_ADDR local_bd_addr;
  BD_ADDR sink_bd_addr;
  uint8_t lpm_mode;
  uint8_t bt_wake_polarity;
  uint8_t host_wake_polarity;
  uint8_t three_way_calling;
  uint16_t ag_voice_settings;
  uint8_t sco_settings[5];
  // [0] routing, [1] PCM clock, [2] frame type, [3] and [4] master/slave role.
  uint8_t sco_pcm_params[5];
  tZOR_RESET_CMPL_CBACK *reset_cmpl_cb;
  char contacts_db[VEX_CFG_CONTACTS_DB_LEN];
  uint32_t module_mask[2];
  // The FM receiver and transmitter modules (ids 31 and 32), enabled with the FM argument.
  uint32_t fm_module_mask[2];
};
extern tZOR_APPL_CFG zor_appl_cfg;

// Puts zor_appl_cfg back to its initial values (start-up state; used by tests).
void vex_cfg_init_defaults();

// Readers. buf holds VEX_CFG_VALUE_MAX bytes.
// TRUE unless the name is too long; buf gets the value or the default.
BOOLEAN vex_cfg_get_property(const char *name, char *buf, const char *default_value);
// The value's length, or 0 (too long a name, or unset with no default: logged).
int get_property_by_name(const char *name, char *buf, const char *default_value);
int get_property_by_key(int key, char *buf, const char *default_value);
int vex_cfg_get_fm_property(const char *name, char *buf, const char *default_value);

// Daemon state and switches.
void vex_cfg_set_vexd_status(BOOLEAN running);
BOOLEAN vex_cfg_get_vexd_status();
int vex_cfg_set_vexd_pid(int pid);  // property_set's result, 0 on success
BOOLEAN vex_cfg_get_android_bt_status();
int vex_cfg_is_soft_onoff_enabled();
BOOLEAN vex_cfg_get_avrcp_pass_thru_status();
BOOLEAN vex_cfg_get_call_active_status();
BOOLEAN vex_cfg_get_btport_redirection_enable();
BOOLEAN vex_cfg_get_amp_usage();
void vex_cfg_get_3way_conf_support(uint8_t *out);
int vex_cfg_get_hwtun_port();
BOOLEAN vex_cfg_getBDAFilterCond(BD_ADDR out);

// Start-up reader: fills zor_appl_cfg from the properties (called by main before boot).
void vex_cfg_getproperties();
void vex_cfg_get_bdaddr(BD_ADDR out);
void vex_cfg_get_patchram_path(char patch_file[VEX_CFG_PATCH_FILE_LEN]);
void vex_cfg_get_lpm_params(uint8_t *bt_wake_polarity, uint8_t *host_wake_polarity);
void vex_cfg_get_sco_pcm_params(uint8_t params[5]);
void vex_cfg_get_contacts_db(char path[VEX_CFG_CONTACTS_DB_LEN]);
// "service.zelk.bt.module_mask" and "service.zelk.bt.fm_module_mask": two hexadecimal words
// ("0x050401E2 0x00000040"); unset leaves the mask, malformed is logged and leaves it.
void vex_cfg_get_module_masks(uint32_t module_mask[2], uint32_t fm_module_mask[2]);
// Two hexadecimal u32 words separated by blanks, each with or without 0x; FALSE (and out
// untouched) for anything else.
BOOLEAN vex_cfg_parse_mask(const char *text, uint32_t out[2]);

// Reads a numeric setting written in decimal ("0".."255") into *out; FALSE (and *out
// untouched) for text that is not such a number.
BOOLEAN vex_cfg_parse_u8_decimal(const char *text, uint8_t *out);

// FM receiver tuning.
uint32_t VEX_CfgGetFmPiMatchTimeout();
uint8_t VEX_CfgGetFmAfSnrTolerance();
int8_t VEX_CfgGetFmAfSnrThresh();
uint8_t VEX_CfgGetFmScanStep();
uint8_t VEX_CfgGetFmAfRssiThresh();
int8_t VEX_CfgGetFmSnrThresh();
constexpr size_t VEX_CFG_FM_BLNDMUTE_LEN = 8;
uint8_t VEX_CfgGetFmBlndmuteIfNeeded(uint8_t rec[VEX_CFG_FM_BLNDMUTE_LEN]);
void vex_cfg_get_fm_blndmute_config(uint8_t rec[VEX_CFG_FM_BLNDMUTE_LEN]);

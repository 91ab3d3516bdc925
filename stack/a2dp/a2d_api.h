// A2DP: the layer's start-up and trace level, the types of the service-record search, and
// the codec information elements: building and parsing the SBC, MPEG-1,2 Audio and
// MPEG-2,4 AAC elements carried in AVDTP's media-codec capability, and the one-byte SBC
// media payload header.
#pragma once
#include <cstdint>

#include "bt_types.h"

typedef uint8_t tA2D_STATUS;

constexpr tA2D_STATUS A2D_SUCCESS = 0;
constexpr tA2D_STATUS A2D_FAIL = 0x0A;           // SDP failure
constexpr tA2D_STATUS A2D_BUSY = 0x0B;           // a search is already running
constexpr tA2D_STATUS A2D_INVALID_PARAMS = 0x0C;
constexpr tA2D_STATUS A2D_WRONG_CODEC = 0x0D;    // element length or codec type
constexpr tA2D_STATUS A2D_BAD_SAMP_FREQ = 0xC3;
constexpr tA2D_STATUS A2D_BAD_CH_MODE = 0xC5;
constexpr tA2D_STATUS A2D_BAD_SUBBANDS = 0xC7;
constexpr tA2D_STATUS A2D_BAD_ALLOC_MTHD = 0xC9;
constexpr tA2D_STATUS A2D_BAD_MIN_BITPOOL = 0xCB;
constexpr tA2D_STATUS A2D_BAD_MAX_BITPOOL = 0xCD;
constexpr tA2D_STATUS A2D_BAD_LAYER = 0xCF;
constexpr tA2D_STATUS A2D_BAD_BIT_RATE = 0xD4;
constexpr tA2D_STATUS A2D_BAD_OBJ_TYPE = 0xD6;
constexpr tA2D_STATUS A2D_BAD_CHANNEL = 0xD8;
constexpr tA2D_STATUS A2D_BAD_BLOCK_LEN = 0xDD;

constexpr uint8_t A2D_MEDIA_CT_SBC = 0x00;
constexpr uint8_t A2D_MEDIA_CT_M12 = 0x01;
constexpr uint8_t A2D_MEDIA_CT_M24 = 0x02;

constexpr uint8_t A2D_SBC_INFO_LEN = 6;  // LOSC of an SBC element
constexpr uint8_t A2D_M12_INFO_LEN = 6;
constexpr uint8_t A2D_M24_INFO_LEN = 8;

constexpr uint8_t A2D_SBC_MIN_BITPOOL = 2;
constexpr uint8_t A2D_SBC_MAX_BITPOOL = 250;

// SBC codec information element: field bits as carried in AVDTP capabilities.
constexpr uint8_t A2D_SBC_IE_SAMP_FREQ_MSK = 0xF0;
constexpr uint8_t A2D_SBC_IE_SAMP_FREQ_16 = 0x80;
constexpr uint8_t A2D_SBC_IE_SAMP_FREQ_32 = 0x40;
constexpr uint8_t A2D_SBC_IE_SAMP_FREQ_44 = 0x20;
constexpr uint8_t A2D_SBC_IE_SAMP_FREQ_48 = 0x10;
constexpr uint8_t A2D_SBC_IE_CH_MD_MSK = 0x0F;
constexpr uint8_t A2D_SBC_IE_CH_MD_MONO = 0x08;
constexpr uint8_t A2D_SBC_IE_CH_MD_DUAL = 0x04;
constexpr uint8_t A2D_SBC_IE_CH_MD_STEREO = 0x02;
constexpr uint8_t A2D_SBC_IE_CH_MD_JOINT = 0x01;
constexpr uint8_t A2D_SBC_IE_BLOCKS_MSK = 0xF0;
constexpr uint8_t A2D_SBC_IE_SUBBAND_MSK = 0x0C;
constexpr uint8_t A2D_SBC_IE_ALLOC_MD_MSK = 0x03;

struct tA2D_SBC_CIE {
  uint8_t samp_freq;
  uint8_t ch_mode;
  uint8_t block_len;
  uint8_t num_subbands;
  uint8_t alloc_mthd;
  uint8_t max_bitpool;
  uint8_t min_bitpool;
};

struct tA2D_M12_CIE {
  uint8_t layer;      // bits 0xE0
  uint8_t crc;        // flag
  uint8_t ch_mode;    // bits 0x0F
  uint8_t mpf;        // flag
  uint8_t samp_freq;  // bits 0x3F
  uint8_t vbr;        // flag
  uint16_t bitrate;   // 15-bit bit-rate index mask
};

struct tA2D_M24_CIE {
  uint8_t obj_type;
  uint16_t samp_freq;  // 12 bits at the top of the word (0xFFF0)
  uint8_t chnl;        // bits 0x0C
  uint8_t vbr;         // flag
  uint32_t bitrate;    // 23 bits
};

// 0 when no bit is set, 1 when exactly one, 2 when more.
uint8_t A2D_BitsSet(uint8_t bits);

// Each builder writes the whole element, LOSC byte first.
tA2D_STATUS A2D_BldSbcInfo(uint8_t media_type, const tA2D_SBC_CIE *p_ie, uint8_t *p_result);
tA2D_STATUS A2D_BldM12Info(uint8_t media_type, const tA2D_M12_CIE *p_ie, uint8_t *p_result);
tA2D_STATUS A2D_BldM24Info(uint8_t media_type, const tA2D_M24_CIE *p_ie, uint8_t *p_result);

// Each parser reads the element starting at its LOSC byte: the LOSC byte and the
// LOSC bytes after it must be readable (the parser reads no more than that and
// checks LOSC before reading the rest). for_caps: parse as capabilities (several
// bits per field allowed) rather than as a configuration.
tA2D_STATUS A2D_ParsSbcInfo(tA2D_SBC_CIE *p_ie, const uint8_t *p_info, BOOLEAN for_caps);
tA2D_STATUS A2D_ParsM12Info(tA2D_M12_CIE *p_ie, const uint8_t *p_info, BOOLEAN for_caps);
tA2D_STATUS A2D_ParsM24Info(tA2D_M24_CIE *p_ie, const uint8_t *p_info, BOOLEAN for_caps);

// SBC media payload header: 0x80 fragmented, 0x40 start, 0x20 last, 0x0F frames.
void A2D_BldSbcMplHdr(uint8_t *p_dst, BOOLEAN frag, BOOLEAN start, BOOLEAN last,
                      uint8_t num);
void A2D_ParsSbcMplHdr(const uint8_t *p_src, BOOLEAN *p_frag, BOOLEAN *p_start,
                       BOOLEAN *p_last, uint8_t *p_num);

// The AVDTP version A2DP service records advertise unless told otherwise.
constexpr uint16_t A2D_AVDT_SDP_VERSION = 0x0102;

// SDP's discovery database; A2DP keeps only a pointer to it.
struct tSDP_DISCOVERY_DB;

// The database a search fills (given to the search).
struct tA2D_SDP_DB_PARAMS {
  uint32_t db_len;   // bytes
  uint16_t num_attr;
  tSDP_DISCOVERY_DB *p_db;
  uint16_t *p_attrs;
};

// What a search found. The names point into the SDP database and are not terminated;
// everything is zero when absent.
struct tA2D_SERVICE {
  uint16_t service_len;
  uint16_t provider_len;
  char *p_service_name;
  char *p_provider_name;
  uint16_t features;
  uint16_t avdt_version;  // of the peer
};

// Search completion: found, and the record (valid during the call).
typedef void(tA2D_FIND_CBACK)(BOOLEAN found, tA2D_SERVICE *p_service);

// Called once when the stack starts: no search, trace level 2, records advertise AVDTP
// 0x0102.
void A2D_Init(void);
// Sets the layer's trace level unless `level` is 255; returns the level in force.
uint8_t A2D_SetTraceLevel(uint8_t level);
// The AVDTP version that later service records advertise.
void a2d_set_avdt_sdp_ver(uint16_t avdt_sdp_ver);

// Fills the existing local SDP record `sdp_handle` as an audio source (0x110A) or sink
// (0x110B): service class, L2CAP/AVDTP protocols, the A2DP profile version, the features
// when not 0, the names when given (with their terminating zero), the public browse group.
// 12 for another UUID or handle 0; 10 when an addition failed (those made stay).
tA2D_STATUS A2D_AddRecord(uint16_t service_uuid, const char *p_service_name, const char *p_provider_name,
                          uint16_t features, uint32_t sdp_handle);
// Searches the peer for a source or sink record into the caller's database (with the
// caller's attribute ids, or a built-in list); the callback gets the first record. 12 for
// bad parameters, 11 while a search runs, 10 when SDP refuses; 0 started.
tA2D_STATUS A2D_FindService(uint16_t service_uuid, const BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS *p_db,
                            tA2D_FIND_CBACK *p_cback);

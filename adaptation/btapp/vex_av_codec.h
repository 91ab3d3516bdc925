// The A2DP media path: the PCM listening socket, a ring of six PCM buffers, the timer
// thread that paces reading, the AVR task that reads the socket into the ring and the SBC
// task that encodes full buffers into packets for the AV module's call-outs. Flags and
// buffer states crossing threads are atomics: marking a buffer full publishes its data.
#pragma once
#include <atomic>
#include <cstdint>

#include "a2d_api.h"
#include "bta_av_api.h"
#include "btm_api.h"
#include "bt_types.h"
#include "gki.h"
#include "sbc_encoder.h"

constexpr int BTUI_NUM_WAV_BUF = 6;
constexpr UINT32 BTUI_WAV_BUF_SIZE = 10240;
constexpr UINT32 BTUI_WAV_BUF_FREE = 0;
constexpr UINT32 BTUI_WAV_BUF_FULL = 1;
constexpr UINT32 BTUI_WAV_BUF_ENCODING = 2;

// Task events.
constexpr UINT16 BTUI_SBC_ENCODE_EVT = 0x0800;
constexpr UINT16 BTUI_SBC_TIMER_START_EVT = 0x1000;
constexpr UINT16 BTUI_AVR_READ_EVT = 0x2000;

constexpr UINT8 BTUI_MEDIA_AUDIO = 0;  // the media type of an audio element
constexpr UINT8 BTUI_AV_PKT_POOL = 3;
// Room before the SBC frames for the payload header the module adds and AVDTP's media and
// L2CAP headers under it (12 + 13): with less, AVDTP refuses every packet.
constexpr UINT16 BTUI_AV_PKT_OFFSET = 12 + 13 + 1;
constexpr UINT16 BTUI_AV_MAX_MTU = 1680;
constexpr UINT32 BTUI_POLL_INTERVAL_DEFAULT = 58049846;
constexpr UINT32 BTUI_POLL_INTERVAL_CARKIT = 57000000;

enum tBTUI_AV_STATE : UINT8 {
  BTUI_AV_STATE_IDLE = 0,
  BTUI_AV_STATE_OPEN = 1,
  BTUI_AV_STATE_STARTED = 4,
  BTUI_AV_STATE_CLOSING = 5,
  BTUI_AV_STATE_SUSPENDED = 6,
  BTUI_AV_STATE_DISCONNECTING = 8,
  BTUI_AV_STATE_INCOMING = 9,
  BTUI_AV_STATE_STOPPING = 10,
};

struct tBTUI_WAV_BUF {
  UINT32 index;
  std::atomic<UINT32> len;
  std::atomic<UINT32> state;
  std::atomic<UINT8> free;
  tBTUI_WAV_BUF *p_next;
  UINT8 *p_data;
  UINT8 data[BTUI_WAV_BUF_SIZE];
};

typedef void(tBTUI_CODEC_CBACK)(UINT8 event);

struct tBTUI_CODEC_CFG {
  tA2D_SBC_CIE sbc_cfg;   // negotiated
  tA2D_SBC_CIE peer_cie;  // the default peer capability, parsed
  tA2D_SBC_CIE cur_cie;   // the default current configuration, parsed
  tBTUI_CODEC_CBACK *p_cback;
  UINT16 pcm_format;
  UINT16 bit_rate;  // kbit/s
  UINT8 pool_id;
  UINT16 offset;
  UINT8 out_q_factor;
  UINT16 mtu;
  UINT8 idx[3];
};

struct tBTUI_WAV_HDR {
  char riff[4];
  UINT32 chunk_size;
  char wave[4];
  char fmt[4];
  UINT32 fmt_size;
  UINT16 format;
  UINT16 channels;
  UINT32 sample_rate;
  UINT32 byte_rate;
  UINT16 block_align;
  UINT16 bits;
  char data[4];
};

// The A2DP source and codec control block (zeroed by btui_av_init).
struct tBTUI_AV_CB {
  // Media path
  tBTUI_WAV_BUF wav_buf[BTUI_NUM_WAV_BUF];
  std::atomic<UINT32> ring_buf_size;
  UINT32 buf_index;
  std::atomic<UINT8> closing;
  std::atomic<UINT8> started;
  tBTUI_CODEC_CBACK *p_cback;
  UINT16 frames_per_packet;
  UINT8 pool_id;
  UINT16 offset;
  UINT16 pcm_bytes_per_frame;
  tSBC_ENC_PARAMS encoder;
  tGKI_QUEUE out_q;
  std::atomic<UINT16> out_q_limit;
  tBTUI_CODEC_CFG codec_cfg;
  tBTUI_CODEC_CFG codec_cfg_copy;  // the copy btui_av_is_need_reconfig compares
  UINT8 prev_min_bitpool, prev_max_bitpool;
  UINT8 prev_samp_freq;
  UINT8 upsample;
  UINT32 pcm_rate;
  UINT16 pcm_channels, pcm_bits, pcm_block_align;
  UINT32 pcm_byte_rate;
  UINT32 sbc_rate;
  std::atomic<int> listen_fd{-1};
  std::atomic<int> data_fd{-1};
  std::atomic<UINT8> timer_running;
  UINT32 clk_tick;  // µs
  UINT8 cur_codec_idx;
  std::atomic<UINT32> media_timestamp;
  bool encoder_set;  // the codec open set the encoder up
  // A2DP glue
  std::atomic<UINT8> state;
  UINT8 hndl;
  UINT8 chnl;
  BT_HDR *p_pending_evt;
  UINT8 lmp_ver;
  UINT16 mfr;
  UINT16 lmp_subver;
  UINT8 codec_state;  // 1 SBC, 3 MPEG-1,2
  UINT8 sep_info_idx;
  UINT8 pref_codec;
  UINT8 cur_codec_info[AVDT_CODEC_SIZE];
  UINT8 cfg_codec_info[AVDT_CODEC_SIZE];  // chosen at getconfig
  tGKI_TIMER_ENTRY tle;
  tGKI_TIMER_ENTRY tle_av_open_on_rc;
};

extern tBTUI_AV_CB btui_av_cb;
extern tBTUI_WAV_HDR wav_hdr;

// Shared between the threads.
extern std::atomic<int> num_pcm_bufs_to_read;
extern std::atomic<tBTUI_WAV_BUF *> p_wav_hdr;
extern std::atomic<UINT8> started_sent;
extern std::atomic<int> drain_until;
extern std::atomic<UINT32> drain_blocking_cnt;
extern std::atomic<UINT8> AV_WAS_SUSPENDED_BY_AG;
extern std::atomic<UINT8> av_was_suspended_by_hs;
extern std::atomic<UINT8> is_AvStart_pending;
extern std::atomic<int> timer_tick;
extern std::atomic<UINT16> outq_max;
extern std::atomic<int> BTUI_CODEC_BUF_MAX;
extern std::atomic<int> BTUI_CODEC_FR_PER_BUF;
extern std::atomic<UINT8> wav_timer_thread_created;
extern UINT32 wav_timer_period;

// The media path's and A2DP glue's calls outward. Production has the real ones; a unit
// test installs fakes (a test clock and sleep step the pacing).
struct tBTAPP_AV_OPS {
  // The timer thread's clock and sleep (monotonic ns); sleep returns early when woken.
  uint64_t (*now_ns)(void);
  void (*sleep_ns)(uint64_t ns);
  // Waits for a connection on the listening socket: the descriptor, or -1 (failure or
  // woken for closing).
  int (*accept_pcm)(int listen_fd);
  // Starts the timer thread running fn(); false when it could not be created.
  bool (*start_thread)(void (*fn)(void));
  void (*join_thread)(void);
  UINT8 (*send_event)(UINT8 task_id, UINT16 event);
  // Application layer
  void (*av_enable)(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK *p_cback);
  void (*av_disable)(void);
  void (*av_register)(tBTA_AV_CHNL chnl, const char *p_service_name, UINT8 app_id);
  void (*av_open)(const BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask);
  void (*av_close)(tBTA_AV_HNDL handle);
  void (*av_start)(void);
  void (*av_stop)(BOOLEAN suspend);
  void (*av_reconfig)(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, const UINT8 *p_codec_info,
                      UINT8 num_protect, const UINT8 *p_protect_info);
  void (*av_protect_rsp)(tBTA_AV_HNDL hndl, UINT8 error_rsp, const UINT8 *p_data, UINT16 len);
  void (*ci_setconfig)(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, const UINT8 *p_seid,
                       BOOLEAN recfg_needed);
  void (*ci_src_data_ready)(tBTA_AV_CHNL chnl);
  // Core stack
  tBTM_STATUS (*read_remote_version)(const BD_ADDR addr, UINT8 *lmp_version, UINT16 *manufacturer,
                                     UINT16 *lmp_sub_version);
  void (*lpm_wake)(void);              // wakes the controller
  void (*lpm_set)(BOOLEAN enable);     // the controller's low-power mode
  void (*ms_sleep)(UINT32 ms);         // the held PLAY's waits (APPL task)
};
const tBTAPP_AV_OPS &btapp_av_ops(void);
// nullptr restores the real calls.
void btapp_av_set_ops(const tBTAPP_AV_OPS *p_ops);
extern const tBTAPP_AV_OPS btapp_av_real_ops;

// ---- Codec calls (BTU task unless said)
void btui_codec_init(void);
void btui_av_sbc_codec_init(const UINT8 *p_codec_info, UINT16 mtu);
void btui_codec_open(const tBTUI_CODEC_CFG *p_cfg);
void btui_codec_start(UINT8 codec_type);
void btui_codec_stop(UINT8 codec_type);
void btui_codec_close(UINT8 codec_type);
BT_HDR *btui_codec_readbuf(UINT8 codec_type);
void btui_codec_notify(void);
UINT8 btui_codec_get_cur_idx(void);
UINT8 btui_wav_start_timer(UINT32 tick_us);
void btui_wav_stop_timer(void);
UINT32 btui_wav_get_clk_tick(void);
void btui_wav_set_clk_tick(UINT32 tick_us);
void btui_codec_dumpinfo(void);
void vex_av_sco_status(BOOLEAN sco_up);
void btui_wav_close(std::atomic<int> &fd);
void btui_av_flush_tx_q(tGKI_QUEUE *p_q);

// ---- The threads' work, one pass each (the task loops and the thread call them)
// The timer thread's loop body; false when the thread is to end.
bool btui_wav_timer_pass(void);
void btui_wav_timer_cback(void);
void av_src_read_pass(UINT16 evt);
// false on the task's end (0x8000) or a failed thread creation.
bool sbc_encode_pass(UINT16 evt);
// Resets the pacing base (a new connection starts a new base).
void btui_wav_timer_reset_base(void);

// ---- Reading
UINT32 btui_wav_get_data(int fd, UINT8 *p_dst, UINT32 size);
int btui_wav_buffer_read(int fd, UINT8 *p_buf, UINT32 size);
void btui_drain_socket(int fd);

// The codec's frame length at a bit pool (the encoder record's mode, subbands, blocks,
// channels), as codec open computes it.
UINT16 btui_codec_frame_len(const tSBC_ENC_PARAMS &p, int bitpool);

// Wakes the timer thread out of its accept or sleep (closing).
void btui_wav_wake(void);

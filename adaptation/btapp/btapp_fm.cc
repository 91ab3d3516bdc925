// FM receiver glue: FM requests (socket-server thread) to the FM module, its events and the
// RDS decoder's (BTU task) back as FM messages. The state is shared under one mutex, never
// held while a message goes out; the tune pauses run on BTU timers, not in a sleeping thread.
#include "btapp_fm.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "android_log.h"
#include "bt_trace.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "bta_sys.h"
#include "vex_cfg.h"
#include "zor_vsc.h"

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
#define FM_LOG(...) __android_log_print(ANDROID_LOG_INFO, "BTAPP_FM", __VA_ARGS__)

int register_sub(int *handle, int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb) {
  return VEX_IF_RegisterSubSystem(handle, sub, data_cb, ctrl_cb);
}
void poke_done(tBTM_VSC_CMPL *p) {
  LogMsg(kTrc | TRACE_TYPE_DEBUG, "btapp_fm_write_picode_chk_timeout: done, %u bytes", p ? p->param_len : 0);
}
// The completion only logs its byte count, so a caller learns nothing about the outcome and goes
// on without waiting for it.
UINT32 poke(UINT32 addr, UINT32 value) { return zor_vsc_super_poke_armmem(addr, value, poke_done); }
// A timer of the application layer runs on the BTU task and is started there: the request
// comes from the socket-server thread, so the start is handed over as a BTU call.
struct tTIMER_START {
  // The pointer crosses to another thread and is used after the caller has returned, so the entry
  // must outlive the request. The glue's two timers are static for that reason.
  tGKI_TIMER_ENTRY *p_tle;
  INT32 ms;
  tGKI_TIMER_CBACK fn;
};
// Runs on the BTU task with the bytes packed by start_timer. They are copied into a local struct
// because a byte buffer need not be aligned for one, and a block of another size is ignored.
void start_on_btu(const UINT8 *arg, UINT16 len) {
  if (len != sizeof(tTIMER_START)) return;
  tTIMER_START t;
  std::memcpy(&t, arg, sizeof(t));
  t.p_tle->p_cback = t.fn;
  bta_sys_start_timer(t.p_tle, 0, t.ms);
}
void start_timer(tGKI_TIMER_ENTRY *p_tle, INT32 ms, tGKI_TIMER_CBACK fn) {
  const tTIMER_START t{p_tle, ms, fn};
  UINT8 arg[sizeof(t)];
  std::memcpy(arg, &t, sizeof(t));
  btapp_dm_ops().post_btu(start_on_btu, arg, sizeof(arg));
}

// Atomic because the table is read from several threads, in places without the FM lock. An
// installed table must stay alive as long as it can be called.
std::atomic<const tBTAPP_FM_OPS *> p_ops{&btapp_fm_real_ops};
const tBTAPP_FM_OPS &ops() { return *p_ops.load(); }

struct tMSG {
  uint16_t id;
  std::vector<uint8_t> p;
};
using tOUT = std::vector<tMSG>;

// Recursive, so a thread that holds the lock while it calls the module can enter the glue again,
// for instance if the module reports an event from inside the call.
std::recursive_mutex fm_mutex;
#define FM_LOCK() std::lock_guard<std::recursive_mutex> fm_lock_(fm_mutex)
// Starts as the subsystem number; registration replaces it, and after that each incoming request
// does, so messages go to the handle heard from last.
int fm_handle = SUB_FM;
tBTAPP_FM_STATE st;
tBTA_FM_AF_LIST af_list;  // the first 78 bytes are the AF parameters' list
// The last search request's parameters, kept so that an audio data event during the search can
// issue the same search again.
struct {
  UINT8 mode, rssi, cond_type, cond_value;
} sch;
// Set by a tune request and read only when the mute pause ends, so the pause ends with a tune to
// the frequency requested last.
UINT16 tune_freq;
tBTA_FM tune_evt;  // the tune event held across the unmute pauses
// tune_timer serves both the pause before tuning and the first one after the tune event;
// unmute_timer serves the pause between unmuting and the message.
tGKI_TIMER_ENTRY tune_timer, unmute_timer;

// Appends the low byte first whatever the host's byte order: 0x20169C becomes 9C 16 20 00.
void put32(std::vector<uint8_t> &v, UINT32 x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
UINT32 get32(const uint8_t *p) {
  return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
         (static_cast<UINT32>(p[3]) << 24);
}
// The frequency sits in bytes 2 and 3, low byte first: 0x2E, 0x22 gives 0x222E, which is 8750.
UINT16 freq_of(const tBTA_FM &d) { return static_cast<UINT16>(d.bytes[2] | (d.bytes[3] << 8)); }
tMSG words(uint16_t id, std::initializer_list<UINT32> w) {
  tMSG m{id, {}};
  for (UINT32 x : w) put32(m.p, x);
  return m;
}
// Sends the collected messages in order and empties the list. The handle is copied under the lock
// and the sends run after its release, so a caller must first leave its own locked block; the
// recursive mutex would otherwise stay held during the sends.
void flush(tOUT &out) {
  int h;
  {
    FM_LOCK();
    h = fm_handle;
  }
  for (auto &m : out) ops().ctrl_send(h, SUB_FM, m.id, m.p.data(), static_cast<int>(m.p.size()));
  out.clear();
}

void clear_rds_counters() { st.scroll_cnt = 0; }

// Algorithms 4 (under the lock).
void set_rds_mode(UINT8 rds_on, UINT8 af_on) {
  FM_LOG("BTAPP_FM: btapp_fm_set_rds_mode rds_on %d af_on %d ", rds_on, af_on);
  if (!af_on) {
    ops().set_rds_mode(rds_on, 0, nullptr);
    return;
  }
  // Layout: PI code in bytes 0 and 1, low byte first, the 78-byte AF list in 2 to 79, the three
  // configured limits in 80 to 82, and byte 83 left zero. Without a valid list the first 80 bytes
  // stay zero.
  UINT8 rec[BTAPP_FM_AF_PARAM_LEN] = {};
  if (st.cb.af_list_valid) {
    rec[0] = static_cast<UINT8>(st.cb.pi_code);
    rec[1] = static_cast<UINT8>(st.cb.pi_code >> 8);
    std::memcpy(rec + 2, &af_list, BTA_FM_AF_LIST_LEN);
  }
  rec[80] = VEX_CfgGetFmAfRssiThresh();
  rec[81] = static_cast<UINT8>(VEX_CfgGetFmAfSnrThresh());
  rec[82] = VEX_CfgGetFmAfSnrTolerance();
  // The margins go out once; the flag is cleared by the disable event and by reset_state, so the
  // next enabling sends them again.
  if (!st.af_margin_flag) {
    ops().set_margin(FM_AF_MARGIN_CNT, FM_AF_MARGIN_CNT, 180);
    st.af_margin_flag = 1;
  }
  ops().set_rds_mode(rds_on, 1, rec);
}

// Algorithms 6 (under the lock).
void clear_af_info() {
  FM_LOG("BTAPP_FM: clear_af_info af_on=%s", st.cb.af_on ? "TRUE" : "FALSE");
  std::memset(&af_list, 0, sizeof(af_list));
  st.af_num = 0;
  std::memset(st.af_freq, 0, sizeof(st.af_freq));
  std::memset(st.af_type, 0, sizeof(st.af_type));
  st.cb.af_list_valid = 0;
  st.cb.pi_code = 0;
  clear_rds_counters();
  if (st.cb.af_on == 1) set_rds_mode(st.cb.rds_on, 1);
}

// Mirrors the working list into the state, which is what btapp_fm_snapshot hands out.
void sync_af_copy() {
  st.af_num = af_list.num;
  std::memcpy(st.af_freq, af_list.freq, sizeof(st.af_freq));
  std::memcpy(st.af_type, af_list.type, sizeof(st.af_type));
}

// Scan step configuration of the enable sequence; false when the setting is refused.
bool config_scan_step() {
  const UINT8 step = VEX_CfgGetFmScanStep();
  if (step != 0 && step != 16) {
    FM_LOG("BTAPP_FM: FM scan step fails since step size(%d) is wrong", step);
    return false;
  }
  ops().scan_step(step);
  return true;
}

// The enable message closes the sequence; a step the settings skip still ends in it.
void enable_done(tOUT &out) {
  FM_LOG("BTAPP_FM: send FM enable event to upper layer");
  // Back to 0, so that a later scan step event counts as the answer to a client's request and not
  // as part of enabling.
  st.cb.enable_step = 0;
  out.push_back(words(VEXIF_FM_ENABLE, {0}));
}
void scan_step_stage(tOUT &out) {
  // Set before the step is sent, because the scan step event ends the sequence only if it finds
  // this value.
  st.cb.enable_step = BTAPP_FM_STEP_SCAN;
  if (!config_scan_step()) enable_done(out);
}

void tune_after_mute(tGKI_TIMER_ENTRY *) {
  FM_LOCK();
  clear_rds_counters();
  // The receiver may have been disabled during the pause, since reset_state clears enabled but
  // does not stop the timer; then nothing is tuned.
  if (st.cb.enabled) {
    st.tuning = 1;
    ops().tune(tune_freq);
  }
}

// Last stage of a tune, after the unmute pause. It works from the held event, since the module's
// own event data belongs to a callback that returned long ago.
void tune_done(tGKI_TIMER_ENTRY *) {
  tOUT out;
  {
    FM_LOCK();
    const tBTA_FM &d = tune_evt;
    // A busy status leaves the current frequency and AF data as they were; the client still gets
    // its message, with that status.
    if (d.status != BTA_FM_STATUS_BUSY) {
      ops().signal_notif(3000);
      st.cb.cur_freq = freq_of(d);
      clear_af_info();
      if (st.cb.rds_on) ops().rds_reset(1);
    }
    out.push_back(words(VEXIF_FM_TUNE, {d.status, d.bytes[1], freq_of(d)}));
  }
  flush(out);
}

void tune_unmute(tGKI_TIMER_ENTRY *) {
  FM_LOCK();
  ops().mute(0);
  // From here on a new tune request mutes again; while tuning is set the audio is already muted
  // and the request skips that call.
  st.tuning = 0;
  ops().start_timer(&unmute_timer, BTAPP_FM_TUNE_UNMUTE_MS, tune_done);
}

// Builds the fixed RDS message: three 32-bit words, 64 text bytes padded with zeros and a closing
// zero, 4 + 4 + 4 + 64 + 1 = 77 bytes. The first word is the status, 0 here. `max` bounds the read
// of a text without terminator and must not exceed 64, the size of the local buffer.
void rds_update(tOUT &out, UINT32 type, UINT32 index, const char *text, size_t max) {
  tMSG m{VEXIF_FM_RDS_UPDATE, {}};
  put32(m.p, 0);
  put32(m.p, type);
  put32(m.p, index);
  char t[64] = {};
  if (text != nullptr) std::memcpy(t, text, strnlen(text, max));
  m.p.insert(m.p.end(), t, t + 64);
  m.p.push_back(0);
  out.push_back(std::move(m));
}

// Called under the lock. It leaves the handle, the held tune event and the timers alone, so a
// running pause still fires and meets the cleared state.
void reset_state() {
  std::memset(&st, 0, sizeof(st));
  std::memset(&af_list, 0, sizeof(af_list));
  sch = {};
  tune_freq = 0;
}

// The request's parameter bytes, or dropped with a warning.
bool need(uint16_t id, int len, int want) {
  if (len >= want) return true;
  LogMsg(kTrc | TRACE_TYPE_WARNING, "BTAPP_FM: request 0x%04x of %d bytes is too short (%d needed), dropped", id,
         len, want);
  return false;
}

}  // namespace

// The entries are matched by position, so their order must follow tBTAPP_FM_OPS. Several members
// share a signature, such as scan_step and region, and the compiler would accept those two
// swapped.
const tBTAPP_FM_OPS btapp_fm_real_ops = {
    VEX_IF_ServerInit,       register_sub,         VEX_IF_CtrlSend,   BTA_FmEnable,
    BTA_FmDisable,           BTA_FmTuneFreq,       BTA_FmMute,        BTA_FmSearchFreq,
    BTA_FmSearchAbort,       BTA_FmSetRDSMode,     BTA_FmSetRdsRbds,  BTA_FmSetAudioMode,
    BTA_FmConfigAudioPath,   BTA_FmSetScanStep,    BTA_FmSetRegion,   BTA_FmConfigDeemphasis,
    BTA_FmEstNoiseFloor,     BTA_FmReadAudioQuality, BTA_FmSetSignalNotifSetting, BTA_FmVolumeControl,
    BTA_FmConfigBlendSoftMuteParams, BTA_FmSetSchCriteria, BTA_FmsetMargin, BTA_FmRDSResetDecoder,
    poke,                    start_timer,
};

// The new table is in place before the state is cleared, and the handle falls back to the
// subsystem number, so each installation starts from the same point.
void btapp_fm_set_ops(const tBTAPP_FM_OPS *p) {
  p_ops.store(p != nullptr ? p : &btapp_fm_real_ops);
  FM_LOCK();
  reset_state();
  fm_handle = SUB_FM;
}

tBTAPP_FM_STATE btapp_fm_snapshot(void) {
  FM_LOCK();
  return st;
}

void btapp_fm_init(void) {
  ops().server_init();  // a running server answers VEXIF_ALREADY_STARTED and is left as it is
  int h = -1;
  const int r = ops().register_sub(&h, SUB_FM, nullptr, btapp_fm_on_rx_ctrl);
  LogMsg(kTrc | TRACE_TYPE_API, "btapp_fm_init: result = %d, handle = %d", r, h);
  FM_LOCK();
  // A failed registration keeps the earlier handle.
  if (r == 0 && h >= 0) fm_handle = h;
}

void btapp_fm_disable(void) {
  {
    FM_LOCK();
    // enabled drops at once, without waiting for the module's disable event, so a tune still in
    // its mute pause is not carried out.
    reset_state();
  }
  ops().disable();
}

void btapp_fm_on_rx_ctrl(int handle, uint16_t id, uint8_t *p, int len) {
  // With no parameters the length counts as 0, so need() refuses each request that would read
  // them.
  if (p == nullptr) len = 0;
  // Stays held across the module calls below. The answers to the client come later, from
  // btui_fm_cback.
  FM_LOCK();
  fm_handle = handle;
  // The requests that pass their one byte straight to the module.
  struct tONE {
    uint16_t id;
    void (*call)(const tBTAPP_FM_OPS &, UINT8);
  };
  // These requests change no state here; what the module reports back is recorded in
  // btui_fm_cback.
  static const tONE kOne[] = {
      {VEXIF_FM_MUTE, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.mute(v); }},
      {VEXIF_FM_SET_RDS_RBDS, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.set_rds_rbds(v); }},
      {VEXIF_FM_AUDIO_MODE, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.audio_mode(v); }},
      {VEXIF_FM_SCAN_STEP, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.scan_step(v); }},
      {VEXIF_FM_SET_REGION, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.region(v); }},
      {VEXIF_FM_CONFIGURE_DEEMPHASIS, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.deemphasis(v); }},
      {VEXIF_FM_ESTIMATE_NFL, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.noise_floor(v); }},
      {VEXIF_FM_GET_AUDIO_QUALITY, [](const tBTAPP_FM_OPS &o, UINT8 v) { o.audio_quality(v); }},
  };
  for (const tONE &one : kOne)
    if (one.id == id) {
      if (need(id, len, 1)) one.call(ops(), p[0]);
      return;
    }
  switch (id) {
    case VEXIF_FM_ENABLE:
      if (!need(id, len, 1)) return;
      // Restarts the enable sequence. It runs on events: the PI timeout, then the blend and mute
      // setting if configured, then the scan step, and last the enable message.
      st.cb.enable_step = 0;
      ops().enable(p[0], btui_fm_cback, 1);
      return;
    case VEXIF_FM_DISABLE:
      reset_state();
      ops().disable();
      return;
    case VEXIF_FM_TUNE:
      if (!need(id, len, 2)) return;
      tune_freq = static_cast<UINT16>(p[0] | (p[1] << 8));
      // Muting comes first and the tune follows 400 ms later, in tune_after_mute.
      if (!st.tuning) ops().mute(1);
      ops().start_timer(&tune_timer, BTAPP_FM_TUNE_MUTE_MS, tune_after_mute);
      return;
    case VEXIF_FM_SEARCH: {
      if (!need(id, len, 16)) return;
      // Four 32-bit words of which only the low bytes are used, hence offsets 0, 4, 8 and 12.
      sch = {p[0], p[4], p[8], p[12]};
      const INT8 snr = VEX_CfgGetFmSnrThresh();
      // A setting above 30 sends no criterion. The value is signed, so a negative one passes too
      // and goes out as its byte pattern, -2 as 254. A refused write is only logged and the search
      // goes ahead.
      if (snr <= 30) {
        const UINT8 v = static_cast<UINT8>(snr);
        if (ops().sch_criteria(1, &v) != 0) FM_LOG("write SNR criteria failed");
      }
      const UINT8 cond[2] = {sch.cond_type, sch.cond_value};
      // A condition of type 0 and value 0 means none and is passed as a null pointer.
      ops().search(sch.mode, sch.rssi, (sch.cond_type == 0 && sch.cond_value == 0) ? nullptr : cond);
      st.searching = 1;
      return;
    }
    case VEXIF_FM_SEARCH_ABORT:
      st.searching = 0;
      ops().search_abort();
      return;
    case VEXIF_FM_SET_RDS_MODE:
      if (need(id, len, 2)) set_rds_mode(p[0], p[1]);
      return;
    case VEXIF_FM_AUDIO_PATH: {
      if (!need(id, len, 4)) return;
      const INT32 path = static_cast<INT32>(get32(p));
      // Keeps the client's own number, because the module knows fewer paths: 1 and 2 both become
      // 1, and 3 becomes 2. The audio path event answers with this stored number. Other values
      // make no module call.
      st.audio_path = path;
      if (path == 0) ops().audio_path(0);
      else if (path == 1 || path == 2) ops().audio_path(1);
      else if (path == 3) ops().audio_path(2);
      return;
    }
    case VEXIF_FM_CONFIGURE_SIGNAL_NOTIFICATION:
      if (need(id, len, 4)) ops().signal_notif(static_cast<INT32>(get32(p)));
      return;
    case VEXIF_FM_SET_VOLUME: {
      if (!need(id, len, 2)) return;
      const UINT16 v = static_cast<UINT16>(p[0] | (p[1] << 8));
      FM_LOG("BTAPP_FM: VEXIF_FM_SET_VOLUME = %d", v);
      ops().volume(v);
      return;
    }
    default:
      FM_LOG("BTAPP_FM: btapp_fm_on_rx_ctrl: UNKNOWN COMMAND (ID=%d) RECEIVED!", id);
      return;
  }
}

// Takes the module's events, updates the state under the lock and collects the messages, which go
// out after the locked block ends. Some events send nothing at once: a tune event only starts the
// unmute pauses, and enable events lead to the next step.
void btui_fm_cback(UINT8 event, tBTA_FM *p) {
  if (p == nullptr) return;
  const tBTA_FM &d = *p;
  const UINT8 s = d.status;
  tOUT out;
  {
    FM_LOCK();
    LogMsg(kTrc | TRACE_TYPE_EVENT, "btui_fm_cback: event %d status %d", event, s);
    switch (event) {
      case BTA_FM_ENABLE_EVT: {
        if (s != BTA_FM_STATUS_OK) break;
        st.cb.enabled = 1;
        st.cb.cur_freq = 0;
        const UINT32 t = VEX_CfgGetFmPiMatchTimeout();
        LogMsg(kTrc | TRACE_TYPE_API, "btapp_fm_write_picode_chk_timeout @0x%08X, (%dms)", BTAPP_FM_PI_TIMEOUT_ADDR,
               static_cast<int>(t / 9700 * 300));
        ops().poke_armmem(BTAPP_FM_PI_TIMEOUT_ADDR, t);
        UINT8 rec[VEX_CFG_FM_BLNDMUTE_LEN] = {};
        if (VEX_CfgGetFmBlndmuteIfNeeded(rec) != 0) {
          // With a blend setting, the scan step waits for the blend event; without one, it is sent
          // right away.
          st.cb.enable_step = BTAPP_FM_STEP_BLEND;
          ops().blend_mute(rec);
        } else {
          scan_step_stage(out);
        }
        break;
      }
      case BTA_FM_BLEND_MUTE_EVT:
        // Outside the enable sequence this event changes nothing and sends nothing.
        if (st.cb.enable_step == BTAPP_FM_STEP_BLEND) scan_step_stage(out);
        break;
      case BTA_FM_SCAN_STEP_EVT:
        st.cb.scan_step = d.bytes[1];
        if (st.cb.enable_step == BTAPP_FM_STEP_SCAN) enable_done(out);
        else out.push_back(words(VEXIF_FM_SCAN_STEP, {d.bytes[1]}));
        break;
      case BTA_FM_DISABLE_EVT:
        st.af_margin_flag = 0;
        st.cb.af_list_valid = 0;
        if (s == BTA_FM_STATUS_OK) st.cb.enabled = 0;
        out.push_back(words(VEXIF_FM_DISABLE, {s}));
        break;
      case BTA_FM_RDS_UPD_EVT:
        rds_update(out, 0, 0, nullptr, 0);
        // Puts the status into the low byte of the first word, which rds_update had filled with
        // zero.
        out.back().p[0] = s;
        break;
      case BTA_FM_TUNE_EVT:
      case BTA_FM_SEARCH_CMPL_EVT:
        if (event == BTA_FM_SEARCH_CMPL_EVT) st.searching = 0;
        // A copy, because tune_done needs the data 400 ms later, after two pauses of 200 ms.
        tune_evt = d;
        if (event == BTA_FM_TUNE_EVT) {
          ops().start_timer(&tune_timer, BTAPP_FM_TUNE_UNMUTE_MS, tune_unmute);
        } else {
          // A search has no mute pauses, so the steps of tune_done are done here at once. Its end
          // goes out under the search abort id, while VEXIF_FM_SEARCH carries BTA_FM_SEARCH_EVT.
          if (s != BTA_FM_STATUS_BUSY) {
            ops().signal_notif(3000);
            st.cb.cur_freq = freq_of(d);
            clear_af_info();
            if (st.cb.rds_on) ops().rds_reset(1);
          }
          out.push_back(words(VEXIF_FM_SEARCH_ABORT, {s, d.bytes[1], freq_of(d)}));
        }
        break;
      case BTA_FM_AUD_MODE_EVT:
        st.cb.audio_mode = d.bytes[1];
        out.push_back(words(VEXIF_FM_AUDIO_MODE, {s, d.bytes[1]}));
        break;
      case BTA_FM_MUTE_AUD_EVT: {
        st.cb.mute = d.bytes[1];
        tMSG m = words(VEXIF_FM_MUTE, {s});
        // One status word and a single byte, 5 bytes in all, not two words as in the audio mode
        // message.
        m.p.push_back(d.bytes[1]);
        out.push_back(std::move(m));
        break;
      }
      case BTA_FM_RDS_MODE_EVT: {
        // On busy the stored modes stay, and the message below reports them and not the event's
        // bytes.
        if (s != BTA_FM_STATUS_BUSY) {
          if (st.cb.rds_on != d.bytes[1]) clear_rds_counters();
          st.cb.rds_on = d.bytes[1];
          st.cb.af_on = d.bytes[2];
        }
        tMSG m = words(VEXIF_FM_SET_RDS_MODE, {s});
        m.p.push_back(st.cb.rds_on);
        m.p.push_back(st.cb.af_on);
        out.push_back(std::move(m));
        break;
      }
      case BTA_FM_AUD_PATH_EVT:
        out.push_back(words(VEXIF_FM_AUDIO_PATH, {s, static_cast<UINT32>(st.audio_path)}));
        break;
      case BTA_FM_AUD_DATA_EVT:
        // While a search is marked as running, audio data makes the glue issue it again with the
        // stored parameters.
        if (st.searching) {
          const UINT8 cond[2] = {sch.cond_type, sch.cond_value};
          ops().search(sch.mode, sch.rssi, (sch.cond_type == 0 && sch.cond_value == 0) ? nullptr : cond);
        }
        out.push_back(words(VEXIF_FM_GET_AUDIO_QUALITY, {s, d.bytes[1], d.bytes[2]}));
        break;
      case BTA_FM_SET_DEEMPH_EVT:
        out.push_back(words(VEXIF_FM_CONFIGURE_DEEMPHASIS, {s, d.bytes[1]}));
        break;
      case BTA_FM_SET_REGION_EVT:
        out.push_back(words(VEXIF_FM_SET_REGION, {s, d.bytes[1]}));
        break;
      case BTA_FM_NFL_EVT:
        out.push_back(words(VEXIF_FM_ESTIMATE_NFL, {d.bytes[1]}));
        break;
      case BTA_FM_RDS_TYPE_EVT:
        out.push_back(words(VEXIF_FM_SET_RDS_RBDS, {s, d.bytes[1]}));
        break;
      case BTA_FM_VOLUME_EVT:
        // On failure the message repeats the last volume that was set successfully.
        if (s == BTA_FM_STATUS_OK) st.volume = static_cast<UINT16>(d.bytes[2] | (d.bytes[3] << 8));
        out.push_back(words(VEXIF_FM_SET_VOLUME_EVT, {s, st.volume}));
        break;
      case BTA_FM_SEARCH_EVT:
        st.searching = 0;
        out.push_back(words(VEXIF_FM_SEARCH, {d.bytes[0], freq_of(d)}));
        break;
      case BTA_FM_AF_JMP_EVT:
        // Unlike a tune, a jump keeps the AF list and PI code. The frequency must follow, because
        // the AF event below compares lists against it.
        if (s == BTA_FM_STATUS_OK) st.cb.cur_freq = freq_of(d);
        out.push_back(words(VEXIF_FM_AF_JMP_EVT, {s, freq_of(d), d.bytes[1]}));
        break;
      default:
        FM_LOG("BTAPP_FM: DEFAULT EVENT RECEIVED (%d)", event);
        break;
    }
  }
  flush(out);
}

void btapp_fm_rdsp_cback(UINT8 event, tBTA_FM_RDS *p, UINT8) {
  if (p == nullptr) return;
  tOUT out;
  {
    FM_LOCK();
    switch (event) {
      case BTA_RDS_PI_EVT:
        // An AF list that arrived before the PI code was sent with code 0. The first code is
        // stored and the record sent again with it; later codes are only stored.
        if (st.cb.pi_code == 0 && st.cb.af_list_valid && st.cb.af_on) {
          st.cb.pi_code = p->pi;
          set_rds_mode(1, 1);
        }
        st.cb.pi_code = p->pi;
        break;
      case BTA_RDS_TPY_EVT:
        rds_update(out, BTA_RDS_TPY_EVT, p->pty.pty, p->pty.p_name, 8);
        break;
      case BTA_RDS_TP_EVT:
        LogMsg(kTrc | TRACE_TYPE_DEBUG, "btapp_fm_rdsp_cback: TP %d", p->tp_ta);
        break;
      case BTA_RDS_AF_EVT: {
        if (!st.cb.af_on || p->p_af == nullptr) break;
        const tBTA_FM_AF_LIST &e = *p->p_af;
        // Bounds the reads from the event's arrays and the stored count, whatever number the
        // decoder gives.
        const UINT16 n = e.num < BTA_FM_AF_MAX ? e.num : BTA_FM_AF_MAX;
        st.cb.af_list_valid = 1;
        bool changed = false;
        // Any method but 2 replaces the whole list and sends it to the module on each event, even
        // if nothing differs.
        if (e.method != 2) {
          std::memcpy(&af_list, &e, BTA_FM_AF_LIST_LEN);
          af_list.num = n;
          // Method 2 lists are merged, and only if they start with the current frequency. With
          // 8750 tuned and stored, an event of 8750, 9010, 8750, 9230 leaves 8750, 9010, 9230.
          changed = true;
        } else if (n != 0 && e.freq[0] == st.cb.cur_freq) {
          // A stored list that is empty or headed by another frequency is started afresh, so
          // entries of two stations do not mix.
          if (af_list.num == 0 || af_list.freq[0] != e.freq[0]) {
            std::memset(&af_list, 0, sizeof(af_list));
            af_list.num = 1;
            af_list.freq[0] = e.freq[0];
            af_list.type[0] = e.type[0];
            changed = true;
          }
          for (UINT16 i = 1; i < n; ++i) {
            bool listed = e.freq[i] == af_list.freq[0];
            for (UINT16 j = 0; j < af_list.num && !listed; ++j) listed = af_list.freq[j] == e.freq[i];
            if (listed) continue;
            // Once the list is full the rest of the event is skipped, though entries added before
            // that still count as a change.
            if (af_list.num >= BTA_FM_AF_MAX) {
              LogMsg(kTrc | TRACE_TYPE_WARNING, "btapp_fm_rdsp_cback: AF list full, %u dropped", e.freq[i]);
              break;
            }
            af_list.freq[af_list.num] = e.freq[i];
            af_list.type[af_list.num] = e.type[i];
            ++af_list.num;
            changed = true;
          }
        }
        sync_af_copy();
        // A merged list that brought nothing new is not sent again, so repeated events cause no
        // further module calls.
        if (changed) set_rds_mode(1, 1);
        break;
      }
      case BTA_RDS_PS_EVT:
        rds_update(out, BTA_RDS_PS_EVT, 0, p->p_ps, 8);
        break;
      case BTA_RDS_TPYN_EVT:
        rds_update(out, BTA_RDS_TPYN_EVT, 0, p->p_ptyn, 8);
        break;
      case BTA_RDS_RT_EVT:
        // Radio text is thinned out: with BTAPP_FM_RT_EVERY at 10, events 1 to 9 are dropped and
        // the tenth is sent. A tune, a cleared AF list or a changed RDS switch starts the count
        // again.
        if (++st.scroll_cnt < BTAPP_FM_RT_EVERY) {
          FM_LOG("DO NOT UPDATE BTAPP_RDS_UPDATE_FOR_RF_EVT");
          break;
        }
        st.scroll_cnt = 0;
        rds_update(out, BTA_RDS_RT_EVT, p->rt.grp_type, p->rt.p_text, 64);
        break;
      default:
        break;
    }
  }
  flush(out);
}

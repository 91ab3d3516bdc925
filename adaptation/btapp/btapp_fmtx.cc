// FM transmitter glue: the framework's FMTX requests to the transmitter module on the
// socket-server thread, its events back to the last attached client from the BTU task.
#include "btapp_fmtx.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btapp_glue.h"

namespace {

// Requests arrive in vexif_fmtx_api_ctrl_cb, which checks their length and values, converts them
// where the module uses other codes, and calls out through the replaceable ops table. The module
// answers through fmtx_api_cback, the call-back handed over on enable, which packs each result
// into a fixed-size record for send_evt. A request with a bad value gets its answer from refuse
// instead, on the calling thread. Both directions share two atomics: the ops pointer and the
// handle that receives events. Events go nowhere until an attach message has stored a handle.
int register_multi(int sub, tVEXIF_DATA_CBACK data_cb, tVEXIF_CTRL_CBACK ctrl_cb) {
  return VEX_IF_RegisterSubSystemMultiClnt(sub, data_cb, ctrl_cb);
}

std::atomic<const tBTAPP_FMTX_OPS *> p_ops{&btapp_fmtx_real_ops};
// Written by the server thread (attach), read by the BTU task (events).
std::atomic<int> fmtx_main{-1};

// Indexed by the negated power level: entry 0 is for level 0 and entry 24 for level -24. The size
// must stay in step with the -24..0 range in fmtx_cfg_convert, the only bound on the index.
const UINT8 pwr_converter[25] = {0,  16, 32, 48, 80, 96, 18, 34, 50, 66, 82, 4,  20,
                                 36, 52, 68, 84, 6,  22, 38, 54, 70, 86, 102, 255};

// Declared apart from its definition because GCC does not take the attribute on a definition. With
// it the compiler checks the arguments against the format.
void fmtx_err(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fmtx_err(const char *fn, const char *fmt, ...) {
  std::fprintf(stderr, "##### ERROR : %s:  ", fn);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, " #####\n");
}

const tBTAPP_FMTX_OPS &ops() { return *p_ops.load(); }

UINT16 get_u16(const uint8_t *p) { return static_cast<UINT16>(p[0] | (p[1] << 8)); }
INT32 get_i32(const uint8_t *p) {
  // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more shifted by
  // 24 would overflow a signed int. Bytes FD FF FF FF give -3.
  return static_cast<INT32>(static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
                            (static_cast<UINT32>(p[2]) << 16) | (static_cast<UINT32>(p[3]) << 24));
}
void put_u16(uint8_t *p, UINT16 v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(uint8_t *p, UINT32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void send_evt(uint16_t id, const uint8_t rec[BTAPP_FMTX_EVT_LEN]) {
  // Loaded once, so the test and the send use the same handle even if another client attaches in
  // between.
  const int to = fmtx_main.load();
  if (to < 0) return;  // nobody attached
  ops().ctrl_send(to, SUB_FMTX, id, rec, BTAPP_FMTX_EVT_LEN);
}

// A refused request still gets its event, with a failure status, so the framework is not
// left waiting; nothing reaches the module.
void refuse(uint16_t evt_id, UINT8 value) {
  uint8_t rec[BTAPP_FMTX_EVT_LEN] = {};
  rec[0] = BTA_FMTX_ERR_REFUSED;
  rec[1] = value;
  send_evt(evt_id, rec);
}

// The parameter bytes a request needs; a shorter one is dropped with a warning.
bool need(const char *what, int len, int want) {
  if (len >= want) return true;
  fmtx_err(what, "request of %d bytes is too short (%d needed), dropped", len, want);
  return false;
}

}  // namespace

const tBTAPP_FMTX_OPS btapp_fmtx_real_ops = {
    register_multi,    VEX_IF_CtrlSend,       BTA_FmtxEnable, BTA_FmtxDisable,
    BTA_FmtxPower,     BTA_FmtxSetFreq,       BTA_FmtxConfig, BTA_FmtxMute,
    BTA_FmtxGetIntfNotif, BTA_FmtxBestChnls, BTA_FmtxAbortChnlScan, BTA_FmtxAudioChirp,
};

void btapp_fmtx_set_ops(const tBTAPP_FMTX_OPS *p) {
  // The handle is forgotten along with the old table, so events are dropped until the next attach
  // message comes in.
  p_ops.store(p != nullptr ? p : &btapp_fmtx_real_ops);
  fmtx_main.store(-1);
}

int btapp_fmtx_main(void) { return fmtx_main.load(); }

// Checks the item, then the range, and only then writes *p_code; on a refusal the caller's
// variable is left as it was. The caller must pass a valid p_code.
bool fmtx_cfg_convert(UINT8 item, INT32 value, UINT8 *p_code) {
  // Per item: the accepted values lo..hi and their codes (null: the value itself).
  static const UINT8 kAudMode[] = {2, 0};
  static const UINT8 kPreemph[] = {0, 16, 32};
  struct tITEM {
    const char *refusal;
    INT32 lo, hi;
    const UINT8 *codes;
  };
  // The row position is the item number, so the order of rows is part of the protocol. Each
  // refusal text must hold exactly one %d, as it is used as the format for the value.
  static const tITEM kItems[] = {
      {"invalid pwr level %d", -24, 0, nullptr},  {"invalid audio mode %d", 0, 1, kAudMode},
      {"invalid vol level %d", 0, 3, nullptr},    {"invalid region %d", 0, 1, nullptr},
      {"invalid bandwidth %d", 0, 2, nullptr},    {"invalid preemph %d", 0, 2, kPreemph},
      {"invalid audio path %d", 0, 2, nullptr},
  };
  const char *fn = "fmtx_cfg_convert";
  // Must come before the table is indexed, because the item is a raw byte from the request.
  if (item >= sizeof(kItems) / sizeof(kItems[0])) {
    fmtx_err(fn, "can't parse config type %x", item);
    return false;
  }
  const tITEM &t = kItems[item];
  if (value < t.lo || value > t.hi) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fmtx_err(fn, t.refusal, value);
#pragma GCC diagnostic pop
    return false;
  }
  // The range check above keeps the index within the table: level -3 reads entry 3 and gives 48,
  // level -24 reads entry 24 and gives 255. Other items use their code list, so audio mode 0
  // becomes 2, or pass the value through, so region 1 stays 1.
  if (item == BTA_FMTX_CFG_TP_PWR) *p_code = pwr_converter[-value];
  else *p_code = t.codes != nullptr ? t.codes[value - t.lo] : static_cast<UINT8>(value);
  return true;
}

void btapp_fmtx_init(void) {
  std::printf("%s: %s\n", "btapp_fmtx_init", "btapp_fmtx_init");
  // No handle comes back from this registration; the one for events is learned later from the
  // attach message.
  const int r = ops().register_multi(SUB_FMTX, nullptr, vexif_fmtx_api_ctrl_cb);
  LogMsg(TRACE_LAYER_NONE | TRACE_ORG_APPL | TRACE_TYPE_API, "btapp_fmtx_init: result = %d", r);
}

void btapp_fmtx_disable(void) { std::printf("%s: %s\n", "btapp_fmtx_disable", "btapp_fmtx_disable"); }

void vexif_fmtx_api_ctrl_cb(int handle, uint16_t msg_id, uint8_t *params, int len) {
  const char *fn = "vexif_fmtx_api_ctrl_cb";
  // With the length forced to zero, every need() check below also covers a null pointer.
  if (params == nullptr) len = 0;
  switch (msg_id) {
    case VEXIF_SUBSYSTEM_ATTACHED:
      // A payload long enough to name the client supplies the handle; otherwise the handle the
      // message came in on is taken.
      fmtx_main.store(len >= VEXIF_CLIENT_EVT_LEN ? vexif_evt_client_fd(params) : handle);
      break;
    case VEXIF_SUBSYSTEM_DETACHED:
      break;
    case VEXIF_FMTX_ENABLE:
      ops().enable(fmtx_api_cback);
      break;
    case VEXIF_FMTX_DISABLE:
      ops().disable();
      break;
    case VEXIF_FMTX_TXPOWER:
      if (!need(fn, len, 1)) break;
      std::printf("%s: turn on fm transmitter\n", fn);
      ops().power(params[0]);
      break;
    case VEXIF_FMTX_TXFREQ: {
      if (!need(fn, len, 2)) break;
      const UINT16 f = get_u16(params);
      std::printf("%s: set tx frequency %d.%d MHz\n", fn, f / 100, f % 100);
      ops().set_freq(f);
      break;
    }
    case VEXIF_FMTX_CONFIG: {
      // One byte of item followed by a signed 32-bit value, low byte first, makes five.
      if (!need(fn, len, 5)) break;
      UINT8 code = 0;
      if (!fmtx_cfg_convert(params[0], get_i32(params + 1), &code)) {
        fmtx_err(fn, "fixme -- conversion failed, send failed response");
        refuse(VEXIF_FMTX_CFG_EVT, params[0]);
        break;
      }
      ops().config(params[0], code);
      break;
    }
    case VEXIF_FMTX_SETMUTE: {
      if (!need(fn, len, 1)) break;
      // Indexed by the request's mute value: 0 sends 1, 1 sends 0, 2 sends 2 and 3 sends 4. The
      // check below must keep the index at 3 or less.
      static const UINT8 kMute[4] = {1, 0, 2, 4};
      if (params[0] > 3) {
        fmtx_err(fn, "invalid mute value %d", params[0]);
        refuse(VEXIF_FMTX_MUTE_EVT, 0);
        break;
      }
      ops().mute(kMute[params[0]]);
      break;
    }
    case VEXIF_FMTX_INTF_NOTIF: {
      if (!need(fn, len, 1)) break;
      UINT8 mask = params[0];
      // Zero is a valid request and passes unchanged. Otherwise unknown bits are stripped, and the
      // request is refused only if no known bit remains.
      if (mask != 0) {
        mask &= BTA_FMTX_NOTIF_RSSI | BTA_FMTX_NOTIF_AUDIO;
        if (mask == 0) {
          fmtx_err(fn, "invalid notification mask %x", params[0]);
          refuse(VEXIF_FMTX_INTF_EVT, 0);
          break;
        }
      }
      ops().intf_notif(mask);
      break;
    }
    case VEXIF_FMTX_SEARCH_BEST_CHANS: {
      if (!need(fn, len, 2)) break;
      UINT8 n = params[0];
      // Too large a count is cut rather than refused, because the result record has room for 40
      // channels: a request for 60 searches for 40.
      if (n > BTAPP_FMTX_MAX_CHNL) {
        fmtx_err(fn, "number of channels to large %d, limit to %d", n, BTAPP_FMTX_MAX_CHNL);
        n = BTAPP_FMTX_MAX_CHNL;
      }
      ops().best_chnls(n, params[1]);
      break;
    }
    case VEXIF_FMTX_ABORT_SEARCH:
      ops().abort_scan();
      break;
    case VEXIF_FMTX_AUDIO_CHIRP: {
      if (!need(fn, len, 1)) break;
      // The module reads eight values: take at most that many bytes, zeros behind fewer.
      UINT16 values[BTAPP_FMTX_CHIRP_VALUES] = {};
      // Byte pairs form the values, low byte first. With len 4, three bytes follow the mode: two
      // fill values[0] and the third becomes the low half of values[1]. With no bytes after the
      // mode the module gets a null pointer instead of zeros.
      const int have = len - 1 < 2 * BTAPP_FMTX_CHIRP_VALUES ? len - 1 : 2 * BTAPP_FMTX_CHIRP_VALUES;
      for (int i = 0; i < have; ++i)
        values[i / 2] = static_cast<UINT16>(values[i / 2] | (params[1 + i] << (8 * (i % 2))));
      ops().chirp(params[0], have > 0 ? values : nullptr);
      break;
    }
    default:
      std::printf("%s: not implemented\n", fn);
      break;
  }
}

void fmtx_api_cback(tBTA_FMTX_EVT event, tBTA_FMTX *p) {
  const char *fn = "fmtx_api_cback";
  if (p == nullptr) return;
  // Zeroed because the whole record is sent whatever the event, so fields an event does not use
  // read as zero.
  uint8_t rec[BTAPP_FMTX_EVT_LEN] = {};
  rec[0] = p->status;
  uint16_t id = 0;
  switch (event) {
    case BTA_FMTX_ENABLE_EVT: id = VEXIF_FMTX_ENABLE_EVT; break;
    case BTA_FMTX_DISABLE_EVT: id = VEXIF_FMTX_DISABLE_EVT; break;
    case BTA_FMTX_POWER_EVT:
      id = VEXIF_FMTX_POWER_EVT;
      rec[1] = p->on;
      break;
    case BTA_FMTX_SET_FREQ_EVT:
      id = VEXIF_FMTX_SET_FREQ_EVT;
      put_u16(rec + 1, p->freq);
      break;
    case BTA_FMTX_CFG_EVT:
      id = VEXIF_FMTX_CFG_EVT;
      rec[1] = p->sub_type;
      break;
    case BTA_FMTX_MUTE_EVT: id = VEXIF_FMTX_MUTE_EVT; break;
    case BTA_FMTX_INTF_EVT:
      id = VEXIF_FMTX_INTF_EVT;
      rec[1] = p->intf.rssi;
      rec[2] = p->intf.aud_detect;
      break;
    case BTA_FMTX_BCHNL_EVT: {
      id = VEXIF_FMTX_BCHNL_EVT;
      // A missing list counts as zero channels, whatever num_chnl says, so the loop never touches
      // a null pointer.
      UINT16 n = p->p_chnl_list != nullptr ? p->num_chnl : 0;
      if (n > BTAPP_FMTX_MAX_CHNL) {
        std::printf("%s: %d channels > %d, limiting\n", fn, n, BTAPP_FMTX_MAX_CHNL);
        n = BTAPP_FMTX_MAX_CHNL;
      }
      // The count sits at bytes 1-2, 40 frequencies at 3-162 and 40 RSSI values at 163-322. Entry
      // 39 writes its RSSI at 319-322, the last bytes of the record, so the limit above must hold.
      put_u16(rec + 1, n);
      for (int i = 0; i < n; ++i) {
        put_u32(rec + 3 + 4 * i, p->p_chnl_list[i].freq);
        put_u32(rec + 163 + 4 * i, p->p_chnl_list[i].rssi);
      }
      break;
    }
    case BTA_FMTX_CHIRP_EVT: id = BTAPP_FMTX_CHIRP_EVT; break;
    case BTA_FMTX_RDS_INIT_EVT:
    case BTA_FMTX_RDS_UPD_EVT:
    case BTA_FMTX_RDS_CMPL_EVT:
      std::printf("%s: not implemented...\n", fn);
      // Returns instead of breaking, as no id has been chosen and send_evt would send a record
      // with id 0.
      return;
    default:
      return;
  }
  send_evt(id, rec);
}

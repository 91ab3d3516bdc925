// The A2DP glue: the AV module's call-back (BTU task) reposted to the APPL task, which tells
// the framework through signal 60; the audio manager's tunnel methods; the PCM socket.
#include "btapp_av.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "android_log.h"
#include "bt_trace.h"
#include "bta_sys.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "btapp_rc.h"
#include "btu.h"
#include "platform_path.h"
#include "vex_av_codec.h"
#include "vex_cfg.h"

// Carries an A2DP connection from open to close across the BTU task, the APPL task and the tunnel
// thread, which share btui_av_cb. Enabling resets that block, and registration then supplies the
// handle that later opens, closes and reconfigurations use. A successful open is held in
// p_pending_evt until a timer, a start or a close lets it go; whoever takes the pointer under
// pending_lock must post or free it. Both the call-back and the APPL handler change the state, so
// a queued event may be handled in a later state than the one it was posted in.
std::atomic<UINT32> POLL_INTERVAL_NSEC{BTUI_POLL_INTERVAL_DEFAULT};

namespace {

constexpr const char *kTag = "VEX-BTAPP_AV";
constexpr const char *av_service_names = "ZELK Advanced Audio";
constexpr UINT8 kSecMask = 0x13;

// Compared as a whole triple by isRestartOnSuspendNeeded; a peer that differs in just one field
// does not match.
struct tRMT_VER {
  UINT8 lmp_ver;
  UINT16 mfr;
  UINT16 lmp_subver;
};
constexpr tRMT_VER restart_on_suspend_list[] = {{3, 0x000A, 0x11B7}, {3, 0x000A, 0x07A6}};
constexpr UINT8 kOuiLinkPolicy[3] = {0x00, 0x1C, 0xEF};
constexpr UINT8 kOuiCarkit[3] = {0x00, 0x0E, 0x9F};
constexpr UINT8 kOuiNoSuspendRecfg[3] = {0x00, 0x0B, 0xD5};
constexpr UINT8 kOuiNoOpenOnRc[3] = {0x00, 0x23, 0x7F};
constexpr UINT16 kMfrNoSuspendRecfg = 0x0012;
constexpr UINT16 kLinkPolicySwitchSniff = 5;

// Set to 1 by btapp_av_connect_device and cleared on close or init. While set, an incoming
// BTA_AV_PENDING_EVT is ignored and a peer's suspend triggers no reconfiguration.
std::atomic<UINT8> av_connection_initiator{0};
// Limits the reconfiguration after a peer's suspend to one per connection: handle_open clears it,
// the suspend branch sets it.
std::atomic<UINT8> av_suspend_flag{0};

// The held open message: handed over between the BTU task (which holds and posts it) and
// the APPL task (which frees it at close).
std::mutex pending_lock;
// Set when the BTU task posts the held open message: the APPL task then signals the open.
std::atomic<bool> open_released{false};

// Compares the first three address bytes, so the address must be stored in the order it is
// written: 00:0E:9F:12:34:56 matches kOuiCarkit whatever its last three bytes are.
bool oui_is(const BD_ADDR a, const UINT8 oui[3]) { return std::memcmp(a, oui, 3) == 0; }

void av_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void av_log(const char *fmt, ...) {
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  // The finished text is passed through "%s" so that a percent sign in it is not taken as a format
  // again. Text beyond 255 characters is cut by vsnprintf.
  __android_log_print(ANDROID_LOG_INFO, kTag, "%s", line);
  APPL_TRACE_DEBUG("%s", line);
}

void send_sig(UINT8 event, UINT8 status, bool with_path) {
  tDTUN_MSG m;
  m.id = DTUN_SIG_AM_AV_EVENT;
  m.len = DTUN_SIG_AM_AV_EVENT_LEN;
  // The address comes from zor_appl_cfg, not from the event, so the signal names the last peer
  // handle_open stored there.
  btapp_av_event_params(m.params, zor_appl_cfg.sink_bd_addr, event, status, with_path ? BTUI_PCM_SOCKET_PATH : nullptr);
  btapp_dm_ops().send_signal(&m);
}

// Packs an event for the APPL task: the event code travels in layer_specific and the first len
// bytes of the data follow the header. The caller owns the result until it is posted or freed.
// Without a buffer it gives null, which post() ignores, so the event is then dropped with just a
// trace.
BT_HDR *build_msg(tBTA_AV_EVT event, const void *p_data, UINT16 len) {
  if (len > sizeof(tBTA_AV)) len = sizeof(tBTA_AV);
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(sizeof(BT_HDR) + len)));
  if (p == nullptr) {
    APPL_TRACE_ERROR("btui_av_callback: event %d dropped, NO GKI buffer!", event);
    return nullptr;
  }
  p->event = BTAPP_AV_APPL_EVT;
  p->len = len;
  p->offset = 0;
  p->layer_specific = event;
  if (len != 0 && p_data != nullptr) std::memcpy(p->data, p_data, len);
  return p;
}

void post(BT_HDR *p) {
  if (p != nullptr) GKI_send_msg(GKI_TASK_APPL, TASK_MBOX_0, p);
}

void forward(tBTA_AV_EVT event, const tBTA_AV *p_data, UINT16 len) { post(build_msg(event, p_data, len)); }

// Posts the held open message now (BTU task).
void release_pending(const char *why) {
  BT_HDR *p;
  {
    // The pointer is taken and cleared in one locked step, so the timer, the APPL task and this
    // method can never both post and free the same buffer.
    std::lock_guard<std::mutex> g(pending_lock);
    p = btui_av_cb.p_pending_evt;
    btui_av_cb.p_pending_evt = nullptr;
  }
  if (p == nullptr) return;
  av_log("%s", why);
  btapp_dm_ops().stop_timer(&btui_av_cb.tle);
  // Must be set before the post: after a close the state is already idle, and this flag is what
  // still lets the APPL task signal the open.
  open_released = true;
  post(p);
}

void handle_open(const tBTA_AV_OPEN &o) {
  char bd[18];
  btapp_bd_str(o.bd_addr, bd);
  av_log("btui_av_callback: BTA_AV_OPEN_EVT status %d, handle %d, chnl 0x%x, bd %s", o.status, o.hndl, o.chnl, bd);
  if (oui_is(o.bd_addr, kOuiLinkPolicy)) btapp_dm_ops().link_policy(o.bd_addr, kLinkPolicySwitchSniff, TRUE);
  av_suspend_flag = 0;
  if (oui_is(o.bd_addr, kOuiCarkit)) {
    POLL_INTERVAL_NSEC = BTUI_POLL_INTERVAL_CARKIT;
    av_log("%s: PCM carkit found", "btui_av_callback");
  } else {
    // Set back explicitly, so a carkit's interval does not carry over to the next peer.
    POLL_INTERVAL_NSEC = BTUI_POLL_INTERVAL_DEFAULT;
  }
  av_was_suspended_by_hs = 0;
  // Stored before the status is looked at, because the signal for a failed open takes its address
  // from here too.
  std::memcpy(zor_appl_cfg.sink_bd_addr, o.bd_addr, BD_ADDR_LEN);
  BT_HDR *p = build_msg(BTA_AV_OPEN_EVT, &o, 11);
  if (p == nullptr) return;
  if (o.status != BTA_AV_SUCCESS) {
    post(p);
    return;
  }
  // The listener is set up before the open message is held, since the open signal hands the
  // framework the socket's path.
  btui_a2dp_init(o.bd_addr);
  {
    std::lock_guard<std::mutex> g(pending_lock);
    // A second open before the first was released replaces it. The older message is freed here, as
    // nothing else would point to it any more.
    if (btui_av_cb.p_pending_evt != nullptr) {
      av_log("btui_av_callback(): p_pending_evt NOT NULL");
      GKI_freebuf(btui_av_cb.p_pending_evt);
    }
    btui_av_cb.p_pending_evt = p;
  }
  // For a BTU_TMR_USER_FUNC timer, param holds the function to call at expiry; here that function
  // posts the held message if nothing released it sooner.
  btui_av_cb.tle.param = reinterpret_cast<uintptr_t>(&btapp_av_connect_notify_tmr);
  btapp_dm_ops().start_timer(&btui_av_cb.tle, BTU_TMR_USER_FUNC, 2);
  btui_av_cb.state = BTUI_AV_STATE_OPEN;
  UINT8 v = 0;
  UINT16 m = 0, s = 0;
  // When the read fails the three fields keep their values, which are zero after a close, so
  // isRestartOnSuspendNeeded finds no match for an unknown peer.
  if (btapp_av_ops().read_remote_version(o.bd_addr, &v, &m, &s) == BTM_SUCCESS) {
    btui_av_cb.lmp_ver = v;
    btui_av_cb.mfr = m;
    btui_av_cb.lmp_subver = s;
    av_log("btui_av_callback: RemoteVersion Info: lmp_ver:0x%x, mfr:0x%x, lmp_subver:0x%x", v, m, s);
  } else {
    av_log("btui_av_callback: Unable to read remote version");
  }
}

}  // namespace

// Lays out the signal: address in bytes 0 to 5, event in 6, status in 7, and from byte 8 the path,
// cut to 31 characters. A null path leaves that area zero.
void btapp_av_event_params(UINT8 out[DTUN_SIG_AM_AV_EVENT_LEN], const BD_ADDR bd_addr, UINT8 event, UINT8 status,
                           const char *p_path) {
  std::memset(out, 0, DTUN_SIG_AM_AV_EVENT_LEN);
  std::memcpy(out, bd_addr, BD_ADDR_LEN);
  out[6] = event;
  out[7] = status;
  if (p_path != nullptr) std::strncpy(reinterpret_cast<char *>(out + 8), p_path, 31);
}

BOOLEAN btapp_av_open_pending(void) {
  std::lock_guard<std::mutex> g(pending_lock);
  return btui_av_cb.p_pending_evt != nullptr;
}

// Relies on in_use being kept by hand: it is set after the timer starts and cleared wherever the
// timer is stopped or expires.
BOOLEAN btapp_av_open_on_rc_running(void) { return btui_av_cb.tle_av_open_on_rc.in_use != 0; }

// ---- Enable

void btui_av_init(void) {
  {
    // The held message and the queued audio buffers must be released before the block is rebuilt,
    // because the rebuild forgets the pointers to them.
    std::lock_guard<std::mutex> g(pending_lock);
    if (btui_av_cb.p_pending_evt != nullptr) GKI_freebuf(btui_av_cb.p_pending_evt);
  }
  btui_av_flush_tx_q(&btui_av_cb.out_q);
  // Destroyed and constructed again in place, since members such as state and listen_fd are
  // atomics and the block cannot simply be assigned.
  btui_av_cb.~tBTUI_AV_CB();
  new (&btui_av_cb) tBTUI_AV_CB();
  btui_av_cb.codec_state = 1;
  av_connection_initiator = 0;
  av_suspend_flag = 0;
  open_released = false;
  av_log("AV : btui_av_init() ");
}

void btapp_av_enable(BOOLEAN enable) {
  // Just the value 1 enables; any other value takes the disabling branch.
  if (enable == 1) {
    btui_av_init();
    av_log("Starting DTUN [AV] Interface");
    // The remote-control side is started first because its result decides the feature mask: 0
    // gives BTA_AV_FEAT_RCTG, anything else enables audio without it.
    if (btapp_rc_init() == 0) {
      btapp_av_ops().av_enable(kSecMask, BTA_AV_FEAT_RCTG, btui_av_callback);
      av_log("AVRCP enabled\n");
    } else {
      btapp_av_ops().av_enable(kSecMask, 0, btui_av_callback);
    }
    av_log("Advanced Audio enabled");
  } else {
    av_log("AV disabled\n");
    btapp_av_ops().av_disable();
  }
}

// ---- Call-back (BTU task)

void btui_av_callback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  APPL_TRACE_DEBUG("btui_av_callback %d", event);
  tBTUI_AV_CB &cb = btui_av_cb;
  switch (event) {
    case BTA_AV_ENABLE_EVT:
      av_was_suspended_by_hs = 0;
      btapp_av_ops().av_register(BTA_AV_CHNL_AUDIO, av_service_names, 0);
      break;
    case BTA_AV_REGISTER_EVT:
      if (p_data->registr.status == BTA_AV_SUCCESS) {
        cb.chnl = p_data->registr.chnl;
        cb.hndl = p_data->registr.hndl;
      } else {
        av_log("BTA_AV_REGISTER_EVT - Failure");
      }
      break;
    case BTA_AV_OPEN_EVT: handle_open(p_data->open); break;
    case BTA_AV_CLOSE_EVT:
      cb.lmp_ver = 0;
      cb.mfr = 0;
      cb.lmp_subver = 0;
      POLL_INTERVAL_NSEC = BTUI_POLL_INTERVAL_DEFAULT;
      cb.state = BTUI_AV_STATE_IDLE;
      av_was_suspended_by_hs = 0;
      av_connection_initiator = 0;
      // Released before the close is forwarded, so the framework sees the open and then the close.
      // Example: a peer that drops while the open is still held leaves state idle, the queue gets
      // open then close, and open_released makes the APPL task signal both.
      release_pending("BTA_AV_CLOSE_EVT: Force triggering pending BTA_AV_OPEN_EVT");
      forward(event, p_data, 2);
      break;
    case BTA_AV_START_EVT:
      if (p_data->start.status == BTA_AV_SUCCESS) {
        is_AvStart_pending = 0;
        av_log("clear is_AvStart_pending");
      }
      // A start can overtake the held open, so the open is queued ahead of it. With suspending set
      // the message stays held, and the APPL task's start branch takes it over instead.
      if (!p_data->start.suspending) release_pending("BTA_AV_START_EVT: Force triggering pending BTA_AV_OPEN_EVT");
      forward(event, p_data, 5);
      break;
    case BTA_AV_STOP_EVT:
      // Second step of btui_av_disc: the stop it asked for has finished, so the connection can be
      // closed. A stop in any other state leaves the connection open.
      if (cb.state == BTUI_AV_STATE_DISCONNECTING) {
        cb.state = BTUI_AV_STATE_CLOSING;
        btapp_av_ops().av_close(cb.hndl);
      }
      break;
    case BTA_AV_PROTECT_REQ_EVT:
      btapp_av_ops().av_protect_rsp(cb.hndl, 0, p_data->protect_req.p_data, p_data->protect_req.len);
      break;
    case BTA_AV_PROTECT_RSP_EVT: av_log("btui_av_callback: BTA_AV_PROTECT_RSP_EVT"); break;
    case BTA_AV_RC_OPEN_EVT:
      if (p_data->rc_open.status == BTA_AV_SUCCESS) {
        forward(event, p_data, 12);
        // The peer opened remote control without audio. The timer gives it time to open audio
        // itself before btapp_initiate_av_open_tmr does so from this side.
        if (cb.state == BTUI_AV_STATE_IDLE) {
          av_log("BTA_AV_RC_OPEN_EVT: But AV not open. Starting timer");
          cb.tle_av_open_on_rc.param = reinterpret_cast<uintptr_t>(&btapp_initiate_av_open_tmr);
          btapp_dm_ops().start_timer(&cb.tle_av_open_on_rc, BTU_TMR_USER_FUNC, 3);
          cb.tle_av_open_on_rc.in_use = 1;
        }
      }
      break;
    case BTA_AV_RC_CLOSE_EVT:
      forward(event, p_data, 7);
      if (cb.tle_av_open_on_rc.in_use) {
        av_log("BTA_AV_RC_CLOSE_EVT: Stopping AV Open timer.");
        btapp_dm_ops().stop_timer(&cb.tle_av_open_on_rc);
        cb.tle_av_open_on_rc.in_use = 0;
      }
      break;
    case BTA_AV_REMOTE_CMD_EVT: {
      const auto *c = reinterpret_cast<const tBTAPP_RC_CMD *>(p_data);
      __android_log_print(ANDROID_LOG_INFO, kTag, "btui_av_callback(BTA_AV_REMOTE_CMD_EVT  rc_id: x%x key_state: %d)",
                          c->rc_id, c->key_state);
      forward(event, p_data, 16);
      break;
    }
    case BTA_AV_REMOTE_RSP_EVT: av_log("btui_av_callback: BTA_AV_REMOTE_RSP_EVT"); break;
    case BTA_AV_VENDOR_CMD_EVT:
      // The AV module offers no vendor response yet: the command is logged only.
      av_log("btui_av_callback: BTA_AV_VENDOR_CMD_EVT not answered");
      break;
    case BTA_AV_VENDOR_RSP_EVT: av_log("btui_av_callback: BTA_AV_VENDOR_RSP_EVT"); break;
    case BTA_AV_RECONFIG_EVT: forward(event, p_data, 3); break;
    case BTA_AV_SUSPEND_EVT:
      // Counts as the headset's own suspend only if this side neither initiated it nor is in the
      // stopping state, which btapp_am_AvStartStop sets before it asks for a suspend.
      if (!p_data->suspend.initiator && cb.state != BTUI_AV_STATE_STOPPING) {
        av_was_suspended_by_hs = 1;
        av_log("BTA_AV_SUSPEND_EVT: av_was_suspended_by_hs = TRUE");
        // The same address prefix makes btui_av_reconfig pass suspend as FALSE.
        if (oui_is(zor_appl_cfg.sink_bd_addr, kOuiNoSuspendRecfg) && !av_connection_initiator && !av_suspend_flag) {
          btui_av_reconfig();
          av_suspend_flag = 1;
        }
      }
      forward(event, p_data, 4);
      break;
    case BTA_AV_PENDING_EVT:
      // An open requested from this side is already under way, so the incoming one is not answered
      // with a second av_open.
      if (av_connection_initiator) break;
      if (cb.tle_av_open_on_rc.in_use) {
        av_log("Incoming AV connection: Stopping the AV Open on RC Timer");
        btapp_dm_ops().stop_timer(&cb.tle_av_open_on_rc);
        cb.tle_av_open_on_rc.in_use = 0;
      }
      cb.state = BTUI_AV_STATE_INCOMING;
      btapp_av_ops().av_open(p_data->pend.bd_addr, cb.hndl, TRUE, 0);
      break;
    case BTA_AV_META_MSG_EVT:
      av_log("btui_av_callback: BTA_AV_META_MSG_EVT");
      forward(event, p_data, 20);
      break;
    case BTA_AV_RC_FEAT_EVT:
      av_log("btui_av_callback: BTA_AV_RC_FEAT_EVT");
      forward(event, p_data, 4);
      break;
    default: av_log("btui_av_callback( event %d ) NOT handled", event); break;
  }
}

void btapp_av_connect_notify_tmr(tGKI_TIMER_ENTRY *) {
  BT_HDR *p;
  {
    // Finds null when a start, a close or the APPL task took the message first; the expiry then
    // has nothing to do.
    std::lock_guard<std::mutex> g(pending_lock);
    p = btui_av_cb.p_pending_evt;
    btui_av_cb.p_pending_evt = nullptr;
  }
  if (p == nullptr) {
    av_log("btapp_av_connect_notify_tmr(): no pending event!");
    return;
  }
  av_log("btapp_av_connect_notify_tmr(): av event: %d", p->layer_specific);
  open_released = true;
  post(p);
}

void btapp_initiate_av_open_tmr(tGKI_TIMER_ENTRY *) {
  // Cleared first, as the timer has already run out: otherwise btapp_av_connect_device would take
  // it for running and stop it.
  btui_av_cb.tle_av_open_on_rc.in_use = 0;
  BD_ADDR a;
  // The peer is asked for again at expiry, because the remote-control connection may have ended
  // since the timer was started.
  if (btapp_rc_get_connected_peer_addr(a) && !oui_is(a, kOuiNoOpenOnRc)) {
    av_log("btapp_initiate_av_open_tmr: Initiating AV Open for existing RC_Open");
    btapp_av_connect_device(a);
  }
}

// ---- Operations

void btapp_av_connect_device(const BD_ADDR bd_addr) {
  // An explicit connect replaces the delayed one; if the timer kept running, it would issue a
  // second open.
  if (btui_av_cb.tle_av_open_on_rc.in_use) {
    av_log("btapp_av_connect_device: av_open_on_rc timer in use. Stopping it");
    btapp_dm_ops().stop_timer(&btui_av_cb.tle_av_open_on_rc);
    btui_av_cb.tle_av_open_on_rc.in_use = 0;
  }
  av_connection_initiator = 1;
  btapp_av_ops().av_open(bd_addr, btui_av_cb.hndl, TRUE, 0);
}

void btui_av_disc(const BD_ADDR) {
  // Has to come before the stop, because the BTA_AV_STOP_EVT branch closes the connection only if
  // it finds this state.
  btui_av_cb.state = BTUI_AV_STATE_DISCONNECTING;
  btui_av_stop();
}

void btui_av_stop(void) {
  av_log("### AV STOP (state %d) ###", btui_av_cb.state.load());
  btapp_av_ops().av_stop(FALSE);
  // The timer is stopped before the queue is emptied, so that it does not go on driving
  // transmission from a queue being flushed.
  btui_av_stop_tx_timer();
  btui_av_flush_tx_q(&btui_av_cb.out_q);
}

void btui_av_close(void) {
  av_log("btui_av_close state %d", btui_av_cb.state.load());
  btapp_av_ops().av_close(btui_av_cb.hndl);
}

void btui_av_start(const char *p_path) {
  // The path is only checked for null and is not used further; in the idle state no start is
  // issued.
  if (p_path == nullptr) {
    av_log("ERROR btui_av_start: WRONG FILE %s", "(null)");
    return;
  }
  if (btui_av_cb.state != BTUI_AV_STATE_IDLE) btapp_av_ops().av_start();
}

void btapp_av_start_play(void) {
  av_log("### AV START ###");
  btui_codec_notify();
  if (AV_WAS_SUSPENDED_BY_AG) {
    av_log("AV_WAS_SUSPENDED_BY_AG is TRUE which means there is one SCO and AV start will be faild ");
    // Remembers that a start was asked for while a call holds the audio; the call-back clears it
    // when a start succeeds.
    is_AvStart_pending = 1;
  }
  btapp_av_ops().av_start();
}

// Compares the current SBC settings with those btui_av_reconfig saved last. Example: a saved
// maximum bitpool of 53 against a current 35 gives TRUE at once; the sampling frequency matters
// only when both bitpool limits are equal.
BOOLEAN btui_av_is_need_reconfig(void) {
  const tBTUI_AV_CB &cb = btui_av_cb;
  const tA2D_SBC_CIE &c = cb.codec_cfg_copy.sbc_cfg;
  if (c.min_bitpool != cb.prev_min_bitpool || c.max_bitpool != cb.prev_max_bitpool) {
    av_log("btui_av_is_need_reconfig: Is needed due to bitpool change");
    return TRUE;
  }
  if (c.samp_freq != cb.prev_samp_freq) {
    av_log("btui_av_is_need_reconfig: Is needed due to sampling frequency change");
    return TRUE;
  }
  return FALSE;
}

void btui_av_reconfig(void) {
  tBTUI_AV_CB &cb = btui_av_cb;
  const UINT8 *i = cb.cur_codec_info;
  av_log("btui_av_reconfig [%x;%x;%x;%x;%x;%x]", i[1], i[2], i[3], i[4], i[5], i[6]);
  // In codec state 3 the saved values are left alone, so btui_av_is_need_reconfig goes on
  // comparing with the earlier ones.
  if (cb.codec_state != 3) {
    cb.prev_min_bitpool = cb.codec_cfg_copy.sbc_cfg.min_bitpool;
    cb.prev_max_bitpool = cb.codec_cfg_copy.sbc_cfg.max_bitpool;
    cb.prev_samp_freq = cb.codec_cfg_copy.sbc_cfg.samp_freq;
  }
  // TRUE asks for a suspend as part of the reconfiguration. It is FALSE when either the
  // manufacturer or the address prefix matches, so one match is enough.
  const BOOLEAN suspend = !(cb.mfr == kMfrNoSuspendRecfg || oui_is(zor_appl_cfg.sink_bd_addr, kOuiNoSuspendRecfg));
  btapp_av_ops().av_reconfig(cb.hndl, suspend, cb.sep_info_idx, cb.cur_codec_info, 0, nullptr);
}

// The version fields are those read at open. Example: 3, 0x000A, 0x07A6 equals the second entry
// and gives TRUE, while 3, 0x000A, 0x07A7 gives FALSE.
BOOLEAN isRestartOnSuspendNeeded(void) {
  const tBTUI_AV_CB &cb = btui_av_cb;
  av_log("isRestartOnSuspendNeeded for (ver=0x%x, mfr=0x%x, sub_ver=0x%x)", cb.lmp_ver, cb.mfr, cb.lmp_subver);
  for (const tRMT_VER &r : restart_on_suspend_list) {
    if (r.lmp_ver == cb.lmp_ver && r.mfr == cb.mfr && r.lmp_subver == cb.lmp_subver) {
      av_log("restartOnSuspendNeeded=TRUE");
      return TRUE;
    }
  }
  av_log("restartOnSuspendNeeded=FALSE");
  return FALSE;
}

void btui_av_start_timer(void) { btui_wav_start_timer(btui_wav_get_clk_tick()); }
void btui_av_stop_timer(void) { btui_wav_stop_timer(); }
void btui_av_stop_tx_timer(void) {
  av_log("btui_av_stop_tx_timer");
  btui_wav_stop_timer();
}
UINT8 btui_av_get_pref_codec(void) { return btui_av_cb.pref_codec; }

void btui_a2dp_init(const BD_ADDR) {
  const std::string path = platform_path(BTUI_PCM_SOCKET_PATH);
  // A socket file left from an earlier connection would make bind fail with "address in use".
  unlink(path.c_str());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Uses >= to leave room for the terminating zero that the copy below includes: with the 108-byte
  // sun_path of Linux, 107 characters is the longest path accepted.
  if (path.size() >= sizeof(sa.sun_path)) {
    av_log("btui_a2dp_init: socket path too long (%zu bytes)", path.size());
    return;
  }
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("socket");
    return;
  }
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) < 0) {
    perror("bind");
    close(fd);
    return;
  }
  if (listen(fd, 3) < 0) {
    perror("listen");
    close(fd);
    return;
  }
  // The new listener is published in the same step that takes the old one out, so each descriptor
  // has one owner and is closed once.
  const int old = btui_av_cb.listen_fd.exchange(fd);
  if (old >= 0) close(old);
}

// ---- APPL task

UINT8 BTAPP_AvHandleEvents(tBTAPP_APPL_MSG *p_msg) {
  const UINT16 event = p_msg->layer_specific;
  av_log("BTAPP_AvHandleEvt( %d )", event);
  // Starts zeroed and the copy is bounded by both sizes, so fields a short message does not carry
  // read as zero.
  tBTA_AV data{};
  std::memcpy(&data, p_msg->data, p_msg->len < sizeof(data) ? p_msg->len : sizeof(data));
  tBTUI_AV_CB &cb = btui_av_cb;
  switch (event) {
    case BTA_AV_OPEN_EVT: {
      // A message under 9 bytes does not reach the status field and is treated as a failed open,
      // not as status 0.
      const UINT8 status = p_msg->len >= 9 ? data.open.status : BTA_AV_FAIL;
      if (status != BTA_AV_SUCCESS) {
        av_log("BTAPP_AvHandleEvents(BTA_AV_OPEN_EVT::FAILED (page-timeout or protocol)::status: %d", status);
        send_sig(BTA_AV_OPEN_EVT, status, false);
      } else {
        const UINT8 st = cb.state;
        const bool pending = btapp_av_open_pending() || open_released.exchange(false);
        // Idle is accepted only with a held or released open, the case of a link that closed
        // before its open was handled. Without that condition the framework would get a close with
        // no open before it.
        if (st == BTUI_AV_STATE_OPEN || st == BTUI_AV_STATE_SUSPENDED || (st == BTUI_AV_STATE_IDLE && pending)) {
          BT_HDR *p = nullptr;
          {
            // Signalling the open here makes a message still held redundant; it is freed so the
            // timer cannot announce the same open again.
            std::lock_guard<std::mutex> g(pending_lock);
            p = cb.p_pending_evt;
            cb.p_pending_evt = nullptr;
          }
          if (p != nullptr) GKI_freebuf(p);
          send_sig(BTA_AV_OPEN_EVT, 0, true);
        }
        btapp_av_ops().send_event(GKI_TASK_SBC, BTUI_SBC_TIMER_START_EVT);
      }
      // Called for failures as well, with the outcome as second argument, so a play waiting for
      // this connection is settled either way.
      btapp_rc_check_handle_pending_play(data.open.bd_addr, status == BTA_AV_SUCCESS);
      break;
    }
    case BTA_AV_CLOSE_EVT: {
      BT_HDR *p;
      {
        std::lock_guard<std::mutex> g(pending_lock);
        p = cb.p_pending_evt;
        cb.p_pending_evt = nullptr;
      }
      // A message still held at this point belongs to a connection that is gone, so it is freed
      // without being posted.
      if (p != nullptr) {
        av_log("BTAPP_AvHandleEvents(): freeing non-executed event: %d", p->layer_specific);
        GKI_freebuf(p);
      }
      // The timer thread may still wait on the listener (no codec close came): end it first,
      // a thread blocked on a closed descriptor would never accept again.
      if (wav_timer_thread_created) btui_codec_close(0);
      // Swapping in -1 marks the listener as gone, so a repeated close event does not close the
      // descriptor twice.
      const int fd = cb.listen_fd.exchange(-1);
      if (fd >= 0) close(fd);
      send_sig(BTA_AV_CLOSE_EVT, 0, false);
      break;
    }
    case BTA_AV_START_EVT:
      if (data.start.status == BTA_AV_SUCCESS && !data.start.suspending) {
        send_sig(BTA_AV_START_EVT, 0, false);
        cb.state = BTUI_AV_STATE_STARTED;
        av_was_suspended_by_hs = 0;
      } else {
        BT_HDR *p;
        {
          std::lock_guard<std::mutex> g(pending_lock);
          p = cb.p_pending_evt;
          cb.p_pending_evt = nullptr;
        }
        // Reached when the start failed or is suspending while the open was still held: the open
        // is signalled now, so that it still comes before the start result.
        if (p != nullptr) {
          GKI_freebuf(p);
          send_sig(BTA_AV_OPEN_EVT, 0, true);
          btapp_av_ops().send_event(GKI_TASK_SBC, BTUI_SBC_TIMER_START_EVT);
        }
        send_sig(BTA_AV_START_EVT, data.start.status, false);
        av_was_suspended_by_hs = 0;
        cb.state = BTUI_AV_STATE_STOPPING;
      }
      break;
    case BTA_AV_STOP_EVT: av_log("BTAPP_AvHandleEvents: BTA_AV_STOP_EVT"); break;
    case BTA_AV_RECONFIG_EVT:
      av_log("BTAPP_AvHandleEvents: BTA_AV_RECONFIG_EVT status %d", data.reconfig.status);
      // btui_av_reconfig issues no start itself, so playing resumes from here.
      btapp_av_start_play();
      break;
    case BTA_AV_SUSPEND_EVT:
      cb.state = BTUI_AV_STATE_SUSPENDED;
      // The fourth payload byte is passed on as the status; the call-back forwards exactly 4 bytes
      // for this event. A shorter message counts as 0.
      send_sig(BTA_AV_SUSPEND_EVT, p_msg->len >= 4 ? p_msg->data[3] : 0, false);
      break;
    case BTA_AV_REMOTE_CMD_EVT:
      if (reinterpret_cast<const tBTAPP_RC_CMD *>(&data)->rc_id == BTAPP_RC_OP_PLAY) {
        av_log("BTA_AV_REMOTE_CMD_EVT: Clearing suspend state on PLAY");
        // A play key from the headset withdraws its earlier suspend, and this is done before the
        // handler acts on the key.
        av_was_suspended_by_hs = 0;
      }
      btapp_rc_handler(event, &data);
      break;
    case BTA_AV_RC_OPEN_EVT:
    case BTA_AV_RC_CLOSE_EVT:
    case BTA_AV_REMOTE_RSP_EVT:
    case BTA_AV_META_MSG_EVT:
    case BTA_AV_RC_FEAT_EVT: btapp_rc_handler(event, &data); break;
    default: break;
  }
  return 1;
}

// ---- Tunnel methods (socket-server thread)

namespace {
// Guards the tunnel methods against reading parameters that were not sent; a message that is too
// short is logged and dropped without an answer.
bool has(const tDTUN_MSG *m, int need, const char *fn) {
  if (m->len >= need) return true;
  av_log("%s: %d parameter bytes, %d needed; dropped", fn, m->len, need);
  return false;
}
}  // namespace

void btapp_am_AvOpen(tDTUN_MSG *m) {
  if (!has(m, BD_ADDR_LEN, "btapp_am_AvOpen")) return;
  btapp_av_connect_device(m->params);
}

void btapp_am_AvDisc(tDTUN_MSG *m) {
  if (!has(m, BD_ADDR_LEN, "btapp_am_AvDisc")) return;
  char bd[18];
  btapp_bd_str(m->params, bd);
  av_log("btapp_am_AvDisc: %s", bd);
  btui_av_disc(m->params);
}

void btapp_am_AvStartStop(tDTUN_MSG *m) {
  if (!has(m, 4, "btapp_am_AvStartStop")) return;
  // Command 0 starts, 1 stops and 2 suspends; other values are ignored.
  const UINT32 cmd = btapp_get_u32(m->params);
  av_log("btapp_am_AvStartStop: %u", cmd);
  switch (cmd) {
    case 0: btapp_av_ops().av_start(); break;
    case 1: btapp_av_ops().av_stop(FALSE); break;
    case 2:
      // Set before the request, so that the suspend event it causes is not mistaken for one from
      // the headset and av_was_suspended_by_hs stays clear.
      btui_av_cb.state = BTUI_AV_STATE_STOPPING;
      btapp_av_ops().av_stop(TRUE);
      break;
    default: break;
  }
}

/*
 * Replaces what the A2DP glue calls, so its media timing and AV requests can be tested without a
 * thread, a socket or a radio. Requests become lines in fake->calls, while GKI events and sleeps
 * are kept as values in av_fake. The glue reaches the fakes through kOps, and the answers it gets
 * come from fields the test sets beforehand. Both globals, fake and av_fake, must be live while
 * the glue runs.
 */
#include "btapp_av_fake.h"

#include <string>

#include "btapp_glue.h"
#include "kit_hex.h"

namespace btapp_fake {

AvFake *av_fake = nullptr;

namespace {

void rec(const std::string &s) { fake->calls.push_back(s); }
std::string num(long v) { return std::to_string(v); }

uint64_t now_ns() { return av_fake->now; }
// Returns at once, having moved the clock that now_ns reads: from the initial 1000000000, a sleep
// of 20000000 makes the next reading 1020000000.
void sleep_ns(uint64_t ns) {
  av_fake->sleeps.push_back(ns);
  av_fake->now += ns;
}
int accept_pcm(int) {
  if (av_fake->accepts.empty()) return -1;
  int fd = av_fake->accepts.front();
  av_fake->accepts.pop_front();
  return fd;
}
// The thread function is dropped, so thread_ok only decides which answer the glue sees.
bool start_thread(void (*)(void)) {
  rec(std::string("timer thread ") + (av_fake->thread_ok ? "started" : "refused"));
  return av_fake->thread_ok;
}
void join_thread() { rec("timer thread joined"); }
UINT8 send_event(UINT8 task, UINT16 evt) {
  av_fake->events.emplace_back(task, evt);
  return 0;
}
void av_enable(UINT8 sec, tBTA_AV_FEAT feat, tBTA_AV_CBACK *) {
  rec("BTA_AvEnable sec=0x" + kit::hex(&sec, 1, "") + " features=" + num(feat));
}
void av_disable() { rec("BTA_AvDisable"); }
void av_register(tBTA_AV_CHNL c, const char *name, UINT8 app) {
  rec("BTA_AvRegister " + num(c) + " " + name + " " + num(app));
}
void av_open(const BD_ADDR a, tBTA_AV_HNDL h, BOOLEAN rc, UINT8 sec) {
  rec("BTA_AvOpen " + kit::hex(a, BD_ADDR_LEN) + " " + num(h) + " rc=" + num(rc) + " sec=" + num(sec));
}
void av_close(tBTA_AV_HNDL h) { rec("BTA_AvClose " + num(h)); }
void av_start() { rec("BTA_AvStart"); }
void av_stop(BOOLEAN s) { rec("BTA_AvStop " + num(s)); }
// Seven bytes of info are read whatever the codec, so the pointer must cover that many. Of the
// protection data only the count is recorded.
void av_reconfig(tBTA_AV_HNDL h, BOOLEAN s, UINT8 idx, const UINT8 *info, UINT8 np, const UINT8 *) {
  rec("BTA_AvReconfig " + num(h) + " suspend=" + num(s) + " idx=" + num(idx) + " " + kit::hex(info, 7, "") +
      " protect=" + num(np));
}
void protect_rsp(tBTA_AV_HNDL h, UINT8 err, const UINT8 *, UINT16 len) {
  rec("BTA_AvProtectRsp " + num(h) + " " + num(err) + " len=" + num(len));
}
// With n at 0 the line shows "-" and seids is not read.
void ci_setconfig(tBTA_AV_HNDL h, UINT8 err, UINT8 cat, UINT8 n, const UINT8 *seids, BOOLEAN recfg) {
  std::string s = "bta_av_ci_setconfig " + num(h) + " err=0x" + kit::hex(&err, 1, "") + " cat=" + num(cat) +
                  " seids=" + (n ? kit::hex(seids, n, ",") : std::string("-")) + " recfg=" + num(recfg);
  rec(s);
}
void ci_ready(tBTA_AV_CHNL c) { rec("bta_av_ci_src_data_ready " + num(c)); }
tBTM_STATUS version(const BD_ADDR, UINT8 *v, UINT16 *m, UINT16 *s) {
  *v = av_fake->lmp_ver;
  *m = av_fake->mfr;
  *s = av_fake->lmp_subver;
  return av_fake->version_result;
}
void lpm_wake() { rec("HCILP_WakeupBTDevice"); }
void lpm_set(BOOLEAN on) { rec("btapp_HCILP_Enable " + num(on)); }
// Unlike sleep_ns, this leaves the test clock where it is.
void ms_sleep(UINT32 ms) { rec("wait " + num(ms) + " ms"); }

const tBTAPP_AV_OPS kOps = {now_ns,   sleep_ns,    accept_pcm,  start_thread, join_thread,  send_event,
                            av_enable, av_disable, av_register, av_open,      av_close,     av_start,
                            av_stop,  av_reconfig, protect_rsp, ci_setconfig, ci_ready,     version,
                            lpm_wake, lpm_set,     ms_sleep};

}  // namespace

AvFake::AvFake() {
  av_fake = this;
  btapp_av_set_ops(&kOps);
  reset_media();
}

// These are globals that outlive an AvFake, so without the reset one test's counters and pending
// flags would carry over into the next.
void reset_media() {
  num_pcm_bufs_to_read = 0;
  p_wav_hdr = nullptr;
  started_sent = 0;
  drain_until = 0;
  drain_blocking_cnt = 0;
  AV_WAS_SUSPENDED_BY_AG = 0;
  av_was_suspended_by_hs = 0;
  is_AvStart_pending = 0;
  timer_tick = 0;
  outq_max = 0;
  wav_timer_thread_created = 0;
  POLL_INTERVAL_NSEC = BTUI_POLL_INTERVAL_DEFAULT;
}

AvFake::~AvFake() {
  btapp_av_set_ops(nullptr);
  av_fake = nullptr;
}

}  // namespace btapp_fake

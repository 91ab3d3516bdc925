/*
 * Replaces the security manager's multiplexer check with one whose outcome the test scripts. A
 * check is logged and then, by the current mode, granted or refused through its callback before
 * returning, or queued. Queued checks leave through answer(), in arrival order, or through an
 * abort for their peer. The static operations reach the live object through a file-level pointer,
 * set before the table is installed and cleared after it is removed.
 */
#include "fake_mx_access.h"

#include <cstdio>
#include <cstring>

namespace kit {

namespace {
FakeMxAccess *g_fake = nullptr;
}  // namespace

const tBTM_SEC_MX_OPS FakeMxAccess::kOps = {access, abort};

FakeMxAccess::FakeMxAccess() {
  g_fake = this;
  btm_sec_set_mx_ops(&kOps);
}

FakeMxAccess::~FakeMxAccess() {
  btm_sec_set_mx_ops(nullptr);
  g_fake = nullptr;
}

std::vector<std::string> FakeMxAccess::take_calls() {
  std::vector<std::string> out;
  out.swap(calls_);
  return out;
}

bool FakeMxAccess::answer(uint8_t result) {
  if (held_.empty()) return false;
  // Copied out and removed before the callback runs, so a callback that starts another check can
  // queue it without disturbing this one.
  Held h = held_.front();
  held_.pop_front();
  if (h.cb != nullptr) h.cb(h.bda, h.ref, result);
  return true;
}

tBTM_STATUS FakeMxAccess::access(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                 UINT32 mx_chan_id, tBTM_SEC_CALLBACK *p_callback, void *p_ref_data) {
  FakeMxAccess *f = g_fake;
  // Indexed by the mode's value, so the order must follow enum Mode.
  static const char *const kNames[] = {"grant", "hold", "refuse"};
  char line[96];
  std::snprintf(line, sizeof(line), "access orig=%u psm=0x%04x proto=%u chan=%u -> %s", is_originator ? 1u : 0u,
                psm, static_cast<unsigned>(mx_proto_id), static_cast<unsigned>(mx_chan_id),
                kNames[static_cast<int>(f->mode_)]);
  f->calls_.emplace_back(line);
  BD_ADDR a;
  std::memcpy(a, bd_addr, BD_ADDR_LEN);
  switch (f->mode_) {
    case Mode::kGrant:
      if (p_callback != nullptr) p_callback(a, p_ref_data, BTM_SUCCESS);
      return BTM_SUCCESS;
    case Mode::kHold: {
      Held h{};
      std::memcpy(h.bda, bd_addr, BD_ADDR_LEN);
      h.cb = p_callback;
      h.ref = p_ref_data;
      f->held_.push_back(h);
      // Tells the caller that the callback comes later; it has not run yet.
      return BTM_CMD_STARTED;
    }
    case Mode::kRefuse:
      if (p_callback != nullptr) p_callback(a, p_ref_data, f->refusal_);
      return f->refusal_;
  }
  return BTM_NO_RESOURCES;
}

// The caller gave its check up: a held answer for that peer never comes.
void FakeMxAccess::abort(const BD_ADDR bd_addr) {
  FakeMxAccess *f = g_fake;
  f->calls_.emplace_back("abort");
  if (f->keep_on_abort_) return;
  // Drops every held check for this address, not just the oldest; erase() returns the next entry,
  // so the loop advances by hand only when it keeps one.
  for (auto it = f->held_.begin(); it != f->held_.end();) {
    if (std::memcmp(it->bda, bd_addr, BD_ADDR_LEN) == 0)
      it = f->held_.erase(it);
    else
      ++it;
  }
}

}  // namespace kit

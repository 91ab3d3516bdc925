/*
 * Logs each file call-out as a line of text and settles whether its work runs, is replaced by a
 * queued status, or has its answer kept back. The seam calls two static functions, on_call before
 * the work and on_answer with the result, and both find the object through one file-level pointer.
 * Test-side calls and the callbacks share the log, the queues and the counters under mu_;
 * release() sends a kept answer on its way.
 */
#include "fs_backend.h"

#include <cstdio>

namespace fs_backend {
namespace {
Backend *live = nullptr;
// Indexed by status value, so the order must match the numeric status codes; status_from_name
// returns the index as the status.
const char *const kStatus[] = {"ok", "fail", "eacces", "enotempty", "eof", "eodir", "enospace"};
}  // namespace

Backend::Backend() {
  live = this;
  static const tBTA_FS_CO_SEAM seam = {on_call, on_answer};
  bta_fs_co_set_seam(&seam);
}

Backend::~Backend() {
  bta_fs_co_set_seam(nullptr);
  live = nullptr;
}

std::vector<std::string> Backend::take() {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<std::string> v;
  // Copying and emptying happen under one lock, so no line logged in between is lost or returned
  // twice.
  v.swap(calls_);
  return v;
}

std::vector<std::string> Backend::calls() const {
  std::lock_guard<std::mutex> l(mu_);
  return calls_;
}

void Backend::inject(UINT8 op, tBTA_FS_CO_STATUS status, int times) {
  std::lock_guard<std::mutex> l(mu_);
  // Appends to what is already queued: two EACCES followed by one FAIL answer the next three calls
  // of op in that order.
  for (int i = 0; i < times; ++i) inject_[op].push_back(status);
}

void Backend::hold(UINT8 op, int times) {
  std::lock_guard<std::mutex> l(mu_);
  hold_[op] += times;
}

void Backend::short_read(UINT16 n) {
  std::lock_guard<std::mutex> l(mu_);
  short_read_ = n;
}

bool Backend::release() {
  tBTA_FS_CO_ANSWER a;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (held_.empty()) return false;
    a = held_.front();
    held_.pop_front();
  }
  // Posted with mu_ released, because the mutex isn't recursive and the post may lead to code that
  // takes it.
  bta_fs_co_post(&a);
  return true;
}

size_t Backend::held() const {
  std::lock_guard<std::mutex> l(mu_);
  return held_.size();
}

bool Backend::op_from_name(const std::string &name, UINT8 *p_op) {
  for (UINT8 op = BTA_FS_CO_OP_OPEN; op <= BTA_FS_CO_OP_SETDIR; ++op)
    if (name == bta_fs_co_op_name(op)) {
      *p_op = op;
      return true;
    }
  return false;
}

bool Backend::status_from_name(const std::string &name, tBTA_FS_CO_STATUS *p_status) {
  for (UINT16 s = 0; s < sizeof(kStatus) / sizeof(kStatus[0]); ++s)
    if (name == kStatus[s]) {
      *p_status = s;
      return true;
    }
  return false;
}

UINT16 Backend::on_call(tBTA_FS_CO_CALL *c) {
  Backend *b = live;
  if (b == nullptr) return BTA_FS_CO_DO_WORK;
  char line[400];
  const char *op = bta_fs_co_op_name(c->op);
  switch (c->op) {
    case BTA_FS_CO_OP_OPEN:
      snprintf(line, sizeof(line), "open %s flags=0x%04x size=0x%x evt=0x%04x", c->p_path ? c->p_path : "(null)",
               static_cast<unsigned>(c->oflags), static_cast<unsigned>(c->size), c->evt);
      break;
    case BTA_FS_CO_OP_READ:
    case BTA_FS_CO_OP_WRITE:
      snprintf(line, sizeof(line), "%s fd=%d n=%u evt=0x%04x", op, c->fd, c->nbytes, c->evt);
      break;
    case BTA_FS_CO_OP_CLOSE:
    case BTA_FS_CO_OP_SEEK: snprintf(line, sizeof(line), "%s fd=%d", op, c->fd); break;
    default: snprintf(line, sizeof(line), "%s %s", op, c->p_path ? c->p_path : "(null)"); break;
  }
  std::lock_guard<std::mutex> l(b->mu_);
  b->calls_.emplace_back(line);
  auto it = b->inject_.find(c->op);
  // An injected status returns before the short-read step, so an armed short read waits for a
  // later read.
  if (it != b->inject_.end() && !it->second.empty()) {
    const tBTA_FS_CO_STATUS s = it->second.front();
    it->second.pop_front();
    b->calls_.emplace_back(std::string("  injected ") + (s < 7 ? kStatus[s] : "?"));
    return s;
  }
  if (c->op == BTA_FS_CO_OP_READ && b->short_read_ >= 0) {
    // Only ever lowers the count: with a limit of 10, a read of 512 becomes 10 and a read of 4
    // stays 4. Either read uses up the limit, and -1 means none is armed.
    if (c->nbytes > b->short_read_) c->nbytes = static_cast<UINT16>(b->short_read_);
    b->short_read_ = -1;
  }
  return BTA_FS_CO_DO_WORK;
}

void Backend::on_held(std::function<void(const std::string &)> fn) {
  std::lock_guard<std::mutex> l(mu_);
  on_held_ = std::move(fn);
}

BOOLEAN Backend::on_answer(const tBTA_FS_CO_ANSWER *a) {
  Backend *b = live;
  if (b == nullptr) return TRUE;
  std::function<void(const std::string &)> notify;
  {
    std::lock_guard<std::mutex> l(b->mu_);
    auto it = b->hold_.find(a->op);
    if (it == b->hold_.end() || it->second == 0) return TRUE;
    --it->second;
    b->held_.push_back(*a);
    b->calls_.emplace_back(std::string("  held ") + bta_fs_co_op_name(a->op));
    // Copied under the lock but called after it, so the callback can itself call release() or
    // held().
    notify = b->on_held_;
  }
  if (notify) notify(bta_fs_co_op_name(a->op));
  return FALSE;
}

}  // namespace fs_backend

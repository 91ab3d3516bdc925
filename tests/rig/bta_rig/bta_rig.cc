/*
 * Swaps the layer's two ops tables for functions that log one line per call into the live rig and
 * answer from settings the test made there. A test enters through on_btu, which runs its code as
 * the stepped task and then drains that task, while the fakes call back in through the
 * bta_sys_hw_ci and bta_fs_ci functions as a platform would. The fakes take no context argument
 * and find their state through the global rig pointer, so it is set before the tables go in and
 * cleared only after they are taken out.
 */
#include "bta_rig.h"

#include <cstdio>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_prm_int.h"
#include "bta_sys_int.h"
#include "gki_step.h"
#include "kit_hex.h"

namespace bta_rig {

Rig *rig = nullptr;

namespace {
std::string f(const char *fmt, unsigned a) {
  char b[96];
  std::snprintf(b, sizeof(b), fmt, a);
  return b;
}
void rec(std::string s) { rig->calls.push_back(std::move(s)); }

// ---- System manager ops
UINT8 device_reset() {
  rec("BTM_DeviceReset");
  return 1;
}
void register_dev_status(tBTA_SYS_DEV_STATUS_CB *p_cb) {
  rig->dev_status_cb = p_cb;
  rec("BTM_RegisterForDeviceStatusNotif");
}
const UINT8 *read_dev_class() { return rig->dev_class; }
UINT8 set_dev_class(const UINT8 c[3]) {
  rec("BTM_SetDeviceClass " + kit::hex(c, 3));
  // Only answer 0 stores the class, so after a refused call read_dev_class still gives the old
  // bytes.
  if (rig->set_class_result == 0)
    for (int i = 0; i < 3; ++i) rig->dev_class[i] = c[i];
  return rig->set_class_result;
}
UINT8 num_sco_links() { return rig->sco_links; }
void co_enable(tBTA_SYS_HW_MODULE m) {
  rec(f("co_enable %u", m));
  // The answer comes nested inside the call-out, before it returns. With power_answers off the
  // test has to give it itself.
  if (rig->power_answers) bta_sys_hw_ci_enabled(m);
}
void co_disable(tBTA_SYS_HW_MODULE m) {
  rec(f("co_disable %u", m));
  if (rig->power_answers) bta_sys_hw_ci_disabled(m);
}
void bt_enable() { rec("BTA_EnableBluetooth"); }
void bt_disable() { rec("BTA_DisableBluetooth"); }
void fm_enable() { rec("BTA_FmEnable"); }
void fm_disable() { rec("BTA_FmDisable"); }
void fmtx_enable() { rec("BTA_FmtxEnable"); }
void fmtx_disable() { rec("BTA_FmtxDisable"); }
// GPS is built: the restart reaches the real module, as in production.
void gps_enable() {
  rec("BTA_GpsEnable");
  bta_sys_default_ops.gps_enable();
}
void gps_disable() {
  rec("BTA_GpsDisable");
  bta_sys_default_ops.gps_disable();
}

// Filled by position: many entries share one signature, so two swapped names would still compile
// and log the wrong call.
constexpr tBTA_SYS_OPS kSysOps = {device_reset, register_dev_status, read_dev_class, set_dev_class,
                                  num_sco_links, co_enable,          co_disable,     bt_enable,
                                  bt_disable,    fm_enable,          fm_disable,     fmtx_enable,
                                  fmtx_disable,  gps_enable,         gps_disable};

// ---- Loader
void ldr_init(tKXC7700_PRM_CBACK *p_cb, BOOLEAN internal, UINT32 addr, UINT8 format) {
  rig->loader_cb = p_cb;
  char b[96];
  std::snprintf(b, sizeof(b), "PrmInit internal=%u addr=0x%X format=%u", internal, addr, format);
  rec(b);
}
BOOLEAN ldr_load(const UINT8 *p, UINT32 len) {
  // The bytes are copied, so the list stays right if the caller reuses its buffer, and a piece is
  // kept even when load_ok refuses it.
  rig->loaded.emplace_back(p, p + len);
  rec(f("PrmLoadData %u", len));
  return rig->load_ok;
}
BOOLEAN ldr_launch() {
  rec("PrmLaunchRam");
  return rig->launch_ok;
}

// ---- Files
void answer(std::function<void()> fn) {
  // Held answers run after the fake has returned, which is why the lambdas capture by value.
  if (rig->fs_later) rig->fs_queue.push_back(std::move(fn));
  else fn();
}
void fs_open(const char *p_path, int, UINT32, UINT16 evt, UINT8) {
  std::string name = p_path;
  rec("fs_open " + name);
  auto it = rig->files.find(name);
  if (it == rig->files.end()) {
    answer([evt] { bta_fs_ci_open(BTA_FS_INVALID_FD, BTA_FS_CO_FAIL, 0, evt); });
    return;
  }
  // Numbers are not reused, so a late read on a closed descriptor cannot reach a newer file. The
  // contents are copied too: changing files later leaves an open one as it was.
  const int fd = rig->next_fd++;
  rig->fds[fd] = Rig::FileState{it->second, 0};
  rig->open_fds.insert(fd);
  const UINT32 size = static_cast<UINT32>(it->second.size());
  answer([fd, size, evt] { bta_fs_ci_open(fd, BTA_FS_CO_OK, size, evt); });
}
void fs_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8, UINT8) {
  rec(f("fs_read %u", nbytes));
  auto it = rig->fds.find(fd);
  // fds keeps its entry after a close, so open_fds decides whether the descriptor is still usable.
  if (it == rig->fds.end() || !rig->open_fds.count(fd)) {
    answer([fd, evt] { bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt); });
    return;
  }
  Rig::FileState &st = it->second;
  // The end of the read counts: with fail_read_at 100, 64 bytes from 0 pass, the next 64 would end
  // at 128 and fail, and pos stays at 64.
  if (rig->fail_read_at >= 0 && st.pos + nbytes > static_cast<size_t>(rig->fail_read_at)) {
    answer([fd, evt] { bta_fs_ci_read(fd, 0, BTA_FS_CO_FAIL, evt); });
    return;
  }
  const size_t n = std::min<size_t>(nbytes, st.data.size() - st.pos);
  // The bytes land in the call, as the platform's read does; only the answer may wait.
  std::copy(st.data.begin() + static_cast<long>(st.pos), st.data.begin() + static_cast<long>(st.pos + n), p_buf);
  st.pos += n;
  // Only a short read reports the end. A 100-byte file read by 50 gives OK twice, then 0 bytes
  // with EOF.
  const UINT16 status = n < nbytes ? BTA_FS_CO_EOF : BTA_FS_CO_OK;
  answer([fd, n, status, evt] { bta_fs_ci_read(fd, static_cast<UINT16>(n), status, evt); });
}
tBTA_FS_CO_STATUS fs_close(int fd, UINT8) {
  rec(f("fs_close %u", static_cast<unsigned>(fd)));
  return rig->open_fds.erase(fd) != 0 ? BTA_FS_CO_OK : BTA_FS_CO_FAIL;
}

constexpr tBTA_PRM_OPS kPrmOps = {ldr_init, ldr_load, ldr_launch, fs_open, fs_read, fs_close};

void btu_pass(UINT16 evt) {
  // The mask tells that mail came, not how much, so the mailbox is read until empty.
  if (evt & TASK_MBOX_2_EVT_MASK)
    while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_2))) bta_sys_event(p);
  if (evt & TIMER_1_EVT_MASK) bta_sys_timer_update();
}
}  // namespace

Rig::Rig() {
  rig = this;
  GKI_init();
  // Counted before bta_sys_init runs, so pools_as_found also notices buffers taken during
  // start-up.
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) pools_.push_back(GKI_poolfreecount(i));
  bta_sys_set_ops(&kSysOps);
  bta_prm_set_ops(&kPrmOps);
  btu_ = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", btu_pass);
  btu_->as(bta_sys_init);
  settle();
  calls.clear();  // bta_sys_init's registration: dev_status_cb shows it
}

Rig::~Rig() {
  // Work still pending runs here while the fakes can answer it.
  settle();
  // A test that left a download or a timer running must not reach the next rig.
  btu_->as([] {
    GKI_stop_timer(TIMER_1);
    // Freed before the block is zeroed, which would lose the pointer. fd is then set apart, since
    // zeroing leaves 0 rather than the invalid value.
    if (bta_prm_cb.p_buf != nullptr) GKI_freebuf(bta_prm_cb.p_buf);
    bta_prm_cb = tBTA_PRM_CB{};
    bta_prm_cb.fd = BTA_FS_INVALID_FD;
  });
  bta_sys_set_ops(nullptr);
  bta_prm_set_ops(nullptr);
  rig = nullptr;
}

void Rig::on_btu(const std::function<void()> &fn) {
  btu_->as(fn);
  settle();
}

bool Rig::settle() { return kit::settle({btu_.get()}); }

bool Rig::tick(int ticks) {
  for (int i = 0; i < ticks; ++i)
    if (!kit::tick({btu_.get()}, 1)) return false;
  return true;
}

std::vector<std::string> Rig::take() {
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}

void Rig::status(UINT8 dev_status) {
  on_btu([this, dev_status] { dev_status_cb(dev_status); });
}

void Rig::loader(UINT8 status) {
  on_btu([this, status] { loader_cb(status, 0, 0); });
}

bool Rig::fs_answer() {
  if (fs_queue.empty()) return false;
  // Taken off the queue before it runs, because the answer may lead the module to a new read that
  // queues another.
  auto fn = std::move(fs_queue.front());
  fs_queue.pop_front();
  on_btu(fn);
  return true;
}

bool Rig::pools_as_found() const {
  for (UINT8 i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i)
    if (GKI_poolfreecount(i) != pools_[i]) return false;
  return true;
}

}  // namespace bta_rig

// The printing channels over a recording fake of their OBEX, SDP and security neighbours
// (swapped in through the layer's ops table), with in-memory file call-outs answering
// through GOEP and the BTU task's first mailbox stepped by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bpp_chan.h"
#include "btm_int.h"
#include "bt_trace.h"
#include "btu_ext.h"
#include "kit_hex.h"
#include "kit_step.h"

namespace {
using Bytes = std::vector<UINT8>;

// ---- The fake neighbours ---------------------------------------------------------------
std::vector<std::string> g_calls;
std::vector<Bytes> g_pkts;  // the packet of each call that had one (empty otherwise)
bool g_sdp_ok = true;
constexpr tOBX_HANDLE kSrv = 0x31, kCl = 0x41;
tOBX_HANDLE g_next_srv = kSrv;

void rec(const std::string &s, BT_HDR *p) {
  g_calls.push_back(s);
  g_pkts.push_back(p ? Bytes(p->data + p->offset, p->data + p->offset + p->len) : Bytes());
  if (p) GKI_freebuf(p);
}
std::string code(const char *what, UINT8 c) {
  char b[40];
  snprintf(b, sizeof(b), "%s 0x%02X", what, c);
  return b;
}
tOBX_STATUS f_start(tOBX_StartParams *p, tOBX_HANDLE *h) {
  rec("start scn=" + std::to_string(p->scn) + " target=" + std::to_string(p->p_target ? p->p_target->len : 0), nullptr);
  *h = g_next_srv++;
  return 0;
}
tOBX_STATUS f_stop(tOBX_HANDLE h) {
  rec("stop " + std::to_string(h), nullptr);
  return 0;
}
tOBX_STATUS f_conn_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rec(code("connect_rsp", c), p), 0; }
tOBX_STATUS f_disc_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rec(code("disconnect_rsp", c), p), 0; }
tOBX_STATUS f_put_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rec(code("put_rsp", c), p), 0; }
tOBX_STATUS f_get_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rec(code("get_rsp", c), p), 0; }
tOBX_STATUS f_abort_rsp(tOBX_HANDLE, UINT8 c, BT_HDR *p) { return rec(code("abort_rsp", c), p), 0; }
tOBX_STATUS f_password(tOBX_HANDLE, const UINT8 *p, UINT8 n, const UINT8 *, UINT8 un) {
  rec("password " + std::string(reinterpret_cast<const char *>(p), n) + " uid_len=" + std::to_string(un), nullptr);
  return 0;
}
tOBX_STATUS f_conn_req(const BD_ADDR, UINT8 scn, UINT16, tOBX_CL_CBACK *, tOBX_HANDLE *h, BT_HDR *p) {
  *h = kCl;
  rec("connect_req scn=" + std::to_string(scn), p);
  return 0;
}
tOBX_STATUS f_disc_req(tOBX_HANDLE, BT_HDR *p) { return rec("disconnect_req", p), 0; }
tOBX_STATUS f_put_req(tOBX_HANDLE, BOOLEAN final, BT_HDR *p) { return rec(final ? "put_req final" : "put_req", p), 0; }
tOBX_STATUS f_get_req(tOBX_HANDLE, BOOLEAN final, BT_HDR *p) { return rec(final ? "get_req final" : "get_req", p), 0; }
tOBX_STATUS f_abort_req(tOBX_HANDLE, BT_HDR *p) { return rec("abort_req", p), 0; }
tOBX_STATUS f_auth(tOBX_HANDLE, const UINT8 *, UINT8 n, const UINT8 *, UINT8, BOOLEAN) {
  return rec("auth_response len=" + std::to_string(n), nullptr), 0;
}
BOOLEAN f_sdp(const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) {
  rec("sdp_search", nullptr);
  return g_sdp_ok;
}
BOOLEAN f_sec(BOOLEAN orig, const char *, UINT8 id, UINT8, UINT8 scn) {
  rec("security orig=" + std::to_string(orig) + " id=" + std::to_string(id) + " scn=" + std::to_string(scn), nullptr);
  return TRUE;
}
constexpr tBPP_OPS kFake = {f_start,    f_stop,    f_conn_rsp, f_disc_rsp,  f_put_rsp,   f_get_rsp,
                            f_abort_rsp, f_password, f_conn_req, f_disc_req, f_put_req,   f_get_req,
                            f_abort_req, f_auth,    f_sdp,      f_sec};

// ---- File call-outs: answers are held until the test releases them ------------------------
struct Files {
  std::map<std::string, std::string> data;
  std::map<int, std::pair<std::string, size_t>> open;
  std::vector<std::string> calls;
  std::vector<std::function<void()>> held;
  int next_fd = 5;
  UINT16 write_status = 0;
  UINT16 last_evt = 0;
} *g_fs;

void fs_open(const char *path, int oflags, UINT32, UINT16 evt, UINT8) {
  g_fs->calls.push_back("open " + std::string(path) + " " + std::to_string(oflags));
  g_fs->last_evt = evt;
  std::string p = path;
  g_fs->held.push_back([p, oflags, evt] {
    bool exists = g_fs->data.count(p) != 0;
    if (!exists && !(oflags & 0x100)) return GOEP_OpenRsp(-1, 1, 0, evt);
    if (oflags & 0x1000) g_fs->data[p].clear();
    int fd = g_fs->next_fd++;
    g_fs->open[fd] = {p, 0};
    GOEP_OpenRsp(fd, 0, static_cast<UINT32>(g_fs->data[p].size()), evt);
  });
}
UINT8 fs_close(int fd, UINT8) {
  g_fs->calls.push_back("close " + std::to_string(fd));
  g_fs->open.erase(fd);
  return 0;
}
void fs_read(int fd, UINT8 *buf, UINT16 len, UINT16 evt, UINT8) {
  g_fs->calls.push_back("read " + std::to_string(fd));
  g_fs->last_evt = evt;
  g_fs->held.push_back([fd, buf, len, evt] {
    auto &o = g_fs->open[fd];
    const std::string &d = g_fs->data[o.first];
    size_t n = std::min<size_t>(len, d.size() - o.second);
    memcpy(buf, d.data() + o.second, n);
    o.second += n;
    GOEP_ReadRsp(fd, n < len ? 4 : 0, static_cast<UINT16>(n), evt);
  });
}
void fs_write(int fd, const UINT8 *p, UINT16 len, UINT16 evt, UINT8) {
  g_fs->calls.push_back("write " + std::to_string(fd) + " " + std::to_string(len));
  g_fs->last_evt = evt;
  std::string chunk(reinterpret_cast<const char *>(p), len);
  g_fs->held.push_back([fd, chunk, evt] {
    if (g_fs->write_status == 0) g_fs->data[g_fs->open[fd].first] += chunk;
    GOEP_WriteRsp(fd, g_fs->write_status, evt);
  });
}
void fs_seek(int, INT32, INT16, UINT8) {}
const tBPP_FS_CBACKS kFs = {fs_open, fs_close, fs_write, fs_read, fs_seek};

// ---- Callback record -----------------------------------------------------------------------
struct Ev {
  UINT8 handle, chnl, event;
  int status;  // the u8 status of the events that carry one, else -1
  UINT32 job_id;
  std::string text;
};
std::vector<Ev> g_evts;
std::string g_name_rsp;  // the printer application's file for a push ("" refuses)

void snd_cback(UINT8 h, UINT8 c, UINT8 e, void *d) {
  Ev ev{h, c, e, -1, 0, ""};
  if (d && (e == BPP_SND_START_EVT || e == BPP_SND_DOC_CMPL_EVT || e == BPP_SND_FAIL_EVT))
    ev.status = *static_cast<UINT8 *>(d);
  if (d && (e == BPP_SND_CREATE_JOB_EVT || e == BPP_SND_CANCEL_JOB_EVT)) ev.job_id = static_cast<tBPP_JOB_RSP *>(d)->job_id;
  if (d && e == BPP_SND_GET_REF_OBJ_EVT) {
    auto *r = static_cast<tBPP_REF_OBJ_REQ *>(d);
    ev.text = std::string(r->p_name) + " offset=" + std::to_string(r->offset) + " count=" + std::to_string(r->count);
  }
  if (d && e == BPP_SND_PROGRESS_EVT) {
    auto *pr = static_cast<tBPP_PROGRESS *>(d);
    ev.text = std::to_string(pr->bytes) + "/" + std::to_string(pr->total);
  }
  g_evts.push_back(ev);
}
void pr_cback(UINT8 h, UINT8 c, UINT8 e, void *d) {
  Ev ev{h, c, e, -1, 0, ""};
  if (e == BPP_PR_START_EVT) ev.status = static_cast<tBPP_PR_START_DATA *>(d)->count;
  if (e == BPP_PR_DOC_FAIL_EVT) ev.status = *static_cast<UINT8 *>(d);
  if (e == BPP_PR_REF_OBJ_CMPL_EVT && d) ev.status = *static_cast<UINT8 *>(d);
  if (e == BPP_PR_PUSH_EVT || e == BPP_PR_JOB_DOC_EVT) {
    auto *p = static_cast<tBPP_PUSH_DATA *>(d);
    ev.job_id = p->job_id;
    ev.text = std::string(p->p_type ? p->p_type : "") + "|" + (p->p_name ? p->p_name : "");
  }
  g_evts.push_back(ev);
  if (e == BPP_PR_PUSH_EVT || e == BPP_PR_JOB_DOC_EVT) BPP_NameRsp(h, g_name_rsp.c_str(), 0x20);
}

// ---- Peer packets --------------------------------------------------------------------------
Bytes hdr(UINT8 id, const std::string &v, bool nul = false) {
  size_t len = 3 + v.size() + (nul ? 1 : 0);
  Bytes b;
  b.reserve(len);
  b.push_back(id);
  b.push_back(UINT8(len >> 8));
  b.push_back(UINT8(len));
  b.insert(b.end(), v.begin(), v.end());
  if (nul) b.push_back(0);
  return b;
}
Bytes name_hdr(const std::string &n) {
  size_t len = 3 + 2 * (n.size() + 1);
  Bytes b = {0x01, UINT8(len >> 8), UINT8(len)};
  for (char c : n) b.insert(b.end(), {0, UINT8(c)});
  b.insert(b.end(), {0, 0});
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// A packet as the OBEX layer hands it up for EVENT: opcode or code, length, headers.
BT_HDR *pkt(tOBX_EVENT event, UINT8 op, const Bytes &hdrs) {
  size_t extra = (event == OBX_CONNECT_REQ_EVT || event == OBX_CONNECT_RSP_EVT) ? 4 : 0;
  size_t len = 3 + extra + hdrs.size();
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  p->event = event;
  p->offset = 0;
  p->len = static_cast<UINT16>(len);
  p->layer_specific = 0;
  p->data[0] = op;
  p->data[1] = UINT8(len >> 8);
  p->data[2] = UINT8(len);
  if (extra) {
    p->data[3] = 0x10;
    p->data[4] = 0;
    p->data[5] = 0x1F;
    p->data[6] = 0x90;
  }
  if (!hdrs.empty()) memcpy(p->data + 3 + extra, hdrs.data(), hdrs.size());
  return p;
}
bool contains(const Bytes &b, const std::string &s) {
  return std::search(b.begin(), b.end(), s.begin(), s.end(),
                     [](UINT8 x, char y) { return x == static_cast<UINT8>(y); }) != b.end();
}

void btu_pass(UINT16) {
  while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) {
    if ((p->event & 0xFF00) == 0x6200) bpp_snd_proc_event(p);
    else if ((p->event & 0xFF00) == 0x6100) bpp_pr_proc_event(p);
    GKI_freebuf(p);
  }
}

class BppChan : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool gki_up = false;
    if (!gki_up) GKI_init();
    gki_up = true;
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
      if (void *b = GKI_getpoolbuf(i)) GKI_freebuf(b);
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) pools_.push_back(GKI_poolfreecount(i));
    btu_ = std::make_unique<kit::StepTask>(GKI_TASK_BTU, "BTU", btu_pass);
    ASSERT_TRUE(btu_->ok());
    g_calls.clear();
    g_pkts.clear();
    g_evts.clear();
    g_sdp_ok = true;
    g_next_srv = kSrv;
    g_name_rsp = "/spool/doc";
    g_fs = &files_;
    bpp_set_ops(&kFake);
    BPP_Init();
  }
  void TearDown() override {
    btu([] {
      if (bpp_snd_cb.job.state) {
        bpp_snd_cb.job.obx_handle = 0;
        bpp_cl_sm_event(&bpp_snd_cb.job, BPP_SND_MSG_API_STOP);
      }
      for (auto &j : bpp_cb.jobs) {
        j.srv.flags |= BPP_SF_DISABLE;
        bpp_sr_sm_event(&j.srv, BPP_PR_MSG_API_STOP);
        bpp_sr_sm_event(&j.srv, BPP_PR_MSG_OBX_CLOSE);
      }
      for (auto &s : bpp_cb.sts) {
        s.flags |= BPP_SF_DISABLE;
        bpp_sr_sm_event(&s, BPP_PR_MSG_OBX_CLOSE);
      }
      bpp_free_attr_resp_buffer(bpp_ssp_store());
    });
    while (release()) {
    }
    bpp_set_ops(nullptr);
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) EXPECT_EQ(GKI_poolfreecount(i), pools_[i]) << "pool " << int(i);
    g_fs = nullptr;
  }
  void btu(const std::function<void()> &fn) {
    btu_->as(fn);
    kit::settle({btu_.get()});
  }
  // Delivers the oldest held file answer; false when none.
  bool release() {
    if (files_.held.empty()) return false;
    auto f = files_.held.front();
    files_.held.erase(files_.held.begin());
    btu(f);
    return true;
  }
  // The calls since the last take; pkts_ holds their packets, index for index.
  std::vector<std::string> calls() {
    std::vector<std::string> v;
    v.swap(g_calls);
    pkts_.clear();
    pkts_.swap(g_pkts);
    return v;
  }
  std::vector<Bytes> pkts_;
  std::vector<UINT8> events() {
    std::vector<UINT8> v;
    for (auto &e : g_evts) v.push_back(e.event);
    g_evts.clear();
    return v;
  }
  void cl_rsp(tOBX_EVENT ev, UINT8 rsp, const Bytes &hdrs = {}) {
    BT_HDR *p = pkt(ev, static_cast<UINT8>(rsp | 0x80), hdrs);
    tOBX_EVT_PARAM param{};
    btu([&] { bpp_obx_cl_cback(kCl, ev, rsp, param, p); });
  }
  void sr_req(tOBX_HANDLE h, tOBX_EVENT ev, UINT8 op, const Bytes &hdrs, bool final = true) {
    BT_HDR *p = pkt(ev, static_cast<UINT8>(op | (final ? 0x80 : 0)), hdrs);
    tOBX_EVT_PARAM param{};
    param.get.final = final;
    const BD_ADDR a = {1, 2, 3, 4, 5, 6};
    if (ev == OBX_CONNECT_REQ_EVT) memcpy(param.conn.peer_addr, a, 6);
    btu([&] { bpp_obx_sr_cback(h, ev, param, p); });
  }
  tOBX_HANDLE start_get_event();
  // The printer's answer to an open GetEvent, packet by packet on the sender's GETs (every
  // packet a Continue); the bytes of all its packets.
  Bytes drain_event_rsp(tOBX_HANDLE sts) {
    Bytes all;
    for (int k = 0; k < 50; k++) {
      auto c = calls();
      EXPECT_EQ(c, std::vector<std::string>{"get_rsp 0x10"});
      if (c.size() != 1) break;
      all.insert(all.end(), pkts_[0].begin(), pkts_[0].end());
      if (!(bpp_cb.sts[0].flags & BPP_SF_RSP)) break;
      sr_req(sts, OBX_GET_REQ_EVT, 0x03, {}, true);
    }
    return all;
  }

  // A sender whose job channel is connected on channel 5.
  void connected_sender() {
    tBPP_SND_START s{};
    s.fs = kFs;
    s.p_cback = snd_cback;
    s.scn = 5;
    btu([&] { BPP_StartSender(&s); });
    cl_rsp(OBX_CONNECT_RSP_EVT, 0x20);
    calls();
    events();
  }
  // A printer with one job server, connected with the Direct Printing target of LEN bytes.
  void start_printer(UINT8 n) {
    tBPP_PR_START s{};
    s.fs = kFs;
    s.p_cback = pr_cback;
    s.job_scn = 7;
    s.sts_scn = 8;
    s.num_jobs = n;
    btu([&] { BPP_StartPrinter(&s); });
  }
  void connected_printer(int target_len = 16) {
    start_printer(1);
    Bytes t;
    if (target_len == 16) t = Bytes(bpp_target[0].uuid, bpp_target[0].uuid + 16);
    if (target_len == 2) t = {0x11, 0x18};
    sr_req(kSrv, OBX_CONNECT_REQ_EVT, 0x80, target_len ? cat({{0x46, 0, UINT8(3 + t.size())}, t}) : Bytes());
    calls();
    events();
  }
  std::vector<UINT16> pools_;
  std::unique_ptr<kit::StepTask> btu_;
  Files files_;
};

// ---- Tables ------------------------------------------------------------------------------------
TEST_F(BppChan, StateTablesHoldTheRowsOfTheDesign) {
  struct Row {
    bool client;
    UINT8 state;
    UINT16 event;
    UINT8 action, next;
  };
  // client actions: 0 init_sdp, 1 start_client, 2 stop, 4 conn_rsp, 6 close, 7 abort, 9 get,
  // 11 put, 12 ci_read, 16 close_compl, 17 ci_compl; server: 0 connect, 3 disable, 5 stop, 8 ci_open.
  const Row rows[] = {
      {true, BPP_CL_IDLE, 0x6209, 0, BPP_CL_IDLE},     {true, BPP_CL_IDLE, 0x620F, 1, BPP_CL_W4_CONN},
      {true, BPP_CL_IDLE, 0x6208, 16, BPP_CL_FREE},    {true, BPP_CL_W4_CONN, 0x6204, 4, BPP_CL_CONN},
      {true, BPP_CL_W4_CONN, 0x620E, 2, BPP_CL_W4_CONN}, {true, BPP_CL_CONN, 0x620C, 11, BPP_CL_CONN},
      {true, BPP_CL_CONN, 0x620D, 9, BPP_CL_CONN},     {true, BPP_CL_CONN, 0x6202, 12, BPP_CL_CONN},
      {true, BPP_CL_CONN, 0x620A, 2, BPP_CL_CLOSING},  {true, BPP_CL_CLOSING, 0x6201, 17, BPP_CL_IDLE},
      {true, BPP_CL_CLOSING, 0x6206, 6, BPP_CL_CLOSING}, {true, BPP_CL_CLOSING, 0x6208, 16, BPP_CL_IDLE},
      {false, BPP_SR_LISTEN, 0x6104, 0, BPP_SR_CONN},  {false, BPP_SR_LISTEN, 0x610A, 3, BPP_SR_LISTEN},
      {false, BPP_SR_W4_CONN, 0x6104, 6, BPP_SR_CONN}, {false, BPP_SR_W4_CONN, 0x610B, 7, BPP_SR_W4_CONN},
      {false, BPP_SR_CONN, 0x6101, 8, BPP_SR_CONN},    {false, BPP_SR_CONN, 0x610A, 5, BPP_SR_CLOSING},
      {false, BPP_SR_CLOSING, 0x6101, 14, BPP_SR_LISTEN}, {false, BPP_SR_CLOSING, 0x6108, 13, BPP_SR_LISTEN},
  };
  for (const Row &r : rows) {
    const tBPP_SM_CELL &c = r.client ? bpp_cl_st_tbl[r.state - 1][r.event - 0x6201]
                                     : bpp_sr_st_tbl[r.state - 1][r.event - 0x6101];
    EXPECT_EQ(c.action, r.action) << std::hex << r.event << " in " << int(r.state);
    EXPECT_EQ(c.next, r.next) << std::hex << r.event << " in " << int(r.state);
  }
  // Empty cells change nothing.
  EXPECT_EQ(bpp_cl_st_tbl[BPP_CL_IDLE - 1][0x620C - 0x6201].action, BPP_CL_NUM_ACTIONS);
  EXPECT_EQ(bpp_sr_st_tbl[BPP_SR_LISTEN - 1][0x610C - 0x6101].action, BPP_SR_NO_ACTION);
}

// ---- Sender ------------------------------------------------------------------------------------
TEST_F(BppChan, StartWithAChannelConnectsAtOnceWithTheTarget) {
  tBPP_SND_START s{};
  s.fs = kFs;
  s.p_cback = snd_cback;
  s.scn = 5;
  s.sec_mask = 0x12;
  btu([&] { BPP_StartSender(&s); });
  auto c = calls();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], "security orig=1 id=22 scn=5");
  EXPECT_EQ(c[1], "connect_req scn=5");
  EXPECT_TRUE(contains(pkts_[1], std::string(reinterpret_cast<const char *>(bpp_target[0].uuid), 16))) << kit::hex(pkts_[1].data(), pkts_[1].size(), "");
  cl_rsp(OBX_CONNECT_RSP_EVT, 0x20);
  EXPECT_EQ(events(), (std::vector<UINT8>{BPP_SND_START_EVT, BPP_SND_CON_EVT}));
  // A second start while the channel is in use is refused and changes nothing.
  btu([&] { BPP_StartSender(&s); });
  ASSERT_EQ(g_evts.size(), 1u);
  EXPECT_EQ(g_evts[0].status, BPP_FAIL);
  EXPECT_TRUE(calls().empty());
  // A start with another service type does nothing at all.
  g_evts.clear();
  s.service = 1;
  btu([&] { BPP_StartSender(&s); });
  EXPECT_TRUE(g_evts.empty() || g_evts[0].status == BPP_FAIL);
}

TEST_F(BppChan, ASearchThatCannotRunReportsNoServiceOnceAndPostsNothing) {
  g_sdp_ok = false;
  tBPP_SND_START s{};
  s.fs = kFs;
  s.p_cback = snd_cback;
  btu([&] { BPP_StartSender(&s); });
  ASSERT_EQ(g_evts.size(), 2u);
  EXPECT_EQ(g_evts[0].event, BPP_SND_START_EVT);
  EXPECT_EQ(g_evts[0].status, BPP_NO_SERVICE);
  EXPECT_EQ(g_evts[1].event, BPP_SND_CLOSE_EVT);
  for (auto &c : calls()) EXPECT_EQ(c.find("connect_req"), std::string::npos) << c;
  EXPECT_EQ(bpp_snd_cb.job.state, BPP_CL_FREE);
  // The status channel needs a job channel.
  btu([] { BPP_ConnStatusService(); });
  EXPECT_EQ(bpp_snd_cb.sts.state, BPP_CL_FREE);
}

// With every RFCOMM channel taken the sender's object server cannot start: one START with
// status 1 and nothing posted towards a channel 0 (that once gave a second report).
TEST_F(BppChan, AnObjectServerWithoutAChannelReportsOnceAndPostsNothing) {
  tBPP_SND_START s{};
  s.fs = kFs;
  s.p_cback = snd_cback;
  s.scn = 5;
  const BD_ADDR a = {1, 2, 3, 4, 5, 6};
  memcpy(s.bd_addr, a, 6);
  btu([&] { BPP_StartSender(&s); });
  cl_rsp(OBX_CONNECT_RSP_EVT, 0x20);
  calls();
  events();
  UINT8 saved[BTM_MAX_SCN];
  memcpy(saved, btm_cb.btm_scn, sizeof(saved));
  memset(btm_cb.btm_scn, TRUE, sizeof(btm_cb.btm_scn));
  files_.data["/d"] = "doc";
  btu([] { BPP_SendDoc(0, "/d", "application/vnd.pwg-xhtml-print+xml", 1); });
  memcpy(btm_cb.btm_scn, saved, sizeof(saved));
  int starts = 0;
  for (const auto &e : g_evts) {
    if (e.chnl != BPP_OBJECT_CHANNEL) continue;
    EXPECT_EQ(e.event, BPP_SND_START_EVT);
    EXPECT_EQ(e.status, BPP_FAIL);
    ++starts;
  }
  EXPECT_EQ(starts, 1);
  for (auto &c : calls()) EXPECT_EQ(c.find("start scn="), std::string::npos) << c;
  EXPECT_EQ(bpp_snd_cb.obj_srv.state, BPP_SR_NONE);
  while (release()) {
  }
  events();
}

TEST_F(BppChan, AFileAnswerIsRoutedByItsChannelWhateverTheHandle) {
  connected_sender();
  files_.data["/docs/a.pdf"] = std::string(100, 'x');
  btu([] { BPP_SendDoc(0x01020304, "/docs/a.pdf", "application/pdf", 0); });
  EXPECT_EQ(files_.last_evt, 0x6201 | 4 << 3 | 1 << 6);
  release();  // the open answer: the read call-out follows
  ASSERT_EQ(files_.held.size(), 1u);
  // The read answer comes back with handle 2 in its code: 0x6252 still reaches the job client.
  files_.held.clear();
  btu([] { GOEP_ReadRsp(5, 4, 100, 0x6252); });
  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], "put_req final");
  const Bytes &p = pkts_.back();
  EXPECT_TRUE(contains(p, "application/pdf"));
  EXPECT_TRUE(contains(p, std::string("\x4C\x00\x09\x03\x04\x01\x02\x03\x04", 9)));  // tag 3, the job id
  cl_rsp(OBX_PUT_RSP_EVT, 0x20);
  ASSERT_FALSE(g_evts.empty());
  EXPECT_EQ(g_evts.back().event, BPP_SND_DOC_CMPL_EVT);
  EXPECT_EQ(g_evts.back().status, BPP_SUCCESS);
}

TEST_F(BppChan, ThePrintersFinalPutAnswerGivesTheDocumentStatus) {
  struct Case {
    UINT8 rsp;
    int status;
  } cases[] = {{0x20, BPP_SUCCESS}, {0x40, BPP_BAD_REQUEST}, {0x4F, BPP_UNSUPPORTED_MEDIA}, {0x43, BPP_FAIL}};
  connected_sender();
  files_.data["/d"] = "abc";
  for (const Case &k : cases) {
    btu([] { BPP_SendDoc(0, "/d", "text/plain", 0); });
    while (release()) {
    }
    ASSERT_EQ(calls().back(), "put_req final");
    cl_rsp(OBX_PUT_RSP_EVT, k.rsp);
    ASSERT_FALSE(g_evts.empty());
    EXPECT_EQ(g_evts.back().event, BPP_SND_DOC_CMPL_EVT) << int(k.rsp);
    EXPECT_EQ(g_evts.back().status, k.status) << int(k.rsp);
    EXPECT_TRUE(files_.open.empty());
    g_evts.clear();
  }
  // Bad pushes are refused before any file is opened.
  btu([] { BPP_SendDoc(0, "/d", nullptr, 0); });
  btu([] { BPP_SendDoc(0, nullptr, "text/plain", 0); });
  ASSERT_EQ(g_evts.size(), 2u);
  EXPECT_EQ(g_evts[0].status, BPP_BAD_PARAM);
  EXPECT_EQ(g_evts[1].status, BPP_NO_FILENAME);
}

TEST_F(BppChan, AnAbortDuringAPushGoesOutAfterTheReadAnswer) {
  connected_sender();
  files_.data["/big"] = std::string(20000, 'y');
  btu([] { BPP_SendDoc(0, "/big", "application/pdf", 0); });
  release();
  release();
  EXPECT_EQ(calls().back(), "put_req");
  cl_rsp(OBX_PUT_RSP_EVT, 0x10);  // Continue: the next read is out
  ASSERT_EQ(files_.held.size(), 1u);
  btu([] { BPP_AbortDoc(0, BPP_JOB_CHANNEL); });
  EXPECT_TRUE(calls().empty());  // held while the read call-out is outstanding
  release();
  EXPECT_EQ(calls(), (std::vector<std::string>{"abort_req"}));
  EXPECT_TRUE(files_.open.empty());
  cl_rsp(OBX_ABORT_RSP_EVT, 0x20);
  ASSERT_FALSE(g_evts.empty());
  EXPECT_EQ(g_evts.back().event, BPP_SND_ABORT_EVT);
  // The next push works.
  g_evts.clear();
  files_.data["/d"] = "abc";
  btu([] { BPP_SendDoc(0, "/d", "text/plain", 0); });
  while (release()) {
  }
  EXPECT_EQ(calls().back(), "put_req final");
}

TEST_F(BppChan, ACreateJobRequestIsSentAndItsResponseGivesTheJobId) {
  connected_sender();
  tBPP_JOB_PARAMS jp{};
  jp.p_job_name = "my job";
  jp.copies = 300;
  jp.cancel_on_lost = 2;
  btu([&] { BPP_CreateJob(&jp, false); });
  // The request goes out packet by packet, each on the printer's Continue.
  Bytes all;
  for (int i = 0; i < 50; i++) {
    auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    all.insert(all.end(), pkts_[0].begin(), pkts_[0].end());
    if (c[0] == "get_req final") break;
    ASSERT_EQ(c[0], "get_req");
    cl_rsp(OBX_GET_RSP_EVT, 0x10);
  }
  EXPECT_TRUE(contains(all, "x-obex/bt-SOAP"));
  EXPECT_TRUE(contains(all, "CreateJob"));
  EXPECT_TRUE(contains(all, "<Copies>300</Copies>"));
  EXPECT_TRUE(contains(all, "my job") || contains(all, "my_job"));
  // The printer's answer, as the printer role's writer makes it.
  tBPP_GET_MSG rsp{};
  rsp.op = BPP_OP_CREATE_JOB;
  rsp.job_id = 77;
  rsp.p_list = &rsp.list;
  tBPP_SOAP_CB w{};
  bpp_soap_cb_reset(&w);
  char text[2000];
  ASSERT_EQ(bpp_psb_start_soap(&w, &rsp, text, sizeof(text)), BPP_RSP_OK);
  const std::string body(text, w.pkt.len);
  bpp_soap_cb_reset(&w);
  cl_rsp(OBX_GET_RSP_EVT, 0x20, cat({hdr(0x42, "x-obex/bt-SOAP", true), hdr(0x49, body)}));
  ASSERT_FALSE(g_evts.empty());
  EXPECT_EQ(g_evts.back().event, BPP_SND_CREATE_JOB_EVT);
  EXPECT_EQ(g_evts.back().job_id, 77u);
  // A refusal without a body is reported, not left unanswered.
  btu([] { BPP_GetPrAttrs(0x10, BPP_JOB_CHANNEL); });
  for (int i = 0; i < 50; i++) {
    auto c = calls();
    ASSERT_EQ(c.size(), 1u) << i;
    if (c[0] == "get_req final") break;
    cl_rsp(OBX_GET_RSP_EVT, 0x10);
  }
  g_evts.clear();
  cl_rsp(OBX_GET_RSP_EVT, 0x40);
  ASSERT_EQ(g_evts.size(), 1u);
  EXPECT_EQ(g_evts[0].event, BPP_SND_FAIL_EVT);
  EXPECT_EQ(g_evts[0].status, BPP_BAD_REQUEST);
}

// ---- API -----------------------------------------------------------------------------------------
TEST_F(BppChan, ApiMessagesCutTheirTexts) {
  bpp_cb.num_started = 1;
  bpp_cb.jobs[0].srv.state = BPP_SR_W4_CONN;
  bpp_cb.jobs[0].srv.handle = 1;
  bpp_cb.jobs[0].srv.chnl = 1;
  btu([] { BPP_Password(1, "0123456789abcdefghij", nullptr); });
  EXPECT_EQ(calls(), (std::vector<std::string>{"password 0123456789abcdef uid_len=0"}));
  bpp_cb.jobs[0].srv.state = BPP_SR_NONE;
  bpp_cb.num_started = 0;
  // A name of 300 bytes arrives as its first 255.
  btu_->as([] { BPP_NameRsp(1, std::string(300, 'n').c_str(), 0x20); });
  auto *m = static_cast<tBPP_PUT_RSP_MSG *>(nullptr);
  btu_->as([&] { m = static_cast<tBPP_PUT_RSP_MSG *>(GKI_read_mbox(TASK_MBOX_0)); });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(strlen(m->name), 255u);
  GKI_freebuf(m);
  // A printer message for handle 0 or beyond the started servers is dropped.
  btu([] { BPP_PrClose(0); });
  btu([] { BPP_PrClose(2); });
  EXPECT_TRUE(calls().empty());
}

// ---- Printer -------------------------------------------------------------------------------------
TEST_F(BppChan, StartingFiveJobServersStartsThree) {
  start_printer(5);
  EXPECT_EQ(calls(), (std::vector<std::string>{"security orig=0 id=22 scn=7", "security orig=0 id=23 scn=8",
                                               "start scn=7 target=0", "start scn=7 target=0",
                                               "start scn=7 target=0"}));
  ASSERT_EQ(g_evts.size(), 1u);
  EXPECT_EQ(g_evts[0].status, 3);
  start_printer(1);  // already started
  EXPECT_TRUE(calls().empty());
}

TEST_F(BppChan, AJobServerChecksTheConnectTarget) {
  struct Case {
    Bytes target;  // empty: no Target header
    UINT8 rsp;
  } cases[] = {
      {{0x11, 0x18}, 0x20},
      {Bytes(bpp_target[0].uuid, bpp_target[0].uuid + 4), 0x20},
      {Bytes(bpp_target[1].uuid, bpp_target[1].uuid + 16), 0x53},
      {{0x11, 0x23}, 0x53},
      {{0x11, 0x18, 0x00}, 0x53},
      {{}, 0x20},
  };
  start_printer(1);
  for (const Case &k : cases) {
    btu([] { bpp_cb.jobs[0].srv.state = BPP_SR_LISTEN; });
    calls();
    Bytes h = k.target.empty() ? Bytes() : cat({{0x46, 0, UINT8(3 + k.target.size())}, k.target});
    sr_req(kSrv, OBX_CONNECT_REQ_EVT, 0x80, h);
    auto c = calls();
    auto it = std::find_if(c.begin(), c.end(), [](const std::string &x) { return x.rfind("connect_rsp", 0) == 0; });
    ASSERT_NE(it, c.end());
    EXPECT_EQ(*it, code("connect_rsp", k.rsp));
    if (k.rsp == 0x20 && !k.target.empty()) {
      EXPECT_TRUE(contains(pkts_[it - c.begin()], std::string(k.target.begin(), k.target.end())));  // Who
    }
  }
  // Connected without a Target: a SOAP GET is a Bad Request.
  calls();
  sr_req(kSrv, OBX_GET_REQ_EVT, 0x03, hdr(0x42, "x-obex/bt-SOAP", true));
  EXPECT_EQ(calls(), (std::vector<std::string>{"get_rsp 0x40"}));
}

TEST_F(BppChan, ASoapGetNeedsTheWholeType) {
  const char *types[] = {"", "x-obex", "x-obex/bt-SOAPX"};
  connected_printer();
  for (const char *t : types) {
    sr_req(kSrv, OBX_GET_REQ_EVT, 0x03, hdr(0x42, t, false));
    EXPECT_EQ(calls(), (std::vector<std::string>{"get_rsp 0x40"})) << t;
  }
}

TEST_F(BppChan, APushFindsItsJobIdWithinTheHeaderOnly) {
  struct Case {
    Bytes app;
    bool with_id;
    UINT32 id;
  } cases[] = {
      {{0x01, 0x04, 0, 0, 0, 9, 0x03, 0x04, 0, 0, 0x01, 0x02}, true, 0x0102},  // tag 1 before tag 3
      {{0x03, 0x02, 0x01, 0x02}, false, 0},                                     // tag 3, length 2
      {{0x01, 0x09, 0x03, 0x04, 0, 0, 0, 5}, false, 0},                         // runs past the header
  };
  connected_printer();
  for (const Case &k : cases) {
    Bytes app = cat({{0x4C, 0, UINT8(3 + k.app.size())}, k.app});
    sr_req(kSrv, OBX_PUT_REQ_EVT, 0x02, cat({hdr(0x42, "application/pdf", true), name_hdr("a.pdf"), app,
                                             hdr(0x49, "%PDF")}));
    ASSERT_FALSE(g_evts.empty());
    EXPECT_EQ(g_evts[0].event, k.with_id ? BPP_PR_JOB_DOC_EVT : BPP_PR_PUSH_EVT);
    EXPECT_EQ(g_evts[0].job_id, k.id);
    EXPECT_EQ(g_evts[0].text, "application/pdf|a.pdf");
    while (release()) {
    }
    EXPECT_EQ(calls().back(), "put_rsp 0x20");
    EXPECT_EQ(g_evts.back().event, BPP_PR_DOC_CMPL_EVT);
    EXPECT_EQ(files_.data["/spool/doc"], "%PDF");
    g_evts.clear();
  }
}

TEST_F(BppChan, AFailedStoreIsNotACompletedDocument) {
  struct Case {
    UINT16 fs_status;
    const char *rsp;
  } cases[] = {{6, "put_rsp 0x60"}, {1, "put_rsp 0x50"}};
  connected_printer();
  for (const Case &k : cases) {
    files_.write_status = k.fs_status;
    sr_req(kSrv, OBX_PUT_REQ_EVT, 0x02, cat({hdr(0x42, "text/plain", true), name_hdr("t.txt"), hdr(0x49, "text")}));
    while (release()) {
    }
    EXPECT_EQ(calls().back(), k.rsp);
    ASSERT_FALSE(g_evts.empty());
    EXPECT_EQ(g_evts.back().event, BPP_PR_DOC_FAIL_EVT);
    EXPECT_EQ(g_evts.back().status, k.fs_status);
    EXPECT_TRUE(files_.open.empty());
    for (auto &e : g_evts) EXPECT_NE(e.event, BPP_PR_DOC_CMPL_EVT);
    g_evts.clear();
  }
  // A packet with both a Body and an End-of-Body is Forbidden; without Type, Name and
  // Description it is a Bad Request.
  files_.write_status = 0;
  sr_req(kSrv, OBX_PUT_REQ_EVT, 0x02, cat({hdr(0x42, "text/plain", true), hdr(0x48, "a"), hdr(0x49, "b")}));
  release();
  EXPECT_EQ(calls().back(), "put_rsp 0x43");
  sr_req(kSrv, OBX_PUT_REQ_EVT, 0x02, hdr(0x49, "b"));
  EXPECT_EQ(calls().back(), "put_rsp 0x40");
}

TEST_F(BppChan, ClosingTheJobChannelStopsItsStatusServer) {
  connected_printer();
  ASSERT_EQ(bpp_cb.sts[0].state, BPP_SR_LISTEN);
  EXPECT_EQ(bpp_cb.jobs[0].obj_cl.state, BPP_CL_IDLE);
  sr_req(kSrv, OBX_CLOSE_IND_EVT, 0, {});
  EXPECT_EQ(bpp_cb.sts[0].state, BPP_SR_NONE);
  EXPECT_EQ(bpp_cb.jobs[0].obj_cl.state, BPP_CL_FREE);
  EXPECT_EQ(bpp_cb.jobs[0].srv.state, BPP_SR_LISTEN);
  auto c = calls();
  EXPECT_NE(std::find(c.begin(), c.end(), "stop " + std::to_string(kSrv + 1)), c.end());
}

}  // namespace

namespace {
// A sender's SOAP request as the sender's writer makes it, in one text.
std::string request_text(UINT16 op, UINT32 job_id) {
  tBPP_GET_MSG m{};
  m.op = op;
  m.job_id = job_id;
  m.p_list = &m.list;
  tBPP_SOAP_CB w{};
  bpp_soap_cb_reset(&w);
  char text[2000];
  std::string s;
  if (bpp_ssb_start_soap(&w, &m, text, sizeof(text)) == BPP_SUCCESS) s.assign(text, w.pkt.len);
  bpp_soap_cb_reset(&w);
  return s;
}

// A printer whose status server is connected and has the first packet of a GetEvent
// request for job 5 (answered Continue); the status server's handle.
tOBX_HANDLE BppChan::start_get_event() {
  connected_printer();
  const tOBX_HANDLE sts = kSrv + 1;
  sr_req(sts, OBX_CONNECT_REQ_EVT, 0x80, cat({{0x46, 0, 19}, Bytes(bpp_target[1].uuid, bpp_target[1].uuid + 16)}));
  EXPECT_EQ(calls().back(), "connect_rsp 0x20");
  const std::string req = request_text(BPP_OP_GET_EVENT, 5);
  EXPECT_FALSE(req.empty());
  g_evts.clear();
  sr_req(sts, OBX_GET_REQ_EVT, 0x03, cat({hdr(0x42, "x-obex/bt-SOAP", true), hdr(0x48, req)}), false);
  EXPECT_EQ(calls(), (std::vector<std::string>{"get_rsp 0x10"}));
  return sts;
}

TEST_F(BppChan, AGetEventStaysOpenUntilTheSenderAbortsIt) {
  const tOBX_HANDLE sts = start_get_event();
  // An answer before the request's last GET waits for it.
  btu([] { BPP_GetEventRsp(1, nullptr, 0); });
  EXPECT_TRUE(calls().empty());
  sr_req(sts, OBX_GET_REQ_EVT, 0x03, hdr(0x49, ""), true);
  ASSERT_EQ(g_evts.size(), 1u);  // reported once, though two packets ended after the envelope
  EXPECT_EQ(g_evts[0].event, BPP_PR_GET_EVENT_EVT);
  for (int k = 0; k < 50; k++) {
    auto c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0], "get_rsp 0x10");
    if (!(bpp_cb.sts[0].flags & BPP_SF_RSP)) break;
    sr_req(sts, OBX_GET_REQ_EVT, 0x03, {}, true);
  }
  sr_req(sts, OBX_GET_REQ_EVT, 0x03, {}, true);
  EXPECT_TRUE(calls().empty());
  for (int i = 0; i < 2; i++) {
    btu([] { BPP_GetEventRsp(1, nullptr, 0); });
    EXPECT_TRUE(contains(drain_event_rsp(sts), "GetEventResponse>"));
    // The sender's next GET waits for the next event.
    sr_req(sts, OBX_GET_REQ_EVT, 0x03, {}, true);
    EXPECT_TRUE(calls().empty());
  }
  g_evts.clear();
  sr_req(sts, OBX_ABORT_REQ_EVT, 0x7F, {}, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"abort_rsp 0x20"}));
  ASSERT_EQ(g_evts.size(), 1u);
  EXPECT_EQ(g_evts[0].event, BPP_PR_GET_EVENT_END_EVT);
  // A response that answers no request is an internal error.
  btu([] { BPP_CancelJobRsp(1, BPP_JOB_CHANNEL, 5, 0); });
  EXPECT_EQ(calls(), (std::vector<std::string>{"get_rsp 0x50"}));
}

// The application may give the next event before the sender's next GET has arrived: the
// event waits for that GET instead of going out as a response nobody asked for.
TEST_F(BppChan, AnEventGivenBeforeTheSendersNextGetWaitsForIt) {
  const tOBX_HANDLE sts = start_get_event();
  sr_req(sts, OBX_GET_REQ_EVT, 0x03, hdr(0x49, ""), true);
  btu([] { BPP_GetEventRsp(1, nullptr, 0); });
  EXPECT_TRUE(contains(drain_event_rsp(sts), "GetEventResponse>"));
  // The next event comes before the sender's next GET: it waits for it.
  btu([] { BPP_GetEventRsp(1, nullptr, 0); });
  EXPECT_TRUE(calls().empty()) << "no response without a request";
  sr_req(sts, OBX_GET_REQ_EVT, 0x03, {}, true);
  EXPECT_TRUE(contains(drain_event_rsp(sts), "GetEventResponse>"));
  // The next GET waits again; an abort ends the exchange and drops nothing unanswered.
  sr_req(sts, OBX_GET_REQ_EVT, 0x03, {}, true);
  EXPECT_TRUE(calls().empty());
  sr_req(sts, OBX_ABORT_REQ_EVT, 0x7F, {}, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"abort_rsp 0x20"}));
  EXPECT_EQ(bpp_cb.sts[0].evt_get_held, 0);
  EXPECT_EQ(bpp_cb.sts[0].evt_rsp_waiting, 0);
}

TEST_F(BppChan, AnAbortDuringAWriteIsAnsweredWhenTheWriteReturns) {
  connected_printer();
  sr_req(kSrv, OBX_PUT_REQ_EVT, 0x02, cat({hdr(0x42, "text/plain", true), name_hdr("t.txt"), hdr(0x48, "part")}),
         false);
  release();  // open: the write call-out is out
  EXPECT_EQ(files_.held.size(), 1u);
  g_evts.clear();
  sr_req(kSrv, OBX_ABORT_REQ_EVT, 0x7F, {}, true);
  EXPECT_TRUE(calls().empty());
  release();
  EXPECT_EQ(calls(), (std::vector<std::string>{"abort_rsp 0x20"}));
  ASSERT_EQ(g_evts.size(), 1u);
  EXPECT_EQ(g_evts[0].event, BPP_PR_ABORT_EVT);
  EXPECT_TRUE(files_.open.empty());
}
}  // namespace

namespace {
// The printer's answer to OP for JOB, as the printer role's writer makes it.
std::string response_text(UINT16 op, UINT32 job) {
  tBPP_GET_MSG rsp{};
  rsp.op = op;
  rsp.job_id = job;
  rsp.p_list = &rsp.list;
  tBPP_SOAP_CB w{};
  bpp_soap_cb_reset(&w);
  char text[2000];
  std::string s;
  if (bpp_psb_start_soap(&w, &rsp, text, sizeof(text)) == BPP_RSP_OK) s.assign(text, w.pkt.len);
  bpp_soap_cb_reset(&w);
  return s;
}

TEST_F(BppChan, JobResponsesGiveTheirJobIds) {
  const UINT16 ops[] = {BPP_OP_CANCEL_JOB, BPP_OP_CREATE_JOB};
  connected_sender();
  for (UINT16 op : ops) {
    if (op == BPP_OP_CANCEL_JOB) {
      btu([] { BPP_AbortDoc(42, BPP_JOB_CHANNEL); });
    } else {
      tBPP_JOB_PARAMS jp{};
      jp.cancel_on_lost = 2;
      btu([&] { BPP_CreateJob(&jp, false); });
    }
    for (int i = 0; i < 50; i++) {
      auto c = calls();
      ASSERT_EQ(c.size(), 1u);
      if (c[0] == "get_req final") break;
      cl_rsp(OBX_GET_RSP_EVT, 0x10);
    }
    g_evts.clear();
    const std::string body = response_text(op, 42);
    ASSERT_FALSE(body.empty());
    cl_rsp(OBX_GET_RSP_EVT, 0x20, cat({hdr(0x42, "x-obex/bt-SOAP", true), hdr(0x49, body)}));
    ASSERT_EQ(g_evts.size(), 1u) << op;
    EXPECT_EQ(g_evts[0].event, op);
    EXPECT_EQ(g_evts[0].job_id, 42u) << op;
  }
}
}  // namespace

// ---- The sender's referenced-object server ------------------------------------------------------
class BppRefObj : public BppChan {
 protected:
  // A sender connected to the printer 01:02:03:04:05:06 that pushes a document with referenced
  // objects: the server is listening; its OBEX handle is srv_.
  void SetUp() override {
    BppChan::SetUp();
    tBPP_SND_START s{};
    s.fs = kFs;
    s.p_cback = snd_cback;
    s.scn = 5;
    const BD_ADDR a = {1, 2, 3, 4, 5, 6};
    memcpy(s.bd_addr, a, 6);
    btu([&] { BPP_StartSender(&s); });
    cl_rsp(OBX_CONNECT_RSP_EVT, 0x20);
    calls();
    events();
    files_.data["/d"] = "doc";
    files_.data["/pics/a.jpg"] = std::string(1000, 'j');
    btu([] { BPP_SendDoc(0, "/d", "application/vnd.pwg-xhtml-print+xml", 1); });
    std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0].rfind("security orig=0 id=24 scn=", 0), 0u) << c[0];
    EXPECT_EQ(c[1].rfind("start scn=", 0), 0u) << c[1];
    EXPECT_NE(c[1].find("target=16"), std::string::npos);
    ASSERT_FALSE(g_evts.empty());
    EXPECT_EQ(g_evts[0].chnl, BPP_OBJECT_CHANNEL);
    EXPECT_EQ(g_evts[0].event, BPP_SND_START_EVT);
    EXPECT_EQ(g_evts[0].status, BPP_SUCCESS);
    g_evts.clear();
    srv_ = bpp_snd_cb.obj_srv.obx_handle;
    EXPECT_EQ(bpp_snd_cb.obj_srv_runs, 1);
    // The document goes out; the printer's answers do not matter here.
    while (release()) {
    }
    calls();
    events();
  }
  void TearDown() override {
    btu([] {
      tBPP_SR_CB &o = bpp_snd_cb.obj_srv;
      if (o.state == BPP_SR_NONE) return;
      o.flags |= BPP_SF_DISABLE;
      bpp_sr_sm_event(&o, BPP_PR_MSG_API_STOP);
      if (o.state != BPP_SR_NONE) bpp_sr_sm_event(&o, BPP_PR_MSG_OBX_CLOSE);
    });
    while (release()) {
    }
    BppChan::TearDown();
  }
  void connect_printer() {
    Bytes t(bpp_target[2].uuid, bpp_target[2].uuid + 16);
    sr_req(srv_, OBX_CONNECT_REQ_EVT, 0x80, cat({{0x46, 0, 19}, t}));
    ASSERT_EQ(calls(), std::vector<std::string>{"connect_rsp 0x20"});
  }
  static Bytes params(const std::vector<std::pair<UINT8, UINT32>> &items) {
    Bytes v;
    for (auto [tag, val] : items) v.insert(v.end(), {tag, 4, UINT8(val >> 24), UINT8(val >> 16), UINT8(val >> 8), UINT8(val)});
    return cat({{0x4C, 0, UINT8(3 + v.size())}, v});
  }
  void get(const Bytes &hdrs) { sr_req(srv_, OBX_GET_REQ_EVT, 0x03, hdrs); }
  static Bytes ref_type() { return hdr(0x42, BPP_REF_OBJ_TYPE, true); }
  tOBX_HANDLE srv_ = 0;
};

// The object's window: offset and count by their tags, each item read by its own length
// within the header (other tags and lengths skipped, an item past the header's end ignored),
// the Length of the first response cut to the file, the file size once tag 4 asked for it
// (and ever after).
TEST_F(BppRefObj, AGetSendsTheObjectsWindowWithItsLength) {
  connect_printer();
  const struct {
    std::vector<std::pair<UINT8, UINT32>> app;
    Bytes raw;  // the parameters' bytes, where `app` is empty
    const char *req;
    const char *length;  // the Length header's bytes
    bool size;
    const char *progress;  // the last progress: bytes sent from the offset on / file size
  } cases[] = {
      {{{1, 100}, {2, 0}}, {}, "img1 offset=100 count=0", "\xC3\x00\x00\x03\x84", false, "1000/1000"},
      {{{2, 50}, {1, 900}}, {}, "img1 offset=900 count=50", "\xC3\x00\x00\x00\x32", false, "950/1000"},
      {{}, {7, 2, 0, 0, 1, 2, 0, 5, 2, 4, 0, 0, 0, 10}, "img1 offset=0 count=10", "\xC3\x00\x00\x00\x0A", false,
       "10/1000"},
      {{}, {1, 4, 0, 0, 3, 0xDE, 4, 9, 0}, "img1 offset=990 count=0", "\xC3\x00\x00\x00\x0A", false, "1000/1000"},
      {{{1, 2000}, {2, 0}, {4, 0}}, {}, "img1 offset=2000 count=0", "\xC3\x00\x00\x00\x00", true, ""},
      {{}, {}, "img1 offset=0 count=0", "\xC3\x00\x00\x03\xE8", true, "1000/1000"},  // the size stays asked for
  };
  for (const auto &c : cases) {
    Bytes h = cat({ref_type(), name_hdr("img1")});
    if (!c.app.empty()) h = cat({h, params(c.app)});
    if (!c.raw.empty()) h = cat({h, {0x4C, 0, UINT8(3 + c.raw.size())}, c.raw});
    get(h);
    ASSERT_EQ(g_evts.size(), 1u);
    EXPECT_EQ(g_evts[0].event, BPP_SND_GET_REF_OBJ_EVT);
    EXPECT_EQ(g_evts[0].text, c.req);
    g_evts.clear();
    EXPECT_TRUE(calls().empty()) << "no response before the application's answer";
    files_.calls.clear();
    btu([] { BPP_GetRefObjRsp("/pics/a.jpg"); });
    EXPECT_EQ(files_.calls, std::vector<std::string>{"open /pics/a.jpg 0"});
    release();
    ASSERT_EQ(calls(), std::vector<std::string>{"get_rsp 0x10"});
    const std::string len_hdr(c.length, 5);
    EXPECT_TRUE(contains(pkts_[0], len_hdr)) << kit::hex(pkts_[0].data(), pkts_[0].size(), "");
    EXPECT_EQ(contains(pkts_[0], std::string("\x04\x04\x00\x00\x03\xE8", 6)), c.size);
    // The data go in as many responses as the packets need; the last one ends the Body.
    std::vector<std::string> got;
    for (int i = 0; i < 40 && got != std::vector<std::string>{"get_rsp 0x20"}; i++) {
      get({});
      release();
      got = calls();
      ASSERT_FALSE(got.empty());
      if (got[0] == "get_rsp 0x10") {
        EXPECT_FALSE(contains(pkts_[0], std::string("\x49", 1))) << "no End-of-Body yet";
      }
    }
    ASSERT_EQ(got, std::vector<std::string>{"get_rsp 0x20"}) << c.req;
    EXPECT_TRUE(contains(pkts_[0], std::string("\x49", 1))) << "End-of-Body";
    std::string progress;
    for (const Ev &e : g_evts)
      if (e.event == BPP_SND_PROGRESS_EVT) progress = e.text;
    EXPECT_EQ(progress, c.progress) << c.req;
    for (const auto &f : files_.open) EXPECT_NE(f.second.first, "/pics/a.jpg") << "the object's file is closed";
    g_evts.clear();
  }
}

// Refusals: a SOAP Type, no Type, no Name; no answer or an empty one; a file that does not open.
TEST_F(BppRefObj, BadRequestsAndMissingObjectsAreRefused) {
  connect_printer();
  const struct {
    Bytes hdrs;
    const char *answer;  // the application's path, null: not asked
    const char *rsp;
  } cases[] = {
      {cat({hdr(0x42, BPP_SOAP_TYPE, true), name_hdr("a")}), nullptr, "get_rsp 0x40"},
      {name_hdr("a"), nullptr, "get_rsp 0x40"},
      {ref_type(), nullptr, "get_rsp 0x43"},
      {cat({ref_type(), name_hdr("a")}), "", "get_rsp 0x44"},
  };
  for (const auto &c : cases) {
    get(c.hdrs);
    if (c.answer) {
      ASSERT_EQ(events(), std::vector<UINT8>{BPP_SND_GET_REF_OBJ_EVT});
      const std::string a = c.answer;
      btu([&] { BPP_GetRefObjRsp(a.c_str()); });
    }
    EXPECT_EQ(calls(), std::vector<std::string>{c.rsp});
    EXPECT_TRUE(events().empty());
  }
  get(cat({ref_type(), name_hdr("a")}));
  events();
  btu([] { BPP_GetRefObjRsp("/pics/none.jpg"); });
  release();
  EXPECT_EQ(calls(), std::vector<std::string>{"get_rsp 0x44"});
  // An answer with no request waiting goes nowhere.
  btu([] { BPP_GetRefObjRsp("/pics/a.jpg"); });
  EXPECT_TRUE(calls().empty());
}

// Only the job's printer, with the Referenced Objects target, may connect.
TEST_F(BppRefObj, OnlyTheJobsPrinterWithTheTargetConnects) {
  Bytes dp(bpp_target[0].uuid, bpp_target[0].uuid + 16);
  sr_req(srv_, OBX_CONNECT_REQ_EVT, 0x80, cat({{0x46, 0, 19}, dp}));
  EXPECT_EQ(calls(), std::vector<std::string>{"connect_rsp 0x53"});
  Bytes ro(bpp_target[2].uuid, bpp_target[2].uuid + 16);
  BT_HDR *p = pkt(OBX_CONNECT_REQ_EVT, 0x80, cat({{0x46, 0, 19}, ro}));
  tOBX_EVT_PARAM param{};
  const BD_ADDR other = {9, 9, 9, 9, 9, 9};
  memcpy(param.conn.peer_addr, other, 6);
  btu([&] { bpp_obx_sr_cback(srv_, OBX_CONNECT_REQ_EVT, param, p); });
  EXPECT_EQ(calls(), std::vector<std::string>{"connect_rsp 0x53"});
  EXPECT_EQ(bpp_snd_cb.obj_srv.state, BPP_SR_LISTEN);
  connect_printer();
}

// The printer's close completes the document on channel 3 and takes the server down with its
// record; a second push with the flag while the server runs starts none.
TEST_F(BppRefObj, ThePrintersCloseCompletesTheDocumentAndEndsTheServer) {
  btu([] { BPP_SendDoc(0, "/d", "application/vnd.pwg-xhtml-print+xml", 1); });
  for (const std::string &c : calls()) EXPECT_EQ(c.rfind("start", 0), std::string::npos) << c;
  g_evts.clear();
  const UINT32 rec = bpp_snd_cb.obj_sdp_handle;
  ASSERT_NE(rec, 0u);
  connect_printer();
  sr_req(srv_, OBX_CLOSE_IND_EVT, 0, {});
  ASSERT_EQ(g_evts.size(), 2u);
  EXPECT_EQ(g_evts[0].chnl, BPP_OBJECT_CHANNEL);
  EXPECT_EQ(g_evts[0].event, BPP_SND_DOC_CMPL_EVT);
  EXPECT_EQ(g_evts[0].status, BPP_SUCCESS);
  EXPECT_EQ(g_evts[1].event, BPP_SND_CLOSE_EVT);
  EXPECT_EQ(calls(), std::vector<std::string>{"stop " + std::to_string(srv_)});
  EXPECT_EQ(bpp_snd_cb.obj_srv.state, BPP_SR_NONE);
  EXPECT_EQ(bpp_snd_cb.obj_srv_runs, 0);
  UINT8 b[64];
  int len = sizeof(b);
  EXPECT_LT(SDP_ReadRecord(rec, b, &len), 0) << "the record is gone";
}

// The sender's stop while a printer is on the object channel ends that session too: its
// close is reported on channel 3 (no document completion) and the server goes with its record.
TEST_F(BppRefObj, TheSendersStopReportsTheObjectChannelsClose) {
  btu([] { BPP_SendDoc(0, "/d", "application/vnd.pwg-xhtml-print+xml", 1); });
  connect_printer();
  g_evts.clear();
  btu([] { BPP_StopSender(); });
  sr_req(srv_, OBX_CLOSE_IND_EVT, 0, {});
  std::vector<UINT8> obj;
  for (const auto &e : g_evts)
    if (e.chnl == BPP_OBJECT_CHANNEL) obj.push_back(e.event);
  EXPECT_EQ(obj, std::vector<UINT8>{BPP_SND_CLOSE_EVT});
  EXPECT_EQ(bpp_snd_cb.obj_srv.state, BPP_SR_NONE);
  EXPECT_EQ(bpp_snd_cb.obj_srv_runs, 0);
}

// ---- The printer's referenced-object client ----------------------------------------------------
// The job server's client searches the sender's Referenced Objects service, connects with its
// target, and fetches an object into a local file over as many GETs as the sender continues;
// a fetch of count 0 asks for the size only and opens no local file.
TEST_F(BppChan, APrinterFetchesAReferencedObjectIntoALocalFile) {
  connected_printer();
  btu([] { BPP_ConRefObjService(1); });
  EXPECT_EQ(calls(), std::vector<std::string>{"sdp_search"});
  tBPP_CL_CB &cl = bpp_cb.jobs[0].obj_cl;
  btu([&] {
    tBPP_SDP_MSG r{};
    r.hdr.event = BPP_SND_MSG_SDP_RESULT;
    r.scn = 9;
    if (cl.p_db) GKI_freebuf(cl.p_db);
    cl.p_db = nullptr;
    bpp_cl_sm_execute(&cl, BPP_SND_MSG_SDP_RESULT, reinterpret_cast<BT_HDR *>(&r));
  });
  std::vector<std::string> c = calls();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c.back(), "connect_req scn=9");
  EXPECT_TRUE(contains(pkts_.back(), std::string(reinterpret_cast<const char *>(bpp_target[2].uuid), 16)));
  cl_rsp(OBX_CONNECT_RSP_EVT, 0x20);
  ASSERT_EQ(events(), std::vector<UINT8>{BPP_PR_CON_EVT});

  btu([] { BPP_GetRefObj(1, "/spool/img1.jpg", "img1.jpg", 100, 900, TRUE); });
  EXPECT_EQ(files_.calls.back(), "open /spool/img1.jpg 4353");
  release();
  ASSERT_EQ(calls(), std::vector<std::string>{"get_req final"});
  EXPECT_TRUE(contains(pkts_[0], std::string("x-obex/referencedobject")));
  EXPECT_TRUE(contains(pkts_[0], std::string("\x01\x04\x00\x00\x00\x64\x02\x04\x00\x00\x03\x84\x04\x04\x00\x00\x00\x00", 18)))
      << kit::hex(pkts_[0].data(), pkts_[0].size(), "");
  cl_rsp(OBX_GET_RSP_EVT, 0x10, hdr(0x48, "abc"));
  release();
  ASSERT_EQ(calls(), std::vector<std::string>{"get_req final"});
  cl_rsp(OBX_GET_RSP_EVT, 0x20, hdr(0x49, "de"));
  release();
  ASSERT_FALSE(g_evts.empty());
  EXPECT_EQ(g_evts.back().event, BPP_PR_REF_OBJ_CMPL_EVT);
  EXPECT_EQ(g_evts.back().chnl, BPP_OBJECT_CHANNEL);
  EXPECT_EQ(g_evts.back().status, 0x20);
  EXPECT_EQ(files_.data["/spool/img1.jpg"], "abcde");
  EXPECT_TRUE(files_.open.empty());
  g_evts.clear();

  files_.calls.clear();
  btu([] { BPP_GetRefObj(1, "", "img2.jpg", 0, 0, TRUE); });
  EXPECT_EQ(calls(), std::vector<std::string>{"get_req final"});
  EXPECT_TRUE(files_.calls.empty()) << "no local file for the size alone";
  cl_rsp(OBX_GET_RSP_EVT, 0x20);
  ASSERT_EQ(g_evts.size(), 1u);
  EXPECT_EQ(g_evts[0].event, BPP_PR_REF_OBJ_CMPL_EVT);
  btu([] { BPP_DisconRefObjService(1); });
  EXPECT_EQ(calls(), std::vector<std::string>{"disconnect_req"});
}

// The imaging roles driven message by message: the API's posts are taken from a queue and
// run on this thread as the BTU task would, OBEX, SDP and registration calls are recorded,
// and the file call-outs answer when the test says.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bip_rig.h"
#include "btu_ext.h"
#include "kit_hex.h"
#include "obx_req.h"

using ops_rig::Bytes;
using ops_rig::body_hdr;
using ops_rig::cat;
using ops_rig::len_hdr;
using ops_rig::name_hdr;
using ops_rig::obx_hdr;
using ops_rig::type_hdr;

namespace {

const BD_ADDR kPeer = {0x00, 0x1B, 0xDC, 0x0F, 0x10, 0x20};
// Differs from kPeer only in the last byte, so refusing it shows that the whole address is
// compared.
const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x10, 0x21};
constexpr tOBX_HANDLE kObx = 0x21;

// A copy of one user event. The record behind p_data is only read during the callback, so what the
// checks need is stored here.
struct Evt {
  uint8_t event, status;
  std::string text;   // an event's text
  Bytes data;         // the first bytes of its record
};

struct Rig;
Rig *g_rig = nullptr;

// A missing packet gives "-" and a packet without bytes gives nothing, which is how "abort -" and
// the empty "get 1 " differ in the expected calls.
std::string hex_of(const BT_HDR *p) {
  return p ? kit::hex(p->data + p->offset, p->len, "") : std::string("-");
}

struct Rig {
  // Messages posted by the API or by the file answers wait here until a test takes something. A
  // test can therefore look at a message before the role has run it.
  std::deque<BT_HDR *> queue;
  std::vector<std::string> calls;
  std::vector<Evt> evts;
  // Records differ in size by event, and copying more than a record holds would read past it. A
  // test sets this to the size of the event it expects before that event is raised; at 0 no record
  // bytes are kept.
  size_t evt_bytes = 0;  // how much of a record an event keeps
  std::vector<std::string> fs;
  uint8_t connect_result = OBX_SUCCESS;
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;

  static void rec(const std::string &s) { g_rig->calls.push_back(s); }
  // Records one OBEX call and frees its packet, since the real calls take the packet over. The
  // code is written in decimal, so continue (0x10) shows as 16 and success (0x20) as 32; a
  // negative number is left out.
  static tOBX_STATUS pkt_call(const char *what, BT_HDR *p, int a = -1) {
    rec(std::string(what) + (a >= 0 ? " " + std::to_string(a) : "") + " " + hex_of(p));
    if (p) GKI_freebuf(p);
    return OBX_SUCCESS;
  }
  static const tBIP_OPS ops;

  Rig() {
    g_rig = this;
    bip_set_ops(&ops);
    BIP_SetFsCbacks(fs_open, fs_close, fs_read, fs_write, fs_seek);
  }
  // Runs what is still queued while the operations and g_rig are in place, because the handlers
  // use both. It also returns the queued buffers to their pools before the fixture counts them.
  ~Rig() {
    pump();
    bip_set_ops(nullptr);
    g_rig = nullptr;
  }
  // The message leaves the queue before it runs, as its handler may post more, and the loop goes
  // on until none is left. The buffer is freed here, not by the handler.
  void pump() {
    while (!queue.empty()) {
      BT_HDR *p = queue.front();
      queue.pop_front();
      bip_proc_btu_event(p);
      GKI_freebuf(p);
    }
  }
  // Runs the pending messages first, then hands over the recorded calls and forgets them. Taking
  // any one of the three lists runs the whole queue, so the other two may grow as well.
  std::vector<std::string> take() {
    pump();
    std::vector<std::string> r;
    r.swap(calls);
    return r;
  }
  std::vector<std::string> take_fs() {
    pump();
    std::vector<std::string> r;
    r.swap(fs);
    return r;
  }
  std::vector<Evt> take_evts() {
    pump();
    std::vector<Evt> r;
    r.swap(evts);
    return r;
  }
  static void cback(uint8_t event, void *p_data, tBIP_STATUS st) {
    Evt e{event, st, "", {}};
    // For an API error and a failed search p_data points to a text; for the other events it is a
    // record, which must not be read as a string.
    const bool text = (event == BIP_IP_API_ERR_EVT) || (event == BIP_IP_SDP_EVT && st != 0);
    if (p_data && text) e.text = static_cast<const char *>(p_data);
    // The start, connect and get-finished events carry a handle, an address and a code.
    size_t n = event == 0 ? 1 : event == 1 ? 6 : event == BIP_IP_GET_FINAL_EVT ? 1 : g_rig->evt_bytes;
    // The fixed sizes are an upper bound too: a test that asked for no bytes gets none, even for
    // the events with a known size.
    if (n > g_rig->evt_bytes) n = g_rig->evt_bytes;
    if (p_data && n) e.data.assign(static_cast<uint8_t *>(p_data), static_cast<uint8_t *>(p_data) + n);
    g_rig->evts.push_back(e);
  }
  // Only notes the request. The file opens when the test calls answer(), so the time between
  // request and answer can be used for aborts and other events.
  static void fs_open(const char *p, int flags, UINT32, UINT16 evt, UINT8) {
    char b[64];
    snprintf(b, sizeof b, " flags=%x evt=%x", flags, evt);
    g_rig->fs.push_back(std::string("open ") + p + b);
  }
  static UINT8 fs_close(int fd, UINT8) {
    g_rig->fs.push_back("close " + std::to_string(fd));
    return 0;
  }
  static void fs_read(int fd, UINT8 *p, UINT16 len, UINT16 evt, UINT8) {
    // Remembers where the role wants the data, so that read_answer can place the bytes there. The
    // event prints as its low byte in decimal: 0x6342 appears as 66.
    g_rig->read_to = p;
    g_rig->fs.push_back("read " + std::to_string(fd) + " " + std::to_string(len) + " evt=" + std::to_string(evt & 0xFF));
  }
  static void fs_write(int fd, const UINT8 *p, UINT16 len, UINT16, UINT8) {
    g_rig->fs.push_back("write " + std::to_string(fd) + " " + std::string(reinterpret_cast<const char *>(p), len));
  }
  static void fs_seek(int fd, INT32 off, INT16, UINT8) {
    g_rig->fs.push_back("seek " + std::to_string(fd) + " " + std::to_string(off));
  }
  UINT8 *read_to = nullptr;

  // A file answer, as the call-ins post it.
  void answer(uint16_t event, int fd, uint16_t status, uint32_t n) {
    // A message of the same form as the real call-ins post, so the role's own dispatcher handles
    // it. It goes to the queue and has no effect until the next take.
    auto *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE + sizeof(tGOEP_FS_RSP_MSG)));
    p->event = event;
    p->len = p->offset = p->layer_specific = 0;
    auto *r = reinterpret_cast<tGOEP_FS_RSP_MSG *>(p->data);
    *r = {};
    r->fd = static_cast<UINT32>(fd);
    r->status = status;
    // The low five bits tell an open answer from the others. An open reports the file's size, a
    // read the number of bytes read.
    if ((event & 0x1F) == BIP_CMD_CI_OPEN) r->file_size = n;
    else r->bytes_read = static_cast<UINT16>(n);
    queue.push_back(p);
  }
  void read_answer(uint16_t event, const std::string &bytes, uint16_t status) {
    // Needs an outstanding read, whose buffer it fills first. The descriptor is always 7; the role
    // goes by the one from its open answer, so a file opened as 4 is still closed as 4.
    memcpy(read_to, bytes.data(), bytes.size());
    answer(event, 7, status, static_cast<uint32_t>(bytes.size()));
  }
  // A received OBEX packet: the code or opcode byte, its length, (connect fields,) headers.
  static BT_HDR *packet(tOBX_EVENT ev, uint8_t first, const Bytes &hdrs) {
    const bool conn = ev == OBX_CONNECT_REQ_EVT || ev == OBX_CONNECT_RSP_EVT;
    // Three bytes of code and length, and for a connect four more: version 0x10, flags 0 and the
    // packet size 0x1F90, which is 8080. The length field counts all of these and the headers.
    const size_t len = (conn ? 7 : 3) + hdrs.size();
    // A packet longer than the public pools' buffers comes in one of OBEX's large ones.
    const size_t need = BT_HDR_SIZE + len;
    auto *p = static_cast<BT_HDR *>(need > GKI_BUF3_SIZE ? GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID)
                                                         : GKI_getbuf(static_cast<UINT16>(need)));
    p->event = ev;
    p->offset = 0;
    p->len = static_cast<UINT16>(len);
    p->layer_specific = 0;
    p->data[0] = first;
    p->data[1] = static_cast<UINT8>(len >> 8);
    p->data[2] = static_cast<UINT8>(len);
    if (conn) p->data[3] = 0x10, p->data[4] = 0, p->data[5] = 0x1F, p->data[6] = 0x90;
    if (!hdrs.empty()) memcpy(p->data + (conn ? 7 : 3), hdrs.data(), hdrs.size());
    return p;
  }
  // Delivers a server's answer to the client role. The first packet byte gets OBEX's final bit, so
  // success 0x20 is stored as 0xA0 while the callback is given the plain code. The packet is
  // handed over with the call.
  void client_evt(tOBX_EVENT ev, uint8_t rsp, const Bytes &hdrs, const BD_ADDR peer = kPeer) {
    tOBX_EVT_PARAM param{};
    memcpy(param.conn.peer_addr, peer, 6);
    bip_obx_cl_cback(kObx, ev, rsp, param, packet(ev, static_cast<uint8_t>(rsp | 0x80), hdrs));
  }
  // Delivers a client's request to the server role. Only the parameter member for that event is
  // filled in: the address for a connect, final and type for a put; everything else, close and
  // abort included, takes the last branch.
  void server_evt(tOBX_EVENT ev, uint8_t opcode, const Bytes &hdrs, bool final = true, uint8_t put_type = 0,
                  const BD_ADDR peer = kPeer) {
    tOBX_EVT_PARAM param{};
    if (ev == OBX_CONNECT_REQ_EVT) memcpy(param.conn.peer_addr, peer, 6);
    else if (ev == OBX_PUT_REQ_EVT) param.put.final = final, param.put.type = put_type;
    else param.get.final = final;
    bip_obx_sr_cback(kObx, ev, param, packet(ev, opcode, hdrs));
  }
};

// The entries go by position and must keep the order of the fields in tBIP_OPS. Neighbours such as
// put and get have the same signature, so swapping them would compile and merely record the wrong
// name.
const tBIP_OPS Rig::ops = {
    [](const BD_ADDR, uint8_t scn, uint16_t mtu, tOBX_CL_CBACK *, tOBX_HANDLE *h, BT_HDR *p) -> tOBX_STATUS {
      *h = kObx;
      pkt_call(("connect scn=" + std::to_string(scn) + " mtu=" + std::to_string(mtu)).c_str(), p);
      // The one call whose result a test can choose; the success from pkt_call is dropped here.
      return g_rig->connect_result;
    },
    [](tOBX_HANDLE, BOOLEAN f, BT_HDR *p) { return pkt_call("put", p, f); },
    [](tOBX_HANDLE, BOOLEAN f, BT_HDR *p) { return pkt_call("get", p, f); },
    [](tOBX_HANDLE, BT_HDR *p) { return pkt_call("abort", p); },
    [](tOBX_HANDLE, BT_HDR *p) { return pkt_call("disconnect", p); },
    [](tOBX_HANDLE, const uint8_t *, uint8_t pl, const uint8_t *, uint8_t ul, BOOLEAN) -> tOBX_STATUS {
      rec("auth_response pwd=" + std::to_string(pl) + " uid=" + std::to_string(ul));
      return OBX_SUCCESS;
    },
    [](tOBX_StartParams *sp, tOBX_HANDLE *h) -> tOBX_STATUS {
      *h = kObx;
      // The 99 stands for no Target at all, which keeps it apart from a Target of length 0, the
      // value the responder is expected to pass.
      rec("start_server scn=" + std::to_string(sp->scn) + " auth=" + std::to_string(sp->authenticate) +
          " target_len=" + std::to_string(sp->p_target ? sp->p_target->len : 99));
      return OBX_SUCCESS;
    },
    [](tOBX_HANDLE) -> tOBX_STATUS {
      rec("stop_server");
      return OBX_SUCCESS;
    },
    [](tOBX_HANDLE, uint8_t c, BT_HDR *p) { return pkt_call("connect_rsp", p, c); },
    [](tOBX_HANDLE, uint8_t c, BT_HDR *p) { return pkt_call("disconnect_rsp", p, c); },
    [](tOBX_HANDLE, uint8_t c, BT_HDR *p) { return pkt_call("put_rsp", p, c); },
    [](tOBX_HANDLE, uint8_t c, BT_HDR *p) { return pkt_call("get_rsp", p, c); },
    [](tOBX_HANDLE, uint8_t c, BT_HDR *p) { return pkt_call("abort_rsp", p, c); },
    [](tOBX_HANDLE, const uint8_t *, uint8_t pl, const uint8_t *, uint8_t ul) -> tOBX_STATUS {
      rec("password pwd=" + std::to_string(pl) + " uid=" + std::to_string(ul));
      return OBX_SUCCESS;
    },
    [](tOBX_HANDLE, BD_ADDR a) -> uint16_t {
      // Reports kPeer as the connected device whatever handle is asked about.
      memcpy(a, kPeer, 6);
      return 0x1001;
    },
    [](const char *name, UINT32 *h, UINT8 scn, UINT8, const UINT16 *cls, UINT16 prof, UINT16 ver) -> tGOEP_STATUS {
      *h = 0x10010;
      char b[96];
      snprintf(b, sizeof b, "register '%s' scn=%d class=%04x profile=%04x version=%04x", name, scn, cls[0], prof, ver);
      rec(b);
      return GOEP_SUCCESS;
    },
    [](BOOLEAN orig, const char *, UINT8 id, UINT8 lvl, UINT8 scn) -> BOOLEAN {
      rec("security orig=" + std::to_string(orig) + " id=" + std::to_string(id) + " level=" + std::to_string(lvl) +
          " scn=" + std::to_string(scn));
      return TRUE;
    },
    [](UINT32, UINT16 id, UINT8 type, UINT32 len, const UINT8 *v) -> BOOLEAN {
      char b[32];
      snprintf(b, sizeof b, "attr %04x type=%d ", id, type);
      rec(b + kit::hex(v, len, ""));
      return TRUE;
    },
    [](UINT32) -> BOOLEAN {
      rec("delete_record");
      return TRUE;
    },
    [](const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *cb) -> BOOLEAN {
      // Keeps the completion callback without calling it. The search stays open until the test
      // finishes it through sdp_cb.
      g_rig->sdp_cb = cb;
      rec("sdp_search");
      return TRUE;
    },
    [](const tBIP_COD *c, UINT8 cmd) -> BOOLEAN {
      char b[48];
      snprintf(b, sizeof b, "cod %02x %02x %04x cmd=%d", c->minor, c->major, c->service, cmd);
      rec(b);
      return TRUE;
    },
    [](BT_HDR *p) { g_rig->queue.push_back(p); },
};

Bytes str(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Service numbers start at 1 and the table at 0, hence the subtraction; the header carries that
// service's 16-byte UUID.
Bytes target(uint8_t svc) { return obx_hdr(OBX_HI_TARGET, Bytes(bip_target_servers[svc - 1].uuid, bip_target_servers[svc - 1].uuid + 16)); }
// The handle as a peer sends it: two bytes for each character, high byte first, and a two-byte
// terminator.
Bytes hdl_hdr(const std::string &h) {
  Bytes v;
  for (char c : h) v.insert(v.end(), {0, uint8_t(c)});
  v.insert(v.end(), {0, 0});
  return obx_hdr(BIP_HI_IMG_HDL, v);
}
Bytes app_params(std::initializer_list<Bytes> items) {
  Bytes v;
  for (const Bytes &i : items) v.insert(v.end(), i.begin(), i.end());
  return obx_hdr(OBX_HI_APP_PARMS, v);
}
std::string hexs(const Bytes &b) { return kit::hex(b.data(), b.size(), ""); }
class BipRoles : public BipTest {
 protected:
  // The initiator connected to a push responder on channel 3.
  void connect_initiator(Rig &r, uint8_t svc = BIP_SVC_IMAGE_PUSH) {
    tBIP_IP_START st{};
    st.service = svc;
    st.p_cback = Rig::cback;
    memcpy(st.bd_addr, kPeer, 6);
    // Giving the channel lets the role connect directly. With it left at 0, as in the search test
    // at the end, the role starts an SDP search instead.
    st.scn = 3;
    // 0x12 comes back as "level=18" in the recorded security call. That call has to come before
    // the connect, so the order of the two is checked.
    st.sec_mask = 0x12;
    ASSERT_EQ(BIP_StartInitiator(&st), BIP_SUCCESS);
    auto calls = r.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "security orig=1 id=35 level=18 scn=3");
    // The connect carries the service's Target.
    EXPECT_EQ(calls[1].rfind("connect scn=3 mtu=8080 ", 0), 0u);
    EXPECT_NE(calls[1].find(hexs(target(svc))), std::string::npos);
    // The connection counts as up only once the peer has accepted. The start event and the connect
    // event are then both there, in that order.
    r.client_evt(OBX_CONNECT_RSP_EVT, OBX_RSP_OK, {});
    auto e = r.take_evts();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].event, BIP_IP_START_EVT);
    EXPECT_EQ(e[1].event, BIP_IP_CONN_EVT);
    EXPECT_EQ(e[1].status, 0);
  }
  // A thumbnail put whose first packet went out and was answered 0x10; the next read waits.
  void put_thumb_mid_way(Rig &r, const tBIP_PUT_THM_REQ &thm) {
    // Walks the put through open, first read and first packet. On return the role has asked for
    // its second read and the destination is stored, so the caller can go straight on with
    // read_answer.
    ASSERT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_LINKED_THM, &thm), BIP_SUCCESS);
    r.take_fs();
    r.answer(0x6301, 7, 0, 10);
    r.take_fs();
    r.read_answer(0x6302, "abc", 0);
    r.take();
    r.client_evt(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE, {});
    r.take_fs();
  }
  // The default features and functions offer push and pull but no printing, which the refusal
  // tests rely on. A test that needs printing passes its own pair.
  void start_responder(Rig &, uint16_t features = 0x11, uint32_t fns = 0x1EB) {
    tBIP_RP_START st{};
    st.p_cback = Rig::cback;
    st.dev_class = {0x0C, 0x01, 0x0100};
    st.cod_cmd = 0x01;
    st.fns = fns;
    st.scn = 9;
    st.caps = 0x01;
    st.features = features;
    memset(st.capacity, 0, 8);
    // The capacity is eight bytes with the high byte first, so this makes 0x40; it turns up in the
    // record as 0000000000000040.
    st.capacity[7] = 0x40;
    strcpy(st.service_name, "Imaging");
    ASSERT_EQ(BIP_StartResponder(&st), BIP_SUCCESS);
  }
};

TEST_F(BipRoles, ApiRefusesWhatTheRolesCannotDo) {
  Rig r;
  tBIP_GET_THM_REQ thm{};
  tBIP_DISPLAY_REQ disp{nullptr, 0};
  // The calls run while the table is being built, so all of them have been made before the first
  // comparison. The queue check after the loop then proves that a refusal leaves no message
  // behind.
  struct Case {
    const char *what;
    tBIP_STATUS got, want;
  } cases[] = {
      {"get before connect", BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_LINKED_THM, &thm), BIP_BAD_PARAM},
      {"get op 0", BIP_GetRequest(BIP_HANDLE_IP, 0, nullptr), BIP_BAD_PARAM},
      {"get op 10", BIP_GetRequest(BIP_HANDLE_IP, 10, nullptr), BIP_BAD_PARAM},
      {"display command 0", BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_REMOTE_DISP, &disp), BIP_BAD_PARAM},
      {"abort on handle 5", BIP_AbortRequest(BIP_HANDLE_IS), BIP_NOT_ALLOWED},
      {"abort on handle 7", BIP_AbortRequest(BIP_HANDLE_RP), BIP_NOT_ALLOWED},
      {"close handle 4", BIP_Close(BIP_HANDLE_IP), BIP_BAD_PARAM},
      {"start without record", BIP_StartInitiator(nullptr), BIP_BAD_PARAM},
      {"ref client without a responder peer", BIP_ConRefService(reinterpret_cast<const tBIP_RS_START *>(&thm)),
       BIP_NO_RESOURCES},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_TRUE(r.queue.empty()) << "nothing posted";
  EXPECT_STREQ(bip_sm_evt_name(0x6310), "SDP_RESULT");
  EXPECT_STREQ(bip_sm_evt_name(0x6311), "");
  EXPECT_STREQ(bip_sm_evt_name(0x63C4), "OBX_CONN");

  // The file-name answer takes any handle and carries the name with its terminator.
  ASSERT_EQ(BIP_PutResponse(BIP_HANDLE_IP, BIP_OP_PUT_FILE_NAME, nullptr), BIP_SUCCESS);
  ASSERT_EQ(BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_FILE_NAME, "/tmp/a.jpg"), BIP_SUCCESS);
  ASSERT_EQ(r.queue.size(), 2u);
  // The messages are read straight from the queue before any role runs them. The two events differ
  // only in the role bits: 0x634D and 0x63CD are the same command.
  auto *m0 = reinterpret_cast<tBIP_API_MSG *>(r.queue[0]);
  auto *m1 = reinterpret_cast<tBIP_API_MSG *>(r.queue[1]);
  EXPECT_EQ(m0->hdr.event, 0x634D);
  EXPECT_EQ(m0->p_data, nullptr);
  EXPECT_EQ(m1->hdr.event, 0x63CD);
  // Eleven bytes are ten characters and the terminator; without it the role would read past the
  // name.
  EXPECT_EQ(memcmp(m1->p_data, "/tmp/a.jpg", 11), 0);
}

TEST_F(BipRoles, AnswerListsAreCopiedBehindTheRecord) {
  Rig r;
  start_responder(r);
  r.take();
  // A client connected for pull: the answers' permissions follow its service.
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PULL));
  r.take();
  std::vector<tBIP_IMAGE_LIST_ENTRY> list(3);
  for (int i = 0; i < 3; i++) snprintf(list[i].handle, sizeof list[i].handle, "100000%d", i);
  tBIP_LIST_RSP rsp{};
  rsp.nb_ret = 3;
  rsp.p_list = list.data();
  // No images-list request is running: the answer is refused by the role, not the API.
  ASSERT_EQ(BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_IMG_LIST, &rsp), BIP_SUCCESS);
  ASSERT_EQ(r.queue.size(), 1u);
  // Looks at the posted message before the role takes it. The record and its list share this one
  // buffer, so p_list must have been redirected to the copy and must end within the message's
  // size.
  auto *m = reinterpret_cast<tBIP_API_MSG *>(r.queue.front());
  auto *copy = static_cast<tBIP_LIST_RSP *>(m->p_data);
  const uint8_t *b = reinterpret_cast<uint8_t *>(m);
  ASSERT_NE(copy->p_list, list.data());
  EXPECT_TRUE(reinterpret_cast<uint8_t *>(copy->p_list) > reinterpret_cast<uint8_t *>(copy) &&
              reinterpret_cast<uint8_t *>(copy->p_list + 3) <= b + m->size);
  EXPECT_STREQ(copy->p_list[2].handle, "1000002");
  list[2].handle[0] = 'X';  // the caller's list may change once the call returns
  EXPECT_STREQ(copy->p_list[2].handle, "1000002");
  r.take_evts();
  auto e = r.take_evts();
}

TEST_F(BipRoles, InitiatorGetsCapabilitiesInTwoPackets) {
  Rig r;
  connect_initiator(r, BIP_SVC_IMAGE_PULL);
  ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_CAPS, nullptr), BIP_SUCCESS);
  auto calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  // The whole request fits in one final get that holds nothing but the type; capabilities need no
  // handle or parameters.
  EXPECT_EQ(calls[0], "get 1 " + hexs(type_hdr("x-bt/img-capabilities")));
  const std::string caps =
      "<imaging-capabilities version=\"1.0\">\n"
      "<preferred-format encoding=\"JPEG\" pixel=\"1280*960\"/>\n"
      "<image-formats encoding=\"JPEG\" pixel=\"160*120\" maxsize=\"5000\"/>\n";
  const std::string rest = "<image-formats encoding=\"GIF\" pixel=\"80*60\"/>\n</imaging-capabilities>\n";
  r.evt_bytes = sizeof(tBIP_IMAGING_CAPS);
  // The answer is split between two complete elements. Continue with a plain body means that more
  // follows, so the role reports what it has and asks again.
  r.client_evt(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, body_hdr(caps, false));
  calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "get 1 ") << "an empty final get asks for the rest";
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, 10);
  tBIP_IMAGING_CAPS c;
  memcpy(&c, e[0].data.data(), sizeof c);
  EXPECT_EQ(c.num_img_fmts, 1);
  EXPECT_EQ(c.preferred.width, 1280);
  r.client_evt(OBX_GET_RSP_EVT, OBX_RSP_OK, body_hdr(rest, true));
  e = r.take_evts();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].event, 10);
  // The second event counts 1, not 2: it starts from an empty record, so a user who wants the
  // whole set must add the events up.
  memcpy(&c, e[0].data.data(), sizeof c);
  EXPECT_EQ(c.num_img_fmts, 1) << "each packet's event holds what that packet carried";
  EXPECT_EQ(e[1].event, BIP_IP_GET_FINAL_EVT);
  // After the final answer no further get may go out.
  EXPECT_TRUE(r.take().empty());
}

// Long lists pass the public pools' largest buffer: an answer up to a large data buffer is
// posted, a longer one refused; a client event holds one packet's worth of formats.
TEST_F(BipRoles, LongListsTakeALargeBuffer) {
  Rig r;
  start_responder(r);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PULL));
  r.take();
  r.take_evts();
  std::vector<tBIP_IMAGE_LIST_ENTRY> list(300);
  // Seven digits for each handle, from 1000000 to 1000299, so the entries differ and the last one
  // copied can be recognised.
  for (size_t i = 0; i < list.size(); i++) snprintf(list[i].handle, sizeof list[i].handle, "%07zu", 1000000 + i);
  const struct {
    uint16_t n;
    tBIP_STATUS want;
  } cases[] = {{30, BIP_SUCCESS}, {150, BIP_SUCCESS}, {300, BIP_NO_RESOURCES}};
  for (const auto &c : cases) {
    tBIP_LIST_RSP rsp{};
    rsp.nb_ret = c.n;
    rsp.p_list = list.data();
    EXPECT_EQ(BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_IMG_LIST, &rsp), c.want) << c.n;
    if (c.want != BIP_SUCCESS) continue;
    ASSERT_EQ(r.queue.size(), 1u);
    // Comparing the last entry shows that the list was copied to its end, 150 entries included.
    auto *copy = static_cast<tBIP_LIST_RSP *>(reinterpret_cast<tBIP_API_MSG *>(r.queue.front())->p_data);
    EXPECT_STREQ(copy->p_list[c.n - 1].handle, list[c.n - 1].handle) << c.n;
    r.take_evts();  // the role refuses the answer: no listing runs
  }
  r.take();
  BIP_StopResponder();
  r.take();
  r.take_evts();

  connect_initiator(r, BIP_SVC_IMAGE_PULL);
  ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_CAPS, nullptr), BIP_SUCCESS);
  r.take();
  std::string caps = "<imaging-capabilities version=\"1.0\">\n";
  // A hundred elements of 48 characters make about 4,800 bytes of text in one body, so the packet
  // is long as well as the event it leads to.
  for (int i = 0; i < 100; i++) caps += "<image-formats encoding=\"JPEG\" pixel=\"" + std::to_string(100 + i) + "*80\"/>\n";
  caps += "</imaging-capabilities>\n";
  r.evt_bytes = sizeof(tBIP_IMAGING_CAPS);
  r.client_evt(OBX_GET_RSP_EVT, OBX_RSP_OK, body_hdr(caps, true));
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 2u);
  tBIP_IMAGING_CAPS got;
  memcpy(&got, e[0].data.data(), sizeof got);
  EXPECT_EQ(got.num_img_fmts, 100);
  // All 100 formats fit in the event, so it must not be marked as cut.
  EXPECT_EQ(got.truncated, 0);
}

TEST_F(BipRoles, InitiatorPutsAnImageFromItsFile) {
  Rig r;
  connect_initiator(r);
  tBIP_PUT_IMG_REQ req{};
  req.desc.width = 640, req.desc.height = 480, req.desc.size = 10;
  strcpy(req.desc.encoding, "JPEG");
  strcpy(req.img_name, "a.jpg");
  strcpy(req.file, "/sdcard/a.jpg");
  ASSERT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_IMAGE, &req), BIP_SUCCESS);
  EXPECT_TRUE(r.take().empty()) << "the request waits for the file";
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"open /sdcard/a.jpg flags=0 evt=6301"});
  // Opening the file comes first because the request already carries image data. Its answer
  // triggers the read, and only the read's bytes trigger the put.
  r.answer(0x6301, 7, 0, 10);
  auto fs = r.take_fs();
  ASSERT_EQ(fs.size(), 1u);
  EXPECT_EQ(fs[0].rfind("read 7 ", 0), 0u);
  r.read_answer(0x6302, "01234", 0);
  auto calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("put 0 ", 0), 0u);
  EXPECT_NE(calls[0].find(hexs(name_hdr("a.jpg"))), std::string::npos);
  // The first packet carries the descriptive headers and the first five bytes. It is a put without
  // the final bit and a body that is not the last, because the read did not report the end of the
  // file.
  EXPECT_NE(calls[0].find(hexs(body_hdr("01234", false))), std::string::npos);
  r.client_evt(OBX_PUT_RSP_EVT, OBX_RSP_CONTINUE, {});
  fs = r.take_fs();
  ASSERT_EQ(fs.size(), 1u);
  // End of file arrives together with the last bytes, so they go out at once as the end of the
  // body in a final put. The name and the other headers are not sent again.
  r.read_answer(0x6302, "56789", BIP_FS_EOF);
  calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "put 1 " + hexs(body_hdr("56789", true)));
  r.evt_bytes = sizeof(tBIP_PUT_RSP_EVT);
  r.client_evt(OBX_PUT_RSP_EVT, OBX_RSP_OK, hdl_hdr("1000001"));
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_IP_PUT_RSP_EVT);
  EXPECT_EQ(e[0].status, 0);
  tBIP_PUT_RSP_EVT pr;
  memcpy(&pr, e[0].data.data(), sizeof pr);
  EXPECT_EQ(pr.rsp_code, OBX_RSP_OK);
  // The image handle comes from the peer's last answer. It is read at its offset in the raw event
  // bytes, which also checks the layout the user gets.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e[0].data.data()) + offsetof(tBIP_PUT_RSP_EVT, handle)), "1000001");
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 7"});
}

// Aborts: nothing to abort, one asked for before the first request went out (ended here:
// the peer never heard of the operation), and one during a put, sent after the awaited
// answer.
TEST_F(BipRoles, AbortsEndTheOperationOnce) {
  Rig r;
  connect_initiator(r);
  // The API accepts the call because it only posts a message; that there was nothing to abort
  // shows up later, in the event's status.
  ASSERT_EQ(BIP_AbortRequest(BIP_HANDLE_IP), BIP_SUCCESS);
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_IP_ABORT_EVT);
  EXPECT_EQ(e[0].status, BIP_NOT_ALLOWED);

  tBIP_PUT_THM_REQ thm{};
  strcpy(thm.file, "/sdcard/t.jpg");
  strcpy(thm.handle, "1000001");
  ASSERT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_LINKED_THM, &thm), BIP_SUCCESS);
  // Both messages are queued before either runs. The put has asked for its file by the time the
  // abort is handled, so the abort has to wait for the open answer and then close that file.
  ASSERT_EQ(BIP_AbortRequest(BIP_HANDLE_IP), BIP_SUCCESS);
  r.take_fs();
  r.answer(0x6301, 7, 0, 10);
  EXPECT_TRUE(r.take().empty()) << "no OBEX abort for a request never sent";
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_IP_ABORT_EVT);
  EXPECT_EQ(e[0].status, BIP_SUCCESS);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 7"});

  // The role is free again: a put runs, and an abort during it waits for the read answer.
  put_thumb_mid_way(r, thm);
  ASSERT_EQ(BIP_AbortRequest(BIP_HANDLE_IP), BIP_SUCCESS);
  // The file layer still holds the buffer it was told to fill, so the abort cannot go out until
  // the read has been answered. The bytes it brings are not sent.
  EXPECT_TRUE(r.take().empty());
  r.read_answer(0x6302, "def", 0);
  auto calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "abort -");
  r.client_evt(OBX_ABORT_RSP_EVT, OBX_RSP_OK, {});
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_IP_ABORT_EVT);
  EXPECT_EQ(e[0].status, BIP_SUCCESS);
}

// A put started while the last one's abort answer is awaited takes its own name: the
// aborted one's name buffer goes back to its pool (a fuzz finding: it was lost).
TEST_F(BipRoles, ANewPutAfterAnAbortKeepsNoStaleName) {
  Rig r;
  connect_initiator(r);
  // Counted after the connect, so that buffers held by the connection itself do not disturb the
  // comparison at the end.
  const UINT16 free_at_start = GKI_poolfreecount(1);
  tBIP_PUT_THM_REQ thm{};
  strcpy(thm.file, "/sdcard/t.jpg");
  strcpy(thm.handle, "1000001");
  put_thumb_mid_way(r, thm);
  ASSERT_EQ(BIP_AbortRequest(BIP_HANDLE_IP), BIP_SUCCESS);
  r.read_answer(0x6302, "def", 0);
  EXPECT_EQ(r.take(), std::vector<std::string>{"abort -"});
  r.take_fs();
  // The abort has been sent but not answered, and the new put must start all the same. Its file
  // request shows that it did.
  ASSERT_EQ(BIP_PutRequest(BIP_HANDLE_IP, BIP_OP_PUT_LINKED_THM, &thm), BIP_SUCCESS);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"open /sdcard/t.jpg flags=0 evt=6301"});
  r.answer(0x6301, 8, 1, 0);  // the file is gone: the put ends
  // The old operation's answer arrives after the new put has already failed. It must not leave a
  // buffer out of the pool, which the last check counts.
  r.client_evt(OBX_ABORT_RSP_EVT, OBX_RSP_OK, {});
  r.take();
  r.take_fs();
  r.take_evts();
  EXPECT_EQ(GKI_poolfreecount(1), free_at_start);
}

TEST_F(BipRoles, AFullStoreAbortsTheGetAndSaysSo) {
  Rig r;
  connect_initiator(r, BIP_SVC_IMAGE_PULL);
  tBIP_GET_IMG_REQ req{};
  strcpy(req.handle, "1000001");
  strcpy(req.file, "/sdcard/in.jpg");
  ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_IMAGE, &req), BIP_SUCCESS);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"open /sdcard/in.jpg flags=1101 evt=6301"});
  r.answer(0x6301, 7, 0, 0);
  // The file is opened before the get is sent, so that there is a place for the first body bytes.
  auto calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].rfind("get 1 ", 0), 0u);
  r.evt_bytes = 4;
  r.client_evt(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, cat({len_hdr(300), body_hdr("jpegbytes", false)}));
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"write 7 jpegbytes"});
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, 13);
  // 300 is 0x12C. The event holds it as a number in memory, low byte first on the machines these
  // tests run on.
  EXPECT_EQ(e[0].data, (Bytes{0x2C, 0x01, 0, 0})) << "the object's length";
  r.answer(0x6303, 7, 6, 0);  // no room left
  calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  // A failed write ends the transfer from our side: the abort goes out, the user gets the error
  // event without waiting for the peer's answer, and the file is closed.
  EXPECT_EQ(calls[0], "abort -");
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, 13);
  EXPECT_EQ(e[0].status, BIP_CONN_FAIL);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 7"});
}

TEST_F(BipRoles, GetStatusOfARunningJobSendsNoMoreGets) {
  Rig r;
  connect_initiator(r, BIP_SVC_ADV_PRINTING);
  ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_STATUS, nullptr), BIP_SUCCESS);
  r.take();
  r.evt_bytes = 1;
  // For any other get, continue would mean asking for the rest. For a job status it is the answer
  // itself, still running, so the code 0x10 goes to the user and no get follows.
  r.client_evt(OBX_GET_RSP_EVT, OBX_RSP_CONTINUE, {});
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, 17);
  EXPECT_EQ(e[0].data, Bytes{0x10});
  EXPECT_TRUE(r.take().empty());
  ASSERT_EQ(BIP_GetRequest(BIP_HANDLE_IP, BIP_OP_GET_STATUS, nullptr), BIP_SUCCESS);
  EXPECT_EQ(r.take().size(), 1u) << "a new status get goes out at once";
  EXPECT_TRUE(r.take_evts().empty());
}

TEST_F(BipRoles, ResponderRecordTargetsAndRefusals) {
  Rig r;
  start_responder(r);
  auto calls = r.take();
  // The four attributes repeat the start record: capacity, capabilities, functions and features.
  // The order matters as well, for the service record is written before the server is started.
  const std::vector<std::string> want = {
      "register 'Imaging' scn=9 class=111b profile=111a version=0100",
      "attr 0313 type=1 0000000000000040",
      "attr 0310 type=1 01",
      "attr 0312 type=1 000001EB",
      "attr 0311 type=1 0011",
      "start_server scn=9 auth=0 target_len=0",
      "security orig=0 id=35 level=0 scn=9",
      "cod 0c 01 0100 cmd=1",
      "cod 00 00 1000 cmd=2",
  };
  EXPECT_EQ(calls, want);
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].status, BIP_SUCCESS);

  // A Target the features do not offer (printing), then a push client.
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_ADV_PRINTING));
  // 83 is 0x53, service unavailable. The connection is then closed by the peer's side before the
  // next client can connect.
  EXPECT_EQ(r.take(), std::vector<std::string>{"connect_rsp 83 -"});
  r.server_evt(OBX_CLOSE_IND_EVT, 0, {});
  r.take_evts();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PUSH));
  calls = r.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].find("connect_rsp 32 "), std::string::npos);
  // The answer names the accepted service in a Who header with the same UUID the client asked for,
  // so the client can tell which server it reached.
  EXPECT_NE(calls[0].find(hexs(obx_hdr(OBX_HI_WHO, Bytes(bip_target_servers[0].uuid, bip_target_servers[0].uuid + 16)))),
            std::string::npos);
  EXPECT_EQ(BIP_CheckService(BIP_HANDLE_RP), BIP_SVC_IMAGE_PUSH);
  // A pull on a push connection is forbidden; an unknown type a bad request.
  r.server_evt(OBX_GET_REQ_EVT, 0x83, type_hdr("x-bt/img-listing"));
  r.server_evt(OBX_GET_REQ_EVT, 0x83, type_hdr("x-bt/img"));
  // 67 is 0x43, forbidden, and 64 is 0x40, bad request. Both are answered by the role alone; the
  // user is not asked and gets no event.
  EXPECT_EQ(r.take(), (std::vector<std::string>{"get_rsp 67 -", "get_rsp 64 -"}));
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u) << "the connect only";
}

TEST_F(BipRoles, ResponderTakesAPutImageIntoTheNamedFile) {
  Rig r;
  start_responder(r, 0x11, 0x5EB);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PUSH));
  r.take();
  r.take_evts();
  const std::string desc = "<image-descriptor version=\"1.0\">\n<image encoding=\"JPEG\" pixel=\"640*480\" size=\"6\"/>\n</image-descriptor>\n";
  r.evt_bytes = sizeof(tBIP_PUT_IMG_EVT);
  // A put that is not final, bringing the type, name, descriptor and the first bytes at once. The
  // role must hold on to "abc" until the user has named a file for it.
  r.server_evt(OBX_PUT_REQ_EVT, 0x02,
               cat({type_hdr("x-bt/img-img"), name_hdr("p.jpg"), obx_hdr(BIP_HI_IMG_DESC, str(desc)), body_hdr("abc", false)}),
               false);
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, 18);
  tBIP_PUT_IMG_EVT pe;
  memcpy(&pe, e[0].data.data(), sizeof pe);
  EXPECT_STREQ(pe.img_name, "p.jpg");
  EXPECT_EQ(pe.desc.width, 640);
  EXPECT_EQ(pe.desc.size, 6u);
  ASSERT_EQ(BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_FILE_NAME, "/data/in/p.jpg"), BIP_SUCCESS);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"open /data/in/p.jpg flags=1101 evt=63c1"});
  r.answer(0x63C1, 5, 0, 0);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"write 5 abc"});
  r.answer(0x63C3, 5, 0, 0);
  // The peer is told to continue only after its bytes were written, so it cannot send faster than
  // the file takes them.
  EXPECT_EQ(r.take(), std::vector<std::string>{"put_rsp 16 -"});
  r.server_evt(OBX_PUT_REQ_EVT, 0x82, body_hdr("def", true));
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"write 5 def"});
  r.answer(0x63C3, 5, 0, 0);
  // With the last bytes written the file is closed and the user is told, but the peer gets no
  // answer yet: it has to carry the handle that only the user can supply.
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 5"});
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_RP_OBJ_DONE_EVT);
  tBIP_PUT_HDL_RSP ans{};
  strcpy(ans.handle, "1000009");
  ans.rsp_code = OBX_RSP_OK;
  ASSERT_EQ(BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_IMAGE, &ans), BIP_SUCCESS);
  // Comparing the complete list also shows that no earlier answer went out for the final put.
  EXPECT_EQ(r.take(), std::vector<std::string>{"put_rsp 32 " + hexs(hdl_hdr("1000009"))});

  // On a pull connection, a put image without any body, final: a delete.
  r.server_evt(OBX_PUT_REQ_EVT, 0x82, cat({type_hdr("x-bt/img-img"), hdl_hdr("1000009")}), true, OBX_PT_DELETE);
  EXPECT_EQ(r.take(), std::vector<std::string>{"put_rsp 67 -"}) << "not a push function";
  r.server_evt(OBX_CLOSE_IND_EVT, 0, {});
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PULL));
  r.take();
  r.take_evts();
  // Seven digits and the terminator, just enough to read the deleted image's handle as a string
  // below.
  r.evt_bytes = 8;
  r.server_evt(OBX_PUT_REQ_EVT, 0x82, cat({type_hdr("x-bt/img-img"), hdl_hdr("1000009")}), true, OBX_PT_DELETE);
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, 15);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e[0].data.data())), "1000009");
}

TEST_F(BipRoles, AFullStoreOnTheServerIsAnsweredAndReported) {
  Rig r;
  start_responder(r);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PUSH));
  r.take();
  r.server_evt(OBX_PUT_REQ_EVT, 0x02, cat({type_hdr("x-bt/img-img"), name_hdr("p.jpg"), body_hdr("abc", false)}), false);
  r.take_evts();
  BIP_PutResponse(BIP_HANDLE_RP, BIP_OP_PUT_FILE_NAME, "/data/in/p.jpg");
  r.take_fs();
  r.answer(0x63C1, 5, 0, 0);
  r.take_fs();
  // Status 6 is the file layer's report of a full store. It becomes 96, which is 0x60, database
  // full, for the peer, and an error event for the user.
  r.answer(0x63C3, 5, 6, 0);
  EXPECT_EQ(r.take(), std::vector<std::string>{"put_rsp 96 -"});
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_RP_ERR_EVT);
  EXPECT_EQ(e[0].status, BIP_FAIL);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 5"});
}

// Partial image: the requested length cut to the file, or exactly the requested bytes.
TEST_F(BipRoles, PartialImageSendsWhatWasAskedFor) {
  struct Case {
    // Case one asks for 100 bytes of a 10-byte file and gets 10 with the end flag. Case two takes
    // 10 bytes from offset 20 of 100, which stops at 30, so the flag stays 0.
    uint32_t file_size, offset, len;
    uint8_t end_flag;
    uint32_t length_hdr;
  } cases[] = {
      {10, 0, 100, 1, 10},
      {100, 20, 10, 0, 10},
  };
  for (const Case &c : cases) {
    // The case before leaves its roles started and connected, so the control block is reset before
    // a new rig takes over.
    BIP_Init();
    Rig r;
    // The initiator is started only to give the referenced-objects server its peer, since that
    // server accepts no other device.
    tBIP_IP_START ip{};
    ip.service = BIP_SVC_ADV_PRINTING;
    ip.p_cback = Rig::cback;
    memcpy(ip.bd_addr, kPeer, 6);
    ip.scn = 3;
    BIP_StartInitiator(&ip);
    tBIP_IS_START is{};
    is.fns = 0x1000;
    is.scn = 10;
    is.p_cback = Rig::cback;
    is.service = BIP_SVC_REF_OBJECTS;
    strcpy(is.service_name, "Referenced");
    BIP_StartRefService(&is);
    r.take();
    r.take_evts();
    // Another device, or another Target, is refused; the initiator's peer is served.
    r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_REF_OBJECTS), true, 0, kOther);
    r.server_evt(OBX_CLOSE_IND_EVT, 0, {});
    r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_ARCH_OBJECTS));
    r.server_evt(OBX_CLOSE_IND_EVT, 0, {});
    r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_REF_OBJECTS));
    auto calls = r.take();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "connect_rsp 83 -");
    EXPECT_EQ(calls[1], "connect_rsp 83 -");
    EXPECT_EQ(calls[2].rfind("connect_rsp 32 ", 0), 0u);
    r.take_evts();
    auto u32 = [](uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; };
    // Tag 4 is the length and tag 5 the offset, each four bytes with the high byte first. They are
    // sent out of tag order in meaning only; the role finds them by tag.
    Bytes lenp = cat({{4, 4}, u32(c.len)}), offp = cat({{5, 4}, u32(c.offset)});
    r.server_evt(OBX_GET_REQ_EVT, 0x83, cat({type_hdr("x-bt/img-partial"), name_hdr("job.jpg"), app_params({lenp, offp})}));
    auto e = r.take_evts();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].event, 14);
    tBIP_FILE_RSP ans{};
    strcpy(ans.file, "/sdcard/job.jpg");
    ans.rsp_code = OBX_RSP_OK;
    ASSERT_EQ(BIP_GetResponse(BIP_HANDLE_IS, BIP_OP_GET_PARTIAL, &ans), BIP_SUCCESS);
    r.take_fs();
    r.answer(0x6341, 4, 0, c.file_size);
    auto fs = r.take_fs();
    // Reading from the start needs no positioning, so a seek is expected only with an offset, and
    // it must come before the read.
    if (c.offset) {
      ASSERT_EQ(fs.size(), 2u);
      EXPECT_EQ(fs[0], "seek 4 " + std::to_string(c.offset));
    }
    EXPECT_EQ(fs.back(), "read 4 " + std::to_string(c.length_hdr) + " evt=66");
    // The read returns exactly the bytes asked for. In the second case the file has more to give,
    // yet the answer below must still be final, because the request is satisfied.
    r.read_answer(0x6342, std::string(c.length_hdr, 'x'), c.end_flag ? BIP_FS_EOF : 0);
    calls = r.take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("get_rsp 32 ", 0), 0u) << "final after the requested bytes";
    EXPECT_NE(calls[0].find(hexs(len_hdr(c.length_hdr))), std::string::npos);
    // Tag 6 reports the size of the whole file, not of the part sent, and tag 7 tells whether the
    // part reached its end.
    EXPECT_NE(calls[0].find(hexs(app_params({cat({{6, 4}, u32(c.file_size)}), {7, 1, c.end_flag}}))), std::string::npos);
    e = r.take_evts();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].event, BIP_RP_GET_FINAL_EVT);
    EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 4"});
  }
}

TEST_F(BipRoles, GetStatusAnswersFromTheJobState) {
  Rig r;
  start_responder(r, 0x21, 0x10803);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_ADV_PRINTING));
  r.take();
  r.take_evts();
  // A running job answers continue and stays as it is. A finished one answers success once and is
  // then forgotten, so the next question gets 76, which is 0x4C, as if there had been no job.
  struct Step {
    uint8_t job;
    const char *want;
    uint8_t job_after;
  } steps[] = {{BIP_JOB_RUNNING, "get_rsp 16 -", BIP_JOB_RUNNING},
               {BIP_JOB_DONE, "get_rsp 32 -", BIP_JOB_NONE},
               {BIP_JOB_NONE, "get_rsp 76 -", BIP_JOB_NONE}};
  for (const Step &s : steps) {
    // Set directly, so each state can be tested without running a print job.
    bip_cb.job_state = s.job;
    r.server_evt(OBX_GET_REQ_EVT, 0x83, type_hdr("x-bt/img-status"));
    auto e = r.take_evts();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].event, 17);
    uint8_t code = 0;
    ASSERT_EQ(BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_STATUS, &code), BIP_SUCCESS);
    auto calls = r.take();
    ASSERT_EQ(calls.size(), 1u);
    // Character 10 of these texts is the space after the code, so eleven characters are compared:
    // "get_rsp 16 " and no further. Whatever packet comes with the answer is not checked here.
    EXPECT_EQ(calls[0].substr(0, s.want[10] == '-' ? 12 : 11), std::string(s.want).substr(0, s.want[10] == '-' ? 12 : 11));
    EXPECT_EQ(bip_cb.job_state, s.job_after);
    r.take_evts();
  }
}

// An abort while the file read is outstanding is confirmed after the read answer.
TEST_F(BipRoles, ServerAbortWaitsForTheFileAnswer) {
  Rig r;
  start_responder(r);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PULL));
  r.take();
  r.take_evts();
  r.server_evt(OBX_GET_REQ_EVT, 0x83, cat({type_hdr("x-bt/img-thm"), hdl_hdr("1000001")}));
  r.take_evts();
  tBIP_FILE_RSP ans{};
  strcpy(ans.file, "/sdcard/t.jpg");
  ans.rsp_code = OBX_RSP_OK;
  BIP_GetResponse(BIP_HANDLE_RP, BIP_OP_GET_LINKED_THM, &ans);
  r.take_fs();
  r.answer(0x63C1, 3, 0, 1000);
  r.take_fs();
  r.server_evt(OBX_ABORT_REQ_EVT, 0xFF, {});
  // The read asked for just before is still unanswered and its buffer in use, so neither the peer
  // nor the user may hear of the abort yet.
  EXPECT_TRUE(r.take().empty());
  EXPECT_TRUE(r.take_evts().empty());
  r.read_answer(0x63C2, "xx", 0);
  // The late bytes are not sent as a get answer; their arrival only releases the abort, and the
  // file is closed.
  EXPECT_EQ(r.take(), std::vector<std::string>{"abort_rsp 32 -"});
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_RP_ABORT_EVT);
  EXPECT_EQ(r.take_fs(), std::vector<std::string>{"close 3"});
}

TEST_F(BipRoles, StopRemovesTheServiceAfterTheClose) {
  Rig r;
  start_responder(r);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PUSH));
  r.take();
  r.take_evts();
  ASSERT_EQ(BIP_StopResponder(), BIP_SUCCESS);
  // With a client connected, stopping begins with a disconnect. The service record and the server
  // stay until OBEX reports the link closed, and only then are they removed.
  EXPECT_EQ(r.take(), std::vector<std::string>{"disconnect_rsp 32 -"});
  r.server_evt(OBX_CLOSE_IND_EVT, 0, {});
  EXPECT_EQ(r.take(), (std::vector<std::string>{"delete_record", "stop_server"}));
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_RP_CLOSE_EVT);
  EXPECT_EQ(bip_cb.rp.state, BIP_SS_NULL);
  // Started again, it works: the block was cleared except its role bits.
  start_responder(r);
  // Nine calls are the full start-up sequence that the record test lists one by one.
  EXPECT_EQ(r.take().size(), 9u);
  // These bits are part of each event the role receives, 0x63C1 for instance, so losing them when
  // the block is cleared would send its messages to another role.
  EXPECT_EQ(bip_cb.rp.role_bits, 0xC0);
}

// A search the other client role started keeps its database when this role's start fails.
TEST_F(BipRoles, SearchesDoNotTakeEachOthersDatabase) {
  Rig r;
  tBIP_IP_START st{};
  st.service = BIP_SVC_IMAGE_PUSH;
  st.p_cback = Rig::cback;
  memcpy(st.bd_addr, kPeer, 6);
  BIP_StartInitiator(&st);
  EXPECT_EQ(r.take(), std::vector<std::string>{"sdp_search"});
  // The search's database is shared by the client roles. Its address is kept to show later that
  // the failed start neither freed nor replaced it.
  tSDP_DISCOVERY_DB *db = bip_cb.p_db;
  ASSERT_NE(db, nullptr);
  // The responder's peer asks for its objects while the search runs.
  start_responder(r);
  r.take();
  r.server_evt(OBX_CONNECT_REQ_EVT, 0x80, target(BIP_SVC_IMAGE_PUSH));
  r.take();
  r.take_evts();
  tBIP_RS_START rs{};
  rs.p_cback = Rig::cback;
  rs.service = BIP_SVC_REF_OBJECTS;
  // The call succeeds because a responder client is connected and the message could be posted. The
  // refusal comes from the role and reaches the user as an event with a text.
  ASSERT_EQ(BIP_ConRefService(&rs), BIP_SUCCESS);
  auto e = r.take_evts();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].event, BIP_IP_API_ERR_EVT);
  EXPECT_EQ(e[1].text, "SDP DB busy");
  EXPECT_EQ(bip_cb.p_db, db);
  // The searched UUID is still the initiator's, so the result will be matched against the right
  // service.
  EXPECT_EQ(bip_cb.sdp_uuid, 0x111B);
  // Stopped while its search runs, the initiator is gone at once; the late result only
  // releases the search.
  BIP_StopInitiator();
  e = r.take_evts();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].event, BIP_IP_CLOSE_EVT);
  // Finishes the initiator's search after the role is gone. The database must be released here, as
  // no one else will do it, and the stopped user must not be called again.
  r.sdp_cb(0);
  EXPECT_EQ(bip_cb.p_db, nullptr);
  EXPECT_TRUE(r.take_evts().empty());
  BIP_StopResponder();
}

}  // namespace

// The printing channels over a fake OBEX layer: the input scripts the peers (responses to
// the sender's pushes, SOAP requests and GetEvent; connects, pushes, SOAP GETs and aborts
// to the printer's servers and the sender's referenced-object server, with any headers and
// any lengths) and the applications' calls.
// Nothing may crash or read outside a packet; every packet handed down is freed.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "bpp_chan.h"
#include "btu_ext.h"
#include "kit_step.h"

namespace {
using fuzzin::In;
// Runs a sender and a printer side by side, each talking to a scripted peer and not to each other.
// Every entry into the channels goes through run(), which hands the call to a BTU step task and
// then settles it; messages the channels post come back through btu_pass(). The file functions and
// printer callback draw on the same input as the steps, through g_in, so their choices are mixed
// into the script. Server handles count up from kSrv in the order the servers start, while every
// client connection gets kCl.
constexpr tOBX_HANDLE kSrv = 0x31, kCl = 0x41;
tOBX_HANDLE g_next = kSrv;

tOBX_STATUS drop(BT_HDR *p) {
  if (p) GKI_freebuf(p);
  return 0;
}
// Stores the handle, moves on to the next and returns 0 for success. The first servers thus get
// 0x31, 0x32 and so on, the range that requests and the final closes address.
tOBX_STATUS f_start(tOBX_StartParams *, tOBX_HANDLE *h) { return *h = g_next++, 0; }
tOBX_STATUS f_stop(tOBX_HANDLE) { return 0; }
tOBX_STATUS f_rsp(tOBX_HANDLE, UINT8, BT_HDR *p) { return drop(p); }
tOBX_STATUS f_password(tOBX_HANDLE, const UINT8 *, UINT8, const UINT8 *, UINT8) { return 0; }
tOBX_STATUS f_conn_req(const BD_ADDR, UINT8, UINT16, tOBX_CL_CBACK *, tOBX_HANDLE *h, BT_HDR *p) {
  *h = kCl;
  return drop(p);
}
tOBX_STATUS f_req(tOBX_HANDLE, BT_HDR *p) { return drop(p); }
tOBX_STATUS f_req_f(tOBX_HANDLE, BOOLEAN, BT_HDR *p) { return drop(p); }
tOBX_STATUS f_auth(tOBX_HANDLE, const UINT8 *, UINT8, const UINT8 *, UINT8, BOOLEAN) { return 0; }
// Refuses each discovery, so no completion callback ever has to be supplied.
BOOLEAN f_sdp(const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) { return FALSE; }
BOOLEAN f_sec(BOOLEAN, const char *, UINT8, UINT8, UINT8) { return TRUE; }
// Matched to tBPP_OPS by position; one function fills several slots where the signatures agree.
constexpr tBPP_OPS kFake = {f_start,   f_stop,    f_rsp,   f_rsp,  f_rsp,   f_rsp, f_rsp, f_password,
                            f_conn_req, f_req,    f_req_f, f_req_f, f_req,  f_auth, f_sdp, f_sec};

// Files: reads give the input's bytes; writes succeed or fail as the input says.
In *g_in;
// Bytes left to read for each open descriptor; fs_open only ever adds 7.
std::map<int, size_t> g_left;
// Answers from inside the call. An odd byte fails the open with fd -1; otherwise the next two
// bytes are the file size.
void fs_open(const char *, int, UINT32, UINT16 evt, UINT8) {
  UINT8 b = g_in->u8();
  if (b & 1) return GOEP_OpenRsp(-1, 1, 0, evt);
  g_left[7] = g_in->u16();
  GOEP_OpenRsp(7, 0, static_cast<UINT32>(g_left[7]), evt);
}
// erase() returns how many entries it removed: 1 for an open file, 0 for one not open.
UINT8 fs_close(int fd, UINT8) { return static_cast<UINT8>(g_left.erase(fd)); }
// Hands out a run of 'r' until the size is used up. A 300-byte file read 128 at a time gives 128,
// 128 and 44, the last with status 4 because it is short. A file that ends exactly on a full read
// reports 0 there, and 4 with no bytes on the next.
void fs_read(int fd, UINT8 *buf, UINT16 len, UINT16 evt, UINT8) {
  size_t n = std::min<size_t>(len, g_left[fd]);
  memset(buf, 'r', n);
  g_left[fd] -= n;
  // A failure, status 1, overrides the other two, but the bytes are already written and counted
  // off.
  GOEP_ReadRsp(fd, g_in->u8() % 7 == 0 ? 1 : (n < len ? 4 : 0), static_cast<UINT16>(n), evt);
}
void fs_write(int fd, const UINT8 *, UINT16, UINT16 evt, UINT8) { GOEP_WriteRsp(fd, g_in->u8() % 5 == 0 ? 6 : 0, evt); }
void fs_seek(int, INT32, INT16, UINT8) {}
const tBPP_FS_CBACKS kFs = {fs_open, fs_close, fs_write, fs_read, fs_seek};

unsigned g_sum;
void snd_cback(UINT8, UINT8, UINT8 e, void *d) { g_sum += e + (d != nullptr); }
// Measures the strings to prove they are terminated. The name answer, when given, is made from
// inside the callback with OBEX success (0x20) or forbidden (0x43); otherwise the document is left
// waiting for one.
void pr_cback(UINT8 h, UINT8, UINT8 e, void *d) {
  g_sum += e;
  if ((e == BPP_PR_PUSH_EVT || e == BPP_PR_JOB_DOC_EVT) && d) {
    auto *p = static_cast<tBPP_PUSH_DATA *>(d);
    if (p->p_name) g_sum += static_cast<unsigned>(strlen(p->p_name));
    if (p->p_type) g_sum += static_cast<unsigned>(strlen(p->p_type));
    if (g_in->u8() & 1) BPP_NameRsp(h, "/spool/x", g_in->u8() & 1 ? 0x20 : 0x43);
  }
}

// Sorts messages by the high byte of the event: 0x62 goes to the sender, 0x61 to the printer, and
// others are only freed. The handlers must not free the message themselves.
void btu_pass(UINT16) {
  while (auto *p = static_cast<BT_HDR *>(GKI_read_mbox(TASK_MBOX_0))) {
    if ((p->event & 0xFF00) == 0x6200) bpp_snd_proc_event(p);
    else if ((p->event & 0xFF00) == 0x6100) bpp_pr_proc_event(p);
    GKI_freebuf(p);
  }
}
kit::StepTask *g_btu;
void run(const std::function<void()> &fn) {
  g_btu->as(fn);
  kit::settle({g_btu}, 10000);
}

// Appends one OBEX header. The top two bits of the id give its form: 11, as in 0xC3, means four
// value bytes and no length; the other ids listed carry a two-byte length.
void add_hdr(In &in, std::vector<uint8_t> &pkt) {
  static const uint8_t ids[] = {0x01, 0x05, 0x42, 0x46, 0x48, 0x49, 0x4C, 0xC3, 0x4A};
  const uint8_t id = ids[in.u8() % sizeof(ids)];
  pkt.push_back(id);
  if ((id & 0xC0) == 0xC0) {
    for (int i = 0; i < 4; i++) pkt.push_back(in.u8());
    return;
  }
  std::vector<uint8_t> v;
  if (id == 0x42 && (in.u8() & 1)) {
    const char *t = in.u8() & 1 ? "x-obex/bt-SOAP" : "x-obex/referencedobject";
    // The terminating zero is part of an OBEX type value, hence the + 1: "x-obex/bt-SOAP" makes 15
    // bytes and a header length of 18.
    v.assign(t, t + strlen(t) + 1);
  } else {
    v = in.bytes(in.u8());
  }
  // The length counts the id and itself, so ten value bytes give 13. When the low three bits of
  // the byte read are zero, the length is taken from the input and need not fit the value.
  const uint16_t len = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(3 + v.size());
  pkt.push_back(static_cast<uint8_t>(len >> 8));
  pkt.push_back(static_cast<uint8_t>(len));
  pkt.insert(pkt.end(), v.begin(), v.end());
}

BT_HDR *packet(In &in, tOBX_EVENT ev, uint8_t op) {
  std::vector<uint8_t> hdrs;
  const uint8_t n = in.u8() % 5;
  for (uint8_t i = 0; i < n; ++i) add_hdr(in, hdrs);
  size_t extra = (ev == OBX_CONNECT_REQ_EVT || ev == OBX_CONNECT_RSP_EVT) ? 4 : 0;
  // Four headers of at most 258 bytes and a connect's 7 bytes make 1039 at most, so the 16-bit
  // size holds.
  const size_t len = 3 + extra + hdrs.size();
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p == nullptr) return nullptr;
  p->event = ev;
  p->offset = 0;
  p->len = static_cast<UINT16>(len);
  p->layer_specific = 0;
  p->data[0] = op;
  // Only the length written in the packet may be false; p->len stays true and marks where reading
  // must end.
  const uint16_t said = (in.u8() & 7) == 0 ? in.u16() : static_cast<uint16_t>(len);
  p->data[1] = static_cast<uint8_t>(said >> 8);
  p->data[2] = static_cast<uint8_t>(said);
  for (size_t i = 0; i < extra; i++) p->data[3 + i] = 0;
  if (!hdrs.empty()) memcpy(p->data + 3 + extra, hdrs.data(), hdrs.size());
  return p;
}

void step(In &in) {
  static const UINT8 codes[] = {0x10, 0x20, 0x40, 0x43, 0x4F, 0x50};
  switch (in.u8() % 16) {
    case 0: case 1: {  // a response to the sender's job or status client
      static const tOBX_EVENT evs[] = {OBX_GET_RSP_EVT, OBX_PUT_RSP_EVT, OBX_ABORT_RSP_EVT, OBX_CONNECT_RSP_EVT,
                                       OBX_PASSWORD_EVT, OBX_TIMEOUT_EVT};
      tOBX_EVENT ev = evs[in.u8() % 6];
      UINT8 rsp = codes[in.u8() % sizeof(codes)];
      // The packet carries the code with the final bit 0x80, while the callback gets it without:
      // 0x90 and 0x10.
      BT_HDR *p = packet(in, ev, static_cast<uint8_t>(rsp | 0x80));
      tOBX_EVT_PARAM param{};
      param.any.final = in.u8() & 1;
      // One handle serves all clients, because f_conn_req gives out no other.
      tOBX_HANDLE h = kCl;
      run([&] { bpp_obx_cl_cback(h, ev, rsp, param, p); });
      break;
    }
    case 2: {
      const UINT8 job = in.u8(), ref = in.u8() & 1;
      run([&] { BPP_SendDoc(job, "/docs/a.pdf", "application/pdf", ref); });
      break;
    }
    case 3: run([&] { BPP_GetEvent(in.u8()); }); break;
    // The shift spreads 16 input bits over a 20-bit mask, up to 0xFFFF0; the low four bits stay
    // zero.
    case 4: run([&] { BPP_GetPrAttrs(static_cast<UINT32>(in.u16()) << 4, BPP_JOB_CHANNEL); }); break;
    case 5: run([&] { BPP_AbortDoc(in.u8() & 1 ? 0 : 9, BPP_JOB_CHANNEL); }); break;
    case 6: {
      tBPP_JOB_PARAMS jp{};
      jp.p_job_name = "job";
      jp.copies = in.u8();
      jp.cancel_on_lost = 2;
      run([&] { BPP_CreateJob(&jp, in.u8() & 1); });
      break;
    }
    case 7:
      switch (in.u8() % 3) {
        case 0: run([] { BPP_ConnStatusService(); }); break;
        case 1: run([] { BPP_ConRefObjService(1); }); break;
        default: {  // the printer's fetch of an object (its client answers come as kCl's)
          const UINT32 count = in.u8() & 1 ? 0 : in.u16();
          const bool size = in.u8() & 1;
          run([&] { BPP_GetRefObj(1, "/spool/o", "obj", 0, count, size); });
          break;
        }
      }
      break;
    case 8: case 9: case 10: case 11: {  // a request to the printer's job or status server
      static const tOBX_EVENT evs[] = {OBX_GET_REQ_EVT, OBX_PUT_REQ_EVT, OBX_CONNECT_REQ_EVT, OBX_ABORT_REQ_EVT,
                                       OBX_DISCONNECT_REQ_EVT, OBX_PASSWORD_EVT, OBX_CLOSE_IND_EVT, OBX_SETPATH_REQ_EVT};
      tOBX_EVENT ev = evs[in.u8() % 8];
      bool final = in.u8() & 1;
      // A close indication comes with no packet. For the others the final flag is also bit 7 of
      // the opcode.
      BT_HDR *p = ev == OBX_CLOSE_IND_EVT ? nullptr : packet(in, ev, static_cast<uint8_t>(final ? 0x83 : 0x03));
      tOBX_EVT_PARAM param{};
      param.get.final = final;
      // The job and status servers, then the referenced-object server once a push started it.
      tOBX_HANDLE h = static_cast<tOBX_HANDLE>(kSrv + in.u8() % 4);
      run([&] { bpp_obx_sr_cback(h, ev, param, p); });
      break;
    }
    case 12: run([&] { BPP_GetEventRsp(1, nullptr, in.u8()); }); break;
    case 13: run([&] { BPP_CreateJobRsp(1, in.u16(), 0); }); break;
    case 14:
      if (in.u8() & 1) {
        const bool none = in.u8() & 1;
        run([&] { BPP_GetRefObjRsp(none ? nullptr : "/pics/a.jpg"); });
      } else {
        run([&] { BPP_GetPrAttrsRsp(1, BPP_JOB_CHANNEL, nullptr, 0); });
      }
      break;
    default: run([&] { BPP_Password(1, "secret", in.u8() & 1 ? "user" : nullptr); }); break;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up = false;
  if (!up) {
    GKI_init();
    // Static, because g_btu keeps pointing at it from one input to the next.
    static kit::StepTask btu(GKI_TASK_BTU, "BTU", btu_pass);
    g_btu = &btu;
    bpp_set_ops(&kFake);
    up = true;
  }
  In in{data, size};
  // Must be set before the first run(), since the file functions and pr_cback read through it.
  g_in = &in;
  // Without this the servers of a second input would start above the handles that the steps use.
  g_next = kSrv;
  g_left.clear();
  run([] {
    BPP_Init();
    tBPP_SND_START s{};
    s.fs = kFs;
    s.p_cback = snd_cback;
    s.scn = 5;
    BPP_StartSender(&s);
    tBPP_PR_START pr{};
    pr.fs = kFs;
    pr.p_cback = pr_cback;
    pr.job_scn = 7;
    pr.sts_scn = 8;
    pr.num_jobs = 1;
    BPP_StartPrinter(&pr);
  });
  for (int i = 0; i < 64 && in.n > 0; i++) step(in);
  // Everything closes: the blocks give back what they hold.
  tOBX_EVT_PARAM param{};
  run([&] {
    bpp_obx_cl_cback(kCl, OBX_CLOSE_IND_EVT, 0, param, nullptr);
    // Closes all four handles a step can address, whether or not a server was started on each.
    for (tOBX_HANDLE h = kSrv; h < kSrv + 4; h++) bpp_obx_sr_cback(h, OBX_CLOSE_IND_EVT, param, nullptr);
    BPP_StopPrinter();
    bpp_free_attr_resp_buffer(bpp_ssp_store());
  });
  // The input object is a local, so the pointer is dropped once the last callbacks have run.
  g_in = nullptr;
  return 0;
}

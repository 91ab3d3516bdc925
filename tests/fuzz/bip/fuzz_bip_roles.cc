// Any sequence of peer packets, file answers and user calls into the imaging roles: the
// initiator connected, the referenced-object server and the responder listening. Each step
// takes a selector byte, then its arguments; a peer packet's headers are a length byte and
// that many bytes. At the end every role is stopped and closed and each pool buffer must be
// back.
#include <cstring>
#include <deque>

#include "bip_int.h"
#include "btu_ext.h"
#include "fuzz_bip_pools.h"

namespace {

// Plays the layers around the imaging roles: the ops table stands in for OBEX and discovery, the
// fs_ functions for the file system. Messages the roles post to themselves and the made-up file
// answers meet in this queue, and pump() hands them over in order. The input is read only after
// start_all() has brought up all three roles and answered the initiator's connect. Each step is
// followed by a pump(), and stop_all() must run before the pool check at the end.
std::deque<BT_HDR *> queue;
constexpr tOBX_HANDLE kCl = 0x31, kSr = 0x21, kIs = 0x22;

// Takes over the packet as a real send would, so the roles must not touch it afterwards. A null
// packet is accepted.
tOBX_STATUS eat(BT_HDR *p) {
  if (p) GKI_freebuf(p);
  return OBX_SUCCESS;
}

// The entries are matched to tBIP_OPS by position, so their order is fixed. Those given a packet
// free it through eat(), and no answer comes back by itself: what a peer says is made up by the
// steps.
const tBIP_OPS ops = {
    [](const BD_ADDR, uint8_t, uint16_t, tOBX_CL_CBACK *, tOBX_HANDLE *h, BT_HDR *p) {
      *h = kCl;
      return eat(p);
    },
    [](tOBX_HANDLE, BOOLEAN, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, BOOLEAN, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, const uint8_t *, uint8_t, const uint8_t *, uint8_t, BOOLEAN) -> tOBX_STATUS { return OBX_SUCCESS; },
    [](tOBX_StartParams *sp, tOBX_HANDLE *h) -> tOBX_STATUS {
      *h = sp->scn == 9 ? kSr : kIs;
      return OBX_SUCCESS;
    },
    [](tOBX_HANDLE) -> tOBX_STATUS { return OBX_SUCCESS; },
    [](tOBX_HANDLE, uint8_t, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, uint8_t, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, uint8_t, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, uint8_t, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, uint8_t, BT_HDR *p) { return eat(p); },
    [](tOBX_HANDLE, const uint8_t *, uint8_t, const uint8_t *, uint8_t) -> tOBX_STATUS { return OBX_SUCCESS; },
    [](tOBX_HANDLE, BD_ADDR a) -> uint16_t {
      // The same address start_all() gives the initiator, and the one a peer packet carries when
      // bit 0 of its b is set.
      memset(a, 1, 6);
      return 1;
    },
    [](const char *, UINT32 *h, UINT8, UINT8, const UINT16 *, UINT16, UINT16) -> tGOEP_STATUS {
      *h = 0x10001;
      return GOEP_SUCCESS;
    },
    [](BOOLEAN, const char *, UINT8, UINT8, UINT8) -> BOOLEAN { return TRUE; },
    [](UINT32, UINT16, UINT8, UINT32, const UINT8 *) -> BOOLEAN { return TRUE; },
    [](UINT32) -> BOOLEAN { return TRUE; },
    [](const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *) -> BOOLEAN { return TRUE; },
    [](const tBIP_COD *, UINT8) -> BOOLEAN { return TRUE; },
    [](BT_HDR *p) { queue.push_back(p); },
};

// Each message is taken off the queue before it is handled, so one posted by the handler goes
// behind those already waiting. The handler must not free the message, since that is done here.
// The guard ends a chain of messages that keep posting new ones after 1000 rounds.
void pump() {
  for (int guard = 0; !queue.empty() && guard < 1000; guard++) {
    BT_HDR *p = queue.front();
    queue.pop_front();
    bip_proc_btu_event(p);
    GKI_freebuf(p);
  }
}

void cback(uint8_t, void *, tBIP_STATUS) {}

// The file call-outs keep the last buffer a read was given; the input answers later.
UINT8 *read_to = nullptr;
UINT16 read_room = 0;
void fs_open(const char *, int, UINT32, UINT16, UINT8) {}
UINT8 fs_close(int, UINT8) { return 0; }
void fs_read(int, UINT8 *p, UINT16 len, UINT16, UINT8) {
  // No data is delivered here: a later file answer writes into this buffer, up to read_room bytes.
  read_to = p;
  read_room = len;
}
void fs_write(int, const UINT8 *, UINT16, UINT16, UINT8) {}
void fs_seek(int, INT32, INT16, UINT8) {}

// Lays out an OBEX packet: one code byte, the total length in big-endian order, four more bytes
// for a connect, then the headers. A connect with 255 header bytes has length 262, written as 1
// and 6. Returns null when no buffer is to be had.
BT_HDR *packet(tOBX_EVENT ev, uint8_t first, const uint8_t *hdrs, size_t n) {
  const bool conn = ev == OBX_CONNECT_REQ_EVT || ev == OBX_CONNECT_RSP_EVT;
  const size_t len = (conn ? 7 : 3) + n;
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<UINT16>(BT_HDR_SIZE + len)));
  if (p == nullptr) return nullptr;
  p->event = ev;
  p->offset = 0;
  p->len = static_cast<UINT16>(len);
  p->layer_specific = 0;
  p->data[0] = first;
  p->data[1] = static_cast<UINT8>(len >> 8);
  p->data[2] = static_cast<UINT8>(len);
  // In OBEX these four are the version, the flags and a two-byte maximum packet length, which here
  // reads 0x1010 = 4112.
  if (conn) memset(p->data + 3, 0x10, 4);
  if (n) memcpy(p->data + (conn ? 7 : 3), hdrs, n);
  return p;
}

void file_answer(uint16_t event, int fd, uint16_t status, uint32_t n) {
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(BT_HDR_SIZE + sizeof(tGOEP_FS_RSP_MSG)));
  if (p == nullptr) return;
  p->event = event;
  p->len = p->offset = p->layer_specific = 0;
  auto *r = reinterpret_cast<tGOEP_FS_RSP_MSG *>(p->data);
  *r = {};
  r->fd = static_cast<UINT32>(fd);
  r->status = status;
  // The low five bits of the event are the file command and bits 6 and 7 the role, so 0x6341
  // carries a file size and 0x6342 a byte count cut to 16 bits.
  if ((event & 0x1F) == 1) r->file_size = n;
  else r->bytes_read = static_cast<UINT16>(n);
  queue.push_back(p);
}

void start_all() {
  tBIP_IP_START ip{};
  ip.service = BIP_SVC_ADV_PRINTING;
  ip.p_cback = cback;
  memset(ip.bd_addr, 1, 6);
  ip.scn = 3;
  BIP_StartInitiator(&ip);
  tBIP_IS_START is{};
  is.fns = 0x1000;
  // Any channel but 9 makes the start op give out kIs; the responder's 9 gives kSr. The steps and
  // stop_all() rely on these two handles.
  is.scn = 10;
  is.p_cback = cback;
  is.service = BIP_SVC_REF_OBJECTS;
  BIP_StartRefService(&is);
  tBIP_RP_START rp{};
  rp.p_cback = cback;
  rp.fns = 0x5EB;
  rp.scn = 9;
  rp.caps = 1;
  rp.features = 0x11;
  BIP_StartResponder(&rp);
  pump();
  tOBX_EVT_PARAM param{};
  // 0xA0 is the OBEX success code 0x20 with the final bit 0x80 set.
  bip_obx_cl_cback(kCl, OBX_CONNECT_RSP_EVT, OBX_RSP_OK, param, packet(OBX_CONNECT_RSP_EVT, 0xA0, nullptr, 0));
  pump();
}

// Stops the roles, closes their links and fails their file waits, three times over, so that
// whatever one round sets going is met by the next.
void stop_all() {
  for (int round = 0; round < 3; round++) {
    BIP_StopInitiator();
    BIP_StopResponder();
    BIP_StopRefService();
    BIP_DisconRefService();
    pump();
    tOBX_EVT_PARAM param{};
    bip_obx_cl_cback(kCl, OBX_CLOSE_IND_EVT, 0, param, nullptr);
    bip_obx_sr_cback(kSr, OBX_CLOSE_IND_EVT, param, nullptr);
    bip_obx_sr_cback(kIs, OBX_CLOSE_IND_EVT, param, nullptr);
    pump();
    // Events 0x6301, 0x6341 and 0x63C1: an open answered with fd -1 and a nonzero status for three
    // role values.
    for (uint16_t role : {0x00, 0x40, 0xC0}) file_answer(static_cast<uint16_t>(0x6301 | role), -1, 1, 0);
    pump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Must stay the first local: it brings GKI up before any buffer is taken, and its destructor
  // counts the pools after stop_all() has run.
  bipfuzz::PoolCheck pool_check;
  BIP_Init();
  bip_set_ops(&ops);
  BIP_SetFsCbacks(fs_open, fs_close, fs_read, fs_write, fs_seek);
  // Keeps a file answer from writing to a buffer that belonged to the previous input.
  read_to = nullptr;
  start_all();
  size_t at = 0;
  // Past the end this gives 0, so a step cut short still runs, with zeros for its missing
  // arguments.
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  for (int step = 0; step < 64 && at < size; step++) {
    const uint8_t sel = byte();
    const uint8_t a = byte(), b = byte();
    switch (sel % 6) {
      case 0:
      case 1: {  // a peer packet to a client (0) or a server (1)
        const size_t n = byte();
        const size_t take = n <= size - at ? n : size - at;
        const uint8_t *hdrs = data + at;
        at += take;
        tOBX_EVT_PARAM param{};
        memset(param.conn.peer_addr, (b & 1) ? 1 : 2, 6);
        // b serves several uses at once. For 0x86 on a server the address is the other peer's,
        // final is 1, type is 1 and the handle is kIs; the same byte also opens the packet.
        param.put.final = b & 2 ? 1 : 0;
        param.put.type = (b >> 2) & 3;
        const auto ev = static_cast<tOBX_EVENT>(a % 16);
        BT_HDR *p = packet(ev, b, hdrs, take);
        if (sel % 6 == 0) bip_obx_cl_cback(kCl, ev, static_cast<uint8_t>(b & 0x7F), param, p);
        else bip_obx_sr_cback((b & 0x80) ? kIs : kSr, ev, param, p);
        break;
      }
      case 2: {  // a file answer to one role
        // With a = 0x0B the role bits are 0xC0 and the command is 2 % 3 + 1 = 3, so the event is
        // 0x63C3.
        const uint16_t role = static_cast<uint16_t>((a & 3) << 6);
        const uint8_t cmd = static_cast<uint8_t>(a >> 2) % 3 + 1;
        uint32_t n = b;
        // A read answer never claims more bytes than were written: with no buffer, or with n above
        // its room, it reports 0.
        if (cmd == 2 && read_to && n <= read_room) memset(read_to, 'x', n);
        else if (cmd == 2) n = 0;
        file_answer(static_cast<uint16_t>(0x6300 | role | cmd), 5, static_cast<uint16_t>(byte() % 7), n);
        break;
      }
      case 3: {  // a request from the user
        uint8_t rec[1712] = {};
        for (size_t i = 0; i < 32 && at < size; i++) rec[i] = byte();
        rec[sizeof rec - 1] = 0;
        // Pointers in the records stay null: the API copies none.
        const uint8_t handle = static_cast<uint8_t>(4 + (a & 3));
        if (b & 0x80) BIP_PutRequest(handle, static_cast<tBIP_OPER>(0x80 + b % 7), rec);
        else BIP_GetRequest(handle, static_cast<tBIP_OPER>(1 + b % 9), rec);
        break;
      }
      case 4: {  // an answer from the user
        uint8_t rec[1712] = {};
        for (size_t i = 0; i < 32 && at < size; i++) rec[i] = byte();
        const uint8_t handle = static_cast<uint8_t>(4 + (a & 3));
        const auto op = static_cast<tBIP_OPER>(0x80 + b % 8);
        // For the file name operation the data is a path string or null, not a record.
        if (b & 0x80) BIP_PutResponse(handle, op, op != BIP_OP_PUT_FILE_NAME ? static_cast<const void *>(rec) : (b & 0x40) ? "/tmp/f" : nullptr);
        else BIP_GetResponse(handle, static_cast<tBIP_OPER>(1 + b % 9), rec);
        break;
      }
      default:
        // The three bits are independent, so a = 7 aborts, closes and authenticates in one step.
        if (a & 1) BIP_AbortRequest(BIP_HANDLE_IP);
        if (a & 2) BIP_Close(BIP_HANDLE_RP);
        if (a & 4) {
          uint8_t pwd[4] = {1, 2, 3, 4};
          tBIP_AUTH auth{pwd, nullptr, 4, 0};
          BIP_Auth(static_cast<uint8_t>(4 + (b & 3)), &auth);
        }
        break;
    }
    pump();
  }
  stop_all();
  bip_set_ops(nullptr);
  return 0;
}

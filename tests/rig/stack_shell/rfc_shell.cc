/*
 * Runs text commands against RFCOMM multiplexer sessions and prints what crosses the layer's lower
 * and upper borders. The first command installs both hooks: L2CAP callbacks that print and then
 * call the ones kept in rfc_cb.reg_info, and an upcall table that prints and then runs the PORT_
 * function with the table taken out. The stack calls a command makes run inside on_btu, and their
 * results come back through local variables read once on_btu returns. Replies go to the sink of
 * the current command, event lines to the sink of the first one.
 */
#include "rfc_shell.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "btu_run.h"
#include "shell_args.h"
#include "rfc_int.h"

namespace {

using shell::on_btu;

using shell::parse_addr;

// The block in use for a peer, or nullptr.
tRFC_MCB *find_mcb(const BD_ADDR a) {
  // An idle block counts as free whatever address it still holds, so the state is tested before
  // the address.
  for (auto &m : rfc_cb.rfc_mcb)
    if (m.state != RFC_MX_STATE_IDLE && std::memcmp(m.bd_addr, a, BD_ADDR_LEN) == 0) return &m;
  return nullptr;
}

}  // namespace

namespace {

// Also the installed mark: install() does nothing once this is set.
RfcShellOut *g_out = nullptr;
// Static, so that the address given to L2CA_Register stays valid for as long as L2CAP may use it.
tL2CAP_APPL_INFO g_wrap{};

// Reads from the payload offset, not from the start of data. Two octets 3 and 63 give "03 3F"; an
// empty SDU gives an empty string. The four chars of t hold exactly a space, two digits and the
// terminator.
std::string hex_of(const BT_HDR *p) {
  std::string s;
  char t[4];
  for (UINT16 i = 0; i < p->len; ++i) {
    std::snprintf(t, sizeof(t), i ? " %02X" : "%02X", p->data[p->offset + i]);
    s += t;
  }
  return s;
}

// Between L2CAP and RFCOMM: each SDU received on PSM 3 and each channel that closes is
// printed, then handed on, so a test waits for what the peer sent.
void w_data(UINT16 cid, BT_HDR *p) {
  // Printed before the call below, because the handler takes the buffer and p may be gone
  // afterwards.
  g_out("rfc rx cid=0x%04X len=%u hex=%s", cid, p->len, hex_of(p).c_str());
  rfc_cb.reg_info.pL2CA_DataInd_Cb(cid, p);
}
void w_disc_ind(UINT16 cid, BOOLEAN ack) {
  g_out("rfc l2cap closed cid=0x%04X", cid);
  rfc_cb.reg_info.pL2CA_DisconnectInd_Cb(cid, ack);
}
// Prints the same text as the indication, so a test waits for one line whichever side closed the
// channel. This one ends here and calls nothing in reg_info.
void w_disc_cfm(UINT16 cid, UINT16) { g_out("rfc l2cap closed cid=0x%04X", cid); }

// The port upcalls print an event line and then give the interim answers; a started
// session is held (as a port would hold it) until "rfc close" or the peer ends it.
void interim(const std::function<void()> &fn);
// The entries are matched to the table's fields by position, so their order must follow
// tPORT_UPCALL_OPS.
const tPORT_UPCALL_OPS kOps = {
    [](tRFC_MCB *m) {
      g_out("rfc event StartInd");
      interim([&] { PORT_StartInd(m); });
    },
    [](tRFC_MCB *m, UINT16 r) {
      g_out("rfc event StartCnf result=%u", r);
      // Success stops here, which is what holds a session this side started; only a failure goes
      // on to PORT_StartCnf.
      if (r != 0) interim([&] { PORT_StartCnf(m, r); });
    },
    [](tRFC_MCB *m) {
      g_out("rfc event CloseInd");
      interim([&] { PORT_CloseInd(m); });
    },
    [](tRFC_MCB *) { g_out("rfc event TimeOutCloseMux"); },
    [](tRFC_MCB *m, UINT8 d, UINT16 mtu, UINT8 cl, UINT8 k) {
      g_out("rfc event ParNegInd dlci=%u mtu=%u", d, mtu);
      interim([&] { PORT_ParNegInd(m, d, mtu, cl, k); });
    },
    [](tRFC_MCB *m, UINT8 d, UINT16 mtu, UINT8 cl, UINT8 k) { interim([&] { PORT_ParNegCnf(m, d, mtu, cl, k); }); },
    [](tRFC_MCB *m, UINT8 d, UINT16 mtu) { interim([&] { PORT_DlcEstablishInd(m, d, mtu); }); },
    [](tRFC_MCB *m, UINT8 d, UINT16 mtu, UINT16 r) { interim([&] { PORT_DlcEstablishCnf(m, d, mtu, r); }); },
    [](tRFC_MCB *m, UINT8 d) { interim([&] { PORT_DlcReleaseInd(m, d); }); },
    [](tRFC_MCB *m, UINT8 d, tPORT_STATE *s, UINT16 mask) { interim([&] { PORT_PortNegInd(m, d, s, mask); }); },
    [](tRFC_MCB *m, UINT8 d, tPORT_STATE *s, UINT16 r) { interim([&] { PORT_PortNegCnf(m, d, s, r); }); },
    [](tRFC_MCB *m, UINT8 d, tPORT_CTRL *c) { interim([&] { PORT_ControlInd(m, d, c); }); },
    [](tRFC_MCB *m, UINT8 d, tPORT_CTRL *c) { interim([&] { PORT_ControlCnf(m, d, c); }); },
    [](tRFC_MCB *m, UINT8 d, UINT8 st) { interim([&] { PORT_LineStatusInd(m, d, st); }); },
    [](tRFC_MCB *m, UINT8 d, BT_HDR *p) { interim([&] { PORT_DataInd(m, d, p); }); },
    [](tRFC_MCB *, UINT8 d, BOOLEAN en) { g_out("rfc event FlowInd dlci=%u enable=%u", d, en); },
    [](UINT8 d) -> tPORT * {
      g_out("rfc event FindDlciPort dlci=%u", d);
      // Null says that no port owns the DLCI.
      return nullptr;
    },
    [](tPORT *p, UINT8 r) { interim([&] { port_rfc_closed(p, r); }); },
};
// The table is taken out while fn runs, so that the PORT_ function gives its own answer instead of
// coming back to the same lambda. Upcalls raised during fn are therefore not printed.
void interim(const std::function<void()> &fn) {
  PORT_SetUpcallOps(nullptr);
  fn();
  PORT_SetUpcallOps(&kOps);
}

void install(RfcShellOut *out) {
  if (g_out != nullptr) return;
  g_out = out;
  on_btu([] {
    // Copies the registration and changes only the copy: the wrappers call through
    // rfc_cb.reg_info, and would call themselves if that were changed.
    g_wrap = rfc_cb.reg_info;
    g_wrap.pL2CA_DataInd_Cb = w_data;
    g_wrap.pL2CA_DisconnectInd_Cb = w_disc_ind;
    g_wrap.pL2CA_DisconnectCfm_Cb = w_disc_cfm;
    L2CA_Register(BT_PSM_RFCOMM, &g_wrap);
    PORT_SetUpcallOps(&kOps);
  });
}

}  // namespace

bool rfc_shell_command(const std::string &cmd, std::istringstream &in, RfcShellOut *out) {
  if (cmd != "rfc") return false;
  install(out);
  std::string sub, arg;
  in >> sub;
  if (sub == "show") {
    on_btu([&] {
      for (int i = 0; i < MAX_BD_CONNECTIONS; ++i) {
        // i is the block's place in the array, so the numbers can have gaps: blocks 0 and 2 in use
        // print as mcb 0 and mcb 2.
        const tRFC_MCB &m = rfc_cb.rfc_mcb[i];
        if (m.state == RFC_MX_STATE_IDLE) continue;
        out("rfc mcb %d addr=%02X:%02X:%02X:%02X:%02X:%02X state=%u cid=0x%04X initiator=%u peer_mtu=%u flow=%u", i,
            m.bd_addr[0], m.bd_addr[1], m.bd_addr[2], m.bd_addr[3], m.bd_addr[4], m.bd_addr[5], m.state, m.lcid,
            m.is_initiator, m.peer_l2cap_mtu, m.flow);
      }
    });
    out("rfc show end");
    return true;
  }
  if (sub == "trace") {
    unsigned level = 0;
    in >> level;
    UINT8 now = 0;
    on_btu([&] { now = PORT_SetTraceLevel(static_cast<UINT8>(level)); });
    // Prints the level the layer returned, not the one asked for.
    out("rfc trace level=%u", now);
    return true;
  }
  // Every command from here on takes an address, so an unknown one without it is reported as a bad
  // address.
  BD_ADDR a{};
  in >> arg;
  if (!parse_addr(arg, a)) {
    out("error rfc %s: bad address", sub.c_str());
    return true;
  }
  if (sub == "mux") {
    bool ok = false;
    on_btu([&] {
      tRFC_MCB *m = rfc_alloc_multiplexer_channel(a, TRUE);
      if (m == nullptr) return;
      ok = true;
      RFCOMM_StartReq(m);
    });
    out(ok ? "rfc mux started" : "error rfc mux: no block");
    return true;
  }
  bool found = false;
  std::string what = sub;
  unsigned n = 0, dlci = 0;
  std::string kind;
  if (sub == "test") in >> n;
  if (sub == "frame") in >> dlci >> kind;
  // A missing or unreadable length leaves n at 0 and is refused here too.
  if (sub == "test" && (n == 0 || n > 255)) {
    out("error rfc test: length 1 to 255");
    return true;
  }
  // Checked before the casts to UINT8 below, where 256 would turn into DLCI 0.
  if (sub == "frame" && (dlci > RFCOMM_MAX_DLCI || (kind != "sabme" && kind != "disc" && kind != "pn"))) {
    out("error rfc frame: DLCI 0 to 61 and sabme|disc|pn");
    return true;
  }
  if (sub != "close" && sub != "test" && sub != "fcoff" && sub != "fcon" && sub != "frame") {
    out("error rfc: unknown %s", sub.c_str());
    return true;
  }
  on_btu([&] {
    tRFC_MCB *m = find_mcb(a);
    if (m == nullptr) return;
    found = true;
    if (sub == "close") {
      rfc_mx_sm_execute(m, RFC_MX_EVENT_CLOSE_REQ, nullptr);
    } else if (sub == "test") {
      BT_HDR *p = static_cast<BT_HDR *>(GKI_getpoolbuf(GKI_POOL_ID_2));
      if (p == nullptr) return;
      // Leaves room in front of the data for the headers added on the way down.
      p->offset = RFCOMM_TEST_OFFSET;
      p->len = static_cast<UINT16>(n);
      p->layer_specific = 0;
      for (unsigned i = 0; i < n; ++i) p->data[p->offset + i] = static_cast<UINT8>(i);
      rfc_send_test(m, TRUE, p);
    } else if (sub == "fcoff") {
      rfc_send_fcoff(m, TRUE);
    } else if (sub == "fcon") {
      rfc_send_fcon(m, TRUE);
    } else if (kind == "sabme") {
      rfc_send_sabme(m, static_cast<UINT8>(dlci));
    } else if (kind == "disc") {
      rfc_send_disc(m, static_cast<UINT8>(dlci));
    } else {
      // Only "pn" gets here, since other kinds were refused above.
      rfc_send_pn(m, static_cast<UINT8>(dlci), TRUE, RFCOMM_MAX_MTU, RFCOMM_PN_CONV_LAYER_CBFC_I, RFCOMM_K_MAX);
    }
  });
  if (found)
    out("rfc %s sent", what.c_str());
  else
    out("error rfc %s: no session", what.c_str());
  return true;
}

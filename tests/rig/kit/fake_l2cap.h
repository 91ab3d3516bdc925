// A fake L2CAP for the component tests of the layers above it (RFCOMM, SDP, GAP, AVDTP,
// AVCTP, HID, BNEP): installed at runtime through L2CAP's table of channel operations, it
// records the L2CA_* calls an upper layer makes (register, connect, configure, write,
// disconnect; the ERTM calls with their mode record), gives CIDs from 0x0040, answers as
// scripted, keeps every SDU written, and drives the layer's callbacks as a peer would.
// One at a time; the destructor puts the real L2CAP back.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "l2c_api.h"

namespace kit {

class FakeL2cap {
 public:
  FakeL2cap();
  ~FakeL2cap();
  FakeL2cap(const FakeL2cap &) = delete;
  FakeL2cap &operator=(const FakeL2cap &) = delete;

  // ---- What the upper layer did
  // One line per call, e.g. "register psm=0x0003", "connect psm=0x0003 cid=0x0040",
  // "config_req cid=0x0040 mtu=672", "config_rsp cid=0x0040 result=1 fcr_mode=0" (the mode
  // only with an FCR option), "write cid=0x0040 len=12", "disconnect_req cid=0x0040".
  std::vector<std::string> take_calls();
  // SDUs written on a channel since the last call (taken).
  std::vector<std::vector<uint8_t>> take_sdus(uint16_t cid);
  // The registration's callbacks (nullptr when the PSM is not registered).
  const tL2CAP_APPL_INFO *app(uint16_t psm) const;
  // The last ERTM mode record given with a connect request or response on the channel.
  const tL2CAP_ERTM_INFO *ertm_info(uint16_t cid) const;
  // The last configuration request and answer the layer gave on the channel (nullptr: none).
  const tL2CAP_CFG_INFO *config_req_of(uint16_t cid) const;
  const tL2CAP_CFG_INFO *config_rsp_of(uint16_t cid) const;

  // ---- Scripted answers
  // Result of the next connect request: 0 the CID it gets; a refusal returns 0 (no CID).
  void refuse_next_connect() { refuse_connect_ = true; }
  // Writes on a channel return "congested" once this many SDUs were written and not yet
  // released by congestion(cid, false); 0 never.
  void congest_after(int sdus) { congest_after_ = sdus; }
  // With congest_after: the write that congests the channel also reports it through the
  // layer's congestion callback before it returns, as the real L2CAP may.
  void congest_in_write(bool on) { congest_in_write_ = on; }

  // ---- The peer's side, through the layer's callbacks
  uint16_t peer_connect(uint16_t psm, const BD_ADDR bda, uint8_t id);  // the new CID
  void connect_cfm(uint16_t cid, uint16_t result);
  void config_ind(uint16_t cid, const tL2CAP_CFG_INFO &cfg);
  void config_cfm(uint16_t cid, const tL2CAP_CFG_INFO &cfg);
  void disconnect_ind(uint16_t cid, bool ack_needed);
  void disconnect_cfm(uint16_t cid, uint16_t result);
  // An SDU from the peer (a pool buffer the layer takes).
  void data(uint16_t cid, const std::vector<uint8_t> &sdu);
  void congestion(uint16_t cid, bool congested);

 private:
  struct Chan {
    uint16_t psm = 0;
    int in_flight = 0;
    bool congested = false;
    bool has_ertm = false;
    tL2CAP_ERTM_INFO ertm{};
    bool has_cfg_req = false, has_cfg_rsp = false;
    tL2CAP_CFG_INFO cfg_req{}, cfg_rsp{};
    std::vector<std::vector<uint8_t>> sdus;
  };
  static FakeL2cap *self();
  static UINT16 reg(UINT16 psm, const tL2CAP_APPL_INFO *p);
  static void dereg(UINT16 psm);
  static UINT16 conn_req(UINT16 psm, const BD_ADDR bda, const tL2CAP_ERTM_INFO *e);
  static BOOLEAN conn_rsp(const BD_ADDR bda, UINT8 id, UINT16 cid, UINT16 result, UINT16 status,
                          const tL2CAP_ERTM_INFO *e);
  static BOOLEAN cfg_req(UINT16 cid, tL2CAP_CFG_INFO *c);
  static BOOLEAN cfg_rsp(UINT16 cid, tL2CAP_CFG_INFO *c);
  static BOOLEAN disc_req(UINT16 cid);
  static BOOLEAN disc_rsp(UINT16 cid);
  static UINT8 write(UINT16 cid, BT_HDR *p, UINT16 flags);
  static const tL2CAP_API_OPS kOps;
  uint16_t new_cid(uint16_t psm);
  const tL2CAP_APPL_INFO *app_of(uint16_t cid) const;

  std::map<uint16_t, tL2CAP_APPL_INFO> regs_;
  std::map<uint16_t, Chan> chans_;
  std::vector<std::string> calls_;
  uint16_t next_cid_ = 0x0040;
  bool refuse_connect_ = false;
  int congest_after_ = 0;
  bool congest_in_write_ = false;
};

}  // namespace kit

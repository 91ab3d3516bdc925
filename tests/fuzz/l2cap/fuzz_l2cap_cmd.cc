// process_l2cap_cmd over a connected link whose channels stand in every state: the first
// byte picks the channels' states and the link's wait for features, the rest is the
// signalling payload, parsed from an exactly sized buffer. Odd channels allow every mode.
#include "fuzz_l2c_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  l2cfuzz::setup_once();
  if (size < 1 || size > 1700) return 0;
  auto before = l2cfuzz::pools();
  l2cfuzz::reset();
  tL2C_LCB *p_lcb = l2cu_allocate_lcb(l2cfuzz::kPeer, FALSE);
  p_lcb->handle = 0x0001;
  p_lcb->link_state = LINK_CONNECTED;
  p_lcb->info_req_pending = data[0] & 1;
  // One channel per state (0x0040 .. 0x0048), remote CIDs 0x0070 + state.
  for (UINT8 st = 0; st <= CST_W4_L2CA_DISCONNECT_RSP; ++st) {
    tL2C_CCB *c = l2cu_allocate_ccb(p_lcb, 0);
    c->p_rcb = l2cu_find_rcb_by_psm(l2cfuzz::kPsm);
    c->remote_cid = static_cast<UINT16>(0x0070 + st);
    c->chan_state = static_cast<UINT8>((st + (data[0] >> 1)) % (CST_W4_L2CA_DISCONNECT_RSP + 1));
    c->local_id = static_cast<UINT8>(st + 1);
    c->config_done = static_cast<UINT8>(data[0] >> 5);
    // Every other channel allows all modes and prefers basic, ERTM or streaming, so that
    // FCR and FCS options meet the mode negotiation and its renegotiation.
    if (st & 1) {
      static constexpr UINT8 kPreferred[] = {L2CAP_FCR_BASIC_MODE, L2CAP_FCR_ERTM_MODE, L2CAP_FCR_STREAM_MODE};
      c->ertm_info.preferred_mode = kPreferred[(st / 2) % 3];
      c->ertm_info.allowed_modes = L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM;
      c->local_cfg.fcr = {c->ertm_info.preferred_mode, 10, 3, 2000, 12000, 500};
      c->local_cfg.fcr_present = TRUE;
    }
  }
  p_lcb->peer_ext_features = 0xB8;
  std::vector<UINT8> cmd(data + 1, data + size);
  process_l2cap_cmd(p_lcb, cmd.data(), static_cast<UINT16>(cmd.size()));
  l2cfuzz::finish(before);
  return 0;
}

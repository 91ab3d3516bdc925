// SCO and eSCO: the one synchronous voice link, set up, accepted and torn down on the BTU
// task. Voice travels over the controller's PCM interface, so SCO data from HCI is freed.
#include <cstring>

#include "btm_int.h"
#include "btu_ext.h"
#include "hcicmds.h"

namespace {

// Company identifier of the controller maker whose HCI-version-3 parts need every ACL link
// on 1-slot packets while a voice link is set up.
constexpr UINT16 BTM_SCO_CTRL_MAKER_ID = 0x000F;
// Both the maker and this exact version must match for the quirk to apply.
constexpr UINT8 BTM_SCO_CTRL_MAKER_HCI_VERSION = 3;
constexpr UINT16 HCI_VSC_WBS_CODEC = 0xFC7E;
constexpr UINT16 HCI_VSC_I2SPCM_CONFIG = 0xFC6D;
constexpr UINT8 BTM_SCO_CODEC_WBS = 2;
constexpr UINT8 HCI_ERR_HOST_REJECT_RESOURCES = 0x0D;
constexpr UINT8 HCI_ERR_ROLE_SWITCH_PENDING = 0x32;
// Given as the reason in the Disconnect command when this side drops the voice link.
constexpr UINT8 HCI_ERR_CONN_CAUSE_LOCAL_HOST = 0x13;
constexpr UINT16 BTM_INVALID_HCI_HANDLE = 0xFFFF;
// The peer's EDR eSCO 2 and 3 Mb/s bits, LMP features byte 5.
constexpr UINT8 HCI_FEATURE_EDR_ESCO_2MPS_MASK = 0x20;
constexpr UINT8 HCI_FEATURE_EDR_ESCO_3MPS_MASK = 0x40;

// Car kits that drop a voice link on any packet type but HV3.
constexpr UINT8 hv3_only_oui_tbl[][3] = {
    {0x00, 0x14, 0x9A},
    {0x00, 0x09, 0x93},
};

tSCO_CB &sco() { return btm_cb.sco_cb; }
// The value holds two kinds of bits: packet types the controller can use, and EDR types that are
// not to be used. They have to be combined in opposite ways, as esco_types does.
UINT16 ctrl_types() { return btm_cb.devcb.btm_sco_pkt_types_supported; }
bool esco_capable() { return btm_cb.devcb.esco_supported; }

// Guards each change of the ACL packet types in this part: TRUE goes out before a voice link is
// requested or accepted, FALSE once it has ended or failed.
bool maker_one_slot_quirk() {
  return btm_cb.devcb.local_version.manufacturer == BTM_SCO_CTRL_MAKER_ID &&
         btm_get_hci_version() == BTM_SCO_CTRL_MAKER_HCI_VERSION;
}

// Compares the first three address bytes, so every device sharing such a prefix is treated alike.
bool is_hv3_only_peer(const BD_ADDR a) {
  for (const auto &oui : hv3_only_oui_tbl)
    if (std::memcmp(a, oui, sizeof(oui)) == 0) return true;
  return false;
}

// The eSCO types the controller has, with the EDR "not to be used" bits kept from either
// side on controllers above HCI version 2.
UINT16 esco_types(UINT16 wanted) {
  // Ordinary type bits mean "may be used", so both sides must have them.
  UINT16 v = wanted & ctrl_types() & BTM_SCO_LINK_ALL_PKT_MASK;
  // These bits mean "not to be used", so one side setting a bit is enough to forbid the type.
  // Joining them with AND would allow an EDR type that one side had ruled out.
  if (btm_get_hci_version() > 2) v |= (ctrl_types() | wanted) & BTM_SCO_EXCEPTION_PKTS_MASK;
  return v;
}

// Without an ACL link this gives 0xFFFF. Connection handles have 12 bits, so the comparison with
// an event's handle then fails and nothing is sent.
UINT16 acl_handle_of_peer(const tSCO_CONN &p) {
  tACL_CONN *acl = btm_bda_to_acl(p.link_info.bd_addr);
  return acl ? acl->hci_handle : BTM_INVALID_HCI_HANDLE;
}

// Sends the request for a new voice link in the form the controller knows. It leaves the link's
// state to the callers, which move it to connecting after BTM_CMD_STARTED.
tBTM_STATUS btm_send_connect_request(UINT16 acl_handle, tBTM_ESCO_PARAMS *p_setup) {
  if (maker_one_slot_quirk()) btm_chg_all_acl_pkt_types(TRUE);
  // Without eSCO just the HV types can be asked for. HV3 is 0x0004 in the stored mask and 0x0080
  // in this command, hence the shift by 5.
  if (!esco_capable()) {
    // Add SCO Connection takes the HV bits in the ACL-style positions.
    UINT16 t = static_cast<UINT16>((p_setup->packet_types & BTM_SCO_LINK_ONLY_MASK) << 5);
    return btsnd_hcic_add_SCO_conn(acl_handle, t) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
  }
  UINT16 v = esco_types(p_setup->packet_types);
  // The features of the peer are kept with its ACL link. If the handle has no entry, no further
  // types are ruled out.
  UINT8 xx = btm_handle_to_acl_index(acl_handle);
  if (xx < MAX_L2CAP_LINKS) {
    const UINT8 *f = btm_cb.acl_db[xx].features;
    // A missing 2 Mb/s feature is expressed by setting the "not to be used" bits of both 2 Mb/s
    // types; the 3 Mb/s pair is handled the same way below.
    if (!(f[5] & HCI_FEATURE_EDR_ESCO_2MPS_MASK)) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "BTM Remote does not support 2-EDR eSCO");
      v |= BTM_SCO_PKT_TYPES_MASK_NO_2_EV3 | BTM_SCO_PKT_TYPES_MASK_NO_2_EV5;
    }
    if (!(f[5] & HCI_FEATURE_EDR_ESCO_3MPS_MASK)) {
      BTM_LTRACE(TRACE_TYPE_WARNING, "BTM Remote does not support 3-EDR eSCO");
      v |= BTM_SCO_PKT_TYPES_MASK_NO_3_EV3 | BTM_SCO_PKT_TYPES_MASK_NO_3_EV5;
    }
  }
  BTM_LTRACE(TRACE_TYPE_API, "      txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, pkt 0x%04x",
             p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency, p_setup->voice_contfmt, p_setup->retrans_effort,
             v);
  if (!btsnd_hcic_setup_esco_conn(acl_handle, p_setup->tx_bw, p_setup->rx_bw, p_setup->max_latency,
                                  p_setup->voice_contfmt, p_setup->retrans_effort, v))
    return BTM_NO_RESOURCES;
  // The types really asked for replace the wanted ones, but just after the command was taken, so a
  // failed send keeps the original wish for another try.
  p_setup->packet_types = v;
  return BTM_CMD_STARTED;
}

// Answers an incoming request for BTM_EScoConnRsp, the accept and reject functions and
// btm_sco_conn_req. A refused link that was waiting for an answer goes back to listening; one in
// another state is freed.
void btm_esco_conn_rsp(UINT16 sco_inx, UINT8 hci_status, const BD_ADDR bda, const tBTM_ESCO_PARAMS *p_parms) {
  tSCO_CONN *p = sco_inx < BTM_MAX_SCO_LINKS ? &sco().sco_db[sco_inx] : nullptr;
  if (hci_status != HCI_SUCCESS || p == nullptr) {
    // An invalid index rejects a request no link took; the link itself is left alone.
    if (p != nullptr) p->state = p->state == SCO_ST_W4_CONN_RSP ? SCO_ST_LISTENING : SCO_ST_UNUSED;
    // The reject command has to match the controller's kind, as the accept commands below do.
    BOOLEAN sent = esco_capable() ? btsnd_hcic_reject_esco_conn(bda, hci_status) : btsnd_hcic_reject_conn(bda, hci_status);
    if (!sent) BTM_LTRACE(TRACE_TYPE_ERROR, "Could not reject (e)SCO conn: No Buffer!!!");
    return;
  }
  // Must come before the accept, since the ACL links have to be on 1-slot packets while the voice
  // link is being set up.
  if (maker_one_slot_quirk()) btm_chg_all_acl_pkt_types(TRUE);
  p->state = SCO_ST_CONNECTING;
  // HCI versions below 2 predate the synchronous connection commands, so the plain accept is used
  // and no parameters can be given.
  if (btm_get_hci_version() < 2) {
    btsnd_hcic_accept_conn(bda, 0);
    return;
  }
  // A copy, so later changes of the defaults do not reach this link.
  p->link_parms = p_parms ? *p_parms : sco().def_esco_parms;
  const tBTM_ESCO_PARAMS &s = p->link_parms;
  UINT16 t;
  // The kind the peer asked for picks the types, not the mode desired on this side.
  if (p->link_info.link_type == BTM_LINK_TYPE_ESCO) {
    t = esco_types(s.packet_types);
  } else {
    t = s.packet_types & ctrl_types() & BTM_SCO_LINK_ONLY_MASK;
    // An HV link has no use for EDR eSCO types, so all of them are ruled out.
    if (btm_get_hci_version() > 2) t |= BTM_SCO_EXCEPTION_PKTS_MASK;
  }
  if (btsnd_hcic_accept_esco_conn(bda, s.tx_bw, s.rx_bw, s.max_latency, s.voice_contfmt, s.retrans_effort, t))
    p->link_parms.packet_types = t;
  else
    BTM_LTRACE(TRACE_TYPE_ERROR, "Could not accept SCO conn: No Buffer!!!");
}

// If the command cannot be sent the link keeps its pending state, and a later event for the same
// ACL link tries again.
void send_pending_request(tSCO_CONN &p, UINT16 acl_handle) {
  if (btm_send_connect_request(acl_handle, &p.link_parms) == BTM_CMD_STARTED) p.state = SCO_ST_CONNECTING;
}

}  // namespace

void btm_sco_init(void) {
  std::memset(&sco(), 0, sizeof(tSCO_CB));
  // Zero is a valid handle, so clearing the block is not enough to mark the link as having none.
  for (auto &p : sco().sco_db) p.hci_handle = BTM_INVALID_HCI_HANDLE;
  // Bandwidth is in bytes per second: 8000 each way is the 64 kbit/s of a voice channel. The
  // latency limit is 10 ms and the last value is the retransmission effort.
  sco().def_esco_parms = {8000, 8000, 10, 0x0060, BTM_SCO_LINK_ALL_PKT_MASK, 1};
  sco().desired_sco_mode = BTM_LINK_TYPE_ESCO;
  sco().sco_disc_reason = BTM_INVALID_SCO_DISC_REASON;
}

// ---- Creating and removing

tBTM_STATUS BTM_CreateSco(const BD_ADDR remote_bda, BOOLEAN is_orig, UINT16 pkt_types, UINT16 *p_sco_inx,
                          tBTM_SCO_CB *p_conn_cb, tBTM_SCO_CB *p_disc_cb) {
  *p_sco_inx = BTM_INVALID_SCO_INDEX;
  // Without an address just the accepting side is possible; an originator needs an existing ACL
  // link to the peer.
  tACL_CONN *acl = remote_bda ? btm_bda_to_acl(remote_bda) : nullptr;
  if (is_orig && acl == nullptr) return BTM_UNKNOWN_ADDR;
  tSCO_CONN &p = sco().sco_db[0];
  if (remote_bda == nullptr) {
    // Busy means that an equal request is already there, here a second listener without an
    // address. If the listener is bound to a peer, the one link is simply taken.
    if (p.state == SCO_ST_LISTENING) return p.rem_bd_known ? BTM_NO_RESOURCES : BTM_BUSY;
  } else if ((p.state == SCO_ST_LISTENING || p.state == SCO_ST_CONNECTING || p.state == SCO_ST_PEND_UNPARK) &&
             p.rem_bd_known && std::memcmp(p.link_info.bd_addr, remote_bda, BD_ADDR_LEN) == 0) {
    return BTM_BUSY;
  }
  // There is one link record, so a request for another peer fails until it is free.
  if (p.state != SCO_ST_UNUSED) return BTM_NO_RESOURCES;

  // The event callback of the previous user must not carry over. BTM_RegForEScoEvts therefore has
  // to be called after this function.
  p.esco_evt_cback = nullptr;
  if (remote_bda != nullptr) {
    if (is_orig) {
      UINT8 mode = BTM_PM_MD_ACTIVE;
      // A voice link cannot be requested while the ACL link is in sniff or park. The link is asked
      // to go active, and btm_sco_chk_pend_unpark sends the stored request afterwards.
      if (BTM_ReadPowerMode(remote_bda, &mode) == BTM_SUCCESS &&
          (mode == BTM_PM_MD_SNIFF || mode == BTM_PM_MD_PARK)) {
        tBTM_PM_PWR_MD active{};
        active.mode = BTM_PM_MD_ACTIVE;
        BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, remote_bda, &active);
        p.state = SCO_ST_PEND_UNPARK;
      }
    }
    std::memcpy(p.link_info.bd_addr, remote_bda, BD_ADDR_LEN);
    p.rem_bd_known = TRUE;
  } else {
    p.rem_bd_known = FALSE;
  }

  // Zero packet types stand for the defaults.
  UINT16 t = pkt_types ? pkt_types : sco().def_esco_parms.packet_types;
  if (sco().desired_sco_mode == BTM_LINK_TYPE_SCO) t &= BTM_SCO_LINK_ONLY_MASK;
  UINT16 v = t & ctrl_types() & BTM_SCO_LINK_ALL_PKT_MASK;
  // In eSCO mode a ban from either side holds; in SCO mode all EDR types are banned.
  if (btm_get_hci_version() > 2)
    v |= sco().desired_sco_mode == BTM_LINK_TYPE_ESCO ? ((ctrl_types() | t) & BTM_SCO_EXCEPTION_PKTS_MASK)
                                                      : BTM_SCO_EXCEPTION_PKTS_MASK;
  p.link_parms = sco().def_esco_parms;
  p.link_parms.packet_types = v;
  p.p_conn_cb = p_conn_cb;
  p.p_disc_cb = p_disc_cb;
  p.is_orig = is_orig;
  p.hci_handle = BTM_INVALID_HCI_HANDLE;

  // A link waiting for its peer to become active is complete at this point. The caller gets
  // BTM_CMD_STARTED and the index as if the request had gone out.
  if (p.state != SCO_ST_PEND_UNPARK) {
    if (is_orig) {
      // The request waits for the role change to finish and is then sent by
      // btm_sco_chk_pend_rolechange from the parameters stored above.
      if (acl->switch_role_state != BTM_ACL_SWKEY_STATE_IDLE) {
        BTM_LTRACE(TRACE_TYPE_API, "Role Change is in progress for ACL handle 0x%04x", acl->hci_handle);
        p.state = SCO_ST_PEND_ROLECHANGE;
        *p_sco_inx = 0;
        return BTM_CMD_STARTED;
      }
      BTM_LTRACE(TRACE_TYPE_API, "BTM_CreateSco -> (e)SCO Link for ACL handle 0x%04x, Desired Type %d",
                 acl->hci_handle, sco().desired_sco_mode);
      if (btm_send_connect_request(acl->hci_handle, &p.link_parms) != BTM_CMD_STARTED) {
        // The state is still unused here, so taking back the known-peer mark is enough, and the
        // caller's index stays invalid.
        p.rem_bd_known = FALSE;
        return BTM_NO_RESOURCES;
      }
      p.state = SCO_ST_CONNECTING;
    } else {
      // The accepting side sends nothing to the controller. BTM_CMD_STARTED still holds, as the
      // outcome arrives through the callbacks.
      p.state = SCO_ST_LISTENING;
    }
  }
  *p_sco_inx = 0;
  return BTM_CMD_STARTED;
}

tBTM_STATUS BTM_RemoveSco(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS) return BTM_UNKNOWN_ADDR;
  tSCO_CONN &p = sco().sco_db[sco_inx];
  // Removing a free link is an error and not a success, so a second call after a drop reports
  // BTM_UNKNOWN_ADDR.
  if (p.state == SCO_ST_UNUSED) return BTM_UNKNOWN_ADDR;
  // Nothing on the air yet: the link is dropped without a callback.
  if (p.hci_handle == BTM_INVALID_HCI_HANDLE || p.state == SCO_ST_PEND_UNPARK) {
    p.hci_handle = BTM_INVALID_HCI_HANDLE;
    p.state = SCO_ST_UNUSED;
    p.esco_evt_cback = nullptr;
    return BTM_SUCCESS;
  }
  UINT16 old = p.state;
  // Set ahead of the command and taken back if it cannot be sent, so a failed call leaves the link
  // usable. The end is reported later, when btm_sco_removed runs the disconnect callback.
  p.state = SCO_ST_DISCONNECTING;
  if (!btsnd_hcic_disconnect(p.hci_handle, HCI_ERR_CONN_CAUSE_LOCAL_HOST)) {
    p.state = old;
    return BTM_NO_RESOURCES;
  }
  return BTM_CMD_STARTED;
}

// ---- Modes, parameters and answers

tBTM_STATUS BTM_SetEScoMode(UINT8 sco_mode, const tBTM_ESCO_PARAMS *p_parms) {
  tBTM_ESCO_PARAMS &d = sco().def_esco_parms;
  if (esco_capable()) {
    if (p_parms != nullptr && sco_mode == BTM_LINK_TYPE_ESCO) {
      // Full parameters are taken over just for eSCO mode.
      d = *p_parms;
    } else {
      // In the other cases the packet types alone survive, from the caller or from the present
      // defaults; bandwidth, latency and format return to fixed values and retransmission is
      // turned off.
      UINT16 types = p_parms ? p_parms->packet_types : d.packet_types;
      if (btm_get_hci_version() > 2) types |= BTM_SCO_EXCEPTION_PKTS_MASK;
      d = {8000, 8000, 10, 0x0060, types, 0};
    }
    sco().desired_sco_mode = sco_mode;
    BTM_LTRACE(TRACE_TYPE_API, "BTM_SetEScoMode -> mode %d", sco_mode);
  } else {
    // Without eSCO in the controller the caller's mode and parameters are not used: the defaults
    // shrink to the HV types and the call still succeeds.
    d.packet_types &= BTM_SCO_LINK_ONLY_MASK;
    d.retrans_effort = 0;
    sco().desired_sco_mode = BTM_LINK_TYPE_SCO;
    BTM_LTRACE(TRACE_TYPE_API, "BTM_SetEScoMode -> mode SCO (eSCO not supported)");
  }
  BTM_LTRACE(TRACE_TYPE_DEBUG,
             "    txbw 0x%08x, rxbw 0x%08x, max_lat 0x%04x, voice 0x%04x, pkt 0x%04x, rtx effort 0x%02x", d.tx_bw,
             d.rx_bw, d.max_latency, d.voice_contfmt, d.packet_types, d.retrans_effort);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_RegForEScoEvts(UINT16 sco_inx, tBTM_ESCO_CBACK *p_esco_cback) {
  if (!esco_capable()) {
    sco().sco_db[0].esco_evt_cback = nullptr;
    return BTM_MODE_UNSUPPORTED;
  }
  // The link must be in use already, so an index from BTM_CreateSco is needed first.
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state == SCO_ST_UNUSED) return BTM_ILLEGAL_VALUE;
  sco().sco_db[sco_inx].esco_evt_cback = p_esco_cback;
  return BTM_SUCCESS;
}

void BTM_EScoConnRsp(UINT16 sco_inx, UINT8 hci_status, const tBTM_ESCO_PARAMS *p_parms) {
  // An answer counts while the link waits for one. A second or late answer is dropped without a
  // command.
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state != SCO_ST_W4_CONN_RSP) return;
  btm_esco_conn_rsp(sco_inx, hci_status, sco().sco_db[sco_inx].link_info.bd_addr, p_parms);
}

// Changes a connected link. BTM_CMD_STARTED says that the command went out; for eSCO the result
// comes with btm_esco_proc_conn_chg.
tBTM_STATUS BTM_ChangeEScoLinkParms(UINT16 sco_inx, const tBTM_CHG_ESCO_PARAMS *p_parms) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state != SCO_ST_CONNECTED) return BTM_WRONG_MODE;
  tSCO_CONN &p = sco().sco_db[sco_inx];
  tBTM_ESCO_PARAMS &lp = p.link_parms;
  if (p.link_info.link_type != BTM_LINK_TYPE_SCO && esco_capable()) {
    UINT16 v = esco_types(p_parms->packet_types);
    BTM_LTRACE(TRACE_TYPE_API, "BTM_ChangeEScoLinkParms -> eSCO Link for handle 0x%04x", p.hci_handle);
    BTM_LTRACE(TRACE_TYPE_API, "      txbw 0x%x, rxbw 0x%x, lat 0x%x, voice 0x%x, retrans 0x%02x, pkt 0x%04x",
               lp.tx_bw, lp.rx_bw, p_parms->max_latency, lp.voice_contfmt, p_parms->retrans_effort, v);
    // Given the handle of an existing voice link instead of an ACL handle, this command changes
    // that link. Bandwidth and voice format are repeated from the link, since they are not among
    // the values that can change.
    if (!btsnd_hcic_setup_esco_conn(p.hci_handle, lp.tx_bw, lp.rx_bw, p_parms->max_latency, lp.voice_contfmt,
                                    p_parms->retrans_effort, v))
      return BTM_NO_RESOURCES;
    lp.max_latency = p_parms->max_latency;
    lp.retrans_effort = p_parms->retrans_effort;
    lp.packet_types = v;
    return BTM_CMD_STARTED;
  }
  // A SCO link has packet types to change and nothing else, so latency and retransmission effort
  // are ignored.
  lp.packet_types = p_parms->packet_types & ctrl_types() & BTM_SCO_LINK_ONLY_MASK;
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ChangeEScoLinkParms -> SCO Link for handle 0x%04x, pkt 0x%04x", p.hci_handle,
             lp.packet_types);
  // Change Connection Packet Type takes the HV bits in the ACL-style positions.
  return btsnd_hcic_change_conn_type(p.hci_handle, static_cast<UINT16>(lp.packet_types << 5)) ? BTM_CMD_STARTED
                                                                                             : BTM_NO_RESOURCES;
}

tBTM_STATUS BTM_SetScoPacketTypes(UINT16 sco_inx, UINT16 pkt_types) {
  if (sco_inx >= BTM_MAX_SCO_LINKS) return BTM_UNKNOWN_ADDR;
  const tBTM_ESCO_PARAMS &lp = sco().sco_db[sco_inx].link_parms;
  // The present latency and effort are filled in, so on an eSCO link just the types change.
  tBTM_CHG_ESCO_PARAMS r{lp.max_latency, pkt_types, lp.retrans_effort};
  return BTM_ChangeEScoLinkParms(sco_inx, &r);
}

tBTM_STATUS BTM_ReadEScoLinkParms(UINT16 sco_inx, tBTM_ESCO_DATA *p_parms) {
  BTM_LTRACE(TRACE_TYPE_API, "BTM_ReadEScoLinkParms -> sco_inx 0x%04x", sco_inx);
  // The comparison relies on the numeric order of the states: connecting and those before it have
  // no link data to report. The result is zeroed so the caller does not read old contents.
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state <= SCO_ST_CONNECTING) {
    std::memset(p_parms, 0, sizeof(*p_parms));
    return BTM_WRONG_MODE;
  }
  *p_parms = sco().sco_db[sco_inx].link_info;
  return BTM_SUCCESS;
}

// ---- Getters

UINT8 *BTM_ReadScoBdAddr(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || !sco().sco_db[sco_inx].rem_bd_known) return nullptr;
  // Points into the link record, so the address changes under the caller when the record is used
  // for another peer.
  return sco().sco_db[sco_inx].link_info.bd_addr;
}

UINT16 BTM_ReadScoHandle(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state != SCO_ST_CONNECTED) return BTM_INVALID_HCI_HANDLE;
  return sco().sco_db[sco_inx].hci_handle;
}

UINT16 BTM_ReadScoPacketTypes(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS || sco().sco_db[sco_inx].state != SCO_ST_CONNECTED) return 0;
  return sco().sco_db[sco_inx].link_parms.packet_types;
}

// Reading clears the reason, so a second call returns BTM_INVALID_SCO_DISC_REASON until another
// event stores one.
UINT16 BTM_ReadScoDiscReason(void) {
  UINT16 r = sco().sco_disc_reason;
  sco().sco_disc_reason = BTM_INVALID_SCO_DISC_REASON;
  return r;
}

UINT16 BTM_ReadDeviceScoPacketTypes(void) { return ctrl_types(); }

// The range test depends on the order of the SCO_ST constants. A free or listening record lies
// outside it; a new state has to be placed with this in mind.
UINT8 BTM_GetNumScoLinks(void) {
  UINT8 n = 0;
  for (const auto &p : sco().sco_db)
    if (p.state >= SCO_ST_W4_CONN_RSP && p.state <= SCO_ST_PEND_UNPARK) ++n;
  return n;
}

BOOLEAN btm_is_sco_active(UINT16 handle) {
  for (const auto &p : sco().sco_db)
    if (p.state == SCO_ST_CONNECTED && p.hci_handle == handle) return TRUE;
  return FALSE;
}

// Works by peer address for callers that have no voice handle; a link still being set up does not
// count.
BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda) {
  for (const auto &p : sco().sco_db)
    if (p.state == SCO_ST_CONNECTED && std::memcmp(p.link_info.bd_addr, remote_bda, BD_ADDR_LEN) == 0) return TRUE;
  return FALSE;
}

// The power-mode part asks this before it restores ACL packet types after sniff.
BOOLEAN btm_sco_any_active(void) {
  for (const auto &p : sco().sco_db)
    if (p.state == SCO_ST_CONNECTED) return TRUE;
  return FALSE;
}

// Index 0 is the one link there is, and BTM_MAX_SCO_LINKS means not found.
UINT16 btm_find_scb_by_handle(UINT16 hci_handle) { return btm_is_sco_active(hci_handle) ? 0 : BTM_MAX_SCO_LINKS; }

UINT8 btm_read_def_esco_mode(tBTM_ESCO_PARAMS *p_parms) {
  *p_parms = sco().def_esco_parms;
  return sco().desired_sco_mode;
}

// ---- Voice data and vendor settings

tBTM_STATUS BTM_ConfigScoPath(UINT8, void *, void *, BOOLEAN) { return BTM_NO_RESOURCES; }

// The caller keeps the buffer: nothing is queued.
tBTM_STATUS BTM_WriteScoData(UINT16, BT_HDR *) { return BTM_NO_RESOURCES; }

// The message buffer belongs to this function once passed in and has to be freed, or the pool
// would run dry.
void btm_route_sco_data(BT_HDR *p_msg) { GKI_freebuf(p_msg); }

// Nothing to do, because voice data is not queued here.
void btm_sco_flush_sco_data(UINT16) {}

// The setting is sent without a completion callback, so success means that the request was passed
// on, not that the controller took it.
tBTM_STATUS BTM_SetWBSCodec(UINT8 codec_type) {
  UINT8 wbs[3] = {0x01, 0x02, 0x00};
  UINT8 off[1] = {0x00};
  if (codec_type == BTM_SCO_CODEC_WBS) BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC, sizeof(wbs), wbs, nullptr);
  else BTM_VendorSpecificCommand(HCI_VSC_WBS_CODEC, sizeof(off), off, nullptr);
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_ConfigI2SPCM(UINT8 codec_type) {
  // The old codec is needed after the new one is stored: a command goes out just when the change
  // enters or leaves codec 2. From 1 to 2 and from 2 to 1 send one, from 0 to 1 sends none.
  UINT16 old = sco().codec_in_use;
  sco().codec_in_use = codec_type;
  if (codec_type == BTM_SCO_CODEC_WBS && old != BTM_SCO_CODEC_WBS) {
    UINT8 b[4] = {0x00, 0x01, 0x01, 0x01};
    BTM_VendorSpecificCommand(HCI_VSC_I2SPCM_CONFIG, sizeof(b), b, nullptr);
  } else if (old == BTM_SCO_CODEC_WBS && codec_type != BTM_SCO_CODEC_WBS) {
    if (codec_type > 1) {
      BTM_LTRACE(TRACE_TYPE_ERROR, "BTM_ConfigI2SPCM : Unknown codec %d", codec_type);
      return BTM_ILLEGAL_VALUE;
    }
    UINT8 b[4] = {0x00, 0x01, 0x00, 0x01};
    BTM_VendorSpecificCommand(HCI_VSC_I2SPCM_CONFIG, sizeof(b), b, nullptr);
  }
  return BTM_SUCCESS;
}

// ---- Incoming links

void btm_set_sco_ind_cback(tBTM_SCO_IND_CBACK *sco_ind_cb) { sco().app_sco_ind_cb = sco_ind_cb; }

// One of the two answers to the indication callback. The callbacks are stored before the accept
// goes out, so they are in place when the connection event arrives.
void btm_accept_sco_link(UINT16 sco_inx, const tBTM_ESCO_PARAMS *p_setup, tBTM_SCO_CB *p_conn_cb,
                         tBTM_SCO_CB *p_disc_cb) {
  if (sco_inx >= BTM_MAX_SCO_LINKS) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "btm_accept_sco_link: Invalid sco_inx(%d)", sco_inx);
    return;
  }
  tSCO_CONN &p = sco().sco_db[sco_inx];
  p.p_conn_cb = p_conn_cb;
  p.p_disc_cb = p_disc_cb;
  // Makes btm_esco_conn_rsp choose from the eSCO types, whatever kind the request had named.
  p.link_info.link_type = BTM_LINK_TYPE_ESCO;
  btm_esco_conn_rsp(sco_inx, HCI_SUCCESS, p.link_info.bd_addr, p_setup);
}

// The other answer. The link was put in listening by btm_sco_conn_req, so the reject frees the
// record.
void btm_reject_sco_link(UINT16 sco_inx) {
  if (sco_inx >= BTM_MAX_SCO_LINKS) {
    BTM_LTRACE(TRACE_TYPE_ERROR, "btm_accept_sco_link: Invalid sco_inx(%d)", sco_inx);
    return;
  }
  btm_esco_conn_rsp(sco_inx, HCI_ERR_HOST_REJECT_RESOURCES, sco().sco_db[sco_inx].link_info.bd_addr, nullptr);
}

// Decides on a request from a peer in three steps: a link set up for this peer takes it, else the
// indication callback is offered it if the record is free, else it is rejected.
void btm_sco_conn_req(UINT8 *bda, UINT8 *dev_class, UINT8 link_type) {
  tSCO_CONN &p = sco().sco_db[0];
  // Connecting is included because this side's own request may cross with one from the same peer.
  if (((p.state == SCO_ST_LISTENING && p.rem_bd_known) || p.state == SCO_ST_CONNECTING) &&
      std::memcmp(p.link_info.bd_addr, bda, BD_ADDR_LEN) == 0) {
    p.rem_bd_known = TRUE;
    p.link_info.link_type = link_type;
    p.state = SCO_ST_W4_CONN_RSP;
    // The user decides and answers with BTM_EScoConnRsp, which accepts nothing but the waiting
    // state set above. The event lives on the stack, so its contents must be copied if needed
    // after the callback.
    if (p.esco_evt_cback != nullptr) {
      tBTM_ESCO_EVT_DATA evt{};
      evt.conn_evt.sco_inx = 0;
      std::memcpy(evt.conn_evt.bd_addr, bda, BD_ADDR_LEN);
      std::memcpy(evt.conn_evt.dev_class, dev_class, 3);
      evt.conn_evt.link_type = link_type;
      p.esco_evt_cback(BTM_ESCO_CONN_REQ_EVT, &evt);
      return;
    }
    // No one to ask: accept when the defaults allow the kind of link asked for.
    UINT16 d = sco().def_esco_parms.packet_types;
    // For eSCO the test fails when no EV type is allowed and every EDR type is banned: the masked
    // value then equals the ban bits exactly. One EV bit set or one ban bit clear is enough to
    // accept.
    bool ok = link_type == BTM_LINK_TYPE_ESCO ? (d & (BTM_ESCO_LINK_ONLY_MASK | BTM_SCO_EXCEPTION_PKTS_MASK)) !=
                                                    BTM_SCO_EXCEPTION_PKTS_MASK
                                              : (d & BTM_SCO_LINK_ONLY_MASK) != 0;
    btm_esco_conn_rsp(0, ok ? HCI_SUCCESS : HCI_ERR_HOST_REJECT_RESOURCES, bda, nullptr);
    return;
  }
  // The record is filled in before the callback runs, so the callback can accept or reject by
  // index 0 straight away.
  if (sco().app_sco_ind_cb != nullptr && p.state == SCO_ST_UNUSED) {
    // btm_sco_connected uses this to tell a failed accept from a failed request of this side.
    p.is_orig = FALSE;
    p.link_info.link_type = link_type;
    p.state = SCO_ST_LISTENING;
    std::memcpy(p.link_info.bd_addr, bda, BD_ADDR_LEN);
    p.rem_bd_known = TRUE;
    sco().app_sco_ind_cb(0);
    return;
  }
  BTM_LTRACE(TRACE_TYPE_WARNING, "btm_sco_conn_req: No one wants this SCO connection; rejecting it");
  // The index is out of range on purpose: the peer gets its rejection and the link record, perhaps
  // busy with another peer, is not touched.
  btm_esco_conn_rsp(BTM_MAX_SCO_LINKS, HCI_ERR_HOST_REJECT_RESOURCES, bda, nullptr);
}

// ---- Controller events

void btm_sco_connected(UINT8 hci_status, UINT8 *bda, UINT16 hci_handle, tBTM_ESCO_DATA *p_esco_data) {
  // Stored for success as well, so BTM_ReadScoDiscReason also gives the outcome of the last
  // attempt.
  sco().sco_disc_reason = hci_status;
  tSCO_CONN &p = sco().sco_db[0];
  if (p.state != SCO_ST_LISTENING && p.state != SCO_ST_W4_CONN_RSP && p.state != SCO_ST_CONNECTING) return;
  // The address may be missing in the event; the link then counts as a match if its peer is known.
  if (!p.rem_bd_known || (bda != nullptr && std::memcmp(p.link_info.bd_addr, bda, BD_ADDR_LEN) != 0)) return;

  if (hci_status == HCI_SUCCESS) {
    UINT16 was = p.state;
    // State and handle come first because BTM_SetScoPacketTypes below refuses a link that is not
    // connected.
    p.state = SCO_ST_CONNECTED;
    p.hci_handle = hci_handle;
    // The link record first, so a change below takes the right command for the link type.
    if (!esco_capable()) p.link_info.link_type = BTM_LINK_TYPE_SCO;
    else if (p_esco_data != nullptr) p.link_info = *p_esco_data;
    if (is_hv3_only_peer(p.link_info.bd_addr)) {
      BTM_SetScoPacketTypes(0, BTM_SCO_PKT_TYPES_MASK_HV3);
    } else if (!esco_capable() && was == SCO_ST_LISTENING) {
      BTM_SetScoPacketTypes(0, p.link_parms.packet_types);
    }
    // Last, so the callback finds the complete record.
    if (p.p_conn_cb) p.p_conn_cb(0);
    return;
  }
  // An attempt that ends without a link gives the ACL links back their packet types.
  if (p.state == SCO_ST_CONNECTING && hci_status != HCI_ERR_ROLE_SWITCH_PENDING &&
      hci_status != HCI_ERR_LMP_ERR_TRANS_COLLISION && maker_one_slot_quirk())
    btm_chg_all_acl_pkt_types(FALSE);
  // The accepting side returns to listening and can take a new request. The disconnect callback
  // runs just if the request had been accepted.
  if (!p.is_orig) {
    UINT16 was = p.state;
    p.state = SCO_ST_LISTENING;
    if (was == SCO_ST_CONNECTING && p.p_disc_cb) p.p_disc_cb(0);
    return;
  }
  if (hci_status == HCI_ERR_ROLE_SWITCH_PENDING) {
    BTM_LTRACE(TRACE_TYPE_API, "Role Change pending for HCI handle 0x%04x", hci_handle);
    // The attempt is not lost: btm_sco_chk_pend_rolechange sends it again once the roles are
    // settled.
    p.state = SCO_ST_PEND_ROLECHANGE;
    return;
  }
  // Both sides asked at once. The link stays in connecting, where btm_sco_conn_req will take the
  // peer's request.
  if (hci_status == HCI_ERR_LMP_ERR_TRANS_COLLISION) return;
  p.state = SCO_ST_UNUSED;
  if (p.p_disc_cb) p.p_disc_cb(0);
}

// Reports a parameter change to the registered event callback. The event carries the status and
// the values as received, also when the change was refused.
void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len) {
  BTM_LTRACE(TRACE_TYPE_EVENT, "btm_esco_proc_conn_chg -> handle 0x%04x, status 0x%02x", handle, status);
  tSCO_CONN &p = sco().sco_db[0];
  if (p.state != SCO_ST_CONNECTED || p.hci_handle != handle || p.esco_evt_cback == nullptr) return;
  // A refused change leaves the link as it was.
  if (status == HCI_SUCCESS) {
    p.link_info.rx_pkt_len = rx_pkt_len;
    p.link_info.tx_pkt_len = tx_pkt_len;
    p.link_info.tx_interval = tx_interval;
    p.link_info.retrans_window = retrans_window;
  }
  tBTM_ESCO_EVT_DATA evt{};
  evt.chg_evt.sco_inx = 0;
  evt.chg_evt.rx_pkt_len = rx_pkt_len;
  evt.chg_evt.tx_pkt_len = tx_pkt_len;
  std::memcpy(evt.chg_evt.bd_addr, p.link_info.bd_addr, BD_ADDR_LEN);
  evt.chg_evt.hci_status = status;
  evt.chg_evt.tx_interval = tx_interval;
  evt.chg_evt.retrans_window = retrans_window;
  p.esco_evt_cback(BTM_ESCO_CHG_EVT, &evt);
}

// Returns TRUE when the handle was the voice link's, which lets the caller tell it from other
// disconnections.
BOOLEAN btm_sco_removed(UINT16 hci_handle, UINT8 reason) {
  // Kept before the handle is checked, so the reason is stored even when FALSE is returned.
  sco().sco_disc_reason = reason;
  if (maker_one_slot_quirk()) btm_chg_all_acl_pkt_types(FALSE);
  tSCO_CONN &p = sco().sco_db[0];
  if (p.state < SCO_ST_W4_CONN_RSP || p.hci_handle != hci_handle) return FALSE;
  // The record is freed before the callback runs, so the callback may create a new link at once.
  p.rem_bd_known = FALSE;
  p.state = SCO_ST_UNUSED;
  p.hci_handle = BTM_INVALID_HCI_HANDLE;
  p.esco_evt_cback = nullptr;
  if (p.p_disc_cb) p.p_disc_cb(0);
  return TRUE;
}

// Called with the ACL handle, not a voice handle. The status is just logged: the request goes out
// whether or not the peer's mode change succeeded.
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle) {
  tSCO_CONN &p = sco().sco_db[0];
  if (p.state != SCO_ST_PEND_UNPARK || acl_handle_of_peer(p) != hci_handle) return;
  BTM_LTRACE(TRACE_TYPE_API,
             "btm_sco_chk_pend_unpark -> (e)SCO Link for ACL handle 0x%04x, Desired Type %d, hci_status 0x%02x",
             hci_handle, sco().desired_sco_mode, hci_status);
  send_pending_request(p, hci_handle);
}

void btm_sco_chk_pend_rolechange(UINT16 hci_handle) {
  tSCO_CONN &p = sco().sco_db[0];
  // Both tests are needed, since role changes also happen on links that no voice request is
  // waiting for.
  if (p.state != SCO_ST_PEND_ROLECHANGE || acl_handle_of_peer(p) != hci_handle) return;
  BTM_LTRACE(TRACE_TYPE_API, "btm_sco_chk_pend_rolechange -> (e)SCO Link for ACL handle 0x%04x", hci_handle);
  send_pending_request(p, hci_handle);
}

// The ACL link is gone and has taken the voice link with it, so no disconnect command is sent. A
// null address matches whatever link is in use.
void btm_sco_acl_removed(const BD_ADDR bda) {
  tSCO_CONN &p = sco().sco_db[0];
  if (p.state == SCO_ST_UNUSED) return;
  if (bda != nullptr && !(p.rem_bd_known && std::memcmp(p.link_info.bd_addr, bda, BD_ADDR_LEN) == 0)) return;
  p.state = SCO_ST_UNUSED;
  p.esco_evt_cback = nullptr;
  if (p.p_disc_cb) p.p_disc_cb(0);
}

// Called with the ACL link still up. A link already disconnecting is passed over, so that no
// second Disconnect is sent for it.
void btm_remove_sco_links(const BD_ADDR bda) {
  tSCO_CONN &p = sco().sco_db[0];
  if (p.state != SCO_ST_UNUSED && p.state != SCO_ST_DISCONNECTING && p.rem_bd_known &&
      std::memcmp(p.link_info.bd_addr, bda, BD_ADDR_LEN) == 0)
    BTM_RemoveSco(0);
}

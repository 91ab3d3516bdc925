// The socket API's actions and the callbacks of the layers below, on the BTU task.
#include <cstring>

#include "bta_jv_co.h"
#include "bta_jv_int.h"
#include "gki.h"
#include "port_ops.h"

namespace {

const BD_ADDR bd_addr_any = {0, 0, 0, 0, 0, 0};

// With no callback stored, as after bta_jv_disable has cleared it, the event is dropped without a
// trace.
void dm_event(tBTA_JV_EVT event, tBTA_JV *p) {
  if (bta_jv_cb.p_dm_cback != nullptr) bta_jv_cb.p_dm_cback(event, p);
}

// Port handles start at 1 and index port_cb shifted by one, so port 5 lives in port_cb[4]. Port 0,
// which marks an empty session slot, and numbers past the array give null, so callers may pass
// rfc_hdl[] entries without checking them first.
tBTA_JV_PCB *pcb_of_port(UINT16 port) {
  if (port < 1 || port > BTA_JV_MAX_RFC_CONN) return nullptr;
  return &bta_jv_cb.port_cb[port - 1];
}
// The low byte of a port block's handle is the control block's index plus one; the session index
// sits above it. A handle of 0x103 therefore yields rfc_cb[2], and a wiped block with handle 0
// yields null.
tBTA_JV_RFC_CB *rfc_of_pcb(const tBTA_JV_PCB *p_pcb) {
  UINT32 hi = (p_pcb->handle & 0xFF);
  if (hi < 1 || hi > BTA_JV_MAX_RFC_CONN) return nullptr;
  return &bta_jv_cb.rfc_cb[hi - 1];
}

// Flow control is changed by reading the port's state, replacing fc_type and writing the whole
// state back, so the port's other settings survive. If the state cannot be read, flow control
// stays as it was and no error is reported.
void set_port(UINT16 port, tPORT_CALLBACK *p_event_cback) {
  port_api().SetEventCallback(port, p_event_cback);
  port_api().SetEventMask(port, BTA_JV_RFC_EV_MASK);
  tPORT_STATE st{};
  if (port_api().GetState(port, &st) == PORT_SUCCESS) {
    st.fc_type = BTA_JV_FC_TYPE;
    port_api().SetState(port, &st);
  }
}

// Claims the first rfc_cb slot whose handle is 0 and ties the port to it as session 0. The handle
// is the index plus one, so slot 0 gets handle 1 and 0 keeps meaning free. Null means the port
// number lies outside port_cb or the slots are all taken; the caller still owns the port then and
// must remove it. State, security id, SCN and callback are left to the caller.
tBTA_JV_RFC_CB *alloc_rfc_cb(UINT16 port) {
  tBTA_JV_PCB *p_pcb = pcb_of_port(port);
  if (p_pcb == nullptr) return nullptr;
  for (UINT8 i = 0; i < BTA_JV_MAX_RFC_CONN; ++i) {
    tBTA_JV_RFC_CB &cb = bta_jv_cb.rfc_cb[i];
    if (cb.handle != 0) continue;
    cb.handle = static_cast<UINT8>(i + 1);
    cb.max_sess = 1;
    cb.rfc_hdl[0] = port;
    p_pcb->handle = cb.handle;
    p_pcb->port_handle = port;
    APPL_TRACE_DEBUG("bta_jv_alloc_rfc_cb port_handle:%d handle:%d", port, cb.handle);
    return &cb;
  }
  return nullptr;
}

// Takes the port down with the call that fits its role, then wipes the block. The range tests
// depend on the order of the state constants: the client states must stay contiguous and below the
// server ones. A block below both ranges is just wiped.
void free_rfc_pcb(tBTA_JV_PCB *p_pcb) {
  APPL_TRACE_DEBUG("bta_jv_free_rfc_pcb handle:%d s:%d", p_pcb->port_handle, p_pcb->state);
  if (p_pcb->state >= BTA_JV_ST_CL_OPENING && p_pcb->state <= BTA_JV_ST_CL_CLOSING)
    port_api().RemoveConnection(p_pcb->port_handle);
  else if (p_pcb->state >= BTA_JV_ST_SR_LISTEN)
    port_api().RemoveServer(p_pcb->port_handle);
  std::memset(p_pcb, 0, sizeof(*p_pcb));
}

// Releases the sessions' ports and then the control block. The callback is cleared too, so a
// caller that still has to report the close must copy p_cback beforehand. On a block that is
// already free max_sess is 0 and the loop does nothing, which lets bta_jv_disable call this on the
// whole array.
void free_rfc_cb(tBTA_JV_RFC_CB *p_cb) {
  APPL_TRACE_DEBUG("bta_jv_free_rfc_cb max_sess:%d", p_cb->max_sess);
  for (UINT8 si = 0; si < p_cb->max_sess && si < BTA_JV_MAX_RFC_SR_SESSION; ++si) {
    if (p_cb->rfc_hdl[si] == 0) continue;
    APPL_TRACE_DEBUG("[%d]: port=%d", si, p_cb->rfc_hdl[si]);
    tBTA_JV_PCB *p_pcb = pcb_of_port(p_cb->rfc_hdl[si]);
    if (p_pcb != nullptr) free_rfc_pcb(p_pcb);
  }
  p_cb->rfc_hdl[0] = p_cb->rfc_hdl[1] = 0;
  p_cb->scn = 0;
  bta_jv_free_sec_id(&p_cb->sec_id);
  // A handle of 0 offers the slot to alloc_rfc_cb again, and the null callback makes blocks_of and
  // rfc_of_handle refuse it.
  p_cb->handle = 0;
  p_cb->p_cback = nullptr;
  p_cb->max_sess = 0;
}

// A block in BTA_JV_ST_NONE has no channel left, so gap_close is skipped; l2cap_cback sets that
// state first when GAP itself reported the close. A failing gap_close shows in the returned
// status, but the block is released all the same.
tBTA_JV_STATUS free_l2c_cb(tBTA_JV_L2C_CB *p_cb) {
  tBTA_JV_STATUS status = BTA_JV_SUCCESS;
  if (p_cb->state != BTA_JV_ST_NONE && p_bta_jv_ops->gap_close(p_cb->handle) != GAP_SUCCESS)
    status = BTA_JV_FAILURE;
  bta_jv_free_sec_id(&p_cb->sec_id);
  p_cb->psm = 0;
  p_cb->state = BTA_JV_ST_NONE;
  p_cb->p_cback = nullptr;
  return status;
}

// The second listening port of a two-session server, once its listener took a peer.
void add_rfc_port(tBTA_JV_RFC_CB *p_cb) {
  // A single-session server needs no second port: its one port goes back to listening when the
  // peer leaves.
  if (p_cb->max_sess < 2) return;
  // used counts occupied slots, listen those still waiting for a peer, and si keeps the first
  // empty slot.
  int used = 0, listen = 0, si = -1;
  for (int i = 0; i < p_cb->max_sess; ++i) {
    if (p_cb->rfc_hdl[i] == 0) {
      if (si < 0) si = i;
      continue;
    }
    ++used;
    tBTA_JV_PCB *p = pcb_of_port(p_cb->rfc_hdl[i]);
    if (p != nullptr && p->state == BTA_JV_ST_SR_LISTEN) ++listen;
  }
  APPL_TRACE_DEBUG("bta_jv_add_rfc_port max_sess=%d used:%d listen:%d si:%d", p_cb->max_sess, used, listen, si);
  // A port is added when none listens and a slot is free. With max_sess 2 and slot 0 just opened,
  // used is 1, listen 0 and si 1, so slot 1 gets the new port. Once both sessions are open used is
  // 2 and nothing is added.
  if (listen != 0 || used >= p_cb->max_sess || si < 0) return;
  UINT16 port = 0;
  if (port_api().CreateConnection(p_cb->sec_id, p_cb->scn, TRUE, BTA_JV_DEF_RFC_MTU, bd_addr_any, &port,
                                  bta_jv_port_mgmt_sr_cback) != PORT_SUCCESS)
    return;
  tBTA_JV_PCB *p_pcb = pcb_of_port(port);
  // port_cb cannot track this port number, so the port is given back instead of listening without
  // an owner.
  if (p_pcb == nullptr) {
    port_api().RemoveServer(port);
    return;
  }
  p_cb->rfc_hdl[si] = port;
  p_pcb->state = BTA_JV_ST_SR_LISTEN;
  p_pcb->port_handle = port;
  // The session index goes above the low byte: server handle 3 with slot 1 gives 0x103.
  // rfc_of_handle and the close path of bta_jv_port_mgmt_sr_cback take it apart again.
  p_pcb->handle = p_cb->handle | static_cast<UINT32>(si) << 8;
  APPL_TRACE_DEBUG("new rfc handle:0x%x", p_pcb->handle);
  set_port(port, bta_jv_port_event_sr_cback);
}

// n values of record handle: each values[i] a run of data elements, added under attr_ids[i].
bool add_values(UINT32 sdp, const tBTA_JV_API *m) {
  for (UINT32 i = 0; i < m->count; ++i) {
    // A null value fails the call even when its length is 0.
    if (m->values[i] == nullptr) return false;
    const UINT8 *p = m->values[i];
    const UINT8 *end = p + m->lengths[i];
    UINT32 hdr = 0, len = 0;
    while (p < end) {
      // A truncated element fails the whole call; bta_jv_create_record then deletes the half-built
      // record.
      if (!bta_jv_elem(p, end, &hdr, &len)) return false;
      // The top five bits of the first byte are the SDP data type, and the content starts after
      // the header. For the bytes 09 01 00 the call gets type 1, length 2 and a pointer to 01 00.
      // Elements under attribute id 0 are still checked for form but not added.
      if (m->attr_ids[i] != 0 &&
          !p_bta_jv_ops->add_attribute(sdp, m->attr_ids[i], static_cast<UINT8>(p[0] >> 3), len, p + hdr))
        return false;
      p += hdr + len;
    }
  }
  return true;
}

// The application's record handles are slot numbers plus one, not the SDP handles. The result is 0
// for a handle out of range or a slot whose record is gone, and callers take 0 as no record.
UINT32 record_of(UINT32 handle) {
  return (handle >= 1 && handle <= BTA_JV_MAX_SDP_REC) ? bta_jv_cb.sdp_handle[handle - 1] : 0;
}

}  // namespace

// Measures one SDP data element without reading past end. The low three bits of the first byte
// select the size: 0 to 4 mean fixed content of 1, 2, 4, 8 or 16 bytes, 5 to 7 a big-endian length
// field of 1, 2 or 4 bytes. The bytes 35 05 have index 5, so the header is 2, the content 5, and 7
// bytes must be there. On FALSE, for empty or truncated input, the outputs are left untouched.
BOOLEAN bta_jv_elem(const UINT8 *p, const UINT8 *end, UINT32 *p_hdr_len, UINT32 *p_len) {
  if (p >= end) return FALSE;
  size_t avail = static_cast<size_t>(end - p);
  UINT8 idx = p[0] & 7;
  UINT32 hdr = 1, len = 0;
  switch (idx) {
    case 0: len = (p[0] >> 3) == 0 ? 0 : 1; break;  // the nil type has no content
    case 1: len = 2; break;
    case 2: len = 4; break;
    case 3: len = 8; break;
    case 4: len = 16; break;
    case 5:
      hdr = 2;
      // The length field itself must be present before its bytes are read.
      if (avail < hdr) return FALSE;
      len = p[1];
      break;
    case 6:
      hdr = 3;
      if (avail < hdr) return FALSE;
      len = static_cast<UINT32>(p[1]) << 8 | p[2];
      break;
    default:
      hdr = 5;
      if (avail < hdr) return FALSE;
      len = static_cast<UINT32>(p[1]) << 24 | static_cast<UINT32>(p[2]) << 16 | static_cast<UINT32>(p[3]) << 8 | p[4];
      break;
  }
  // Written as a subtraction because hdr + len could wrap for a four-byte length near 0xFFFFFFFF.
  // avail - hdr cannot go below zero, as the header bytes are known to be there by now.
  if (len > avail - hdr) return FALSE;
  *p_hdr_len = hdr;
  *p_len = len;
  return TRUE;
}

// Slot i of the pool holds BTA_JV_FIRST_SERVICE_ID + i while taken and 0 while free. A result of 0
// means the pool is used up, so callers must test for it before opening anything.
UINT8 bta_jv_alloc_sec_id(void) {
  for (UINT8 i = 0; i < BTA_JV_NUM_SERVICE_ID; ++i) {
    if (bta_jv_cb.sec_id[i] == 0) {
      bta_jv_cb.sec_id[i] = static_cast<UINT8>(BTA_JV_FIRST_SERVICE_ID + i);
      return bta_jv_cb.sec_id[i];
    }
  }
  return 0;
}

// Takes a pointer so that the owner's copy turns 0 along with the pool slot, which makes a second
// call do nothing. The security service is cleared before the slot can be handed out again.
void bta_jv_free_sec_id(UINT8 *p_sec_id) {
  UINT8 id = *p_sec_id;
  *p_sec_id = 0;
  if (id >= BTA_JV_FIRST_SERVICE_ID && id < BTA_JV_FIRST_SERVICE_ID + BTA_JV_NUM_SERVICE_ID) {
    p_bta_jv_ops->sec_clr_service(id);
    bta_jv_cb.sec_id[id - BTA_JV_FIRST_SERVICE_ID] = 0;
  }
}

// Decides whether a client may connect to a PSM. Its low byte must be odd and its high byte even:
// 0x1001 masked with 0x0101 gives 0x0001 and goes on, 0x1101 gives 0x0101 and is refused. Values
// above 25 are then accepted. Up to 25 the switch accepts a number outright, accepts it while
// certain BTA ids are not registered, or refuses it, as it does 1 and 3.
BOOLEAN bta_jv_check_psm(UINT16 psm) {
  if ((psm & 0x0101) != 0x0001) return FALSE;
  if (psm > 0x1000 || psm < 1 || psm > 25) return TRUE;
  switch (psm) {
    case 5:
    case 7: return !bta_sys_is_register(9) && !bta_sys_is_register(21);
    case 9:
    case 11:
    case 13:
    case 21: return TRUE;
    case 15: return !bta_sys_is_register(14);
    case 17:
    case 19: return !bta_sys_is_register(20) && !bta_sys_is_register(23);
    case 23:
    case 25: return !bta_sys_is_register(18) && !bta_sys_is_register(19);
    default: return FALSE;
  }
}

// The callback is stored first because dm_event delivers the enable event through it.
void bta_jv_enable(tBTA_JV_API *m) {
  bta_jv_cb.p_dm_cback = m->p_dm_cback;
  tBTA_JV evt{};
  evt.status = BTA_JV_SUCCESS;
  dm_event(BTA_JV_ENABLE_EVT, &evt);
}

// Gives back what the module still holds: records, SCNs, channels and security ids. The DM
// callback goes first, so dm_event stays silent from here on, and the free functions clear the
// channel callbacks without calling them. The application thus gets no event that tells it the
// work is done.
void bta_jv_disable(tBTA_JV_API *) {
  bta_jv_cb.p_dm_cback = nullptr;
  for (UINT32 &h : bta_jv_cb.sdp_handle) {
    if (h == 0) continue;
    APPL_TRACE_DEBUG("delete SDP record: %d", h);
    p_bta_jv_ops->delete_record(h);
    h = 0;
  }
  // The scan starts at 1 because 0 is not a usable channel number, and it returns just the SCNs
  // that bta_jv_get_scn recorded.
  for (UINT8 n = 1; n < BTA_JV_MAX_SCN; ++n) {
    if (!bta_jv_cb.scn[n]) continue;
    APPL_TRACE_DEBUG("free scn: %d", n);
    p_bta_jv_ops->free_scn(n);
    bta_jv_cb.scn[n] = 0;
  }
  for (auto &cb : bta_jv_cb.l2c_cb) free_l2c_cb(&cb);
  for (auto &cb : bta_jv_cb.rfc_cb) free_rfc_cb(&cb);
  // The blocks freed above have returned their own ids; this clears any still marked as taken.
  for (UINT8 &id : bta_jv_cb.sec_id) {
    if (id != 0) p_bta_jv_ops->sec_clr_service(id);
    id = 0;
  }
}

// The scn[] flag records ownership, so that bta_jv_free_scn and bta_jv_disable return just the
// channels allocated here. A result of 0 is not recorded, but the event still goes out and carries
// it.
void bta_jv_get_scn(tBTA_JV_API *) {
  UINT8 scn = p_bta_jv_ops->alloc_scn();
  if (scn != 0 && scn < BTA_JV_MAX_SCN) bta_jv_cb.scn[scn] = 1;
  tBTA_JV evt{};
  evt.scn = scn;
  dm_event(BTA_JV_GET_SCN_EVT, &evt);
}

// An SCN that is out of range, already freed or not recorded by bta_jv_get_scn is ignored. No
// event is sent in either case.
void bta_jv_free_scn(tBTA_JV_API *m) {
  UINT8 scn = m->scn;
  if (scn == 0 || scn >= BTA_JV_MAX_SCN || !bta_jv_cb.scn[scn]) return;
  bta_jv_cb.scn[scn] = 0;
  p_bta_jv_ops->free_scn(scn);
}

// There is one shared database, hence one search at a time: a request during a running or
// cancelled but unfinished search gets BTA_JV_BUSY at once. Otherwise the outcome comes through
// bta_jv_start_discovery_cback, or from here as BTA_JV_FAILURE if the search cannot be started.
void bta_jv_start_discovery(tBTA_JV_API *m) {
  tBTA_JV evt{};
  if (bta_jv_cb.sdp_active != BTA_JV_SDP_ACT_NONE) {
    evt.status = BTA_JV_BUSY;
    dm_event(BTA_JV_DISCOVERY_COMP_EVT, &evt);
    return;
  }
  // Without a UUID from the caller, the search falls back to the public browse group, a 16-bit
  // UUID and so 2 bytes long.
  if (m->num_uuid == 0) {
    m->num_uuid = 1;
    m->uuid_list[0].len = 2;
    m->uuid_list[0].uu.uuid16 = BTA_JV_PUBLIC_BROWSE;
  }
  tSDP_DISCOVERY_DB *p_db = p_bta_jv_cfg->p_sdp_db;
  GKI_disable();
  // The old selection points into the raw buffer that is about to be reused. It is dropped with
  // GKI disabled because BTA_JvServiceResult reads the pointer and length from the application's
  // task.
  bta_jv_cb.p_sel_raw_data = nullptr;
  bta_jv_cb.sel_len = 0;
  BOOLEAN ok = p_bta_jv_ops->init_db(p_db, p_bta_jv_cfg->sdp_db_size, m->num_uuid, m->uuid_list, m->num_attr,
                                     m->attr_list);
  if (ok) {
    // Set after init_db, so that its set-up of the database cannot overwrite these fields. The
    // walks over the raw data for lengths, selection and results depend on this buffer.
    p_db->raw_data = p_bta_jv_cfg->p_sdp_raw_data;
    p_db->raw_size = p_bta_jv_cfg->sdp_raw_size;
    p_db->raw_used = 0;
  }
  GKI_enable();
  // Marked active before the search starts, so that its callback finds the right state; undone
  // below if the search does not start.
  bta_jv_cb.sdp_active = BTA_JV_SDP_ACT_YES;
  if (!ok || !p_bta_jv_ops->search(m->bd_addr, p_db, bta_jv_start_discovery_cback)) {
    bta_jv_cb.sdp_active = BTA_JV_SDP_ACT_NONE;
    evt.status = BTA_JV_FAILURE;
    dm_event(BTA_JV_DISCOVERY_COMP_EVT, &evt);
  }
}

// The state returns to idle before anything is reported. A cancelled search is answered by the
// cancel event alone, whatever the result code says.
void bta_jv_start_discovery_cback(UINT16 result) {
  APPL_TRACE_DEBUG("bta_jv_start_discovery_cback res: 0x%x", result);
  UINT8 was = bta_jv_cb.sdp_active;
  bta_jv_cb.sdp_active = BTA_JV_SDP_ACT_NONE;
  tBTA_JV evt{};
  if (was == BTA_JV_SDP_ACT_CANCEL) {
    evt.status = BTA_JV_SUCCESS;
    dm_event(BTA_JV_CANCEL_DISCVRY_EVT, &evt);
    return;
  }
  // A full database still holds the records that fitted, so it counts as success.
  evt.status = (result == SDP_SUCCESS || result == SDP_DB_FULL) ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
  dm_event(BTA_JV_DISCOVERY_COMP_EVT, &evt);
}

// While a search runs, the answer is held back until the search's own callback arrives, which sees
// the CANCEL state and reports it. If there is nothing to cancel, or cancel_search refuses,
// success is reported at once.
void bta_jv_cancel_discovery(tBTA_JV_API *) {
  if (bta_jv_cb.sdp_active == BTA_JV_SDP_ACT_YES && p_bta_jv_ops->cancel_search(p_bta_jv_cfg->p_sdp_db)) {
    bta_jv_cb.sdp_active = BTA_JV_SDP_ACT_CANCEL;
    return;
  }
  tBTA_JV evt{};
  evt.status = BTA_JV_SUCCESS;
  dm_event(BTA_JV_CANCEL_DISCVRY_EVT, &evt);
}

// Fills the caller's array with the length of one raw element per record. num is -1 when the
// database has no record, otherwise the number of entries written, which ends at the array's
// capacity. An element starting 35 05 counts 7 with inc_hdr and 5 without.
void bta_jv_get_services_length(tBTA_JV_API *m) {
  const tSDP_DISCOVERY_DB *p_db = p_bta_jv_cfg->p_sdp_db;
  tBTA_JV evt{};
  evt.services_len.p_services_len = m->p_lengths;
  evt.services_len.num = -1;
  if (p_db->p_first_rec != nullptr) {
    INT32 i = 0;
    bta_jv_walk_raw(p_db, [&](const UINT8 *, UINT32 hdr, UINT32 len) {
      if (static_cast<UINT32>(i) >= m->count) return false;
      UINT32 v = m->inc_hdr ? hdr + len : len;
      // The caller's entries are 16 bits wide, so a longer element is reported as 0xFFFF instead
      // of wrapping to a small number.
      m->p_lengths[i++] = static_cast<UINT16>(v > 0xFFFF ? 0xFFFF : v);
      return true;
    });
    evt.services_len.num = i;
  }
  dm_event(BTA_JV_SERVICES_LEN_EVT, &evt);
}

// Finds the record offering the service and remembers where its raw content lies, for a later
// BTA_JvServiceResult. The event is sent even when nothing matches, with length 0 and an all-zero
// address.
void bta_jv_service_select(tBTA_JV_API *m) {
  tSDP_DISCOVERY_DB *p_db = p_bta_jv_cfg->p_sdp_db;
  tBTA_JV evt{};
  // Pointer and length must change together as BTA_JvServiceResult sees them, so the whole search
  // runs with GKI disabled.
  GKI_disable();
  bta_jv_cb.p_sel_raw_data = nullptr;
  bta_jv_cb.sel_len = 0;
  tSDP_DISC_REC *p_rec = p_bta_jv_ops->find_service(p_db, m->uuid, nullptr);
  if (p_rec != nullptr) {
    // The raw buffer holds one element per record of the database, in the same order.
    tSDP_DISC_REC *p_cur = p_db->p_first_rec;
    bta_jv_walk_raw(p_db, [&](const UINT8 *p, UINT32 hdr, UINT32 len) {
      if (p_cur == nullptr) return false;
      // The record list and the raw elements advance in step, so when the list reaches p_rec the
      // walk stands on its bytes. p is the element's header and p + hdr its content. Nothing is
      // copied: the selection lasts until the next discovery or select clears it.
      if (p_cur == p_rec) {
        bta_jv_cb.p_sel_raw_data = const_cast<UINT8 *>(p + hdr);
        bta_jv_cb.sel_len = len;
        std::memcpy(evt.service_sel.bd_addr, p_rec->remote_bd_addr, BD_ADDR_LEN);
        evt.service_sel.service_len = static_cast<UINT16>(len);
        APPL_TRACE_DEBUG("bta_jv_service_select found uuid: 0x%x", m->uuid);
        return false;
      }
      p_cur = p_cur->p_next_rec;
      return true;
    });
  }
  GKI_enable();
  APPL_TRACE_DEBUG("service_len: %d", evt.service_sel.service_len);
  dm_event(BTA_JV_SERVICE_SEL_EVT, &evt);
}

// Either a complete record ends up in a slot or none does: with no free slot, or a value that
// cannot be added, the new SDP record is deleted again. The event is sent in both cases.
void bta_jv_create_record(tBTA_JV_API *m) {
  tBTA_JV evt{};
  evt.create_rec.status = BTA_JV_FAILURE;
  UINT32 sdp = p_bta_jv_ops->create_record();
  if (sdp != 0) {
    int slot = -1;
    for (int i = 0; i < BTA_JV_MAX_SDP_REC && slot < 0; ++i)
      if (bta_jv_cb.sdp_handle[i] == 0) slot = i;
    if (slot < 0 || !add_values(sdp, m)) {
      p_bta_jv_ops->delete_record(sdp);
    } else {
      bta_jv_cb.sdp_handle[slot] = sdp;
      evt.create_rec.status = BTA_JV_SUCCESS;
      // Slot 0 is handed out as handle 1, because handle 0 stands for no record.
      evt.create_rec.handle = static_cast<UINT32>(slot + 1);
    }
  }
  dm_event(BTA_JV_CREATE_RECORD_EVT, &evt);
}

// Adds values to a record made earlier. An unknown handle gives BTA_JV_FAILURE, and the handle is
// echoed so that the application can match the answer to its request.
void bta_jv_update_record(tBTA_JV_API *m) {
  tBTA_JV evt{};
  evt.create_rec.handle = m->handle;
  UINT32 sdp = record_of(m->handle);
  evt.create_rec.status = (sdp != 0 && add_values(sdp, m)) ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
  dm_event(BTA_JV_UPDATE_RECORD_EVT, &evt);
}

void bta_jv_add_attribute(tBTA_JV_API *m) {
  tBTA_JV evt{};
  evt.create_rec.status = BTA_JV_FAILURE;
  evt.create_rec.handle = m->handle;
  UINT32 sdp = record_of(m->handle);
  UINT32 hdr = 0, len = 0;
  const UINT8 *end = m->value + m->count;
  // The value must be exactly one element. The bytes 09 01 00 with size 3 give hdr 1 plus len 2
  // and pass; with size 4 the sum does not match and the request fails, as it does for attribute
  // id 0.
  if (sdp != 0 && m->attr_id != 0 && bta_jv_elem(m->value, end, &hdr, &len) && hdr + len == m->count) {
    APPL_TRACE_DEBUG("bta_jv_add_attribute: ptr chg:%d len:%d, size:%d", hdr, len, m->count);
    if (p_bta_jv_ops->add_attribute(sdp, m->attr_id, static_cast<UINT8>(m->value[0] >> 3), len, m->value + hdr))
      evt.create_rec.status = BTA_JV_SUCCESS;
  }
  dm_event(BTA_JV_ADD_ATTR_EVT, &evt);
}

void bta_jv_delete_attribute(tBTA_JV_API *m) {
  tBTA_JV evt{};
  evt.create_rec.handle = m->handle;
  UINT32 sdp = record_of(m->handle);
  evt.create_rec.status =
      (sdp != 0 && p_bta_jv_ops->delete_attribute(sdp, m->attr_id)) ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
  dm_event(BTA_JV_DELETE_ATTR_EVT, &evt);
}

// Sends no event, and ignores an unknown or already deleted handle. Clearing the slot lets
// bta_jv_create_record give out the same handle again.
void bta_jv_delete_record(tBTA_JV_API *m) {
  UINT32 sdp = record_of(m->handle);
  if (sdp == 0) return;
  p_bta_jv_ops->delete_record(sdp);
  bta_jv_cb.sdp_handle[m->handle - 1] = 0;
}

// ---- L2CAP

namespace {
// Opens a GAP connection for either role and files the block under the GAP handle itself, so the
// GAP callbacks can index l2c_cb directly. The start or init event reports whether the request was
// taken; the connection itself follows later as BTA_JV_L2CAP_OPEN_EVT.
void l2cap_open(tBTA_JV_API *m, bool server) {
  tBTA_JV evt{};
  evt.l2c_start.status = BTA_JV_FAILURE;
  evt.l2c_start.handle = GAP_INVALID_HANDLE;
  UINT8 sec_id = bta_jv_alloc_sec_id();
  evt.l2c_start.sec_id = sec_id;
  // bta_jv_check_psm applies to clients; a server listens on the PSM it was given.
  if (sec_id != 0 && (server || bta_jv_check_psm(m->psm))) {
    tL2CAP_CFG_INFO cfg{};
    cfg.mtu_present = TRUE;
    cfg.mtu = m->rx_mtu;
    UINT16 h = p_bta_jv_ops->gap_open(server ? "DODOV L2CAP" : "", sec_id, server ? TRUE : FALSE,
                                      server ? nullptr : m->bd_addr, m->psm, &cfg, m->sec_mask, 1,
                                      server ? bta_jv_l2cap_server_cback : bta_jv_l2cap_client_cback);
    if (h < BTA_JV_MAX_L2C_CONN) {
      tBTA_JV_L2C_CB &cb = bta_jv_cb.l2c_cb[h];
      cb.p_cback = m->p_l2c_cback;
      // A client block keeps psm 0, so stopping the server of a nonzero PSM passes it by.
      cb.psm = server ? m->psm : 0;
      cb.state = server ? BTA_JV_ST_SR_LISTEN : BTA_JV_ST_CL_OPENING;
      cb.sec_id = sec_id;
      cb.handle = h;
      cb.cong = 0;
      evt.l2c_start.status = BTA_JV_SUCCESS;
      evt.l2c_start.handle = h;
    } else if (h != GAP_INVALID_HANDLE) {
      p_bta_jv_ops->gap_close(h);  // a handle the module cannot index
    }
  }
  // Once the open succeeds the block owns the security id. After a failure nobody does, so it goes
  // back to the pool here.
  if (evt.l2c_start.status != BTA_JV_SUCCESS && sec_id != 0) bta_jv_free_sec_id(&sec_id);
  m->p_l2c_cback(server ? BTA_JV_L2CAP_START_EVT : BTA_JV_L2CAP_CL_INIT_EVT, &evt);
}

// Handles GAP events for both roles. The callback is copied up front because closing clears
// cb.p_cback before the event is sent. An event for a handle out of range or for a freed block is
// dropped.
void l2cap_cback(UINT16 h, UINT16 event, bool server) {
  APPL_TRACE_DEBUG(server ? "bta_jv_l2cap_server_cback: %d evt:x%x" : "bta_jv_l2cap_client_cback: %d evt:x%x", h,
                   event);
  if (h >= BTA_JV_MAX_L2C_CONN) return;
  tBTA_JV_L2C_CB &cb = bta_jv_cb.l2c_cb[h];
  tBTA_JV_L2CAP_CBACK *p_cback = cb.p_cback;
  if (p_cback == nullptr) return;
  tBTA_JV evt{};
  switch (event) {
    case GAP_EVT_CONN_OPENED: {
      evt.l2c_open.status = BTA_JV_SUCCESS;
      evt.l2c_open.handle = h;
      const UINT8 *a = p_bta_jv_ops->gap_remote_addr(h);
      if (a != nullptr) std::memcpy(evt.l2c_open.rem_bda, a, BD_ADDR_LEN);
      evt.l2c_open.tx_mtu = p_bta_jv_ops->gap_rem_mtu(h);
      cb.state = server ? BTA_JV_ST_SR_OPEN : BTA_JV_ST_CL_OPEN;
      p_cback(BTA_JV_L2CAP_OPEN_EVT, &evt);
      break;
    }
    case GAP_EVT_CONN_CLOSED:
      evt.l2c_close.handle = h;
      evt.l2c_close.async = TRUE;
      // Both branches free the block, so a server has to be started again to take another peer.
      if (server) {
        cb.state = BTA_JV_ST_NONE;  // GAP has already let the channel go
        evt.l2c_close.status = free_l2c_cb(&cb);
      } else {
        bta_jv_free_sec_id(&cb.sec_id);
        cb.state = BTA_JV_ST_NONE;
        cb.p_cback = nullptr;
        evt.l2c_close.status = BTA_JV_SUCCESS;
      }
      p_cback(BTA_JV_L2CAP_CLOSE_EVT, &evt);
      break;
    case GAP_EVT_CONN_DATA_AVAIL:
      evt.data_ind.handle = h;
      p_cback(BTA_JV_L2CAP_DATA_IND_EVT, &evt);
      break;
    case GAP_EVT_CONN_CONGESTED:
    case GAP_EVT_CONN_UNCONGESTED:
      // Kept in the block so that bta_jv_l2cap_write can hold data back until GAP reports the
      // channel clear.
      cb.cong = event == GAP_EVT_CONN_CONGESTED;
      evt.l2c_cong.status = BTA_JV_SUCCESS;
      evt.l2c_cong.handle = h;
      evt.l2c_cong.cong = cb.cong;
      p_cback(BTA_JV_L2CAP_CONG_EVT, &evt);
      break;
    default: break;
  }
}

// The callback is copied before free_l2c_cb clears it. async FALSE marks a close the application
// asked for. If the block was freed after the API checked the handle, the callback is null and
// nothing is reported.
void l2cap_free_and_report(tBTA_JV_L2C_CB &cb) {
  tBTA_JV_L2CAP_CBACK *p_cback = cb.p_cback;
  tBTA_JV evt{};
  evt.l2c_close.handle = cb.handle;
  evt.l2c_close.async = FALSE;
  evt.l2c_close.status = free_l2c_cb(&cb);
  if (p_cback != nullptr) p_cback(BTA_JV_L2CAP_CLOSE_EVT, &evt);
}
}  // namespace

void bta_jv_l2cap_connect(tBTA_JV_API *m) { l2cap_open(m, false); }
void bta_jv_l2cap_start_server(tBTA_JV_API *m) { l2cap_open(m, true); }
void bta_jv_l2cap_client_cback(UINT16 h, UINT16 event) { l2cap_cback(h, event, false); }
void bta_jv_l2cap_server_cback(UINT16 h, UINT16 event) { l2cap_cback(h, event, true); }

void bta_jv_l2cap_close(tBTA_JV_API *m) {
  if (m->handle >= BTA_JV_MAX_L2C_CONN) return;
  l2cap_free_and_report(bta_jv_cb.l2c_cb[m->handle]);
}

// A server's block keeps its PSM after a peer connects, so this ends a waiting server and a
// connected one alike. It stops at the first match and sends nothing when none is found.
void bta_jv_l2cap_stop_server(tBTA_JV_API *m) {
  for (auto &cb : bta_jv_cb.l2c_cb) {
    if (cb.p_cback != nullptr && cb.psm == m->psm) {
      l2cap_free_and_report(cb);
      return;
    }
  }
}

// The API function does its work directly instead of posting a message, so it can be called here;
// it checks the handle again and sends the read event itself.
void bta_jv_l2cap_read(tBTA_JV_API *m) { BTA_JvL2capRead(m->handle, m->req_id, m->p_data, m->len); }

// On a congested channel nothing is handed to GAP: the event reports BTA_JV_FAILURE with cong set,
// and BTA_JV_L2CAP_CONG_EVT tells when writing can resume.
void bta_jv_l2cap_write(tBTA_JV_API *m) {
  if (m->handle >= BTA_JV_MAX_L2C_CONN) return;
  tBTA_JV_L2C_CB &cb = bta_jv_cb.l2c_cb[m->handle];
  if (cb.p_cback == nullptr) return;
  tBTA_JV evt{};
  auto &w = evt.l2c_write;
  w.status = BTA_JV_FAILURE;
  w.handle = m->handle;
  w.req_id = m->req_id;
  if (!cb.cong && p_bta_jv_ops->gap_write(cb.handle, m->p_data, m->len, &w.len) == GAP_SUCCESS)
    w.status = BTA_JV_SUCCESS;
  w.cong = cb.cong;
  cb.p_cback(BTA_JV_L2CAP_WRITE_EVT, &evt);
}

// ---- RFCOMM

namespace {
// Takes a security id, sets its level, creates the port and claims a control block, each step
// depending on the one before; a failure gives back what was taken. The event carries the block's
// handle, and the open event follows from the management callback once a peer is connected.
void rfcomm_open(tBTA_JV_API *m, bool server) {
  tBTA_JV evt{};
  evt.rfc_start.status = BTA_JV_FAILURE;
  UINT8 sec_id = bta_jv_alloc_sec_id();
  evt.rfc_start.sec_id = sec_id;
  tBTA_JV_RFC_CB *p_cb = nullptr;
  UINT16 port = 0;
  if (sec_id != 0 &&
      p_bta_jv_ops->set_sec_level(server ? FALSE : TRUE, server ? "JV PORT" : "", sec_id, m->sec_mask, 3, 3,
                                  m->scn) &&
      port_api().CreateConnection(server ? sec_id : UUID_SERVCLASS_SERIAL_PORT, m->scn, server ? TRUE : FALSE,
                                  BTA_JV_DEF_RFC_MTU, server ? bd_addr_any : m->bd_addr, &port,
                                  server ? bta_jv_port_mgmt_sr_cback : bta_jv_port_mgmt_cl_cback) == PORT_SUCCESS) {
    p_cb = alloc_rfc_cb(port);
    // Without a control block the port would stay open with no owner, so it is removed by the call
    // that fits the role.
    if (p_cb == nullptr) {
      if (server) port_api().RemoveServer(port);
      else port_api().RemoveConnection(port);
    }
  }
  if (p_cb != nullptr) {
    p_cb->sec_id = sec_id;
    // A client keeps scn 0, so bta_jv_rfcomm_stop_server for a nonzero SCN does not match it.
    p_cb->scn = server ? m->scn : 0;
    p_cb->max_sess = server ? m->max_session : 1;
    p_cb->p_cback = m->p_rfc_cback;
    pcb_of_port(port)->state = server ? BTA_JV_ST_SR_LISTEN : BTA_JV_ST_CL_OPENING;
    set_port(port, server ? bta_jv_port_event_sr_cback : bta_jv_port_event_cl_cback);
    evt.rfc_start.status = BTA_JV_SUCCESS;
    evt.rfc_start.handle = p_cb->handle;
  } else if (sec_id != 0) {
    bta_jv_free_sec_id(&sec_id);
  }
  m->p_rfc_cback(server ? BTA_JV_RFCOMM_START_EVT : BTA_JV_RFCOMM_CL_INIT_EVT, &evt);
  // The application may set use_co while it handles the event above, so the flag has to be read
  // after the callback; it is 0 before. If set, the port's data goes to bta_jv_port_data_cback.
  if (p_cb != nullptr && evt.rfc_start.use_co) port_api().SetDataCallback(port, bta_jv_port_data_cback);
}

// The port block and control block of a port a JV callback names; null when either is unknown.
tBTA_JV_RFC_CB *blocks_of(UINT16 port, tBTA_JV_PCB **pp_pcb) {
  tBTA_JV_PCB *p_pcb = pcb_of_port(port);
  // A wiped port block has handle 0, so late callbacks for a removed port end here.
  if (p_pcb == nullptr || p_pcb->handle == 0) return nullptr;
  tBTA_JV_RFC_CB *p_cb = rfc_of_pcb(p_pcb);
  if (p_cb == nullptr || p_cb->p_cback == nullptr) return nullptr;
  *pp_pcb = p_pcb;
  return p_cb;
}

// One call can carry both bits, so they are tested separately. PORT_EV_FLOW_CHANGE says that the
// flow state moved and PORT_EV_FLOW_ON which way: without it cong becomes 1, and
// bta_jv_rfcomm_write holds data back.
void port_event(UINT32 code, UINT16 port) {
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = blocks_of(port, &p_pcb);
  if (p_cb == nullptr) return;
  tBTA_JV evt{};
  if (code & PORT_EV_RX_DATA) {
    evt.data_ind.handle = p_cb->handle;
    p_cb->p_cback(BTA_JV_RFCOMM_DATA_IND_EVT, &evt);
  }
  if (code & PORT_EV_FLOW_CHANGE) {
    p_pcb->cong = (code & PORT_EV_FLOW_ON) ? 0 : 1;
    evt.rfc_cong.status = BTA_JV_SUCCESS;
    evt.rfc_cong.handle = p_cb->handle;
    evt.rfc_cong.cong = p_pcb->cong;
    p_cb->p_cback(BTA_JV_RFCOMM_CONG_EVT, &evt);
  }
}
}  // namespace

void bta_jv_rfcomm_connect(tBTA_JV_API *m) { rfcomm_open(m, false); }
void bta_jv_rfcomm_start_server(tBTA_JV_API *m) { rfcomm_open(m, true); }

// PORT_SUCCESS means a peer has connected to this port. Other codes are taken as the end of the
// session: the port returns to listening, unless another port of the same server listens already,
// in which case this one is removed.
void bta_jv_port_mgmt_sr_cback(UINT32 code, UINT16 port) {
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = blocks_of(port, &p_pcb);
  if (p_cb == nullptr) return;
  APPL_TRACE_DEBUG("bta_jv_port_mgmt_sr_cback code=%d port_handle:%d handle:%d/0x%x", code, port, p_cb->handle,
                   p_pcb->handle);
  tBTA_JV evt{};
  BD_ADDR peer = {0};
  UINT16 lcid = 0;
  port_api().CheckConnection(port, peer, &lcid);
  tBTA_JV_RFCOMM_CBACK *p_cback = p_cb->p_cback;
  if (code == PORT_SUCCESS) {
    p_pcb->state = BTA_JV_ST_SR_OPEN;
    // Needs the state set above: the port just opened must no longer count as listening, or no new
    // listener would be added.
    add_rfc_port(p_cb);
    evt.rfc_open.status = BTA_JV_SUCCESS;
    evt.rfc_open.handle = p_pcb->handle;
    std::memcpy(evt.rfc_open.rem_bda, peer, BD_ADDR_LEN);
    p_cback(BTA_JV_RFCOMM_OPEN_EVT, &evt);
    return;
  }
  evt.rfc_close.status = BTA_JV_SUCCESS;
  evt.rfc_close.port_status = code;
  // The session's handle, as its open event gave: with two sessions the server's own would
  // not tell the application which one closed.
  evt.rfc_close.handle = p_pcb->handle;
  // Read before the state is overwritten: BTA_JV_ST_SR_CLOSING is set by bta_jv_rfcomm_close, so
  // async FALSE means the application asked for this close.
  evt.rfc_close.async = p_pcb->state == BTA_JV_ST_SR_CLOSING ? FALSE : TRUE;
  p_pcb->state = BTA_JV_ST_SR_LISTEN;
  p_pcb->cong = 0;
  // Counts listeners, this port included. If slot 0 closes while slot 1 still listens, num is 2
  // and this port goes. If slot 1 has a peer, num is 1 and this port stays to take the next one. A
  // single-session server keeps its port.
  int num = 1;
  if (p_cb->max_sess > 1) {
    num = 0;
    for (int i = 0; i < p_cb->max_sess; ++i) {
      tBTA_JV_PCB *p = p_cb->rfc_hdl[i] != 0 ? pcb_of_port(p_cb->rfc_hdl[i]) : nullptr;
      if (p != nullptr && p->state == BTA_JV_ST_SR_LISTEN) ++num;
    }
  }
  APPL_TRACE_DEBUG("num:%d", num);
  if (num > 1) {
    APPL_TRACE_DEBUG("removing rfc handle:0x%x", p_pcb->handle);
    // The slot is taken from the handle before the block is wiped. Wiping comes before
    // RemoveServer, so that blocks_of ignores callbacks for this port from then on.
    UINT8 si = static_cast<UINT8>(p_pcb->handle >> 8);
    if (si < BTA_JV_MAX_RFC_SR_SESSION) p_cb->rfc_hdl[si] = 0;
    std::memset(p_pcb, 0, sizeof(*p_pcb));
    port_api().RemoveServer(port);
  }
  p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
}

// A client's control block lives for one connection. Codes other than PORT_SUCCESS free it, so the
// handle and callback are copied before the close event is sent.
void bta_jv_port_mgmt_cl_cback(UINT32 code, UINT16 port) {
  APPL_TRACE_DEBUG("bta_jv_port_mgmt_cl_cback:%d", port);
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = blocks_of(port, &p_pcb);
  if (p_cb == nullptr) return;
  APPL_TRACE_DEBUG("bta_jv_port_mgmt_cl_cback code=%d port_handle:%d handle:%d", code, port, p_cb->handle);
  tBTA_JV evt{};
  tBTA_JV_RFCOMM_CBACK *p_cback = p_cb->p_cback;
  if (code == PORT_SUCCESS) {
    BD_ADDR peer = {0};
    UINT16 lcid = 0;
    port_api().CheckConnection(port, peer, &lcid);
    p_pcb->state = BTA_JV_ST_CL_OPEN;
    evt.rfc_open.status = BTA_JV_SUCCESS;
    evt.rfc_open.handle = p_cb->handle;
    std::memcpy(evt.rfc_open.rem_bda, peer, BD_ADDR_LEN);
    p_cback(BTA_JV_RFCOMM_OPEN_EVT, &evt);
    return;
  }
  evt.rfc_close.status = BTA_JV_FAILURE;
  evt.rfc_close.port_status = code;
  evt.rfc_close.handle = p_cb->handle;
  evt.rfc_close.async = p_pcb->state == BTA_JV_ST_CL_CLOSING ? FALSE : TRUE;
  // The port is gone below us: clear its block so freeing does not remove it again.
  std::memset(p_pcb, 0, sizeof(*p_pcb));
  p_cb->rfc_hdl[0] = 0;
  free_rfc_cb(p_cb);
  p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
}

void bta_jv_port_event_sr_cback(UINT32 code, UINT16 port) {
  APPL_TRACE_DEBUG("bta_jv_port_event_sr_cback code=x%x port_handle:%d", code, port);
  port_event(code, port);
}
void bta_jv_port_event_cl_cback(UINT32 code, UINT16 port) {
  APPL_TRACE_DEBUG("bta_jv_port_event_cl_cback:%d", port);
  port_event(code, port);
}

// Passes received bytes to bta_jv_co_rfc_data for ports whose application chose use_co. Data for a
// port without valid blocks is dropped, and the return value is 0 either way.
int bta_jv_port_data_cback(UINT16 port, void *p_data, UINT16 len) {
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = blocks_of(port, &p_pcb);
  if (p_cb != nullptr) bta_jv_co_rfc_data(p_cb->handle, static_cast<UINT8 *>(p_data), len);
  return 0;
}

namespace {
// The blocks of a handle the API checked; it may have gone since the message was posted.
tBTA_JV_RFC_CB *rfc_of_handle(UINT32 handle, tBTA_JV_PCB **pp_pcb) {
  // Handle 0x103 gives hi 2 and si 1. A low byte of 0 wraps to the largest UINT32 and fails the
  // range test. An empty session holds port 0, for which pcb_of_port returns null.
  UINT32 hi = (handle & 0xFF) - 1, si = handle >> 8;
  if (hi >= BTA_JV_MAX_RFC_CONN || si >= BTA_JV_MAX_RFC_SR_SESSION) return nullptr;
  tBTA_JV_RFC_CB *p_cb = &bta_jv_cb.rfc_cb[hi];
  if (p_cb->p_cback == nullptr) return nullptr;
  tBTA_JV_PCB *p_pcb = pcb_of_port(p_cb->rfc_hdl[si]);
  if (p_pcb == nullptr) return nullptr;
  *pp_pcb = p_pcb;
  return p_cb;
}
}  // namespace

// Closes one session. If the removal of an open connection is accepted, no event is sent here: the
// state turns to closing and the management callback reports the end with async FALSE. Otherwise
// the answer goes out at once.
void bta_jv_rfcomm_close(tBTA_JV_API *m) {
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = rfc_of_handle(m->handle, &p_pcb);
  if (p_cb == nullptr) return;
  tBTA_JV_RFCOMM_CBACK *p_cback = p_cb->p_cback;
  tBTA_JV evt{};
  evt.rfc_close.handle = p_pcb->handle;  // the session asked about, as the management callback names it
  evt.rfc_close.async = FALSE;
  switch (p_pcb->state) {
    case BTA_JV_ST_CL_OPEN:
      if (port_api().RemoveConnection(p_pcb->port_handle) == PORT_SUCCESS) {
        p_pcb->state = BTA_JV_ST_CL_CLOSING;
        return;
      }
      [[fallthrough]];
    case BTA_JV_ST_NONE:
    case BTA_JV_ST_CL_OPENING:
    case BTA_JV_ST_CL_CLOSING:
      // Also reached from BTA_JV_ST_CL_OPEN when the removal was refused, so the client's block is
      // freed whichever client state it was in.
      free_rfc_cb(p_cb);
      evt.rfc_close.status = BTA_JV_SUCCESS;
      break;
    case BTA_JV_ST_SR_OPEN:
      if (port_api().RemoveConnection(p_pcb->port_handle) == PORT_SUCCESS) {
        p_pcb->state = BTA_JV_ST_SR_CLOSING;
        return;
      }
      evt.rfc_close.status = BTA_JV_FAILURE;
      break;
    // A server session that listens or is already closing is refused; bta_jv_rfcomm_stop_server is
    // what ends a listener.
    default: evt.rfc_close.status = BTA_JV_FAILURE; break;
  }
  p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
}

// Ends the server together with its sessions and sends a single close event with the server's own
// handle, not one per session. The callback and handle are copied first because free_rfc_cb clears
// both. With no matching SCN nothing is sent.
void bta_jv_rfcomm_stop_server(tBTA_JV_API *m) {
  for (auto &cb : bta_jv_cb.rfc_cb) {
    if (cb.p_cback == nullptr || cb.scn != m->scn) continue;
    tBTA_JV_RFCOMM_CBACK *p_cback = cb.p_cback;
    tBTA_JV evt{};
    evt.rfc_close.status = BTA_JV_SUCCESS;
    evt.rfc_close.handle = cb.handle;
    free_rfc_cb(&cb);
    p_cback(BTA_JV_RFCOMM_CLOSE_EVT, &evt);
    return;
  }
}

// Reads into the caller's buffer and echoes req_id and the pointer, so that the application can
// match the event to its request. If the session went away after the API's check, no event is
// sent.
void bta_jv_rfcomm_read(tBTA_JV_API *m) {
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = rfc_of_handle(m->handle, &p_pcb);
  if (p_cb == nullptr) return;
  tBTA_JV evt{};
  auto &r = evt.rfc_read;
  r.handle = p_cb->handle;
  r.req_id = m->req_id;
  r.p_data = m->p_data;
  r.status = port_api().ReadData(p_pcb->port_handle, reinterpret_cast<char *>(m->p_data), m->len, &r.len) ==
                     PORT_SUCCESS
                 ? BTA_JV_SUCCESS
                 : BTA_JV_FAILURE;
  p_cb->p_cback(BTA_JV_RFCOMM_READ_EVT, &evt);
}

// Follows the congestion rule of bta_jv_l2cap_write, with the flag kept per port: while cong is 1
// the data is not handed down, and the event reports failure with cong set.
void bta_jv_rfcomm_write(tBTA_JV_API *m) {
  tBTA_JV_PCB *p_pcb = nullptr;
  tBTA_JV_RFC_CB *p_cb = rfc_of_handle(m->handle, &p_pcb);
  if (p_cb == nullptr) return;
  tBTA_JV evt{};
  auto &w = evt.rfc_write;
  w.status = BTA_JV_FAILURE;
  w.handle = p_cb->handle;
  w.req_id = m->req_id;
  if (!p_pcb->cong && port_api().WriteData(p_pcb->port_handle, reinterpret_cast<char *>(m->p_data), m->len,
                                           &w.len) == PORT_SUCCESS)
    w.status = BTA_JV_SUCCESS;
  w.cong = p_pcb->cong;
  p_cb->p_cback(BTA_JV_RFCOMM_WRITE_EVT, &evt);
}

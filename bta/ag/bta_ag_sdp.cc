// The audio gateway's service records and the peer's record: discovery and reading.
#include <cstring>

#include "bta_ag_int.h"

namespace {
// Publishes the gateway's own service records and finds out what the peer supports. Records are
// kept per service and shared by the blocks: the first registration creates one, and it is deleted
// when no other block still uses the service. A search for the peer's record starts in
// bta_ag_do_disc with a database owned by the block; its callback posts the status as a message,
// and the result action reads the record, frees the database and, for an outgoing connection, may
// search again with an older or simpler service. The search and its reading must agree on service
// and role, as these decide which attributes are requested.
constexpr UINT16 kUuidL2cap = 0x0100;
constexpr UINT16 kUuidRfcomm = 0x0003;
constexpr UINT16 kUuidGenericAudio = 0x1203;
constexpr UINT16 kUuidPublicBrowse = 0x1002;
constexpr UINT16 kUuidHfpHf = 0x111E;
constexpr UINT16 kUuidHsp = 0x1108;
constexpr UINT16 kUuidHspHs = 0x1131;
constexpr UINT16 kAttrServiceName = 0x0100;
constexpr UINT16 kAttrBrowseGroup = 0x0005;
constexpr UINT16 kAttrNetwork = 0x0301;
constexpr UINT16 kAttrSupFeatures = 0x0311;
constexpr UINT16 kAttrRemoteVolume = 0x0302;

// Moves the result out of the SDP callback into a message for the block. The block may be gone by
// then, in which case the result is dropped. The role decides whether it is treated as an outgoing
// or an accepted connection.
void sdp_cback(UINT16 status, UINT16 handle) {
  APPL_TRACE_DEBUG("bta_ag_sdp_cback status:0x%x", status);
  tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(handle);
  if (p_scb == nullptr) return;
  const UINT16 event = p_scb->role == BTA_AG_INT ? BTA_AG_DISC_INT_RES_EVT : BTA_AG_DISC_ACP_RES_EVT;
  BT_HDR *p = bta_sys_get_msg(event, sizeof(tBTA_AG_DISC_RESULT));
  if (p == nullptr) return;
  p->layer_specific = handle;
  bta_sys_body<tBTA_AG_DISC_RESULT>(p)->status = status;
  bta_sys_sendmsg(p);
}
// SDP passes just a status to its callback, so there is one function per block, each with its
// index built in.
void sdp_cback_1(UINT16 status) { sdp_cback(status, 1); }
void sdp_cback_2(UINT16 status) { sdp_cback(status, 2); }

// A stored attribute of the expected type and value size, else null (traced).
const tSDP_DISC_ATTR *typed_attr(tSDP_DISC_REC *p_rec, UINT16 attr_id, UINT8 type, UINT16 size) {
  // Type and size are checked before a caller reads the value union: u16, for example, is read
  // only from a two-byte unsigned integer.
  const tSDP_DISC_ATTR *a = bta_ag_ops().sdp_find_attribute_in_rec(p_rec, attr_id);
  if (a == nullptr) return nullptr;
  if (SDP_DISC_ATTR_TYPE(a->attr_len_type) != type || SDP_DISC_ATTR_LEN(a->attr_len_type) != size) {
    APPL_TRACE_WARNING("ag peer attribute 0x%04x of type %d size %d ignored", attr_id,
                       SDP_DISC_ATTR_TYPE(a->attr_len_type), SDP_DISC_ATTR_LEN(a->attr_len_type));
    return nullptr;
  }
  return a;
}
}  // namespace

// Indexed by block index minus one, so it must keep the order of the blocks.
tSDP_DISC_CMPL_CB *const bta_ag_sdp_cback_tbl[BTA_AG_NUM_SCB] = {sdp_cback_1, sdp_cback_2};

// Fills one record and returns TRUE when every part was added. The add calls stand left of "&&
// ok", so the remaining parts are still added after one has failed.
BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char *p_service_name, UINT8 scn, tBTA_AG_FEAT features,
                          UINT32 sdp_handle) {
  const tBTA_AG_OPS &o = bta_ag_ops();
  APPL_TRACE_DEBUG("bta_ag_add_record uuid: %x", service_uuid);
  bool ok = true;
  tSDP_PROTOCOL_ELEM proto[2]{};
  proto[0].protocol_uuid = kUuidL2cap;
  proto[0].num_params = 0;
  proto[1].protocol_uuid = kUuidRfcomm;
  proto[1].num_params = 1;
  // RFCOMM's one parameter is the server channel the peer has to connect to.
  proto[1].params[0] = scn;
  ok = o.sdp_add_protocol_list(sdp_handle, 2, proto) && ok;
  const UINT16 classes[2] = {service_uuid, kUuidGenericAudio};
  ok = o.sdp_add_service_class_id_list(sdp_handle, 2, classes) && ok;
  const bool hfp = service_uuid == bta_ag_uuid[BTA_AG_HFP];
  if (hfp) {
    ok = o.sdp_add_profile_descriptor_list(sdp_handle, kUuidHfpHf, BTA_AG_HFP_VERSION_1_5) && ok;
  } else {
    ok = o.sdp_add_profile_descriptor_list(sdp_handle, kUuidHsp, BTA_AG_HSP_VERSION_1_2) && ok;
  }
  if (p_service_name != nullptr && p_service_name[0] != '\0') {
    ok = o.sdp_add_attribute(sdp_handle, kAttrServiceName, TEXT_STR_DESC_TYPE,
                             static_cast<UINT32>(strlen(p_service_name) + 1),
                             reinterpret_cast<const UINT8 *>(p_service_name)) &&
         ok;
  }
  if (hfp) {
    const UINT8 network = (features & BTA_AG_FEAT_REJECT) ? 1 : 0;
    ok = o.sdp_add_attribute(sdp_handle, kAttrNetwork, UINT_DESC_TYPE, 1, &network) && ok;
    // The record carries the low five feature bits plus wideband speech as 0x20. Features with
    // 0x1F and wideband give 0x003F, stored high byte first as 00 3F.
    UINT16 sdp_features = static_cast<UINT16>(features & 0x1F);
    if (features & BTA_AG_FEAT_WBS) sdp_features |= 0x20;
    const UINT8 buf[2] = {static_cast<UINT8>(sdp_features >> 8), static_cast<UINT8>(sdp_features)};
    ok = o.sdp_add_attribute(sdp_handle, kAttrSupFeatures, UINT_DESC_TYPE, 2, buf) && ok;
  }
  const UINT16 browse = kUuidPublicBrowse;
  ok = o.sdp_add_uuid_sequence(sdp_handle, kAttrBrowseGroup, 1, &browse) && ok;
  return ok ? TRUE : FALSE;
}

// Creates the records for the services this block registers.
void bta_ag_create_records(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const auto *r = bta_sys_body<tBTA_AG_API_REGISTER>(p_data);
  const tBTA_AG_OPS &o = bta_ag_ops();
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    if (!(p_scb->reg_services & bta_ag_svc_mask[i])) continue;
    tBTA_AG_PROFILE &pr = bta_ag_cb.profile[i];
    // A nonzero handle means another block has already published this service; the record is
    // shared.
    if (pr.sdp_handle != 0) continue;
    pr.sdp_handle = o.sdp_create_record();
    pr.scn = i == BTA_AG_HFP ? 1 : o.allocate_scn();
    bta_ag_add_record(bta_ag_uuid[i], r->p_name[i], pr.scn, p_scb->features, pr.sdp_handle);
    o.add_uuid(bta_ag_uuid[i]);
  }
  // The first headset search uses the newer class; bta_ag_disc_int_res lowers this version if the
  // peer does not have it.
  p_scb->hsp_version = BTA_AG_HSP_VERSION_1_2;
}

// Removes the records that no other live block needs. If this block registered both services and
// the other one hands-free alone, just the headset record goes.
void bta_ag_del_records(tBTA_AG_SCB *p_scb) {
  const tBTA_AG_OPS &o = bta_ag_ops();
  UINT32 others = 0;
  for (const tBTA_AG_SCB &scb : bta_ag_cb.scb) {
    // A block about to be deallocated no longer counts as a user.
    if (&scb != p_scb && scb.in_use && !scb.dealloc) others |= scb.reg_services;
  }
  for (int i = 0; i < BTA_AG_NUM_IDX; ++i) {
    if (!(p_scb->reg_services & bta_ag_svc_mask[i]) || (others & bta_ag_svc_mask[i])) continue;
    APPL_TRACE_DEBUG("bta_ag_del_records %d", i);
    tBTA_AG_PROFILE &pr = bta_ag_cb.profile[i];
    if (pr.sdp_handle != 0) {
      o.sdp_delete_record(pr.sdp_handle);
      pr.sdp_handle = 0;
    }
    // The hands-free channel is the fixed 1, never taken from the allocator.
    if (i == BTA_AG_HSP && pr.scn != 0) o.free_scn(pr.scn);
    pr.scn = 0;
    o.sec_clr_service(bta_ag_sec_id[i]);
    o.remove_uuid(bta_ag_uuid[i]);
  }
}

// Reads version, channel and features from the search result into the block, and returns TRUE when
// a usable record was found. Hands-free is taken when both service bits are set.
BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB *p_scb, UINT32 service) {
  const tBTA_AG_OPS &o = bta_ag_ops();
  UINT16 uuid;
  if (service & BTA_HFP_SERVICE_MASK) {
    // A default that stays when the record names no profile version.
    p_scb->peer_version = BTA_AG_HFP_VERSION_1_1;
    uuid = kUuidHfpHf;
  } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
    p_scb->peer_version = BTA_AG_HSP_VERSION_1_0;
    uuid = kUuidHspHs;
  } else {
    return FALSE;
  }
  if (p_scb->p_disc_db == nullptr) return FALSE;
  tSDP_DISC_REC *p_rec = nullptr;
  // The second pass exists for the headset service alone, where it looks for the older class.
  for (int pass = 0; pass < 2 && p_rec == nullptr; ++pass) {
    tSDP_DISC_REC *p = nullptr;
    while ((p = o.sdp_find_service_in_db(p_scb->p_disc_db, uuid, p)) != nullptr) {
      if (p_scb->role == BTA_AG_INT) {
        tSDP_PROTOCOL_ELEM pe{};
        // An outgoing connection needs the peer's channel, so records without one are passed over.
        // An accepted connection already has its channel and takes the first record.
        if (!o.sdp_find_protocol_elem(p, kUuidRfcomm, &pe)) continue;
        if (pe.num_params < 1) {
          APPL_TRACE_WARNING("ag peer record without a usable channel (%d params)", pe.num_params);
          continue;
        }
        p_scb->peer_scn = static_cast<UINT8>(pe.params[0]);
      }
      p_rec = p;
      break;
    }
    if (p_rec != nullptr || uuid != kUuidHspHs) break;
    uuid = kUuidHsp;  // an older headset publishes only the headset class
  }
  if (p_rec == nullptr) return FALSE;
  if (!o.sdp_find_profile_version(p_rec, uuid, &p_scb->peer_version)) {
    APPL_TRACE_DEBUG("ag peer record: no profile version read, 0x%04x kept", p_scb->peer_version);
  }
  if (service & BTA_HFP_SERVICE_MASK) {
    const tSDP_DISC_ATTR *a = typed_attr(p_rec, kAttrSupFeatures, UINT_DESC_TYPE, 2);
    // Features known already are kept; the record fills them in only while they are still zero.
    if (a != nullptr && p_scb->peer_features == 0) p_scb->peer_features = a->attr_value.u16;
  } else {
    const tSDP_DISC_ATTR *a = typed_attr(p_rec, kAttrRemoteVolume, BOOLEAN_DESC_TYPE, 1);
    if (a != nullptr) {
      if (a->attr_value.u8 != 0) {
        p_scb->peer_features |= BTA_AG_PEER_FEAT_VOL;
      } else {
        p_scb->peer_features &= static_cast<UINT16>(~BTA_AG_PEER_FEAT_VOL);
      }
    }
  }
  return TRUE;
}

// Starts an asynchronous search for the peer's record. Hands-free wins when both bits are set. For
// a service with no search in this role it returns without raising an event.
void bta_ag_do_disc(tBTA_AG_SCB *p_scb, UINT32 service) {
  const tBTA_AG_OPS &o = bta_ag_ops();
  tSDP_UUID uuid{};
  uuid.len = 2;
  UINT16 attrs[4];
  UINT16 num_attr;
  if (service & BTA_HFP_SERVICE_MASK) {
    uuid.uu.uuid16 = kUuidHfpHf;
    if (p_scb->role == BTA_AG_INT) {
      const UINT16 a[] = {0x0001, 0x0004, 0x0009, kAttrSupFeatures};
      std::memcpy(attrs, a, sizeof(a));
      num_attr = 4;
    } else {
      // An accepted connection does not ask for 0x0004, the protocol list, because it needs no
      // channel.
      const UINT16 a[] = {0x0001, 0x0009, kAttrSupFeatures};
      std::memcpy(attrs, a, sizeof(a));
      num_attr = 3;
    }
  } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
    uuid.uu.uuid16 = p_scb->hsp_version == BTA_AG_HSP_VERSION_1_2 ? kUuidHspHs : kUuidHsp;
    const UINT16 a[] = {0x0001, 0x0004, 0x0009, kAttrRemoteVolume};
    std::memcpy(attrs, a, sizeof(a));
    num_attr = 4;
  } else {
    return;
  }
  // A repeated search must release the earlier database first, or that buffer would be lost.
  bta_ag_free_db(p_scb, nullptr);
  p_scb->p_disc_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_AG_DISC_BUF_SIZE));
  bool ok = p_scb->p_disc_db != nullptr;
  const UINT16 i_scb = static_cast<UINT16>(bta_ag_scb_to_idx(p_scb) - 1);
  ok = ok && o.sdp_init_discovery_db(p_scb->p_disc_db, BTA_AG_DISC_BUF_SIZE, 1, &uuid, num_attr, attrs);
  ok = ok && o.sdp_search_attr(p_scb->peer_addr, p_scb->p_disc_db, bta_ag_sdp_cback_tbl[i_scb]);
  // A missing buffer and a refused search end alike: no callback will come, so the failure event
  // is raised here.
  if (!ok) {
    bta_ag_free_db(p_scb, nullptr);
    bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, nullptr);
  }
}

void bta_ag_cancel_disc(tBTA_AG_SCB *p_scb) {
  if (p_scb->p_disc_db == nullptr) return;
  // The search is cancelled before its buffer is freed, since SDP writes results into it.
  bta_ag_ops().sdp_cancel_search(p_scb->p_disc_db);
  bta_ag_free_db(p_scb, nullptr);
}

void bta_ag_free_db(tBTA_AG_SCB *p_scb, BT_HDR *) {
  if (p_scb->p_disc_db != nullptr) {
    GKI_freebuf(p_scb->p_disc_db);
    // Cleared so that a second call does nothing; several paths free the database without knowing
    // whether it exists.
    p_scb->p_disc_db = nullptr;
  }
}

// Evaluates the search for an outgoing connection and falls back step by step. With both services
// and headset version 1.2 it searches hands-free, then the headset class 0x1131, then 0x1108, and
// then reports failure. Statuses other than success, full database or no match fail at once.
void bta_ag_disc_int_res(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const UINT16 status = bta_sys_body<tBTA_AG_DISC_RESULT>(p_data)->status;
  APPL_TRACE_DEBUG("bta_ag_disc_int_res: Status: %d", status);
  // A full database may still hold the record that is wanted, so it is read like a success.
  const bool answered = status == SDP_SUCCESS || status == SDP_DB_FULL;
  if (answered && bta_ag_sdp_find_attr(p_scb, p_scb->open_services)) {
    p_scb->conn_service = bta_ag_service_to_idx(p_scb->open_services);
    bta_ag_free_db(p_scb, nullptr);
    bta_ag_sm_execute(p_scb, BTA_AG_DISC_OK_EVT, p_data);
    return;
  }
  bta_ag_free_db(p_scb, nullptr);
  if (answered || status == SDP_NO_RECS_MATCH) {
    if ((p_scb->open_services & BTA_HFP_SERVICE_MASK) && (p_scb->open_services & BTA_HSP_SERVICE_MASK)) {
      // Dropping the bit makes the next search a headset one and keeps this branch from being
      // taken twice.
      p_scb->open_services &= ~BTA_HFP_SERVICE_MASK;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
    if ((p_scb->open_services & BTA_HSP_SERVICE_MASK) && p_scb->hsp_version == BTA_AG_HSP_VERSION_1_2) {
      p_scb->hsp_version = BTA_AG_HSP_VERSION_1_0;
      bta_ag_do_disc(p_scb, p_scb->open_services);
      return;
    }
  }
  bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, p_data);
}

// The connection already exists here, so the result just completes what is known of the peer; a
// failed search raises no event.
void bta_ag_disc_acp_res(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const UINT16 status = bta_sys_body<tBTA_AG_DISC_RESULT>(p_data)->status;
  if (status == SDP_SUCCESS || status == SDP_DB_FULL) bta_ag_sdp_find_attr(p_scb, bta_ag_svc_mask[p_scb->conn_service]);
  bta_ag_free_db(p_scb, nullptr);
}

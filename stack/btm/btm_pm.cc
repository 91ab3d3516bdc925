// Power modes of the device manager: the requests of two registered users and of the
// stack itself are kept per link, merged through a fixed compatibility matrix, and sent
// with at most one mode command outstanding in the device. Runs on the BTU task.
#include <cstring>

#include "btm_int.h"
#include "btu_ext.h"
#include "hcicmds.h"

namespace {

constexpr UINT8 BTM_PM_MD_KEEP = 1;   // keep the earlier request
constexpr UINT8 BTM_PM_MD_TAKE = 2;   // take the later one
constexpr UINT8 BTM_PM_MD_MERGE = 3;  // merge the two
constexpr int BTM_PM_INTERNAL = BTM_MAX_PM_RECORDS;  // registration slot of the internal user

// Rows: the earlier request's mode; columns: the later one (hold, sniff, park).
constexpr UINT8 btm_pm_md_comp_matrix[BTM_PM_NUM_SET_MODES][BTM_PM_NUM_SET_MODES] = {
    //           hold             sniff            park
    /* hold  */ {BTM_PM_MD_MERGE, BTM_PM_MD_TAKE, BTM_PM_MD_TAKE},
    /* sniff */ {BTM_PM_MD_KEEP, BTM_PM_MD_MERGE, BTM_PM_MD_KEEP},
    /* park  */ {BTM_PM_MD_KEEP, BTM_PM_MD_TAKE, BTM_PM_MD_MERGE},
};
// Local feature bit and byte of hold, sniff, park.
constexpr UINT8 btm_pm_mode_msk[BTM_PM_NUM_SET_MODES] = {0x40, 0x80, 0x01};
// Both tables are indexed by mode minus one. Park, mode 3, reads index 2 and so tests bit 0x01 of
// local_features byte 1.
constexpr UINT8 btm_pm_mode_off[BTM_PM_NUM_SET_MODES] = {0, 0, 1};

// A request carries the force flag inside its mode byte, so the flag has to come off before the
// mode is compared or used as a table index.
UINT8 mode_of(const tBTM_PM_PWR_MD &m) { return m.mode & static_cast<UINT8>(~BTM_PM_MD_FORCE); }
// An id of 2 or more maps to slot 2, the extra row that req_mode keeps for the stack itself.
int reg_slot(UINT8 pm_id) { return pm_id < BTM_MAX_PM_RECORDS ? pm_id : BTM_PM_INTERNAL; }

// Sets `next` against `result` (in place); false when the result became active.
bool merge_into(tBTM_PM_PWR_MD &result, const tBTM_PM_PWR_MD &next) {
  // A forced request skips the matrix. When both are forced the later one wins. The flag is
  // dropped from the result, so a third request merged afterwards meets an ordinary one.
  if ((result.mode & BTM_PM_MD_FORCE) || (next.mode & BTM_PM_MD_FORCE)) {
    if (next.mode & BTM_PM_MD_FORCE) result = next;
    result.mode = mode_of(result);
    return true;
  }
  tBTM_PM_PWR_MD m = btm_pm_compare_modes(result, next);
  result = m;
  return mode_of(result) != BTM_PM_MD_ACTIVE;
}

// Goes through the two registered slots and leaves out the internal one. The mask is tested as
// well as the pointer because deregistering clears just the mask and leaves the old pointer in
// place.
void notify_users(const BD_ADDR bda, UINT8 event, UINT16 value, UINT8 hci_status) {
  for (int i = 0; i < BTM_MAX_PM_RECORDS; ++i)
    if ((btm_cb.pm_reg_db[i].mask & BTM_PM_REG_NOTIF) && btm_cb.pm_reg_db[i].cback != nullptr)
      btm_cb.pm_reg_db[i].cback(bda, event, value, hci_status);
}

// Restarts one link whose request had to wait for another link's command. It stops at the first
// one found because the device takes one mode command at a time; further links keep their stored
// bit until a later command status or mode change.
void check_stored() {
  for (int i = 0; i < MAX_L2CAP_LINKS; ++i)
    if (btm_cb.pm_mode_db[i].state & BTM_PM_STORED_MASK) {
      // The bit must go before the send, which compares state with plain mode values and would
      // match none of them with the bit set.
      btm_cb.pm_mode_db[i].state &= static_cast<UINT8>(~BTM_PM_STORED_MASK);
      BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_pm_check_stored :%d", i);
      // The null request makes btm_pm_snd_md_req work from the req_mode rows, the internal one
      // included, since the caller's own structure is long gone.
      btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, i, nullptr);
      break;
    }
}

}  // namespace

// Looks up the pair in the matrix and returns one request unchanged, or the overlap of two
// requests for the same mode. An earlier hold and a later sniff read row 0, column 1, so the sniff
// is taken.
tBTM_PM_PWR_MD btm_pm_compare_modes(const tBTM_PM_PWR_MD &earlier, const tBTM_PM_PWR_MD &later) {
  tBTM_PM_PWR_MD active{};
  UINT8 e = mode_of(earlier), l = mode_of(later);
  // Keeps the index within the 3 by 3 matrix: active would give -1, and modes above park would run
  // past the end.
  if (e == BTM_PM_MD_ACTIVE || l == BTM_PM_MD_ACTIVE || e > BTM_PM_MD_PARK || l > BTM_PM_MD_PARK) return active;
  switch (btm_pm_md_comp_matrix[e - 1][l - 1]) {
    case BTM_PM_MD_KEEP: return earlier;
    case BTM_PM_MD_TAKE: return later;
    default: break;
  }
  tBTM_PM_PWR_MD m = earlier;
  // The overlap takes the smaller maximum and the larger minimum. Sniff requests of 400 to 800 and
  // 300 to 600 give 400 to 600.
  m.max = earlier.max < later.max ? earlier.max : later.max;
  m.min = earlier.min > later.min ? earlier.min : later.min;
  if (e == BTM_PM_MD_SNIFF) {
    m.attempt = earlier.attempt > later.attempt ? earlier.attempt : later.attempt;
    m.timeout = earlier.timeout > later.timeout ? earlier.timeout : later.timeout;
  }
  // Ranges that do not meet leave no interval to ask for, so the link goes active. With 400 to 800
  // and 200 to 300 the result would be max 300, min 400.
  if (m.max < m.min) return active;
  return m;
}

// A nonzero mask is what marks a slot as taken. On failure *p_pm_id is left as the caller had it.
tBTM_STATUS BTM_PmRegister(UINT8 mask, UINT8 *p_pm_id, tBTM_PM_STATUS_CBACK *p_cb) {
  if (mask & BTM_PM_DEREG) {
    if (*p_pm_id >= BTM_MAX_PM_RECORDS) return BTM_ILLEGAL_VALUE;
    btm_cb.pm_reg_db[*p_pm_id].mask = 0;
    return BTM_SUCCESS;
  }
  for (UINT8 i = 0; i < BTM_MAX_PM_RECORDS; ++i) {
    if (btm_cb.pm_reg_db[i].mask != 0) continue;
    if (mask & BTM_PM_REG_NOTIF) {
      // Refused before the mask is written, so the slot stays free.
      if (p_cb == nullptr) return BTM_ILLEGAL_VALUE;
      btm_cb.pm_reg_db[i].cback = p_cb;
    }
    btm_cb.pm_reg_db[i].mask = mask;
    *p_pm_id = i;
    return BTM_SUCCESS;
  }
  return BTM_NO_RESOURCES;
}

// Checks that the local device has the mode, returns early if the link already satisfies the
// request, then records it and either sends a command or leaves it for a later event.
// BTM_CMD_STORED means that nothing was sent by this call.
tBTM_STATUS BTM_SetPowerMode(UINT8 pm_id, const BD_ADDR remote_bda, const tBTM_PM_PWR_MD *p_mode) {
  if (p_mode == nullptr) return BTM_ILLEGAL_VALUE;
  if (pm_id >= BTM_MAX_PM_RECORDS) pm_id = BTM_PM_SET_ONLY_ID;
  BTM_LTRACE(TRACE_TYPE_API, "BTM_SetPowerMode: pm_id %d BDA: %08x mode:0x%x", pm_id,
             static_cast<unsigned>((remote_bda[2] << 24) | (remote_bda[3] << 16) | (remote_bda[4] << 8) |
                                   remote_bda[5]),
             p_mode->mode);
  tACL_CONN *acl = btm_bda_to_acl(remote_bda);
  if (acl == nullptr) return BTM_UNKNOWN_ADDR;
  // The link's position in acl_db is also its index in pm_mode_db.
  int ind = static_cast<int>(acl - btm_cb.acl_db);
  UINT8 md = mode_of(*p_mode);
  if (md != BTM_PM_MD_ACTIVE) {
    if (md > BTM_PM_MD_PARK ||
        !(btm_cb.devcb.local_features[btm_pm_mode_off[md - 1]] & btm_pm_mode_msk[md - 1]))
      return BTM_MODE_UNSUPPORTED;
  }
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[ind];
  if (p_cb->state == md) {
    if (md == BTM_PM_MD_ACTIVE) return BTM_SUCCESS;
    BTM_LTRACE(TRACE_TYPE_DEBUG, "BTM_SetPowerMode: mode:0x%x interval %d max:%d, min:%d", md, p_cb->interval,
               p_mode->max, p_mode->min);
    // A forced request needs the current interval inside its whole range, an ordinary one just
    // needs it not to exceed the maximum. At interval 500, a request for 600 to 800 is sent on
    // when forced but counts as met otherwise.
    if (p_mode->mode & BTM_PM_MD_FORCE) {
      if (p_mode->min <= p_cb->interval && p_cb->interval <= p_mode->max) return BTM_SUCCESS;
    } else if (p_mode->max >= p_cb->interval) {
      return BTM_SUCCESS;
    }
  }
  int slot = reg_slot(pm_id);
  if (pm_id != BTM_PM_SET_ONLY_ID && (btm_cb.pm_reg_db[slot].mask & BTM_PM_REG_SET)) {
    p_cb->req_mode[slot] = *p_mode;
    p_cb->chg_ind = TRUE;
  } else if (pm_id == BTM_PM_SET_ONLY_ID && btm_cb.pm_pend_link != MAX_L2CAP_LINKS) {
    // The internal row counts in the merge only while its mask has BTM_PM_REG_SET. It is filled
    // here because a command is outstanding and p_mode will not be there when the request is
    // finally sent.
    btm_cb.pm_reg_db[slot].mask = BTM_PM_REG_SET;
    p_cb->req_mode[slot] = *p_mode;
    p_cb->chg_ind = TRUE;
  }
  if (p_cb->state != BTM_PM_MD_HOLD && p_cb->state != BTM_PM_STS_PENDING &&
      btm_cb.pm_pend_link == MAX_L2CAP_LINKS)
    return btm_pm_snd_md_req(pm_id, ind, p_mode);
  // The link that owns the outstanding command needs no stored bit: its own mode change event
  // looks at chg_ind and sends again.
  if (btm_cb.pm_pend_link == ind) return BTM_CMD_STORED;
  p_cb->state |= BTM_PM_STORED_MASK;
  BTM_LTRACE(TRACE_TYPE_DEBUG, "btm_pm state stored:%d", ind);
  return BTM_CMD_STORED;
}

// Returns the raw state, which can also be BTM_PM_STS_PENDING or carry the stored bit, so callers
// should not expect just the four modes.
tBTM_STATUS BTM_ReadPowerMode(const BD_ADDR remote_bda, UINT8 *p_mode) {
  tACL_CONN *acl = btm_bda_to_acl(remote_bda);
  if (acl == nullptr) return BTM_UNKNOWN_ADDR;
  *p_mode = btm_cb.pm_mode_db[acl - btm_cb.acl_db].state;
  return BTM_SUCCESS;
}

// Sent at once while the link is active or in sniff. In other states the values wait in the
// power-mode block and go out just before the next sniff command.
tBTM_STATUS BTM_SetSsrParams(const BD_ADDR remote_bda, UINT16 max_lat, UINT16 min_rmt_to, UINT16 min_loc_to) {
  tACL_CONN *acl = btm_bda_to_acl(remote_bda);
  if (acl == nullptr) return BTM_UNKNOWN_ADDR;
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[acl - btm_cb.acl_db];
  if (p_cb->state == BTM_PM_MD_ACTIVE || p_cb->state == BTM_PM_MD_SNIFF)
    return btsnd_hcic_sniff_sub_rate(acl->hci_handle, max_lat, min_rmt_to, min_loc_to) ? BTM_SUCCESS
                                                                                        : BTM_NO_RESOURCES;
  p_cb->max_lat = max_lat;
  p_cb->min_rmt_to = min_rmt_to;
  p_cb->min_loc_to = min_loc_to;
  return BTM_CMD_STORED;
}

BOOLEAN BTM_IsPowerManagerOn(void) { return TRUE; }

// A new link must not inherit its predecessor's requests, interval or held latency values.
void btm_pm_sm_alloc(UINT8 ind) {
  if (ind < MAX_L2CAP_LINKS) std::memset(&btm_cb.pm_mode_db[ind], 0, sizeof(btm_cb.pm_mode_db[ind]));
}

// Tells the user whose command was outstanding that it is lost, then drops both registrations, so
// users have to register again after a reset.
void btm_pm_reset(void) {
  int pend = btm_cb.pm_pend_link;
  UINT8 id = btm_cb.pm_pend_id;
  if (id != BTM_PM_SET_ONLY_ID && id < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[id].mask & BTM_PM_REG_NOTIF) &&
      btm_cb.pm_reg_db[id].cback != nullptr && pend < MAX_L2CAP_LINKS)
    btm_cb.pm_reg_db[id].cback(btm_cb.acl_db[pend].remote_addr, BTM_PM_STS_ERROR, BTM_DEV_RESET, 0);
  for (int i = 0; i < BTM_MAX_PM_RECORDS; ++i) btm_cb.pm_reg_db[i].mask = 0;
  btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
}

// Works out the one mode the link should have and sends a command towards it. With p_mode null the
// three stored rows decide; with p_mode set, the two registered rows are merged first and an
// internal request is weighed against the result. A forced p_mode goes out without a merge.
tBTM_STATUS btm_pm_snd_md_req(UINT8 pm_id, int link_ind, const tBTM_PM_PWR_MD *p_mode) {
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[link_ind];
  tBTM_PM_PWR_MD md{};
  bool have = false;
  if (p_mode != nullptr && (p_mode->mode & BTM_PM_MD_FORCE)) {
    md = *p_mode;
    md.mode = mode_of(md);
    have = true;
  } else {
    bool active = false;
    int slots = p_mode != nullptr ? BTM_MAX_PM_RECORDS : BTM_MAX_PM_RECORDS + 1;
    for (int i = 0; i < slots && !active; ++i) {
      if (!(btm_cb.pm_reg_db[i].mask & BTM_PM_REG_SET)) continue;
      const tBTM_PM_PWR_MD &req = p_cb->req_mode[i];
      // One active request outweighs the rest. A row cleared by btm_pm_sm_alloc reads as active
      // too, so a user registered with BTM_PM_REG_SET that has asked nothing for this link keeps
      // it active.
      if (mode_of(req) == BTM_PM_MD_ACTIVE) {
        active = true;
        break;
      }
      if (!have) {
        md = req;
        have = true;
        continue;
      }
      if (!merge_into(md, req)) active = true;
    }
    if (active) {
      md = tBTM_PM_PWR_MD{};
      have = true;
    } else if (!have) {
      // No registered user has a say, so the request stands alone; without one, md stays zeroed,
      // which is active.
      if (p_mode != nullptr) md = *p_mode;
      have = true;
    } else if (pm_id == BTM_PM_SET_ONLY_ID && p_mode != nullptr) {
      // The internal request in the row, the result in the column.
      tBTM_PM_PWR_MD r = *p_mode;
      if (merge_into(r, md)) md = r;
      else md = tBTM_PM_PWR_MD{};
    }
    md.mode = mode_of(md);
  }
  if (md.mode == p_cb->state) {
    // The link is already where it should be, so no command is needed.
    if (md.mode == BTM_PM_MD_ACTIVE || (md.min <= p_cb->interval && p_cb->interval <= md.max))
      return BTM_CMD_STORED;
    p_cb->chg_ind = TRUE;
  } else {
    p_cb->chg_ind = FALSE;
  }
  tACL_CONN *acl = &btm_cb.acl_db[link_ind];
  btm_cb.pm_pend_id = pm_id;
  // Marks the device free first; the link is entered below only once a command has really gone
  // out, so a failed send blocks nobody.
  btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
  BOOLEAN sent = FALSE;
  // A link changes between low-power modes by way of active. From sniff to park, this call sends
  // exit sniff, and chg_ind makes the mode change event come back here to send the park command.
  if (p_cb->state != BTM_PM_MD_ACTIVE) {
    p_cb->chg_ind = TRUE;
    if (p_cb->state == BTM_PM_MD_SNIFF) sent = btsnd_hcic_exit_sniff_mode(acl->hci_handle);
    else if (p_cb->state == BTM_PM_MD_PARK) sent = btsnd_hcic_exit_park_mode(acl->hci_handle);
  } else {
    switch (md.mode) {
      case BTM_PM_MD_SNIFF:
        if (p_cb->max_lat != 0) {
          btsnd_hcic_sniff_sub_rate(acl->hci_handle, p_cb->max_lat, p_cb->min_rmt_to, p_cb->min_loc_to);
          // A zero max_lat means nothing is held, so the values are sent once.
          p_cb->max_lat = 0;
        }
        sent = btsnd_hcic_sniff_mode(acl->hci_handle, md.max, md.min, md.attempt, md.timeout);
        break;
      case BTM_PM_MD_HOLD: sent = btsnd_hcic_hold_mode(acl->hci_handle, md.max, md.min); break;
      case BTM_PM_MD_PARK: sent = btsnd_hcic_park_mode(acl->hci_handle, md.max, md.min); break;
      default: break;
    }
  }
  if (!sent) return BTM_NO_RESOURCES;
  btm_cb.pm_pend_link = static_cast<UINT8>(link_ind);
  return BTM_CMD_STARTED;
}

// The status ends the wait for the device, not the mode change itself: the link stays pending
// until btm_pm_proc_mode_change, while another link may already send its command.
void btm_pm_proc_cmd_status(UINT8 status) {
  // With no command outstanding the status belongs to nothing here.
  if (btm_cb.pm_pend_link >= MAX_L2CAP_LINKS) return;
  int ind = btm_cb.pm_pend_link;
  if (status == 0) btm_cb.pm_mode_db[ind].state = BTM_PM_STS_PENDING;
  UINT8 id = btm_cb.pm_pend_id;
  // Just the user who asked hears of the status; internal requests fail the range test.
  if (id < BTM_MAX_PM_RECORDS && (btm_cb.pm_reg_db[id].mask & BTM_PM_REG_NOTIF) &&
      btm_cb.pm_reg_db[id].cback != nullptr)
    btm_cb.pm_reg_db[id].cback(btm_cb.acl_db[ind].remote_addr,
                               status == 0 ? BTM_PM_STS_PENDING_EVT : BTM_PM_STS_ERROR, 0, status);
  btm_cb.pm_pend_link = MAX_L2CAP_LINKS;
  check_stored();
}

void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval) {
  UINT8 ind = btm_handle_to_acl_index(hci_handle);
  if (ind >= MAX_L2CAP_LINKS) return;
  tACL_CONN *acl = &btm_cb.acl_db[ind];
  tBTM_PM_MCB *p_cb = &btm_cb.pm_mode_db[ind];
  // Read before state is overwritten below, as that assignment wipes the stored bit.
  UINT8 old_state = p_cb->state;
  if (mode != BTM_PM_MD_ACTIVE) {
    p_cb->interval = interval;
    p_cb->state = mode;
  } else {
    // Packet types put aside earlier are restored once the link is active, unless a voice link is
    // up; the saved value is then cleared so this happens once.
    if (!btm_sco_any_active() && acl->restore_pkt_types != 0) {
      BTM_LTRACE(TRACE_TYPE_DEBUG, "btm mode change AFTER unsniffing; hci hdl 0x%x, types 0x%02x/0x%02x",
                 hci_handle, acl->pkt_types_mask, acl->restore_pkt_types);
      btsnd_hcic_change_conn_type(hci_handle, acl->restore_pkt_types);
      acl->pkt_types_mask = acl->restore_pkt_types;
      acl->restore_pkt_types = 0;
    }
    p_cb->interval = interval;
    p_cb->state = BTM_PM_MD_ACTIVE;
    // A hold ends by itself. If its request stayed, the next merge would put the link back on
    // hold.
    for (auto &r : p_cb->req_mode)
      if (mode_of(r) == BTM_PM_MD_HOLD) r.mode = BTM_PM_MD_ACTIVE;
  }
  // The link's own waiting request goes first; otherwise the first link marked by chg_ind gets the
  // turn, again just one because of the single command.
  if (old_state & BTM_PM_STORED_MASK) {
    btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, ind, nullptr);
  } else {
    for (int i = 0; i < MAX_L2CAP_LINKS; ++i)
      if (btm_cb.pm_mode_db[i].chg_ind) {
        btm_pm_snd_md_req(BTM_PM_SET_ONLY_ID, i, nullptr);
        break;
      }
  }
  notify_users(acl->remote_addr, mode, interval, hci_status);
  // A role switch or key change may have been waiting for the link to leave its low-power mode.
  btm_cont_rswitch_or_chglinkkey(acl, btm_find_dev(acl->remote_addr), hci_status);
}

void btm_pm_proc_ssr_evt(UINT8 *p, UINT16 evt_len) {
  // {status, handle, max tx latency, max rx latency, ...}
  if (evt_len < 7) return;
  const UINT8 *pp = p;
  UINT8 status = *pp++;
  UINT16 handle = STREAM_TO_UINT16(pp) & 0x0FFF;
  // Read just to move the pointer on to the receive latency.
  STREAM_TO_UINT16(pp);  // maximum transmit latency
  UINT16 max_rx_lat = STREAM_TO_UINT16(pp);
  UINT8 ind = btm_handle_to_acl_index(handle);
  if (ind >= MAX_L2CAP_LINKS) return;
  // Subrating counts as in use when the receive latency differs from the sniff interval. With
  // interval 800, a latency of 800 reports FALSE and 1600 reports TRUE.
  BOOLEAN use_ssr = btm_cb.pm_mode_db[ind].interval != max_rx_lat;
  notify_users(btm_cb.acl_db[ind].remote_addr, BTM_PM_STS_SSR, use_ssr, status);
}

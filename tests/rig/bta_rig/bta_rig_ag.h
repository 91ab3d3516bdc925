// The audio gateway's core-stack calls and call-outs on the BTA rig: recording fakes
// installed through the module's ops tables for the life of one AgFakes. Calls land in the
// rig's call list; the application's events in events. The peer's SDP records are given
// as attribute lists and stored by the real SDP reader into the module's database.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bta_ag_int.h"
#include "bta_rig.h"

namespace bta_rig {

class AgFakes {
 public:
  AgFakes();
  ~AgFakes();
  AgFakes(const AgFakes &) = delete;
  AgFakes &operator=(const AgFakes &) = delete;

  // ---- The application: one line per event, e.g. "open h=1 svc=6 st=0", "conn h=1
  // feat=127", "at h=1 evt=7 num=15 str=15", and the call-outs, e.g. "co_audio h=1 st=3".
  std::vector<std::string> events;
  std::vector<std::string> take_events();
  static void cback(tBTA_AG_EVT event, tBTA_AG *p_data);

  // ---- SDP records made by the module: handle -> attribute id -> a description.
  std::map<UINT32, std::map<UINT16, std::string>> records;
  UINT32 next_record = 0x10001;
  bool record_ok = true;       // the add calls' answer
  UINT8 next_scn = 2;          // BTM_AllocateSCN
  bool search_ok = true;       // SDP_ServiceSearchAttributeRequest's answer
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;
  tSDP_DISCOVERY_DB *sdp_db = nullptr;
  // The peer's records for the next search: each an attribute list (id element, value
  // element, ...) in SDP's encoding.
  std::vector<std::vector<UINT8>> peer_records;
  // The search's end: the records stored into the database, then the callback (BTU task).
  void sdp_done(UINT16 status);

  // ---- SCO
  tBTM_STATUS create_result = BTM_CMD_STARTED;
  tBTM_STATUS remove_result = BTM_CMD_STARTED;  // for a link (a listening index goes at once)
  std::set<UINT16> listening;
  UINT16 next_sco = 0;
  tBTM_SCO_CB *conn_cb = nullptr;
  tBTM_SCO_CB *disc_cb = nullptr;
  tBTM_ESCO_CBACK *esco_cb = nullptr;
  std::map<UINT16, std::vector<UINT8>> sco_peer;  // BTM_ReadScoBdAddr
  void sco_up(UINT16 idx);    // the link came up (BTU task)
  void sco_down(UINT16 idx);  // the link went down (BTU task)
  // The peer asks for a link (event 2) on a listening index.
  void sco_request(UINT16 idx, const BD_ADDR peer, UINT8 link_type);
};

extern AgFakes *ag;  // the live fakes

// A peer record's attribute list: RFCOMM channel, profile (uuid, version), class and an
// optional extra attribute given in SDP's encoding.
std::vector<UINT8> ag_peer_record(UINT16 class_uuid, UINT8 scn, UINT16 profile_uuid, UINT16 version,
                                  const std::vector<UINT8> &extra = {});

}  // namespace bta_rig

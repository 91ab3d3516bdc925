// The printing client's neighbours for tests and fuzzing: a recording fake of its ops table
// (security, the SDP search and its record walk over a hand-built database, the OBEX client
// and the BPP sender), installed for the life of one PrFake.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bta_pr_int.h"

namespace pr_rig {

// One service record the search finds: class, RFCOMM channel (0: none), the status
// channel (0: none) and attributes (id -> type, value bytes; a type-6 value is a sequence
// of one-byte unsigned elements).
struct Attr {
  UINT8 type;
  std::vector<UINT8> value;
};
struct Record {
  UINT16 uuid;
  UINT8 scn;
  UINT8 sts_scn;
  std::map<UINT16, Attr> attrs;
};
Attr text_attr(const std::string &s);

class PrFake {
 public:
  PrFake();
  ~PrFake();
  PrFake(const PrFake &) = delete;
  PrFake &operator=(const PrFake &) = delete;

  // Each call as a line: "sdp_search uuid=0x1118", "connect scn=9", "put final=0 name=a.txt
  // len=5 type=text/plain", "put final=1 body=5", "abort", "disconnect", "auth pw=3 uid=0",
  // "bpp start scn=3 sec=0", "bpp stop", "bpp conn_status", "bpp disc_status",
  // "bpp get_pr_attrs", "bpp create_job fmt=application/pdf copies=1 sides=0 orien=0 qual=0",
  // "bpp send_doc job=5 path=... type=...", "bpp get_event job=5", "bpp abort_doc job=5",
  // "bpp auth pw=3 uid=0", "bpp free_attr", "goep open_rsp ...", "goep read_rsp ...".
  std::vector<std::string> calls;
  std::vector<std::string> take();
  bool record = true;

  void set_records(const std::vector<Record> &records);
  bool search_starts = true;
  bool connect_ok = true;
  tBPP_STATUS create_job_result = BPP_SUCCESS;
  tSDP_DISC_CMPL_CB *sdp_cb = nullptr;
  static constexpr tOBX_HANDLE kHandle = 0x42;

  // The built database.
  struct Node;
  std::vector<std::unique_ptr<UINT8[]>> mem_;
  std::vector<tSDP_DISC_REC *> recs_;
  std::vector<Record> src_;
};

}  // namespace pr_rig

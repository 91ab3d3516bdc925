// The printing client's recording fake ops table.
#include "pr_fake.h"

#include <cstdio>
#include <cstring>

namespace pr_rig {
namespace {
// The live PrFake, reached this way because the ops functions get no context argument. Only add()
// checks it for null; functions that answer from its fields need a PrFake to exist.
PrFake *g = nullptr;

void add(const std::string &s) {
  // Turning record off drops the lines only; the fakes still return their results, free packets
  // and store the search callback.
  if (g != nullptr && g->record) g->calls.push_back(s);
}

std::string text_hdr(BT_HDR *p, bool type) {
  UINT8 *p_v = nullptr;
  UINT16 n = 0;
  if (type) {
    // A missing Type header gives "-", which keeps it apart from an empty one. Trailing zero bytes
    // are then cut off, so a terminator sent with the type does not end up in the string.
    if (!OBX_ReadTypeHdr(p, &p_v, &n)) return "-";
    while (n > 0 && p_v[n - 1] == '\0') --n;
    return std::string(reinterpret_cast<char *>(p_v), n);
  }
  return "";
}

BOOLEAN security(BOOLEAN orig, const char *p_name, UINT8 id, UINT16 level, UINT16, UINT32, UINT32 chan) {
  char b[120];
  snprintf(b, sizeof(b), "security orig=%u name='%s' id=%u level=%u chan=%u", orig, p_name, id, level, chan);
  add(b);
  return TRUE;
}
BOOLEAN init_db(tSDP_DISCOVERY_DB *, UINT32, UINT16, const tSDP_UUID *p_uuid, UINT16 n, const UINT16 *) {
  char b[80];
  snprintf(b, sizeof(b), "sdp_init uuid=0x%04X attrs=%u", p_uuid->uu.uuid16, n);
  add(b);
  return TRUE;
}
BOOLEAN search(const BD_ADDR, tSDP_DISCOVERY_DB *, tSDP_DISC_CMPL_CB *p_cb) {
  add("sdp_search");
  // A refused search is still recorded but leaves sdp_cb as it was. A started one only stores the
  // callback; the test must call it to complete the search.
  if (!g->search_starts) return FALSE;
  g->sdp_cb = p_cb;
  return TRUE;
}
// The position found in recs_ also indexes src_, because set_records() adds one built record for
// each source record in the same order. A pointer that is not in the database gives -1.
int index_of(tSDP_DISC_REC *p_rec) {
  for (size_t i = 0; i < g->recs_.size(); ++i)
    if (g->recs_[i] == p_rec) return static_cast<int>(i);
  return -1;
}
tSDP_DISC_REC *find_service(tSDP_DISCOVERY_DB *, UINT16 uuid, tSDP_DISC_REC *p_start) {
  // The search resumes after p_start, so repeated calls walk through records of the same class.
  // With p_start at index 0 it begins at 1; a null or unknown p_start begins at 0.
  size_t i = p_start == nullptr ? 0 : static_cast<size_t>(index_of(p_start) + 1);
  for (; i < g->recs_.size(); ++i)
    if (g->src_[i].uuid == uuid) return g->recs_[i];
  return nullptr;
}
BOOLEAN proto(tSDP_DISC_REC *p_rec, UINT16, tSDP_PROTOCOL_ELEM *p_elem) {
  const int i = index_of(p_rec);
  // Channel 0 stands for a record without one: the answer is FALSE and p_elem stays unwritten.
  if (i < 0 || g->src_[i].scn == 0) return FALSE;
  p_elem->protocol_uuid = 3;
  p_elem->num_params = 1;
  p_elem->params[0] = g->src_[i].scn;
  return TRUE;
}
BOOLEAN add_proto(tSDP_DISC_REC *p_rec, UINT16, tSDP_PROTOCOL_ELEM *p_elem) {
  const int i = index_of(p_rec);
  // Same lookup as proto(), but for the status channel, so a record can have one channel without
  // the other.
  if (i < 0 || g->src_[i].sts_scn == 0) return FALSE;
  p_elem->protocol_uuid = 3;
  p_elem->num_params = 1;
  p_elem->params[0] = g->src_[i].sts_scn;
  return TRUE;
}
tSDP_DISC_ATTR *find_attr(tSDP_DISC_REC *p_rec, UINT16 id) {
  // Walks the record's top-level list only; the elements of a sequence hang below its p_sub_attr
  // and are not looked at.
  for (tSDP_DISC_ATTR *p = p_rec->p_first_attr; p != nullptr; p = p->p_next_attr)
    if (p->attr_id == id) return p;
  return nullptr;
}
tOBX_STATUS connect(const BD_ADDR, UINT8 scn, UINT16 mtu, tOBX_CL_CBACK *, tOBX_HANDLE *p_handle, BT_HDR *p_pkt) {
  char b[60];
  snprintf(b, sizeof(b), "connect scn=%u mtu=%u", scn, mtu);
  add(b);
  // The fake takes over the packet, so it is freed before the result is chosen, on the refused
  // path too.
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  if (!g->connect_ok) return OBX_BAD_PARAMS;
  *p_handle = PrFake::kHandle;
  return OBX_SUCCESS;
}
tOBX_STATUS put(tOBX_HANDLE, BOOLEAN final, BT_HDR *p_pkt) {
  char b[200];
  UINT8 *p_body = nullptr;
  UINT16 body_len = 0;
  BOOLEAN end = FALSE;
  UINT32 len = 0;
  // A packet with a body header is recorded by its size alone, for example "put final=1 body=5".
  // Without one it is described by its name, length and type headers.
  if (OBX_ReadBodyHdr(p_pkt, &p_body, &body_len, &end)) {
    snprintf(b, sizeof(b), "put final=%u body=%u", final, body_len);
  } else {
    // Kept apart from len so that a missing header prints "-" while a length of zero prints "0".
    const bool has_len = OBX_ReadLengthHdr(p_pkt, &len);
    UINT8 name[100] = {};
    // The read may use 99 of the 100 zeroed bytes, so the last one still ends the string.
    if (!OBX_ReadUtf8NameHdr(p_pkt, name, sizeof(name) - 1)) strcpy(reinterpret_cast<char *>(name), "-");
    snprintf(b, sizeof(b), "put final=%u name=%s len=%s type=%s", final, reinterpret_cast<char *>(name),
             has_len ? std::to_string(len).c_str() : "-", text_hdr(p_pkt, true).c_str());
  }
  add(b);
  // Freed only after the line is built, since the headers are read out of this packet.
  GKI_freebuf(p_pkt);
  return OBX_SUCCESS;
}
tOBX_STATUS abort_req(tOBX_HANDLE, BT_HDR *p_pkt) {
  add("abort");
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  return OBX_SUCCESS;
}
tOBX_STATUS disconnect(tOBX_HANDLE, BT_HDR *p_pkt) {
  add("disconnect");
  if (p_pkt != nullptr) GKI_freebuf(p_pkt);
  return OBX_SUCCESS;
}
tOBX_STATUS auth(tOBX_HANDLE, const UINT8 *p_pw, UINT8 pw_len, const UINT8 *, UINT8 uid_len, BOOLEAN) {
  // Only lengths are recorded, not the text; a null password counts as 0 whatever pw_len says.
  add("auth pw=" + std::to_string(p_pw ? pw_len : 0) + " uid=" + std::to_string(uid_len));
  return OBX_SUCCESS;
}
void bpp_start(const tBPP_SND_START *p) {
  add("bpp start scn=" + std::to_string(p->scn) + " sec=" + std::to_string(p->sec_mask));
}
void bpp_stop() { add("bpp stop"); }
void bpp_conn_status() { add("bpp conn_status"); }
void bpp_disc_status() { add("bpp disc_status"); }
tBPP_STATUS bpp_pr_attrs(UINT32 mask, UINT8 chnl) {
  char b[60];
  snprintf(b, sizeof(b), "bpp get_pr_attrs mask=0x%X chnl=%u", mask, chnl);
  add(b);
  return BPP_SUCCESS;
}
tBPP_STATUS bpp_create_job(const tBPP_JOB_PARAMS *p, bool precise) {
  char b[200];
  snprintf(b, sizeof(b), "bpp create_job fmt=%s copies=%u sides=%u orien=%u qual=%u media=%s precise=%d",
           p->p_doc_format ? p->p_doc_format : "-", p->copies, p->sides, p->orientation, p->quality,
           p->p_media_size ? p->p_media_size : "-", precise);
  add(b);
  // The line is recorded first, so a test that sets a failing result still sees the request.
  return g->create_job_result;
}
tBPP_STATUS bpp_send_doc(UINT32 job, const char *p_file, const char *p_type, UINT8 ref) {
  char b[300];
  snprintf(b, sizeof(b), "bpp send_doc job=%u path=%s type=%s ref=%u", job, p_file ? p_file : "-",
           p_type ? p_type : "-", ref);
  add(b);
  return BPP_SUCCESS;
}
tBPP_STATUS bpp_get_event(UINT32 job) {
  add("bpp get_event job=" + std::to_string(job));
  return BPP_SUCCESS;
}
tBPP_STATUS bpp_abort_doc(UINT32 job, UINT8 chnl) {
  add("bpp abort_doc job=" + std::to_string(job) + " chnl=" + std::to_string(chnl));
  return BPP_SUCCESS;
}
tBPP_STATUS bpp_auth(const tBPP_AUTH_RSP *p) {
  add("bpp auth pw=" + std::to_string(p->p_password ? p->password_len : 0) +
      " uid=" + std::to_string(p->p_userid ? p->userid_len : 0));
  return BPP_SUCCESS;
}
tBPP_STATUS bpp_free(void *, UINT8) {
  add("bpp free_attr");
  return BPP_SUCCESS;
}
tBPP_STATUS bpp_ref(const char *p_path) {
  add(std::string("bpp ref_obj_rsp ") + (p_path ? p_path : "null"));
  return BPP_FAIL;
}
void goep_open(int fd, UINT16 status, UINT32 size, UINT16 evt) {
  char b[80];
  snprintf(b, sizeof(b), "goep open_rsp fd=%d status=%u size=%u evt=0x%04X", fd, status, size, evt);
  add(b);
}
void goep_read(int fd, UINT16 status, UINT16 n, UINT16 evt) {
  char b[80];
  snprintf(b, sizeof(b), "goep read_rsp fd=%d status=%u n=%u evt=0x%04X", fd, status, n, evt);
  add(b);
}

// Filled by position, so the order must follow the members of tBTA_PR_OPS. Some neighbours share a
// signature, such as proto and add_proto, and swapping them would still compile.
const tBTA_PR_OPS kOps = {security,      init_db,        search,        find_service,   proto,
                          add_proto,     find_attr,      connect,       put,            abort_req,
                          disconnect,    auth,           bpp_start,     bpp_stop,       bpp_conn_status,
                          bpp_disc_status, bpp_pr_attrs, bpp_create_job, bpp_send_doc,  bpp_get_event,
                          bpp_abort_doc, bpp_auth,       bpp_free,      bpp_ref,        goep_open,
                          goep_read};

// Builds one attribute in a block owned by mem. The block is zeroed, so p_next_attr starts null
// and ends the list until another node is linked. The extra n bytes make room for a value that
// runs past the end of the struct. Growing mem moves the owning pointers but not the blocks, so
// earlier nodes stay valid.
tSDP_DISC_ATTR *node(std::vector<std::unique_ptr<UINT8[]>> &mem, UINT16 id, UINT8 type, const UINT8 *p, size_t n) {
  mem.emplace_back(new UINT8[sizeof(tSDP_DISC_ATTR) + n + 8]());
  auto *a = reinterpret_cast<tSDP_DISC_ATTR *>(mem.back().get());
  a->attr_id = id;
  a->attr_len_type = static_cast<UINT16>((type << SDP_DISC_ATTR_TYPE_SHIFT) | (n & SDP_DISC_ATTR_LEN_MASK));
  if (n > 0) memcpy(a->attr_value.array, p, n);
  return a;
}
}  // namespace

// The length leaves out any terminator: "abc" becomes three bytes.
Attr text_attr(const std::string &s) { return Attr{TEXT_STR_DESC_TYPE, std::vector<UINT8>(s.begin(), s.end())}; }

PrFake::PrFake() {
  g = this;
  bta_pr_set_ops(&kOps);
}
PrFake::~PrFake() {
  bta_pr_set_ops(nullptr);
  g = nullptr;
}
std::vector<std::string> PrFake::take() {
  std::vector<std::string> v;
  v.swap(calls);
  return v;
}

void PrFake::set_records(const std::vector<Record> &records) {
  // Frees the whole previous database, so record and attribute pointers obtained before this call
  // must not be used again.
  mem_.clear();
  recs_.clear();
  // The copy lets the lookups read class and channels later, after the caller's vector is gone.
  src_ = records;
  for (const Record &r : src_) {
    mem_.emplace_back(new UINT8[sizeof(tSDP_DISC_REC)]());
    auto *rec = reinterpret_cast<tSDP_DISC_REC *>(mem_.back().get());
    // pp is the link to fill next: first the record's head, then the p_next_attr of the node just
    // added. Attributes thus end up in ascending id order, as the map yields them, and a record
    // with none keeps a null head.
    tSDP_DISC_ATTR **pp = &rec->p_first_attr;
    for (const auto &[id, a] : r.attrs) {
      tSDP_DISC_ATTR *p;
      if (a.type == DATA_ELE_SEQ_DESC_TYPE) {
        // Created with no value bytes, because a sequence's value field holds the pointer to its
        // first element instead.
        p = node(mem_, id, a.type, nullptr, 0);
        // Replaces the zero length set by node(). Each one-byte element takes two bytes in SDP
        // encoding, a descriptor and the value, so three elements give a length of 6.
        p->attr_len_type = static_cast<UINT16>((a.type << SDP_DISC_ATTR_TYPE_SHIFT) | a.value.size() * 2);
        tSDP_DISC_ATTR **ps = &p->attr_value.p_sub_attr;
        for (UINT8 v : a.value) {
          *ps = node(mem_, 0, UINT_DESC_TYPE, &v, 1);
          ps = &(*ps)->p_next_attr;
        }
      } else {
        p = node(mem_, id, a.type, a.value.data(), a.value.size());
      }
      *pp = p;
      pp = &p->p_next_attr;
    }
    // Pushed once per source record, even one without attributes, which keeps the indexes of recs_
    // and src_ in step.
    recs_.push_back(rec);
  }
}

}  // namespace pr_rig

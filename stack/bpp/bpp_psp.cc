// The printer's reader of the sender's SOAP requests: the table set, the element handlers
// that fill the request records, and the check and report of each request packet.
#include <cstring>

#include "bpp_int.h"
#include "bt_trace.h"

namespace {

// Null until bpp_psp_set_cback is called; bpp_psp_parse tests it, so an unset callback means
// requests are decoded but not reported.
tBPP_PR_CBACK *bpp_psp_cback = nullptr;

// Each id is the element's index in bpp_psp_ttbl, and ids 1 to 11 also index the child lists of
// bpp_psp_ptbl. 0 is no element and ends those lists. A new id in the middle shifts both tables
// and the result of attr_id.
enum : UINT8 {
  P_ENVELOPE = 1, P_BODY, P_R7, P_R8, P_R9, P_R10, P_R11, P_R12, P_R13,
  P_REQ_PR_ATTRS, P_REQ_JOB_ATTRS, P_PR_ATTR, P_JOB_NAME, P_USER_NAME, P_DOC_FORMAT, P_COPIES,
  P_SIDES, P_NUMBER_UP, P_ORIENTATION, P_MEDIA_SIZE, P_QUALITY, P_MEDIA_TYPE, P_CANCEL_ON_LOST,
  P_JOB_ID, P_JOB_ATTR, P_HEADER, P_COUNT
};

// The packet's record and the buffers it points at, one set per packet.
struct PacketRecord {
  tBPP_PR_REQ req;
  // Holds either printer or job attribute ids, as a packet is decoded for one operation; pr_attrs
  // fills at most 19 places and job_attrs at most 6.
  UINT8 ids[19];
  tBPP_SOAP_ATTR attrs[BPP_MAX_REQ_ATTRS];
};
// One static record serves every connection. bpp_psp_parse clears it for each packet, so a
// callback has to take what it needs before it returns.
PacketRecord rec;

// Null for operations that keep no attribute records, which makes add_record drop the value and
// bpp_psp_finish skip the text pass.
tBPP_JOB_REQ *job_req(tBPP_ISP_CB *cb) {
  return (cb->op == BPP_OP_CREATE_JOB || cb->op == BPP_OP_CREATE_PRECISE_JOB || cb->op == BPP_OP_GET_MARGINS)
             ? &rec.req.job : nullptr;
}

void add_record(tBPP_ISP_CB *cb, const tBPP_SOAP_ATTR &a) {
  tBPP_JOB_REQ *j = job_req(cb);
  if (j == nullptr || j->p_attrs == nullptr || j->count >= BPP_MAX_REQ_ATTRS) return;  // further ones are ignored
  j->p_attrs[j->count++] = a;
}

// Turns the id of the open element into an attribute id by a fixed distance: JobName is element 13
// and gives 24, Copies is 16 and gives 27. It relies on the order of the enum above.
UINT8 attr_id(tXML_MEVT_DATA *p) { return static_cast<UINT8>(p->stk[p->stk_lvl] + 11); }

// Reads leading digits only: "12 pages" gives 12, and empty text or text without a leading digit
// gives 0. The sum is unsigned, so a number above 32 bits wraps.
UINT32 dec(const tXML_STR &t) {
  UINT32 v = 0;
  for (UINT16 i = 0; i < t.len && t.p[i] >= '0' && t.p[i] <= '9'; i++) v = v * 10 + (t.p[i] - '0');
  return v;
}

void pr_evt(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_TAG) return;
  // 255 is outside the operation range tested below, so it cannot name a request if the namespace
  // lookup leaves it unchanged.
  UINT16 op = 255;
  bpp_isp_is_ns_tag(cb, p->stk[p->stk_lvl], &op);
  // An operation already known from outside or from an earlier element has to agree with this one.
  if (cb->op != 0 && cb->op != op) bpp_isp_incr_res(cb, XML_ERR);
  if (cb->op == 0 && op >= BPP_OP_GET_PR_ATTRS && op <= BPP_OP_GET_MARGINS) {
    cb->op = op;  // no SOAPACTION line: the element identifies the request
    // The record's pointers must be set before the child elements of this same packet arrive,
    // otherwise their values would find no list and be dropped.
    bpp_psp_prepare(cb);
  }
  // Opens the gate for med_t and job_id, which ignore their text until a request element has been
  // seen.
  cb->op_found = 1;
}

void add_id(UINT8 *ids, UINT8 *count, UINT8 max, UINT8 id) {
  // Drops the id without an error when the list is full or bpp_psp_prepare has not attached one.
  if (ids != nullptr && *count < max) ids[(*count)++] = id;
}

void pr_attrs(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA || cb->op != BPP_OP_GET_PR_ATTRS) return;
  UINT8 kind = 0;
  UINT8 v = bpp_isp_stoe(cb, bpp_isp_curr_enumtype(cb, &kind, p), &p->ch.text);
  // 0 means that the text matched no known name; such a name is left out and the request goes on.
  if (v) add_id(rec.req.pr_attrs.p_ids, &rec.req.pr_attrs.count, 19, v);
}

void job_attrs(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA || cb->op != BPP_OP_GET_JOB_ATTRS) return;
  UINT8 kind = 0;
  UINT8 v = bpp_isp_stoe(cb, bpp_isp_curr_enumtype(cb, &kind, p), &p->ch.text);
  // Job attributes follow the 19 printer attributes in one numbering, so values 1 to 6 are stored
  // as 20 to 25.
  if (v) add_id(rec.req.job_attrs.p_ids, &rec.req.job_attrs.count, 6, static_cast<UINT8>(v + 19));
}

void opt_str(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  tBPP_SOAP_ATTR a{};
  // Only the pointer and the length are kept, so the text has to outlive the record's use. The
  // closing zero is added later, in bpp_psp_finish.
  a.v.p_str = p->ch.text.p;
  a.len = p->ch.text.len;
  a.kind = BPP_KIND_TEXT;
  a.attr_id = attr_id(p);
  add_record(cb, a);
}

// Copies and NumberUp keep their full 32-bit value.
void opt_uint32(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  tBPP_SOAP_ATTR a{};
  a.v.u32 = dec(p->ch.text);
  a.len = 1;
  a.kind = BPP_KIND_INT;
  a.attr_id = attr_id(p);
  add_record(cb, a);
}

void enum_h(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  UINT8 kind = 0;
  UINT8 v = bpp_isp_stoe(cb, bpp_isp_curr_enumtype(cb, &kind, p), &p->ch.text);
  // An unknown keyword adds no record, so the application sees the request as if the element were
  // absent.
  if (v == 0) return;
  tBPP_SOAP_ATTR a{};
  a.v.u32 = v;
  a.len = 1;
  a.kind = kind;
  a.attr_id = attr_id(p);
  add_record(cb, a);
}

void med_s(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  // Noted even when the record list is full, because GetMargins is accepted only with both
  // MediaSize and MediaType.
  bpp_isp_set_mand_found(cb, BPP_ATTR_MEDIA_SIZE);
  opt_str(cb, event, p);
}

void med_t(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA || !cb->op_found) return;
  bpp_isp_set_mand_found(cb, BPP_ATTR_MEDIA_TYPE);
  UINT8 kind = 0;
  tBPP_SOAP_ATTR a{};
  // Unlike enum_h this keeps a keyword that was not recognised, as a record with value 0.
  a.v.u32 = bpp_isp_stoe(cb, bpp_isp_curr_enumtype(cb, &kind, p), &p->ch.text);
  a.len = 1;
  a.kind = BPP_KIND_MEDIA_TYPE;
  a.attr_id = BPP_ATTR_MEDIA_TYPE;
  add_record(cb, a);
}

void opt_bool(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  const tXML_STR &t = p->ch.text;
  // Folds case inside the packet buffer itself, so "TRUE" is left there as "true".
  for (UINT16 i = 0; i < t.len; i++)
    if (t.p[i] >= 'A' && t.p[i] <= 'Z') t.p[i] = static_cast<char>(t.p[i] - 'A' + 'a');
  UINT32 v;
  if (t.len <= 4 && strncmp(t.p, "true", t.len) == 0) v = 1;
  else if (t.len <= 5 && strncmp(t.p, "false", t.len) == 0) v = 0;
  else return;
  tBPP_SOAP_ATTR a{};
  a.v.u32 = v;
  a.len = 1;
  a.kind = BPP_KIND_BOOL;
  a.attr_id = BPP_ATTR_CANCEL_ON_LOST;
  add_record(cb, a);
}

void job_id(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA || !cb->op_found) return;
  bpp_isp_set_mand_found(cb, BPP_ATTR_JOB_ID);
  UINT32 v = dec(p->ch.text);
  // The same element serves three requests, and the number goes to the record member which
  // final_flag also picks for that operation.
  if (cb->op == BPP_OP_GET_JOB_ATTRS) rec.req.job_attrs.job_id = v;
  if (cb->op == BPP_OP_CANCEL_JOB || cb->op == BPP_OP_GET_EVENT) rec.req.job_id.job_id = v;
}

// Indexed by the P_ ids, so the rows must keep the order of the enum. An element with a null
// handler only gives structure to its children.
const tBPP_ISP_ELEM bpp_psp_ttbl[P_COUNT] = {
    {"", nullptr}, {"Envelope", bpp_isp_encoding}, {"Body", nullptr},
    {"GetPrinterAttributes", pr_evt}, {"CreateJob", pr_evt}, {"GetJobAttributes", pr_evt},
    {"CancelJob", pr_evt}, {"GetEvent", pr_evt}, {"CreatePreciseJob", pr_evt}, {"GetMargins", pr_evt},
    {"RequestedPrinterAttributes", nullptr}, {"RequestedJobAttributes", nullptr},
    {"PrinterAttribute", pr_attrs}, {"JobName", opt_str}, {"JobOriginatingUserName", opt_str},
    {"DocumentFormat", opt_str}, {"Copies", opt_uint32}, {"Sides", enum_h}, {"NumberUp", opt_uint32},
    {"OrientationRequested", enum_h}, {"MediaSize", med_s}, {"PrintQuality", enum_h},
    {"MediaType", med_t}, {"CancelOnLostLink", opt_bool}, {"JobId", job_id},
    {"JobAttribute", job_attrs}, {"Header", nullptr},
};
// Ties the enum to the literal 27 in bpp_psp_tbls. It checks the number of rows, not their order.
static_assert(P_COUNT == 27);

const UINT8 c_outside[] = {P_ENVELOPE, 0};
const UINT8 c_envelope[] = {P_HEADER, P_BODY, 0};
const UINT8 c_body[] = {P_R7, P_R8, P_R9, P_R10, P_R11, P_R12, P_R13, 0};
const UINT8 c_r7[] = {P_REQ_PR_ATTRS, 0};
const UINT8 c_job[] = {P_JOB_NAME, P_USER_NAME, P_DOC_FORMAT, P_COPIES, P_SIDES, P_NUMBER_UP,
                       P_ORIENTATION, P_MEDIA_SIZE, P_QUALITY, P_MEDIA_TYPE, P_CANCEL_ON_LOST, 0};
const UINT8 c_r9[] = {P_JOB_ID, P_REQ_JOB_ATTRS, 0};
const UINT8 c_id[] = {P_JOB_ID, 0};
const UINT8 c_r13[] = {P_MEDIA_SIZE, P_MEDIA_TYPE, 0};
const UINT8 c_req_pr[] = {P_PR_ATTR, 0};
const UINT8 c_req_job[] = {P_JOB_ATTR, 0};

// Indexed by the id of the enclosing element: row 3 is GetPrinterAttributes, row 5
// GetJobAttributes, row 11 RequestedJobAttributes. CreateJob and CreatePreciseJob share one list,
// as do CancelJob and GetEvent. Elements from id 12 up have no row.
const UINT8 *const bpp_psp_ptbl[12] = {
    c_outside, c_envelope, c_body, c_r7, c_job, c_r9, c_id, c_id, c_job, c_r13, c_req_pr, c_req_job,
};

// A request's operation number is its element id plus 4: P_R7 is 3 and goes with 7, P_R13 is 9 and
// goes with 13. Envelope is no request and carries 0xFFFF.
const tBPP_ISP_NS bpp_psp_nstbl[8] = {
    {P_ENVELOPE, 0xFFFF, bpp_int_soap_ns}, {P_R7, 7, bpp_int_bpp_ns},  {P_R8, 8, bpp_int_bpp_ns},
    {P_R9, 9, bpp_int_bpp_ns},             {P_R10, 10, bpp_int_bpp_ns}, {P_R11, 11, bpp_int_bpp_ns},
    {P_R12, 12, bpp_int_bpp_ns},           {P_R13, 13, bpp_int_bpp_ns},
};

// Real keywords start at position 1, which keeps 0 free for the "no match" test of the handlers.
const char *const n_sides[] = {"", "one-sided", "two-sided-long-edge", "two-sided-short-edge", nullptr};
const char *const n_orien[] = {"", "portrait", "landscape", "reverse-landscape", "reverse-portrait", nullptr};
const char *const n_qual[] = {"", "draft", "normal", "high", nullptr};
struct NullEnded {
  const char *names[36];
  // Copies n names and closes them with a null pointer. The array has 36 places, so n may be 35 at
  // most, which the media types use up.
  constexpr NullEnded(const char *const *src, int n) : names{} {
    for (int i = 0; i < n; i++) names[i] = src[i];
    names[n] = nullptr;
  }
};
const NullEnded n_pr_attr(bpp_int_pr_attr, 20);
const NullEnded n_job_attr(bpp_int_job_attr, 7);
const NullEnded n_md_type(bpp_int_md_type, 35);

const tBPP_ISP_ENUM bpp_psp_etbl[6] = {
    {P_PR_ATTR, BPP_KIND_PR_ATTR_NAME, n_pr_attr.names}, {P_SIDES, BPP_KIND_SIDES, n_sides},
    {P_ORIENTATION, BPP_KIND_ORIEN, n_orien},            {P_QUALITY, BPP_KIND_QUALITY, n_qual},
    {P_MEDIA_TYPE, BPP_KIND_MEDIA_TYPE, n_md_type.names}, {P_JOB_ATTR, BPP_KIND_JOB_ATTR_NAME, n_job_attr.names},
};

UINT8 *final_flag(UINT16 op) {
  switch (op) {
    case BPP_OP_GET_PR_ATTRS: return &rec.req.pr_attrs.final;
    case BPP_OP_GET_JOB_ATTRS: return &rec.req.job_attrs.final;
    case BPP_OP_CANCEL_JOB: case BPP_OP_GET_EVENT: return &rec.req.job_id.final;
    case BPP_OP_CREATE_JOB: case BPP_OP_CREATE_PRECISE_JOB: case BPP_OP_GET_MARGINS: return &rec.req.job.final;
    default: return nullptr;
  }
}

bool prepared = false;
// True when the packet being parsed began without a known operation; bpp_psp_finish fills in a
// default list only then.
bool identified_now = false;

}  // namespace

// The four numbers are the row counts of the tables in the same order and have to change with
// them.
const tBPP_ISP_TBLS bpp_psp_tbls = {bpp_psp_ttbl, bpp_psp_ptbl, bpp_psp_nstbl, bpp_psp_etbl, 27, 12, 8, 6};

void bpp_psp_set_cback(tBPP_PR_CBACK *p_cback) { bpp_psp_cback = p_cback; }

// Attaches the buffers for the known operation, once per packet. Until it has run with an
// operation, cb->p_req is null and bpp_psp_parse reports nothing.
void bpp_psp_prepare(tBPP_ISP_CB *cb) {
  if (prepared || cb->op == 0) return;
  prepared = true;
  switch (cb->op) {
    case BPP_OP_GET_PR_ATTRS: rec.req.pr_attrs.p_ids = rec.ids; break;
    case BPP_OP_GET_JOB_ATTRS: rec.req.job_attrs.p_ids = rec.ids; break;
    case BPP_OP_CREATE_JOB: case BPP_OP_CREATE_PRECISE_JOB: case BPP_OP_GET_MARGINS:
      rec.req.job.p_attrs = rec.attrs;
      rec.req.job.p_pkt_buf = cb->p_input ? cb->p_input->p_buf : nullptr;
      break;
    default: break;
  }
  cb->p_req = &rec.req;
}

void bpp_psp_finish(tBPP_ISP_CB *cb, UINT16 res) {
  // Set only if this packet parsed without any remark, closed the envelope and was the last one;
  // otherwise the application is told that the record is not final.
  if (UINT8 *f = final_flag(cb->op)) *f = (res == 0 && cb->ended && cb->final_pkt) ? 1 : 0;
  if (res != XML_SUCCESS && res != XML_SAVED && res != XML_WARNING) return;
  if (tBPP_JOB_REQ *j = job_req(cb)) {
    // Texts end with a zero in place, where the packet or the retained area has room.
    const tXML_MUL_INPUT *in = cb->p_input;
    const tXML_MUL_STATE *x = cb->p_xml;
    for (UINT8 i = 0; i < j->count; i++) {
      tBPP_SOAP_ATTR &a = j->p_attrs[i];
      if (a.kind != BPP_KIND_TEXT || a.v.p_str == nullptr) continue;
      // The zero overwrites the byte after the text, which can be markup, so it has to wait until
      // parsing is over. A text that ends exactly at the packet's end gets none, so readers must
      // go by its length.
      char *z = a.v.p_str + a.len;
      bool in_pkt = in && z >= in->p_begin && z < in->p_end;
      bool in_area = x && x->last_bfr.p && z >= x->last_bfr.p && z < x->last_bfr.p + x->last_bfr.len;
      if (in_pkt || in_area) *z = '\0';
    }
  }
  if (identified_now && res == XML_SUCCESS) {
    if (cb->op == BPP_OP_GET_PR_ATTRS && rec.req.pr_attrs.count == 0) {
      rec.ids[0] = BPP_ATTR_ALL + 1;  // 36: the printer application decides what all means
      rec.req.pr_attrs.count = 1;
    }
    if (cb->op == BPP_OP_GET_JOB_ATTRS && rec.req.job_attrs.count == 0) {
      rec.ids[0] = BPP_ATTR_ALL + 1;
      rec.req.job_attrs.count = 1;
    }
  }
}

UINT8 bpp_psp_parse(tBPP_ISP_CB *cb, tXML_MUL_INPUT *in, UINT8 handle, UINT8 chnl) {
  // Attributes of an earlier packet are not carried over, while the operation, op_found and the
  // mandatory marks live in cb and are not reset here.
  memset(&rec, 0, sizeof rec);
  prepared = false;
  identified_now = cb->op == 0;
  cb->res = 0;
  // The skip level carries over: an unknown element may span packets.
  cb->p_req = nullptr;
  UINT16 r = bpp_isp_parse(cb, cb->p_xml, in, BPP_SIDE_PRINTER);
  // The mandatory elements are checked when the request is complete, so a request split
  // over packets is not refused before its JobId or MediaType arrives.
  if (r < 2 && cb->op == 0 && cb->more && !cb->ended) return BPP_RSP_CONTINUE;  // not named yet
  if (r < 2 && (cb->ended || !cb->more)) {
    switch (cb->op) {
      case BPP_OP_GET_PR_ATTRS: case BPP_OP_CREATE_JOB: case BPP_OP_CREATE_PRECISE_JOB: break;
      case BPP_OP_GET_MARGINS:
        // The two marks are stored in order of arrival, so both orders are accepted.
        if (!((cb->mand[0] == BPP_ATTR_MEDIA_SIZE && cb->mand[1] == BPP_ATTR_MEDIA_TYPE) ||
              (cb->mand[0] == BPP_ATTR_MEDIA_TYPE && cb->mand[1] == BPP_ATTR_MEDIA_SIZE)))
          r = XML_ERR;
        break;
      case BPP_OP_GET_JOB_ATTRS: case BPP_OP_CANCEL_JOB: case BPP_OP_GET_EVENT:
        if (cb->mand[0] != BPP_ATTR_JOB_ID) r = XML_ERR;
        break;
      default: r = XML_ERR; break;
    }
  }
  // Leaves before the release and the callback; the caller has to release the parser itself.
  if (r >= 2 && r <= 5) return BPP_RSP_BAD_REQUEST;
  UINT8 answer = r == XML_SAVED ? BPP_RSP_CONTINUE : BPP_RSP_OK;
  if (cb->ended) bpp_isp_release(cb);
  // Runs while the packet is still allocated, as the caller frees it only after this function
  // returns. The text pointers in the record depend on that.
  if (bpp_psp_cback && cb->p_req) bpp_psp_cback(handle, chnl, static_cast<UINT8>(cb->op), cb->p_req);
  return cb->more ? BPP_RSP_CONTINUE : answer;
}

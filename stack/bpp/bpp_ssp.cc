// The sender's reader of the printer's SOAP responses: the table set, the element handlers
// that fill the response records, and the check and report of each response packet.
#include <cstdlib>
#include <cstring>

#include "bpp_int.h"
#include "bt_trace.h"

namespace {

// One callback serves all handles and channels, which it tells apart by its arguments.
tBPP_SND_CBACK *bpp_ssp_cback = nullptr;

// The values are indexes into bpp_ssp_ttbl, and 0 stands for "outside any element". Elements that
// have children come first, up to E_IMAGE_FORMATS = 18, because bpp_ssp_ptbl has a row for just 0
// to 18. A new element must keep both orders; E_HEADER stands at the end as it has no child list.
enum : UINT8 {
  E_ENVELOPE = 1, E_BODY, E_R7, E_R8, E_R9, E_R10, E_R11, E_R12, E_R13,
  E_DOC_FORMATS, E_SIDES_SUP, E_ORIEN_SUP, E_MEDIA_SIZES, E_MEDIA_TYPES, E_MEDIA_LOADED,
  E_LD_DETAILS, E_QUAL_SUP, E_IMAGE_FORMATS, E_PR_NAME, E_PR_LOCATION, E_PR_STATE,
  E_PR_STATE_RSN, E_DOC_FORMAT, E_COLOR, E_MAX_COPIES, E_SIDES, E_NUMBER_UP, E_ORIENTATION,
  E_MEDIA_SIZE, E_MEDIA_TYPE, E_LD_SIZE, E_LD_TYPE, E_QUALITY, E_QUEUED, E_IMAGE_FORMAT,
  E_TEXT_WIDTH, E_TEXT_HEIGHT, E_OPERATOR, E_OP_STATUS, E_JOB_ID, E_JOB_STATE, E_JOB_NAME,
  E_USER_NAME, E_SHEETS, E_INTERVENING, E_MARGINS, E_HEADER, E_COUNT
};

// There is a single store for all parser contexts, so a new printer-attribute response replaces
// the record and texts of the one before.
tBPP_ATTR_STORE &store() {
  static tBPP_ATTR_STORE s;
  return s;
}

// Doubles as a test of the operation: handlers take null to mean "not a GetPrinterAttributes
// response" and then try the other records. It is also null when the store has no buffer.
tBPP_PR_ATTR *pr_attr(tBPP_ISP_CB *cb) {
  return cb->op == BPP_OP_GET_PR_ATTRS ? bpp_store_record(&store()) : nullptr;
}

// Text of the event, cut at 63 characters, into a record field.
void copy_text(char *dst, const tXML_STR &t) {
  size_t n = t.len < BPP_TEXT_MAX - 1 ? t.len : BPP_TEXT_MAX - 1;
  memcpy(dst, t.p, n);
  dst[n] = '\0';
}

// Stops at the first character that is no digit, so "12 pages" gives 12 and an empty text 0.
// Values beyond 32 bits wrap.
UINT32 dec(const tXML_STR &t) {
  UINT32 v = 0;
  for (UINT16 i = 0; i < t.len && t.p[i] >= '0' && t.p[i] <= '9'; i++) v = v * 10 + (t.p[i] - '0');
  return v;
}

// Takes an optional 0x and stops at the first other character: "0x1F" goes 1, then 1 * 16 + 15 =
// 31. With more than eight digits the high ones are shifted out.
UINT32 hex(const tXML_STR &t) {
  UINT32 v = 0;
  UINT16 i = 0;
  if (t.len >= 2 && t.p[0] == '0' && (t.p[1] == 'x' || t.p[1] == 'X')) i = 2;
  for (; i < t.len; i++) {
    char c = t.p[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = (v << 4) | static_cast<UINT32>(d);
  }
  return v;
}

// "true" or a beginning of it, after lowering the case in place.
bool truthy(const tXML_STR &t) {
  // Writes into the parser's own text, so the case is lost for anyone reading it afterwards.
  for (UINT16 i = 0; i < t.len; i++)
    if (t.p[i] >= 'A' && t.p[i] <= 'Z') t.p[i] = static_cast<char>(t.p[i] - 'A' + 'a');
  // "TRU" passes as a beginning of "true", while "trues" fails on its length before any
  // comparison.
  return t.len <= 4 && strncmp(t.p, "true", t.len) == 0;
}

// Runs at the start tag of a response element, ahead of the handlers for its children. It fixes
// the operation, which selects the record type that those handlers write, and sets op_found,
// without which op_status and job_id ignore their text.
void snd_evt(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_TAG) return;
  // 255 lies outside the range of operations, so a lookup that sets nothing neither starts a
  // record nor matches one already named.
  UINT16 op = 255;
  bpp_isp_is_ns_tag(cb, p->stk[p->stk_lvl], &op);
  // A response to another operation than the one named before counts as an error but does not
  // change cb->op, so the record keeps its type.
  if (cb->op != 0 && cb->op != op) bpp_isp_incr_res(cb, XML_ERR);
  if (cb->op == 0 && op >= BPP_OP_GET_PR_ATTRS && op <= BPP_OP_GET_MARGINS) {
    // Named by its element only (no "u" prefix in the text): the element identifies it.
    cb->op = op;
    bpp_isp_init_snd_cback_data(cb);
  }
  cb->op_found = 1;
}

void trunc_str(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  UINT8 id = p->stk[p->stk_lvl];
  const tXML_STR &t = p->ch.text;
  if (tBPP_PR_ATTR *a = pr_attr(cb)) {
    if (id == E_PR_NAME) copy_text(a->name, t);
    if (id == E_PR_LOCATION || id == E_OPERATOR) copy_text(a->location, t);
  } else if (cb->op == BPP_OP_GET_JOB_ATTRS && cb->p_rsp) {
    auto *r = static_cast<tBPP_JOB_ATTR_RSP *>(cb->p_rsp);
    if (id == E_JOB_NAME) copy_text(r->job_name, t);
    if (id == E_USER_NAME) copy_text(r->user_name, t);
  } else if (cb->op == BPP_OP_GET_MARGINS && cb->p_rsp && id == E_MARGINS) {
    copy_text(static_cast<tBPP_MARGIN_RSP *>(cb->p_rsp)->margins, t);
    // bpp_ssp_parse turns down a GetMargins response in which this was not noted.
    bpp_isp_set_mand_found(cb, E_MARGINS);
  }
}

void enum_h(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  UINT8 kind = 0;
  // The element decides the list of names and the kind; the text's position in that list becomes
  // the value.
  UINT8 idx = bpp_isp_curr_enumtype(cb, &kind, p);
  UINT8 v = bpp_isp_stoe(cb, idx, &p->ch.text);
  tBPP_PR_ATTR *a = pr_attr(cb);
  // Printer and job states occur in several responses. ev is set just for GetEvent, where pr_attr
  // gives null, so each value lands in one record.
  auto *ev = cb->op == BPP_OP_GET_EVENT ? static_cast<tBPP_EVENT_RSP *>(cb->p_rsp) : nullptr;
  switch (kind) {
    case BPP_KIND_PR_STATE:
      if (ev) ev->pr_state = v;
      else if (a) a->state = v;
      break;
    case BPP_KIND_PR_STATE_RSN:
      if (ev) ev->pr_state_reason = v;
      else if (a) a->state_reason = v;
      break;
    case BPP_KIND_SIDES:
      // The printer names each supported value in an element of its own, so the bits add up. Value
      // v sets bit v + 3: "one-sided" is 1 and sets 0x10, "two-sided-short-edge" is 3 and sets
      // 0x40. Orientation and quality work alike, and a 0 sets nothing.
      if (a && v) a->sides |= static_cast<UINT16>(1u << (v + 3));
      break;
    case BPP_KIND_ORIEN:
      if (a && v) a->orientations |= static_cast<UINT16>(1u << (v + 3));
      break;
    case BPP_KIND_QUALITY:
      if (a && v) a->qualities |= static_cast<UINT16>(1u << (v + 3));
      break;
    case BPP_KIND_MEDIA_TYPE:
      // Media types need more than 32 bits and are split over two words: 32 sets bit 31 of the low
      // word, 33 sets bit 0 of the high one and 34 bit 1.
      if (a && v >= 1 && v <= 32) a->media_types_lo |= 1u << (v - 1);
      else if (a && v >= 33) a->media_types_hi |= 1u << ((v - 1) % 32);
      break;
    case BPP_KIND_JOB_STATE:
      if (ev) ev->job_state = v;
      else if (cb->op == BPP_OP_GET_JOB_ATTRS && cb->p_rsp)
        static_cast<tBPP_JOB_ATTR_RSP *>(cb->p_rsp)->job_state = v;
      break;
    default: break;
  }
}

// Appends to one of three lists in the record, in the printer's order and with repeats kept. The
// text is copied to the store, so it does not depend on the parser's buffer. A text that can't be
// stored is dropped without failing the response.
void str_list(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  tBPP_PR_ATTR *a = pr_attr(cb);
  if (event != XML_CHARDATA || a == nullptr) return;
  UINT8 id = p->stk[p->stk_lvl];
  tBPP_STR_NODE **head = id == E_DOC_FORMAT ? &a->p_doc_formats
                         : id == E_MEDIA_SIZE ? &a->p_media_sizes : &a->p_image_formats;
  bpp_add_attrstr(head, p->ch.text.p, p->ch.text.len, &store(), nullptr);
}

void pr_cs(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  tBPP_PR_ATTR *a = pr_attr(cb);
  if (event == XML_CHARDATA && a) a->color = truthy(p->ch.text) ? 1 : 0;
}

void uint32_h(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA) return;
  UINT8 id = p->stk[p->stk_lvl];
  UINT32 v = dec(p->ch.text);
  if (tBPP_PR_ATTR *a = pr_attr(cb)) {
    switch (id) {
      case E_MAX_COPIES: a->max_copies = v; break;
      case E_NUMBER_UP: a->number_up = v; break;
      case E_QUEUED: a->queued_jobs = v; break;
      case E_TEXT_WIDTH: a->text_width = v; break;
      case E_TEXT_HEIGHT: a->text_height = v; break;
      default: break;
    }
  } else if (cb->op == BPP_OP_GET_JOB_ATTRS && cb->p_rsp) {
    auto *r = static_cast<tBPP_JOB_ATTR_RSP *>(cb->p_rsp);
    if (id == E_SHEETS) r->sheets_completed = v;
    if (id == E_INTERVENING) r->intervening_jobs = v;
  }
}

void op_status(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA || !cb->op_found) return;
  // The text is read as hexadecimal, unlike the counts, and cut to its low 16 bits.
  UINT16 v = static_cast<UINT16>(hex(p->ch.text));
  if (tBPP_PR_ATTR *a = pr_attr(cb)) {
    a->op_status = v;
    return;
  }
  if (cb->p_rsp == nullptr) return;
  // The field sits at a different place in each record type, so the cast must follow cb->op.
  switch (cb->op) {
    case BPP_OP_CREATE_JOB: case BPP_OP_CANCEL_JOB: case BPP_OP_CREATE_PRECISE_JOB:
      static_cast<tBPP_JOB_RSP *>(cb->p_rsp)->op_status = v; break;
    case BPP_OP_GET_JOB_ATTRS: static_cast<tBPP_JOB_ATTR_RSP *>(cb->p_rsp)->op_status = v; break;
    case BPP_OP_GET_EVENT: static_cast<tBPP_EVENT_RSP *>(cb->p_rsp)->op_status = v; break;
    case BPP_OP_GET_MARGINS: static_cast<tBPP_MARGIN_RSP *>(cb->p_rsp)->op_status = v; break;
    default: break;
  }
}

void job_id(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_CHARDATA || !cb->op_found) return;
  // Noted before the record is checked, so a response that did carry the id isn't called
  // incomplete just because no buffer could be had.
  bpp_isp_set_mand_found(cb, E_JOB_ID);
  if (cb->p_rsp == nullptr || cb->op < BPP_OP_CREATE_JOB || cb->op > BPP_OP_CREATE_PRECISE_JOB) return;
  // Every record of operations 8..12 starts with the job id.
  *static_cast<UINT32 *>(cb->p_rsp) = dec(p->ch.text);
}

// Opens the next entry at the start tag; ld_med_s and ld_med_t then fill the entry opened last.
// Once the array is full, no further entry is opened.
void ld_med(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *) {
  tBPP_PR_ATTR *a = pr_attr(cb);
  if (event != XML_TAG || a == nullptr || a->num_ld_media >= BPP_MAX_LD_MEDIA) return;
  a->ld_media[a->num_ld_media].type = 0;
  a->ld_media[a->num_ld_media].p_size = nullptr;
  a->num_ld_media++;
}

// Gives the entry opened last, or null before the first one, so a size or type without an entry is
// ignored.
tBPP_LD_MEDIA *current_medium(tBPP_PR_ATTR *a) {
  return (a && a->num_ld_media && a->num_ld_media <= BPP_MAX_LD_MEDIA) ? &a->ld_media[a->num_ld_media - 1]
                                                                       : nullptr;
}

void ld_med_s(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  tBPP_PR_ATTR *a = pr_attr(cb);
  tBPP_LD_MEDIA *m = current_medium(a);
  if (event != XML_CHARDATA || m == nullptr) return;
  const tXML_STR &t = p->ch.text;
  for (tBPP_STR_NODE *n = a->p_media_sizes; n; n = n->p_next) {
    // Stored texts are terminated and the parser's text comes with a length, so both the length
    // and the bytes are compared.
    if (strlen(n->p_str) == t.len && memcmp(n->p_str, t.p, t.len) == 0) {
      // Shares the text already stored for the supported sizes, which saves room in the store.
      // Both live in the same store and are freed together.
      m->p_size = n->p_str;
      return;
    }
  }
  // Stores a size not listed so far as bare text without a list node, and just if the entry has no
  // size yet.
  if (m->p_size == nullptr) bpp_add_attrstr(nullptr, t.p, t.len, &store(), &m->p_size);
}

void ld_med_t(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  tBPP_LD_MEDIA *m = current_medium(pr_attr(cb));
  if (event != XML_CHARDATA || m == nullptr) return;
  UINT8 kind = 0;
  // Keeps the position in the list itself, not a bit as enum_h does, since a loaded medium has one
  // type.
  m->type = bpp_isp_stoe(cb, bpp_isp_curr_enumtype(cb, &kind, p), &p->ch.text);
}

// Indexed by the element enum, so rows and enum values must stay in step. Rows without a handler
// just give structure: their children are looked up, but nothing is done for the element itself.
const tBPP_ISP_ELEM bpp_ssp_ttbl[E_COUNT] = {
    {"", nullptr}, {"Envelope", bpp_isp_encoding}, {"Body", nullptr},
    {"GetPrinterAttributesResponse", snd_evt}, {"CreateJobResponse", snd_evt},
    {"GetJobAttributesResponse", snd_evt}, {"CancelJobResponse", snd_evt},
    {"GetEventResponse", snd_evt}, {"CreatePreciseJobResponse", snd_evt},
    {"GetMarginsResponse", snd_evt}, {"DocumentFormatsSupported", nullptr},
    {"SidesSupported", nullptr}, {"OrientationsSupported", nullptr},
    {"MediaSizesSupported", nullptr}, {"MediaTypesSupported", nullptr},
    {"MediaLoaded", nullptr}, {"LoadedMediumDetails", ld_med},
    {"PrintQualitySupported", nullptr}, {"ImageFormatsSupported", nullptr},
    {"PrinterName", trunc_str}, {"PrinterLocation", trunc_str}, {"PrinterState", enum_h},
    {"PrinterStateReasons", enum_h}, {"DocumentFormat", str_list}, {"ColorSupported", pr_cs},
    {"MaxCopiesSupported", uint32_h}, {"Sides", enum_h}, {"NumberUpSupported", uint32_h},
    {"Orientation", enum_h}, {"MediaSize", str_list}, {"MediaType", enum_h},
    {"LoadedMediumSize", ld_med_s}, {"LoadedMediumType", ld_med_t}, {"PrintQuality", enum_h},
    {"QueuedJobCount", uint32_h}, {"ImageFormat", str_list}, {"BasicTextPageWidth", uint32_h},
    {"BasicTextPageHeight", uint32_h}, {"PrinterGeneralCurrentOperator", trunc_str},
    {"OperationStatus", op_status}, {"JobId", job_id}, {"JobState", enum_h},
    {"JobName", trunc_str}, {"JobOriginatingUserName", trunc_str},
    {"JobMediaSheetsCompleted", uint32_h}, {"NumberOfInterveningJobs", uint32_h},
    {"Margins", trunc_str}, {"Header", nullptr},
};
// The element count is written out as 48 in bpp_ssp_tbls; this stops the build if an element is
// added without changing it. It can't notice rows in the wrong order.
static_assert(E_COUNT == 48);

// Each of these lists names the elements expected directly under one parent and ends with 0, which
// no element uses.
const UINT8 c_outside[] = {E_ENVELOPE, 0};
const UINT8 c_envelope[] = {E_HEADER, E_BODY, 0};
const UINT8 c_body[] = {E_R7, E_R8, E_R9, E_R10, E_R11, E_R12, E_R13, 0};
// E_LD_DETAILS is listed here as well as under MediaLoaded, so the details are accepted with or
// without that wrapper.
const UINT8 c_r7[] = {E_DOC_FORMATS, E_SIDES_SUP, E_ORIEN_SUP, E_MEDIA_SIZES, E_MEDIA_TYPES, E_MEDIA_LOADED,
                      E_LD_DETAILS, E_QUAL_SUP, E_IMAGE_FORMATS, E_PR_NAME, E_PR_LOCATION, E_PR_STATE,
                      E_PR_STATE_RSN, E_COLOR, E_MAX_COPIES, E_NUMBER_UP, E_QUEUED, E_TEXT_WIDTH,
                      E_TEXT_HEIGHT, E_OPERATOR, E_OP_STATUS, 0};
// Shared by the CreateJob, CancelJob and CreatePreciseJob responses.
const UINT8 c_job[] = {E_JOB_ID, E_OP_STATUS, 0};
const UINT8 c_r9[] = {E_JOB_ID, E_JOB_STATE, E_JOB_NAME, E_USER_NAME, E_SHEETS, E_INTERVENING, E_OP_STATUS, 0};
const UINT8 c_r11[] = {E_JOB_ID, E_JOB_STATE, E_PR_STATE, E_PR_STATE_RSN, E_OP_STATUS, 0};
const UINT8 c_r13[] = {E_MARGINS, E_OP_STATUS, 0};
const UINT8 c_doc[] = {E_DOC_FORMAT, 0};
const UINT8 c_sides[] = {E_SIDES, 0};
const UINT8 c_orien[] = {E_ORIENTATION, 0};
const UINT8 c_msize[] = {E_MEDIA_SIZE, 0};
const UINT8 c_mtype[] = {E_MEDIA_TYPE, 0};
const UINT8 c_loaded[] = {E_LD_DETAILS, 0};
const UINT8 c_details[] = {E_LD_SIZE, E_LD_TYPE, 0};
const UINT8 c_qual[] = {E_QUALITY, 0};
const UINT8 c_image[] = {E_IMAGE_FORMAT, 0};

// Indexed by the parent's element number: 0 is the outside, 3 to 9 are the responses, 10 to 18 the
// printer's containers. A row moved here without the enum would give a parent another's children.
const UINT8 *const bpp_ssp_ptbl[19] = {
    c_outside, c_envelope, c_body, c_r7, c_job, c_r9, c_job, c_r11, c_job, c_r13,
    c_doc, c_sides, c_orien, c_msize, c_mtype, c_loaded, c_details, c_qual, c_image,
};

// Ties a response element to its operation number and namespace; snd_evt gets its operation from
// here. The Envelope belongs to no operation and carries 0xFFFF instead.
const tBPP_ISP_NS bpp_ssp_nstbl[8] = {
    {E_ENVELOPE, 0xFFFF, bpp_int_soap_ns}, {E_R7, 7, bpp_int_bpp_ns},  {E_R8, 8, bpp_int_bpp_ns},
    {E_R9, 9, bpp_int_bpp_ns},            {E_R10, 10, bpp_int_bpp_ns}, {E_R11, 11, bpp_int_bpp_ns},
    {E_R12, 12, bpp_int_bpp_ns},          {E_R13, 13, bpp_int_bpp_ns},
};

// In these lists a name's position is the value stored in the records, so "stopped" is 3 as a
// printer state. Reordering names changes what the callback receives, and the null marks the end.
const char *const n_pr_st[] = {"", "idle", "processing", "stopped", nullptr};
const char *const n_sides[] = {"", "one-sided", "two-sided-long-edge", "two-sided-short-edge", nullptr};
const char *const n_orien[] = {"", "portrait", "landscape", "reverse-landscape", "reverse-portrait", nullptr};
const char *const n_qual[] = {"", "draft", "normal", "high", nullptr};
const char *const n_job_st[] = {"", "printing", "waiting", "stopped", "completed", "aborted", "cancelled",
                                "unknown", nullptr};

// Copies a list of names that is used by count and adds the closing null that the lists above
// have. With 36 slots it can take at most 35 names.
struct NullEnded {
  const char *names[36];
  explicit constexpr NullEnded(const char *const *src, int n) : names{} {
    for (int i = 0; i < n; i++) names[i] = src[i];
    names[n] = nullptr;
  }
};
const NullEnded n_md_type(bpp_int_md_type, 35);
const NullEnded n_pr_rsn(bpp_int_pr_st_rsn, 13);

// One row per element whose text is a name: the element, its kind and its names. MediaType and
// LoadedMediumType share kind and names, but their handlers store the value differently.
const tBPP_ISP_ENUM bpp_ssp_etbl[8] = {
    {E_PR_STATE, BPP_KIND_PR_STATE, n_pr_st},       {E_SIDES, BPP_KIND_SIDES, n_sides},
    {E_ORIENTATION, BPP_KIND_ORIEN, n_orien},       {E_MEDIA_TYPE, BPP_KIND_MEDIA_TYPE, n_md_type.names},
    {E_QUALITY, BPP_KIND_QUALITY, n_qual},          {E_JOB_STATE, BPP_KIND_JOB_STATE, n_job_st},
    {E_PR_STATE_RSN, BPP_KIND_PR_STATE_RSN, n_pr_rsn.names}, {E_LD_TYPE, BPP_KIND_MEDIA_TYPE, n_md_type.names},
};

}  // namespace

// The numbers are the lengths of the four tables in the same order and must change with them.
const tBPP_ISP_TBLS bpp_ssp_tbls = {bpp_ssp_ttbl, bpp_ssp_ptbl, bpp_ssp_nstbl, bpp_ssp_etbl, 48, 19, 8, 8};

// The last callback set replaces any other; with null, responses are still parsed and answered but
// not reported.
void bpp_ssp_set_cback(tBPP_SND_CBACK *p_cback) { bpp_ssp_cback = p_cback; }

tBPP_ATTR_STORE *bpp_ssp_store() { return &store(); }

// Prepares the zeroed record for cb->op before any child handler runs. Printer attributes go to
// the shared store; each other operation gets one buffer, cast to its own record type. A record
// still there is freed first. If no buffer is left the pointer stays null, which the handlers
// check.
void bpp_isp_init_snd_cback_data(tBPP_ISP_CB *cb) {
  if (cb->op == BPP_OP_GET_PR_ATTRS) {
    bpp_init_attr_resp_buffer(&store());
    return;
  }
  if (cb->op < BPP_OP_CREATE_JOB || cb->op > BPP_OP_GET_MARGINS) return;
  if (cb->p_rsp) GKI_freebuf(cb->p_rsp);
  cb->p_rsp = GKI_getbuf(BPP_RSP_BUF_SIZE);
  if (cb->p_rsp) memset(cb->p_rsp, 0, BPP_RSP_BUF_SIZE);
}

// Parses one packet, chooses the OBEX answer and, once the response is whole, hands its record to
// the callback. A response may span packets, so cb carries operation, record and element stack
// from call to call, while the result is counted anew for each packet.
UINT8 bpp_ssp_parse(tBPP_ISP_CB *cb, tXML_MUL_INPUT *in, UINT8 handle, UINT8 chnl) {
  cb->res = 0;
  // The skip level carries over: an unknown element may span packets.
  UINT16 c = bpp_isp_parse(cb, cb->p_xml, in, BPP_SIDE_SENDER);
  UINT8 answer = BPP_RSP_BAD_REQUEST;
  bool missing = false;
  if (c < 2 && cb->op == 0 && cb->more && !cb->ended) return BPP_RSP_CONTINUE;  // not named yet
  // Completeness can be judged just at the end: until then a missing JobId or Margins may still
  // come in a later packet. CancelJob and GetEvent need the first, GetMargins the second.
  if (c < 2 && (cb->ended || !cb->more)) {
    if (cb->op > BPP_OP_GET_MARGINS || cb->op == 0) c = XML_ERR;
    else if ((cb->op == BPP_OP_CANCEL_JOB || cb->op == BPP_OP_GET_EVENT) && cb->mand[0] != E_JOB_ID) missing = true;
    else if (cb->op == BPP_OP_GET_MARGINS && cb->mand[0] != E_MARGINS) missing = true;
  }
  if (missing) {
    answer = BPP_RSP_BAD_REQUEST;
  } else if (c < 2) {
    answer = BPP_RSP_OK;
  } else if (c == XML_ERR) {
    answer = BPP_RSP_BAD_REQUEST;
  } else if (c == XML_SAVED) {
    // Leaves before the report, since the parser still waits for the rest of its input.
    return BPP_RSP_CONTINUE;
  } else {
    return BPP_RSP_BAD_REQUEST;
  }
  // Read before bpp_isp_release, so the tests below don't depend on what that leaves in the
  // context.
  bool ended = cb->ended;
  if (ended) bpp_isp_release(cb);
  // While the printer's answer goes on, a response is reported once its envelope ended.
  if (cb->more && !ended) return answer;
  if (cb->op >= BPP_OP_GET_PR_ATTRS && cb->op <= BPP_OP_GET_MARGINS) {
    void *rec = cb->op == BPP_OP_GET_PR_ATTRS ? static_cast<void *>(bpp_store_record(&store())) : cb->p_rsp;
    // The record is lent for the length of the call. One from p_rsp is freed right after it, and
    // one from the store lasts until the next printer-attribute response, so the callback must
    // copy what it keeps. It can be null if no buffer was available.
    if (bpp_ssp_cback) bpp_ssp_cback(handle, chnl, static_cast<UINT8>(cb->op), rec);
    if (cb->p_rsp) GKI_freebuf(cb->p_rsp);
    cb->p_rsp = nullptr;
    if (cb->op == BPP_OP_GET_EVENT && cb->more && cb->p_xml) {
      // The next Continue brings another GetEventResponse: a new context and record.
      bpp_isp_init_state(cb, cb->p_xml, cb->p_tbls);
      // With the operation already named, snd_evt won't create a record for the next event, so the
      // record is created here as well.
      cb->op = BPP_OP_GET_EVENT;
      cb->op_found = 1;
      bpp_isp_init_snd_cback_data(cb);
    }
  }
  return answer;
}

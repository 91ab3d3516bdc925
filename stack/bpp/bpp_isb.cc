// The SOAP vocabulary and the writer both sides share: head tags, elements, attribute
// lists split over packets, the operation status and the end tags.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bpp_int.h"

// Builds a message piece by piece in a packet buffer and remembers what is still owed when the
// packet fills up. Small pieces go through Txn, which takes back a run that does not fit; list
// attributes are built in a scratch buffer and may be cut anywhere, the rest waiting in p_left.
// The head mask, p_left, progress and op_status carry the state to the next packet. Head tags come
// first, then bpp_isb_add_attribute, whose result goes to bpp_isb_chk_end, then the end tags. In
// this table responses repeat the order of the requests, so index modulo BPP_NUM_OPS gives the
// operation.
const char *const bpp_soap_op_str[2 * BPP_NUM_OPS] = {
    "GetPrinterAttributes",         "CreateJob",         "GetJobAttributes",
    "CancelJob",                    "GetEvent",          "CreatePreciseJob",
    "GetMargins",                   "GetPrinterAttributesResponse", "CreateJobResponse",
    "GetJobAttributesResponse",     "CancelJobResponse", "GetEventResponse",
    "CreatePreciseJobResponse",     "GetMarginsResponse",
};

// Indexed directly by attribute id, so the order must follow the BPP_ATTR ids. Entry 0 is a
// placeholder: attr_text writes nothing for id 0.
const char *const bpp_isb_attr_str[BPP_NUM_ATTR_NAMES] = {
    "", "PrinterName", "PrinterLocation", "PrinterState", "PrinterStateReasons",
    "DocumentFormatsSupported", "ColorSupported", "MaxCopiesSupported", "SidesSupported",
    "NumberUpSupported", "OrientationsSupported", "MediaSizesSupported", "MediaTypesSupported",
    "MediaLoaded", "PrintQualitySupported", "QueuedJobCount", "ImageFormatsSupported",
    "BasicTextPageWidth", "BasicTextPageHeight", "PrinterGeneralCurrentOperator", "JobId",
    "JobState", "JobMediaSheetsCompleted", "NumberOfInterveningJobs", "JobName",
    "JobOriginatingUserName", "DocumentFormat", "Copies", "Sides", "NumberUp",
    "OrientationRequested", "MediaSize", "PrintQuality", "MediaType", "CancelOnLostLink",
    "AllAttributes", "Orientation", "ImageFormat",
};

// In this and the following value tables the position is the numeric value and entry 0 stands for
// no value. Reordering a table changes what is sent; resizing one means changing its count in
// bpp_isb_enum_names too.
const char *const bpp_int_pr_attr[20] = {
    "", "PrinterName", "PrinterLocation", "PrinterState", "PrinterStateReasons",
    "DocumentFormatsSupported", "ColorSupported", "MaxCopiesSupported", "SidesSupported",
    "NumberUpSupported", "OrientationsSupported", "MediaSizesSupported", "MediaTypesSupported",
    "MediaLoaded", "PrintQualitySupported", "QueuedJobCount", "ImageFormatsSupported",
    "BasicTextPageWidth", "BasicTextPageHeight", "PrinterGeneralCurrentOperator",
};
const char *const bpp_int_job_attr[7] = {"", "JobId", "JobState", "JobMediaSheetsCompleted",
                                         "NumberOfInterveningJobs", "JobName", "JobOriginatingUserName"};
const char *const bpp_int_pr_st[4] = {"", "idle", "processing", "stopped"};
const char *const bpp_int_sides[4] = {"", "one-sided", "two-sided-long-edge", "two-sided-short-edge"};
const char *const bpp_int_orien[5] = {"", "portrait", "landscape", "reverse-landscape", "reverse-portrait"};
const char *const bpp_int_quality[4] = {"", "draft", "normal", "high"};
const char *const bpp_int_job_st[8] = {"", "printing", "waiting", "stopped", "completed", "aborted",
                                       "cancelled", "unknown"};
const char *const bpp_int_pr_st_rsn[13] = {
    "", "none", "attention-required", "media-jam", "paused", "door-open", "media-low",
    "media-empty", "output-area-almost-full", "output-area-full", "marker-supply-low",
    "marker-supply-empty", "marker-failure"};
// The size 35 is repeated as a literal in bpp_isb_enum_names and in the loaded-media branch of
// attr_text; keep the three in step.
const char *const bpp_int_md_type[35] = {
    "", "stationery", "stationery-coated", "stationery-inkjet", "stationery-preprinted",
    "stationery-letterhead", "stationery-prepunched", "stationery-fine", "stationery-heavyweight",
    "stationery-lightweight", "transparency", "envelope", "envelope-plain", "envelope-window",
    "continuous", "continuous-long", "continuous-short", "tab-stock", "pre-cut-tabs",
    "full-cut-tabs", "multi-part-form", "labels", "multi-layer", "screen", "screen-paged",
    "photographic", "photographic-glossy", "photographic-high-gloss", "photographic-semi-gloss",
    "photographic-satin", "photographic-matte", "photographic-film", "back-print-film",
    "cardstock", "roll"};

const char bpp_int_soap_ns[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char bpp_int_enc_ns[] = "http://schemas.xmlsoap.org/soap/encoding/";
// Used twice in a request: in the SOAPACTION line, where '#' and the operation name follow it, and
// as the xmlns:u value.
const char bpp_int_bpp_ns[] = "urn:schemas-bluetooth-org:service:Printer:1";

// The count includes the placeholder at 0, so valid values run from 1 to count - 1. An unknown
// kind gives nullptr with count 0, and a caller that tests its value against the count first never
// reads the null table.
const char *const *bpp_isb_enum_names(UINT8 kind, UINT8 *p_count) {
  struct Row {
    UINT8 kind;
    const char *const *names;
    UINT8 count;
  };
  static const Row rows[] = {
      {BPP_KIND_PR_STATE, bpp_int_pr_st, 4},       {BPP_KIND_SIDES, bpp_int_sides, 4},
      {BPP_KIND_ORIEN, bpp_int_orien, 5},          {BPP_KIND_QUALITY, bpp_int_quality, 4},
      {BPP_KIND_MEDIA_TYPE, bpp_int_md_type, 35},  {BPP_KIND_JOB_STATE, bpp_int_job_st, 8},
      {BPP_KIND_PR_ATTR_NAME, bpp_int_pr_attr, 20}, {BPP_KIND_JOB_ATTR_NAME, bpp_int_job_attr, 7},
      {BPP_KIND_PR_STATE_RSN, bpp_int_pr_st_rsn, 13},
  };
  for (const auto &r : rows) {
    if (r.kind == kind) {
      if (p_count) *p_count = r.count;
      return r.names;
    }
  }
  if (p_count) *p_count = 0;
  return nullptr;
}

namespace {

// Names the child element for attributes that hold several values; nullptr means the value is
// written directly inside the attribute's own element.
const char *item_element(UINT8 attr_id) {
  switch (attr_id) {
    case BPP_ATTR_DOC_FORMATS: return "DocumentFormat";
    case BPP_ATTR_SIDES_SUPPORTED: return "Sides";
    case BPP_ATTR_ORIENTATIONS: return "Orientation";
    case BPP_ATTR_MEDIA_SIZES: return "MediaSize";
    case BPP_ATTR_MEDIA_TYPES: return "MediaType";
    case BPP_ATTR_QUALITIES: return "PrintQuality";
    case BPP_ATTR_IMAGE_FORMATS: return "ImageFormat";
    default: return nullptr;
  }
}

// The write position is where the terminating NUL stands, since len does not count it; the next
// piece overwrites that NUL.
char *wpos(tBPP_SOAP_PKT *p) { return p->p_body + p->len; }
char *wend(tBPP_SOAP_PKT *p) { return p->p_body + p->room; }
void moved(tBPP_SOAP_PKT *p, char *w) { p->len = static_cast<UINT16>(w - p->p_body); }

// Raw text, whole or not at all.
bool put(tBPP_SOAP_PKT *p, const char *text) {
  size_t n = strlen(text);
  // The extra 1 is room for the NUL, which is copied along but not added to len.
  if (p->len + n + 1 > p->room) return false;
  memcpy(wpos(p), text, n + 1);
  p->len = static_cast<UINT16>(p->len + n);
  return true;
}

// A run of builder calls that is written whole or not at all.
struct Txn {
  tBPP_SOAP_PKT *p;
  // Length of the packet before the run, to which done() returns on failure.
  UINT16 start;
  bool ok = true;
  explicit Txn(tBPP_SOAP_PKT *pkt) : p(pkt), start(pkt->len) {}
  // A false start_tag writes an end tag; a true open leaves the start tag unclosed so that
  // attributes can follow. After one failed step ok stays false and the later steps do nothing, so
  // callers check once, in done().
  void tag(const char *prefix, const char *name, bool start_tag, bool open) {
    if (!ok) return;
    char *w = wpos(p);
    ok = XML_BufAddTag(&w, wend(p), prefix, name, start_tag, open) == XML_BLD_OK;
    if (ok) moved(p, w);
  }
  void attr(const char *prefix, const char *name, const char *value, UINT8 kind) {
    if (!ok) return;
    char *w = wpos(p);
    ok = XML_BufAddAttribute(&w, wend(p), prefix, name, value, kind) == XML_BLD_OK;
    if (ok) moved(p, w);
  }
  void text(const char *t) {
    if (!ok) return;
    char *w = wpos(p);
    ok = XML_BufAddCharData(&w, wend(p), t) == XML_BLD_OK;
    if (ok) moved(p, w);
  }
  // Every run has to end here: without this call a failed run would leave its first pieces in the
  // packet.
  bool done() {
    if (!ok) {
      p->len = start;
      if (p->room > start) p->p_body[start] = '\0';
    }
    return ok;
  }
};

void element(Txn &t, const char *name, const char *text) {
  t.tag(nullptr, name, true, false);
  t.text(text);
  t.tag(nullptr, name, false, false);
}

// An attribute's whole text into `p` (a scratch packet).
bool attr_text(const tBPP_SOAP_ATTR &a, tBPP_SOAP_PKT *p) {
  // Returning true with nothing written is no failure; bpp_isb_add_attribute sees the empty
  // scratch packet and moves on.
  if (a.attr_id == 0 || a.attr_id >= BPP_NUM_ATTR_NAMES) return true;
  const char *name = bpp_isb_attr_str[a.attr_id];
  Txn t(p);
  char num[16];
  switch (a.kind) {
    case BPP_KIND_INT:
      snprintf(num, sizeof num, "%" PRIu32, a.v.u32);
      element(t, name, num);
      break;
    // Looks at the low byte alone and takes just 1 as true: 0x101 gives "true", 2 gives "false".
    case BPP_KIND_BOOL: element(t, name, (a.v.u32 & 0xFF) == 1 ? "true" : "false"); break;
    case BPP_KIND_TEXT: {
      const char *s = a.v.p_str ? a.v.p_str : "";
      // a.len is the upper limit, so the string needs no terminator within its first a.len
      // characters.
      size_t n = strnlen(s, a.len);
      const char *item = item_element(a.attr_id);
      // Sides, orientations and qualities have item elements, but given as text they are written
      // as one value; their items come from the set kinds below.
      if (item == nullptr || a.attr_id == BPP_ATTR_SIDES_SUPPORTED || a.attr_id == BPP_ATTR_ORIENTATIONS ||
          a.attr_id == BPP_ATTR_QUALITIES) {
        char buf[BPP_ATTR_STORE_SIZE];
        if (n >= sizeof buf) n = sizeof buf - 1;
        memcpy(buf, s, n);
        buf[n] = '\0';
        element(t, name, buf);
        break;
      }
      // A comma-separated list: one item per part, each part cut at 95 characters.
      t.tag(nullptr, name, true, false);
      size_t i = 0;
      // The test is i <= n so that the part after the last comma is written as well. For "A4,A5",
      // n is 5: the first pass takes 0 to 2 and sets i to 3, the second takes 3 to 5 and sets i to
      // 6, which ends the loop. An empty text or a trailing comma yields an empty item.
      while (i <= n) {
        size_t j = i;
        while (j < n && s[j] != ',') j++;
        char part[96];
        size_t pl = j - i < 95 ? j - i : 95;
        memcpy(part, s + i, pl);
        part[pl] = '\0';
        element(t, item, part);
        i = j + 1;
      }
      t.tag(nullptr, name, false, false);
      break;
    }
    case BPP_KIND_SIDES_SET:
    case BPP_KIND_ORIEN_SET:
    case BPP_KIND_QUALITY_SET: {
      const char *item = a.kind == BPP_KIND_SIDES_SET ? "Sides"
                         : a.kind == BPP_KIND_ORIEN_SET ? "Orientation" : "PrintQuality";
      UINT8 count = 0;
      const char *const *names = bpp_isb_enum_names(
          a.kind == BPP_KIND_SIDES_SET ? BPP_KIND_SIDES : a.kind == BPP_KIND_ORIEN_SET ? BPP_KIND_ORIEN
                                                                                          : BPP_KIND_QUALITY,
          &count);
      t.tag(nullptr, name, true, false);
      // Value v sits at bit v + 3, so value 1 is 0x10. A sides set of 0x50 has bits 4 and 6 and
      // writes values 1 and 3, "one-sided" and "two-sided-short-edge".
      for (UINT8 v = 1; v < count; v++)
        if (a.v.u32 & (1u << (v + 3))) element(t, item, names[v]);
      t.tag(nullptr, name, false, false);
      break;
    }
    case BPP_KIND_PR_STATE:
    case BPP_KIND_SIDES:
    case BPP_KIND_ORIEN:
    case BPP_KIND_QUALITY:
    case BPP_KIND_MEDIA_TYPE:
    case BPP_KIND_JOB_STATE: {
      UINT8 count = 0;
      const char *const *names = bpp_isb_enum_names(a.kind, &count);
      if (a.v.u32 == 0 || a.v.u32 >= count) break;  // writes nothing, the list goes on
      element(t, name, names[a.v.u32]);
      break;
    }
    case BPP_KIND_LOADED_MEDIA: {
      auto *el = static_cast<const tBPP_LD_MEDIA_ELEM *>(a.v.p_struct);
      t.tag(nullptr, "MediaLoaded", true, false);
      // For this kind a.len counts array elements, not characters. A null array leaves an empty
      // MediaLoaded element.
      for (UINT16 i = 0; el != nullptr && i < a.len; i++) {
        t.tag(nullptr, "LoadedMediumDetails", true, false);
        element(t, "LoadedMediumSize", el[i].p_size ? el[i].p_size : "");
        element(t, "LoadedMediumType", el[i].type < 35 ? bpp_int_md_type[el[i].type] : "");
        t.tag(nullptr, "LoadedMediumDetails", false, false);
      }
      t.tag(nullptr, "MediaLoaded", false, false);
      break;
    }
    default: break;
  }
  return t.done();
}

// Generous size of an attribute's text: the element names and the escaped values.
size_t attr_text_bound(const tBPP_SOAP_ATTR &a) {
  // The result becomes the scratch buffer's size. If it were too small, the Txn in attr_text would
  // fail and the attribute would be dropped silently, so raise the figures when names or values
  // grow.
  size_t n = 64;
  if (a.kind == BPP_KIND_TEXT && a.v.p_str) {
    size_t l = strnlen(a.v.p_str, a.len);
    n += XML_EscapedLen(a.v.p_str, l);
    // Each comma means one more item, and 40 covers its pair of tags: the longest, for
    // DocumentFormat, takes 33 characters.
    for (size_t i = 0; i < l; i++)
      if (a.v.p_str[i] == ',') n += 40;
  } else if (a.kind >= BPP_KIND_SIDES_SET && a.kind <= BPP_KIND_QUALITY_SET) {
    // Four is the largest number of items a set can name (the orientations); the longest item, a
    // reverse-landscape Orientation, takes 44 characters.
    n += 4 * 60;
  } else if (a.kind == BPP_KIND_LOADED_MEDIA && a.v.p_struct) {
    auto *el = static_cast<const tBPP_LD_MEDIA_ELEM *>(a.v.p_struct);
    n += 40;
    // The 140 is just enough: 43 characters for the LoadedMediumDetails tags, 37 each for the size
    // and type tags, and 23 for the longest media type name. Only the size text is added on top.
    for (UINT16 i = 0; i < a.len; i++)
      n += 140 + (el[i].p_size ? XML_EscapedLen(el[i].p_size, strlen(el[i].p_size)) : 0);
  } else {
    n += 80;
  }
  return n + 40;
}

void free_left(tBPP_SOAP_CB *cb) {
  if (cb->p_left) GKI_freebuf(cb->p_left);
  cb->p_left = nullptr;
  cb->left_off = cb->left_len = 0;
}

// Copies as much of `text` as fits; the rest becomes the left-over. True when all fitted.
bool copy_split(tBPP_SOAP_CB *cb, const char *text, UINT16 n, char *p_owner) {
  tBPP_SOAP_PKT *p = &cb->pkt;
  // `text` must lie inside p_owner, because the left-over is stored as an offset from it. With 300
  // characters and room for 120, left_off becomes 120 and left_len 180. On false the control block
  // now owns p_owner; on true the caller still does and must free it.
  UINT16 left = bpp_pkt_left(p);
  UINT16 k = n < left ? n : left;
  memcpy(wpos(p), text, k);
  p->len = static_cast<UINT16>(p->len + k);
  if (p->room > p->len) p->p_body[p->len] = '\0';
  if (k == n) return true;
  if (p_owner != nullptr) {
    cb->p_left = p_owner;
    cb->left_off = static_cast<UINT16>(text - p_owner + k);
    cb->left_len = static_cast<UINT16>(n - k);
  }
  return false;
}

}  // namespace

// One character is held back for the NUL: room 100 and len 40 leave 59. The comparison keeps a
// full packet from wrapping round to a huge value.
UINT16 bpp_pkt_left(const tBPP_SOAP_PKT *p) { return p->room > p->len + 1 ? p->room - p->len - 1 : 0; }

void bpp_soap_cb_reset(tBPP_SOAP_CB *cb) {
  // Must precede the memset, which would wipe the only pointer to the left-over. It also means
  // p_left has to be null or a live buffer on entry, even at the first reset.
  free_left(cb);
  memset(cb, 0, sizeof(*cb));
  cb->head_mask = BPP_HEAD_ALL;
  cb->op_status = BPP_NO_OP_STATUS;
}

// Each mask bit is a piece still to be written, cleared once it is in the packet. Calling again
// with the same mask and a new packet resumes at the first missing piece; the result is
// BPP_CONTINUE until the mask is 0.
UINT8 bpp_isb_head_tags(const char *op, tBPP_SOAP_PKT *p, bool response, UINT16 *p_mask) {
  UINT16 &mask = *p_mask;
  if (mask == BPP_HEAD_ALL) {
    // Header lines, the five blanks reserved for the CONTENT-LENGTH value.
    if (put(p, "CONTENT-LENGTH: ")) {
      p->len_pos = p->len;
      if (put(p, "     \r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"")) mask &= ~1u;
    }
    // The two parts above count as one piece, so a first part without its second is dropped.
    if (mask & 1u) p->len = 0;
  }
  bool stop = (mask & 1u) || bpp_pkt_left(p) == 0;
  if (!stop && (mask & 2u)) {
    if (response) {
      mask &= ~2u;
    } else {
      char line[128];
      // The text begins by ending the CONTENT-TYPE line, which was left open above. The reader on
      // the printer side finds the operation name after the '#'.
      snprintf(line, sizeof line, "     \r\nSOAPACTION: \"%s#%s\"\r\n", bpp_int_bpp_ns, op);
      if (put(p, line)) mask &= ~2u;
      else stop = true;
    }
  }
  // With two characters free put() cannot fail, so the bit is cleared without looking at its
  // result.
  if (!stop && (mask & 4u) && bpp_pkt_left(p) >= 2) {
    put(p, "\r\n");
    mask &= ~4u;
  }
  if (!stop && !(mask & 4u)) {
    // Each bit has its own Txn, so a packet may end between a tag and its attributes. The first
    // piece that does not fit ends the loop, since a smaller later one must not overtake it.
    for (int bit = 3; bit <= 8; bit++) {
      if (!(mask & (1u << bit))) continue;
      Txn t(p);
      switch (bit) {
        case 3: t.tag("s", "Envelope", true, true); break;
        case 4: t.attr("xmlns", "s", bpp_int_soap_ns, XML_ATTR_CONT); break;
        case 5: t.attr("s", "encodingStyle", bpp_int_enc_ns, XML_ATTR_LAST); break;
        case 6: t.tag("s", "Body", true, false); break;
        case 7: t.tag("u", op, true, true); break;
        case 8: t.attr("xmlns", "u", bpp_int_bpp_ns, XML_ATTR_LAST); break;
      }
      if (!t.done()) break;
      mask &= ~(1u << bit);
    }
  }
  if (mask != 0) {
    p->final = 0;
    p->rsp_code = BPP_RSP_CONTINUE;
    return BPP_CONTINUE;
  }
  return BPP_SUCCESS;
}

// Writes the current len over the reserved blanks, so anything added later is not counted. Digits
// start at the left and unused blanks stay: 742 becomes "742" and two blanks. A len_pos of 0 means
// this packet has no such line.
void bpp_isb_set_length(tBPP_SOAP_PKT *p) {
  if (p->len_pos == 0) return;
  char num[8];
  int n = snprintf(num, sizeof num, "%u", p->len);
  if (n > 0 && n <= 5) memcpy(p->p_body + p->len_pos, num, n);
}

bool bpp_isb_add_str(const char *name, const char *text, tBPP_SOAP_PKT *p) {
  Txn t(p);
  element(t, name, text);
  return t.done();
}

bool bpp_isb_add_int(const char *name, UINT32 value, tBPP_SOAP_PKT *p) {
  char num[16];
  snprintf(num, sizeof num, "%" PRIu32, value);
  return bpp_isb_add_str(name, num, p);
}

bool bpp_isb_add_op_status(UINT16 status, tBPP_SOAP_PKT *p) {
  char num[8];
  snprintf(num, sizeof num, "0x%04x", status);
  return bpp_isb_add_str("OperationStatus", num, p);
}

// Returns the index of the next attribute not yet started. If the attribute at index 1 is cut, the
// result is 2 and its tail waits in p_left; the next call, with start 2, sends that tail before
// index 2.
UINT8 bpp_isb_add_attribute(tBPP_SOAP_CB *cb, const tBPP_ATTR_LIST *list, UINT8 start) {
  if (cb->p_left != nullptr) {
    char *owner = cb->p_left;
    // Cleared first because copy_split sets it again, with a new offset, if the tail is too long
    // for this packet too.
    cb->p_left = nullptr;
    if (!copy_split(cb, owner + cb->left_off, cb->left_len, owner)) return start;
    GKI_freebuf(owner);
    cb->left_off = cb->left_len = 0;
  }
  UINT8 i = start;
  while (list != nullptr && list->p_list != nullptr && i < list->count && bpp_pkt_left(&cb->pkt) > 0) {
    const tBPP_SOAP_ATTR &a = list->p_list[i++];
    size_t bound = attr_text_bound(a);
    // An attribute that could need more than the largest buffer is left out, and the list goes on.
    if (bound > GKI_MAX_BUF_SIZE) continue;
    char *tmp = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(bound)));
    if (tmp == nullptr) continue;  // this attribute writes nothing; the list goes on
    tBPP_SOAP_PKT scratch{};
    scratch.p_body = tmp;
    scratch.room = static_cast<UINT16>(bound);
    if (!attr_text(a, &scratch) || scratch.len == 0) {
      GKI_freebuf(tmp);
      continue;
    }
    if (!copy_split(cb, tmp, scratch.len, tmp)) break;  // the rest opens the next packet
    GKI_freebuf(tmp);
  }
  return i;
}

// Decides whether the message body is complete. `next` is the index bpp_isb_add_attribute
// returned; a pending left-over counts as unfinished even when `next` has reached the end.
UINT8 bpp_isb_chk_end(tBPP_SOAP_CB *cb, UINT8 next, const tBPP_ATTR_LIST *list, UINT16 op_status) {
  UINT8 count = list ? list->count : 0;
  bool pending = cb->p_left != nullptr;
  if (next >= count && !pending) {
    if (op_status == BPP_NO_OP_STATUS) return BPP_SUCCESS;
    // The status element takes 41 characters: 17 and 18 for the tags and 6 for a value such as
    // 0x000b. If it does not fit, op_status is stored below for the next packet.
    if (bpp_pkt_left(&cb->pkt) > 2 * 15 + 15 && bpp_isb_add_op_status(op_status, &cb->pkt))
      return BPP_SUCCESS;
    cb->progress = BPP_PROG_END_TAGS;
  } else {
    // A continuation packet that started no attribute and holds no text would repeat without end,
    // so it fails instead.
    if (next == 0 && cb->own_list && cb->pkt.len == 0) return BPP_FAIL;
    cb->progress = next;
  }
  // Done at the first cut only; own_list keeps later packets from replacing the stored list.
  if (list != nullptr && !cb->own_list) {
    cb->list = *list;  // the message keeps its buffers; the channel reads them on
    cb->own_list = true;
  }
  cb->op_status = op_status;
  cb->pkt.final = 0;
  cb->pkt.rsp_code = BPP_RSP_CONTINUE;
  cb->flags |= BPP_FL_CONTINUES;
  return BPP_CONTINUE;
}

namespace {
bool end_tags(tBPP_SOAP_PKT *p, const char *op) {
  // The three tags need the name's length plus 27: 5 for the u tag's marks, 9 for Body and 13 for
  // Envelope. They go out together or all wait for the next packet.
  if (bpp_pkt_left(p) < strlen(op) + 30) return false;
  Txn t(p);
  t.tag("u", op, false, false);
  t.tag("s", "Body", false, false);
  t.tag("s", "Envelope", false, false);
  return t.done();
}
}  // namespace

// On success the CONTINUES flag stays as it was, unlike in bpp_psb_end_tags, which clears it.
void bpp_ssb_end_tags(tBPP_SOAP_CB *cb, const char *op, tBPP_SOAP_PKT *p) {
  if (end_tags(p, op)) return;
  cb->flags |= BPP_FL_CONTINUES;
  p->final = 0;
  p->rsp_code = BPP_RSP_CONTINUE;
  cb->progress = BPP_PROG_END_TAGS;
}

void bpp_psb_end_tags(tBPP_SOAP_CB *cb, const char *op, tBPP_SOAP_PKT *p) {
  if (end_tags(p, op)) {
    cb->flags &= ~BPP_FL_CONTINUES;
    return;
  }
  cb->flags |= BPP_FL_CONTINUES;
  p->final = 0;
  p->rsp_code = BPP_RSP_CONTINUE;
  cb->progress = BPP_PROG_END_TAGS;
  // With no status stored, the next packet owes just the end tags.
  cb->op_status = BPP_NO_OP_STATUS;
}

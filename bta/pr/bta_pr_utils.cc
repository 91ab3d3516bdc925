// The printing client's printer discovery: the search, its result, the capabilities
// report, the attribute parsers, the MIME types it sends and the GIF version check.
#include <cctype>
#include <cstring>
#include <string>

#include "bta_pr_int.h"
#include "utl.h"

namespace {
// Finds a printer's services over SDP and turns their attributes into format masks, a 1284 ID and
// a capabilities report. bta_pr_find_service searches for the service at svc_idx, bta_pr_sdp_cback
// reads the database and posts a copied result, and the state machine carries that to the next
// step. A print takes the first usable service, while a get-caps request moves along the list and
// gathers its finds in found[], which bta_pr_report_caps passes to the application and a later
// print can reuse. The list position, the database and the finds are all kept in the shared
// control block.
const tBTA_PR_OPS &o() { return bta_pr_ops(); }

// The index is both the format number and the bit number in the format masks, so the order is
// fixed. Entries 2 and 3 hold the same string, and the first-match loop in
// bta_pr_get_xhtml_doc_fmts sets bit 2 for it.
constexpr const char *bta_pr_type_hdr_tbl[] = {
    "application/vnd.pwg-xhtml-print", "text/x-vcard",           "text/x-vcalendar",
    "text/x-vcalendar",                "text/x-vnote",           "text/x-vmessage",
    "text/plain",                      "application/pdf",        "application/vnd.hp-pcl",
    "application/vnd.pwg-multiplexed", "application/postscript"};
constexpr int kNumTypes = sizeof(bta_pr_type_hdr_tbl) / sizeof(bta_pr_type_hdr_tbl[0]);
constexpr char bta_pr_type_hdr_xhtml_xml[] = "application/vnd.pwg-xhtml-print+xml";
// Indexed by image_type: 0 is JPEG and 1 is GIF.
constexpr const char *bta_pr_image_type_hdr_tbl[] = {"image/jpeg", "image/gif"};
// Maps a format byte from the Object Push record to bits numbered as in bta_pr_type_hdr_tbl. Bytes
// 1 and 2 both give 0x02, the text/x-vcard bit, and 6 gives 0x20, the text/x-vmessage bit.
constexpr UINT32 bta_pr_opp_fmt_tbl[] = {0, 0x02, 0x02, 0x04, 0x08, 0x10, 0x20};

// Gives the mask a service's formats must meet. Anything but a print accepts whatever format is
// offered, hence all ones. An image asks for bit 24 or 25 by its type, and a format of 32 or more
// gives 0, since a shift that wide is undefined.
UINT32 required_bits(const tBTA_PR_CB *p_cb) {
  if (p_cb->operation != BTA_PR_OP_PRINT) return 0xFFFFFFFF;
  if (p_cb->format == BTA_PR_IMAGE_FMT) return 1u << (24 + (p_cb->image_type & 1));
  return p_cb->format < 32 ? 1u << p_cb->format : 0;
}

// An unknown image type asks for a format bit that nothing sets.
UINT32 required_bits_checked(const tBTA_PR_CB *p_cb) {
  // required_bits looks at the low bit of image_type only, so an unknown type would pass for JPEG
  // or GIF. The 0 returned here makes every later "formats & need" test fail.
  if (p_cb->operation == BTA_PR_OP_PRINT && p_cb->format == BTA_PR_IMAGE_FMT &&
      p_cb->image_type == BTA_PR_IMG_UNKNOWN)
    return 0;
  return required_bits(p_cb);
}

// The length is tested first, so memcmp stays inside an item that has no terminator of its own.
bool starts_with(const char *p, size_t n, const char *p_prefix) {
  const size_t k = strlen(p_prefix);
  return k <= n && memcmp(p, p_prefix, k) == 0;
}

UINT16 attr_len(const tSDP_DISC_ATTR *p_attr) { return SDP_DISC_ATTR_LEN(p_attr->attr_len_type); }
UINT8 attr_type(const tSDP_DISC_ATTR *p_attr) { return SDP_DISC_ATTR_TYPE(p_attr->attr_len_type); }

// Works on a copy because the parser lowercases its text in place, and the discovery database
// should stay as received. A missing or non-text attribute counts as no formats.
UINT32 text_formats(tSDP_DISC_REC *p_rec, UINT16 id) {
  tSDP_DISC_ATTR *p_attr = o().find_attribute(p_rec, id);
  if (p_attr == nullptr || attr_type(p_attr) != TEXT_STR_DESC_TYPE) return 0;
  std::string text(reinterpret_cast<const char *>(p_attr->attr_value.array), attr_len(p_attr));
  return bta_pr_get_xhtml_doc_fmts(&text[0], static_cast<UINT16>(text.size()));
}

bool flag_attr(tSDP_DISC_REC *p_rec, UINT16 id) {
  tSDP_DISC_ATTR *p_attr = o().find_attribute(p_rec, id);
  return p_attr != nullptr && attr_len(p_attr) >= 1 && p_attr->attr_value.u8 != 0;
}

// Queues a copy of the result, so the state machine frees the database only after the SDP callback
// that is reading it has returned.
void post_result(UINT16 event, const tBTA_PR_SDP_RESULT &r) {
  BT_HDR *p_msg = bta_sys_get_msg(event, sizeof(tBTA_PR_SDP_RESULT));
  if (p_msg == nullptr) return;
  *bta_sys_body<tBTA_PR_SDP_RESULT>(p_msg) = r;
  bta_sys_sendmsg(p_msg);
}

// Walks the database for the current service; true when a usable record was found.
bool walk_db(tBTA_PR_CB *p_cb, UINT16 uuid, UINT8 id, tBTA_PR_SDP_RESULT *p_r) {
  const UINT32 need = required_bits_checked(p_cb);
  tSDP_DISC_REC *p_rec = nullptr;
  while ((p_rec = o().find_service_in_db(p_cb->p_db, uuid, p_rec)) != nullptr) {
    tSDP_PROTOCOL_ELEM pe{};
    // The first RFCOMM parameter is the server channel; a record without one cannot be connected
    // to, so the walk goes on to the next.
    if (!o().find_protocol_elem(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1) continue;
    const UINT8 scn = static_cast<UINT8>(pe.params[0]);
    if (id == BTA_PR_BPP_SERVICE_ID) {
      // The first printing record with a channel is taken without comparing its formats to need,
      // unlike the Object Push branch below. sts_scn stays 0 when the record lists no second
      // channel.
      tBTA_PR_SDP_RESULT r{};
      r.scn = scn;
      tSDP_PROTOCOL_ELEM se{};
      if (o().find_add_proto_elem(p_rec, UUID_PROTOCOL_RFCOMM, &se) && se.num_params >= 1)
        r.sts_scn = static_cast<UINT8>(se.params[0]);
      APPL_TRACE_DEBUG("Found BPP Status Channel on SCN %d", r.sts_scn);
      r.formats = text_formats(p_rec, 0x0350);
      r.formats |= text_formats(p_rec, 0x0354);
      if (tSDP_DISC_ATTR *p_a = o().find_attribute(p_rec, 0x0352)) {
        // Copies at most 16 bytes; a shorter value leaves the rest of the zeroed array as it is.
        const UINT16 n = attr_len(p_a) < 16 ? attr_len(p_a) : 16;
        memcpy(r.char_rep, p_a->attr_value.array, n);
      }
      r.color = flag_attr(p_rec, 0x0356) ? 1 : 0;
      r.enhanced = flag_attr(p_rec, 0x0366) ? 1 : 0;
      tSDP_DISC_ATTR *p_id = o().find_attribute(p_rec, 0x0358);
      if (p_id != nullptr) {
        bta_pr_parse_1284_str(&r.id_1284, p_id->attr_value.array, attr_len(p_id));
        APPL_TRACE_DEBUG("ATTR_ID_1284ID %s, %d", r.id_1284.str, r.id_1284.len);
      } else {
        APPL_TRACE_DEBUG("Could not find ATTR_ID_1284ID");
      }
      *p_r = r;
      return true;
    }
    if (id == BTA_PR_OPP_SERVICE_ID) {
      tSDP_DISC_ATTR *p_a = o().find_attribute(p_rec, 0x0303);
      const UINT32 fmts = p_a != nullptr ? bta_pr_get_opp_doc_fmts(p_a) : 0;
      // A record without a wanted format is passed over, as a later record of the same service may
      // still fit.
      if ((fmts & need) == 0) continue;
      p_r->scn = scn;
      p_r->formats = fmts;
      return true;
    }
    if (id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
      tSDP_DISC_ATTR *p_a = o().find_attribute(p_rec, 0x0311);
      if (p_a == nullptr) continue;
      // The attribute's length decides which union member holds the value, so a one-byte attribute
      // is read as u8.
      const UINT16 feat = attr_len(p_a) >= 2 ? p_a->attr_value.u16 : p_a->attr_value.u8;
      APPL_TRACE_DEBUG("supported BIP features: x%x", feat);
      // Get-caps accepts any bit of 0x25, which is 0x20 and 0x05 together. A DPOF print needs 0x20
      // and another print needs a bit of 0x05, so features of 0x04 serve an image print but not a
      // DPOF one.
      UINT16 want = 0x25;
      if (p_cb->operation == BTA_PR_OP_PRINT) want = p_cb->format == BTA_PR_DPOF_FMT ? 0x20 : 0x05;
      if ((feat & want) == 0) continue;
      p_r->scn = scn;
      p_r->bi_features = feat;
      return true;
    }
  }
  return false;
}
}  // namespace

// Starts the search for the service at svc_idx, or answers from an earlier one. Failures known at
// once go through bta_pr_run, so the request may already be over when this returns. Otherwise the
// outcome comes later as an SDP event.
void bta_pr_find_service(tBTA_PR_CB *p_cb, BT_HDR *) {
  if (p_cb->operation == BTA_PR_OP_NONE) return;  // the request already ended in its set-up
  if (p_cb->svc_idx >= p_cb->svc_size) {
    p_cb->status = BTA_PR_NO_SERVICE;
    bta_pr_run(BTA_PR_SDP_FAIL_EVT);
    return;
  }
  const tBTA_PR_SVC svc = p_cb->svc[p_cb->svc_idx];
  UINT8 idx = 0;
  // Only a print uses the stored finds; a get-caps request searches afresh. The result is still
  // posted as SDP_OK, so the connection starts the same way as after a real search.
  if (p_cb->operation == BTA_PR_OP_PRINT && bta_pr_service_already_found(p_cb, svc.id, &idx)) {
    tBTA_PR_SDP_RESULT r{};
    r.scn = p_cb->found[idx].scn;
    r.formats = p_cb->found[idx].formats;
    post_result(BTA_PR_SDP_OK_EVT, r);
    return;
  }
  if (p_cb->p_db != nullptr) {
    // An earlier search still writes into its database: this request ends without one.
    p_cb->status = BTA_PR_NO_SERVICE;
    // CLOSE_CMPL is used here because the SDP_FAIL row would free the database while the earlier
    // search is still writing into it.
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  p_cb->p_db = static_cast<tSDP_DISCOVERY_DB *>(GKI_getbuf(BTA_PR_DISC_SIZE));
  if (p_cb->p_db == nullptr) {
    p_cb->status = BTA_PR_NO_SERVICE;
    bta_pr_run(BTA_PR_SDP_FAIL_EVT);
    return;
  }
  // Each list must name the attributes walk_db reads for that service, in ascending order as SDP
  // requires, and n must match its length. A new attribute lookup there needs its ID added here.
  static constexpr UINT16 kBpp[] = {0x0001, 0x0004, 0x000D, 0x0350, 0x0352, 0x0354, 0x0356, 0x0358, 0x0366};
  static constexpr UINT16 kOpp[] = {0x0001, 0x0004, 0x0303};
  static constexpr UINT16 kBip[] = {0x0001, 0x0004, 0x0311};
  static constexpr UINT16 kOther[] = {0x0001, 0x0004};
  const UINT16 *p_attrs = kOther;
  UINT16 n = 2;
  if (svc.id == BTA_PR_BPP_SERVICE_ID) {
    APPL_TRACE_EVENT("BTA_PR looking for Basic Printing service.");
    p_attrs = kBpp;
    n = 9;
  } else if (svc.id == BTA_PR_OPP_SERVICE_ID) {
    APPL_TRACE_EVENT("BTA_PR looking for Object Push service.");
    p_attrs = kOpp;
    n = 3;
  } else if (svc.id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
    APPL_TRACE_EVENT("BTA_PR looking for Basic Imaging service.");
    p_attrs = kBip;
    n = 3;
  }
  tSDP_UUID uuid{};
  uuid.len = 2;
  uuid.uu.uuid16 = svc.uuid;
  o().sdp_init_db(p_cb->p_db, BTA_PR_DISC_SIZE, 1, &uuid, n, p_attrs);
  if (!o().sdp_search(p_cb->bd_addr, p_cb->p_db, bta_pr_sdp_cback)) {
    GKI_freebuf(p_cb->p_db);
    // Cleared before SDP_FAIL runs, because that row's first action is to free the database and it
    // must not meet a pointer already freed.
    p_cb->p_db = nullptr;
    p_cb->status = BTA_PR_NO_SERVICE;
    bta_pr_run(BTA_PR_SDP_FAIL_EVT);
  }
}

// SDP passes no context, so the request is taken from the shared control block. The outcome is
// always posted as a message and never run from here.
void bta_pr_sdp_cback(UINT16 status) {
  APPL_TRACE_DEBUG("bta_pr_sdp_cback status:%d", status);
  tBTA_PR_CB *p_cb = &bta_pr_cb;
  if (p_cb->operation == BTA_PR_OP_NONE) {
    // The operation ended while its search ran: nobody takes the result.
    if (p_cb->p_db != nullptr) GKI_freebuf(p_cb->p_db);
    p_cb->p_db = nullptr;
    return;
  }
  tBTA_PR_SDP_RESULT r{};
  bool found = false;
  // SDP_DB_FULL is accepted because the records that did fit can still be read.
  if (p_cb->svc_idx < p_cb->svc_size && p_cb->p_db != nullptr && (status == SDP_SUCCESS || status == SDP_DB_FULL)) {
    const tBTA_PR_SVC svc = p_cb->svc[p_cb->svc_idx];
    found = walk_db(p_cb, svc.uuid, svc.id, &r);
  }
  // A search that worked but held no usable record must not look like success, so 0xFFF0 replaces
  // its status.
  r.status = found ? status : 0xFFF0;
  // Get-caps moves on whether or not something was found. svc_idx stays put, since bta_pr_sdp_next
  // still needs it to tell which service the result belongs to.
  if (p_cb->operation == BTA_PR_OP_GETCAPS) {
    post_result(BTA_PR_SDP_NEXT_EVT, r);
  } else if (found) {
    post_result(BTA_PR_SDP_OK_EVT, r);
  } else if (p_cb->svc_idx + 1 < p_cb->svc_size) {
    APPL_TRACE_EVENT("BTA_PR service search failed, searching for next service.");
    // A print advances here, because bta_pr_sdp_next goes straight to the next search for it. With
    // three services, misses at 0 and 1 lead on to 1 and 2, and a miss at 2 ends in SDP_FAIL.
    ++p_cb->svc_idx;
    post_result(BTA_PR_SDP_NEXT_EVT, r);
  } else {
    APPL_TRACE_ERROR("BTA_PR service search failed.");
    p_cb->status = BTA_PR_NO_SERVICE;
    post_result(BTA_PR_SDP_FAIL_EVT, r);
  }
}

// For a get-caps request this stores the find and either asks that service for its details or goes
// to the next one.
void bta_pr_sdp_next(tBTA_PR_CB *p_cb, BT_HDR *p_msg) {
  if (p_cb->operation != BTA_PR_OP_GETCAPS) {
    bta_pr_find_service(p_cb, p_msg);
    return;
  }
  const auto *p = bta_sys_body<tBTA_PR_SDP_RESULT>(p_msg);
  const UINT8 id = p_cb->svc_idx < p_cb->svc_size ? p_cb->svc[p_cb->svc_idx].id : 0;
  // The second test keeps num_found within the found array. A result that is not stored falls
  // through to the next service.
  if (p->status == SDP_SUCCESS && p_cb->num_found < BTA_PR_MAX_SVC) {
    tBTA_PR_FOUND &f = p_cb->found[p_cb->num_found++];
    f = tBTA_PR_FOUND{};
    f.id = id;
    f.scn = p->scn;
    f.formats = p->formats;
    f.bi_features = p->bi_features;
    if (id == BTA_PR_BPP_SERVICE_ID) {
      memcpy(f.char_rep, p->char_rep, sizeof(f.char_rep));
      f.sts_scn = p->sts_scn;
      f.color = p->color;
      f.enhanced = p->enhanced;
      f.id_1284 = p->id_1284;
      APPL_TRACE_DEBUG("bta_pr_sdp_next registering to BTA BP");
      p_cb->scn = p->scn;
      // The list stops here without advancing svc_idx, while the sender uses the channel just set
      // in p_cb->scn. The imaging branch below pauses in the same way.
      bta_bp_start_sender(p_cb, 0);
      return;
    }
    if (id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
      APPL_TRACE_DEBUG("bta_pr_sdp_next registering to BTA BI");
      p_cb->scn = p->scn;
      p_bta_pr_cfg->p_bi_action[BTA_PR_BI_REG](p_cb, p_msg);
      return;
    }
  }
  // The last service ends the request through CLOSE_CMPL, even if some or all of the searches
  // found nothing.
  if (p_cb->svc_idx + 1 >= p_cb->svc_size) {
    bta_pr_run(BTA_PR_CLOSE_CMPL_EVT);
    return;
  }
  ++p_cb->svc_idx;
  bta_pr_find_service(p_cb, p_msg);
}

// Builds the report on the stack, so the application must copy what it wants from it before its
// callback returns.
void bta_pr_report_caps(tBTA_PR_CB *p_cb) {
  tBTA_PR data{};
  tBTA_PR_CAPS &c = data.caps;
  for (UINT8 i = 0; i < p_cb->num_found && i < BTA_PR_MAX_SVC; ++i) {
    const tBTA_PR_FOUND &f = p_cb->found[i];
    // A printing service that was found is still left out when bp.result is not 0. Its mask and
    // formats are then missing from the report.
    if (f.id == BTA_PR_BPP_SERVICE_ID && p_cb->bp.result == 0) {
      c.services |= BTA_PR_BPP_SERVICE_MASK;
      c.bpp_formats = f.formats;
      // These values come from the SDP record, so they are written into the attribute block before
      // the report points to it. Without a block the formats are still reported and p_bp_attr
      // stays null.
      if (tBTA_PR_BP_ATTR *p_a = p_cb->bp.p_attr) {
        p_a->enhanced_layout = f.enhanced;
        memcpy(p_a->char_rep, f.char_rep, sizeof(p_a->char_rep));
        p_a->id_1284 = f.id_1284;
        c.p_bp_attr = p_a;
      }
    } else if (f.id == BTA_PR_OPP_SERVICE_ID) {
      c.services |= BTA_PR_OPP_SERVICE_MASK;
      c.opp_formats = f.formats;
    } else if (f.id == BTA_PR_BIP_SERVICE_ID && bta_pr_bi_usable()) {
      c.services |= BTA_PR_BIP_SERVICE_MASK;
      c.bi_features = f.bi_features;
      c.p_bi_caps = p_cb->p_bi_caps;
      APPL_TRACE_DEBUG("report bi_feature = 0x%x", f.bi_features);
    }
  }
  bta_pr_callback(BTA_PR_GETCAPS_EVT, &data);
}

// Looks for a stored find on the same printer that offers the wanted format. p_idx is written only
// when the result is TRUE.
BOOLEAN bta_pr_service_already_found(tBTA_PR_CB *p_cb, UINT8 service_id, UINT8 *p_idx) {
  const UINT32 need = required_bits_checked(p_cb);
  if (need == 0 || bdcmp(p_cb->found_addr, p_cb->bd_addr) != 0 || p_cb->num_found == 0) return FALSE;
  for (UINT8 i = 0; i < p_cb->num_found && i < BTA_PR_MAX_SVC; ++i) {
    // walk_db fills bi_features but not formats for an imaging service, so its stored entry has no
    // format bits, fails this test and is searched for again.
    if (p_cb->found[i].id == service_id && (p_cb->found[i].formats & need) != 0) {
      *p_idx = i;
      return TRUE;
    }
  }
  return FALSE;
}

// Reads a two-byte big-endian length followed by text. The record is cleared first, so each early
// return leaves an empty ID with length 0.
void bta_pr_parse_1284_str(tBTA_PR_1284_ID *p_rec, const UINT8 *p_value, UINT16 attr_len) {
  APPL_TRACE_DEBUG("bta_pr_parse_1284_str len %d", attr_len);
  *p_rec = tBTA_PR_1284_ID{};
  if (p_value == nullptr || attr_len < 2) {
    APPL_TRACE_ERROR("ERROR bta_pr_parse_1284_str -> null string");
    return;
  }
  const UINT16 said = static_cast<UINT16>((p_value[0] << 8) | p_value[1]);
  const UINT16 room = static_cast<UINT16>(attr_len - 2);
  const char *p_text = reinterpret_cast<const char *>(p_value + 2);
  // Limits a length to the bytes present and to BTA_PR_1284_MAX, so str needs one more byte than
  // that for the terminator.
  auto cut = [room](UINT16 n) -> UINT16 {
    if (n > room) n = room;
    return n > BTA_PR_1284_MAX ? static_cast<UINT16>(BTA_PR_1284_MAX) : n;
  };
  UINT16 n = cut(room);
  if (said != room) {
    APPL_TRACE_WARNING("bta_pr_parse_1284_str -> wrong len %d", said);
    // Both readings must agree over the text the attribute holds.
    const UINT16 n1 = cut(said), n2 = cut(room);
    // With 50 bytes of text and no clipping by the maximum, a stated length of 52 is cut to 50 and
    // accepted, while 40 disagrees with 50 and leaves the ID empty.
    if (n1 != n2) {
      APPL_TRACE_ERROR("ERROR unmatched string1  %.*s, len=%d", n1, p_text, n1);
      APPL_TRACE_ERROR("                string2  %.*s, len=%d", n2, p_text, n2);
      return;
    }
    APPL_TRACE_WARNING("wrong lenth but strings are same. So do copying 1284 ID string");
    n = n1;
  }
  memcpy(p_rec->str, p_text, n);
  p_rec->str[n] = '\0';
  p_rec->len = n;
  APPL_TRACE_DEBUG("bta_pr_parse_1284_str len = %d string = %s", p_rec->len, p_rec->str);
}

// Turns a comma-separated MIME list into a format mask and notes versions in the control block.
// Each call clears those notes first, so they describe the last list parsed. "image/jpeg,
// image/gif:89a" gives the JPEG and GIF bits and a gif_vers of "89a".
UINT32 bta_pr_get_xhtml_doc_fmts(char *p_text, UINT16 len) {
  tBTA_PR_CB *p_cb = &bta_pr_cb;
  memset(p_cb->jpeg_vers, 0, sizeof(p_cb->jpeg_vers));
  memset(p_cb->gif_vers, 0, sizeof(p_cb->gif_vers));
  p_cb->xhtml_xml = FALSE;
  UINT16 n = 0;
  while (n < len && p_text[n] != '\0') {
    // Lowercases the caller's buffer so that the table strings, all in lower case, match however
    // the printer writes them.
    p_text[n] = static_cast<char>(tolower(static_cast<unsigned char>(p_text[n])));
    ++n;
  }
  UINT32 mask = 0;
  UINT16 pos = 0;
  while (pos < n) {
    UINT16 end = pos;
    while (end < n && p_text[end] != ',') ++end;
    UINT16 s = pos;
    while (s < end && (p_text[s] == ' ' || p_text[s] == '\t')) ++s;
    const char *p_item = p_text + s;
    const size_t item_len = end - s;
    if (item_len > 0) {
      bool matched = false;
      for (int i = 0; i < kNumTypes && !matched; ++i) {
        // Only the start is compared, so a version or parameter after the type does not prevent a
        // match.
        if (!starts_with(p_item, item_len, bta_pr_type_hdr_tbl[i])) continue;
        mask |= 1u << i;
        matched = true;
        // The +xml form begins with entry 0 and has matched it already. This flag makes
        // bta_pr_get_type send the longer name back to the printer.
        if (i == 0 && starts_with(p_item, item_len, bta_pr_type_hdr_xhtml_xml)) p_cb->xhtml_xml = TRUE;
      }
      for (int k = 0; k < 2 && !matched; ++k) {
        const char *p_type = bta_pr_image_type_hdr_tbl[k];
        if (!starts_with(p_item, item_len, p_type)) continue;
        matched = true;
        mask |= k == 0 ? BTA_PR_JPEG_FMT_MASK : BTA_PR_GIF_FMT_MASK;
        const size_t t = strlen(p_type);
        if (t < item_len && p_item[t] == ':') {
          char *p_vers = k == 0 ? p_cb->jpeg_vers : p_cb->gif_vers;
          size_t v = item_len - t - 1;
          // A longer version is cut to BTA_PR_VERS_LEN, which leaves room for the terminator.
          if (v > BTA_PR_VERS_LEN) v = BTA_PR_VERS_LEN;
          memcpy(p_vers, p_item + t + 1, v);
          p_vers[v] = '\0';
        }
      }
      if (!matched) mask |= BTA_PR_OTHER_FMT_MASK;
    }
    pos = static_cast<UINT16>(end + 1);
  }
  return mask;
}

// Accepts a sequence of one-byte numbers or a single such number, and skips elements of another
// type or size. The values 1, 3 and 6 give 0x02, 0x04 and 0x20, together 0x26.
UINT32 bta_pr_get_opp_doc_fmts(const tSDP_DISC_ATTR *p_first) {
  UINT32 mask = 0;
  auto add = [&mask](UINT8 v) {
    // 0xFF stands for any format, so every bit is set; other values beyond the table add nothing.
    if (v == 0xFF) mask = 0xFFFFFFFF;
    else if (v < sizeof(bta_pr_opp_fmt_tbl) / sizeof(bta_pr_opp_fmt_tbl[0])) mask |= bta_pr_opp_fmt_tbl[v];
  };
  if (p_first == nullptr) return 0;
  if (attr_type(p_first) == DATA_ELE_SEQ_DESC_TYPE) {
    for (const tSDP_DISC_ATTR *p = p_first->attr_value.p_sub_attr; p != nullptr; p = p->p_next_attr)
      if (attr_type(p) == UINT_DESC_TYPE && attr_len(p) == 1) add(p->attr_value.u8);
  } else if (attr_type(p_first) == UINT_DESC_TYPE && attr_len(p_first) == 1) {
    add(p_first->attr_value.u8);
  }
  return mask;
}

// Picks the MIME type to send. For a BPP job the application's own string comes first, otherwise
// it serves only BTA_PR_OTHER_FMT. The result points to a constant or to p_mime, so the caller
// must not free it, and it is null when no type fits.
const char *bta_pr_get_type(tBTA_PR_CB *p_cb, bool bpp_job) {
  if (bpp_job && p_cb->p_mime != nullptr && p_cb->p_mime[0] != '\0') return p_cb->p_mime;
  if (p_cb->format < kNumTypes) {
    if (p_cb->format == BTA_PR_XHTML_PRINT_FMT && p_cb->xhtml_xml) return bta_pr_type_hdr_xhtml_xml;
    return bta_pr_type_hdr_tbl[p_cb->format];
  }
  if (p_cb->format == BTA_PR_OTHER_FMT) return p_cb->p_mime != nullptr && p_cb->p_mime[0] ? p_cb->p_mime : nullptr;
  if (p_cb->format == BTA_PR_IMAGE_FMT && p_cb->image_type < 2) return bta_pr_image_type_hdr_tbl[p_cb->image_type];
  return nullptr;
}

const char *bta_bp_get_header(tBTA_PR_CB *p_cb) {
  const char *p = bta_pr_get_type(p_cb, true);
  if (p == nullptr) APPL_TRACE_ERROR("bta_bp_get_header NULL MIME Type and unknown Format! (%d)", p_cb->format);
  return p;
}

// Compares a GIF file's version with the one the printer listed. It passes when the document is no
// GIF or no version was given, as there is nothing to compare.
BOOLEAN bta_pr_chk_fmt_vers(tBTA_PR_CB *p_cb, const UINT8 *p_data, UINT16 len) {
  if (p_cb->format != BTA_PR_IMAGE_FMT || p_cb->image_type != BTA_PR_IMG_GIF || p_cb->gif_vers[0] == '\0')
    return TRUE;
  // Only the bytes read are compared: a short first block checks what it holds.
  for (UINT16 i = 0; i < 3 && p_cb->gif_vers[i] != '\0'; ++i) {
    if (p_data == nullptr || 3 + i >= len) break;
    // A GIF file starts with "GIF" and then three version characters, hence the offset of 3. They
    // are lowercased because gif_vers was. An 89a file fails against a listed 87a at '9' > '7',
    // while an 87a file passes against 89a.
    const char c = static_cast<char>(tolower(p_data[3 + i]));
    if (c > p_cb->gif_vers[i]) return FALSE;
  }
  return TRUE;
}

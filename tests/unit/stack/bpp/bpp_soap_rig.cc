/*
 * Runs the SOAP writers and readers of both ends in memory and records what they produce. The
 * write functions collect the packets of a message as strings; the read functions feed such
 * packets to one reader and fill a report from its callbacks. The callbacks find that report
 * through a global pointer, so one read runs at a time and the pointer is set before parsing
 * starts. The fixture compares the free buffers of each GKI pool before and after a test, so a
 * buffer that is not given back fails it.
 */
#include "bpp_soap_rig.h"

#include <libxml/parser.h>

#include <cstring>

#include "bt_trace.h"

void BppSoapTest::SetUp() {
  static bool gki_up = false;
  if (!gki_up) {
    GKI_init();
    gki_up = true;
    // The pools are laid out at their first use; use each once so the counts hold.
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
      if (void *b = GKI_getpoolbuf(i)) GKI_freebuf(b);
  }
  BPP_SetTraceLevel(BT_TRACE_LEVEL_WARNING);
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) free_at_start_.push_back(GKI_poolfreecount(i));
}

void BppSoapTest::TearDown() {
  // The sender's attribute store may still hold buffers at this point; they go back first, or the
  // counts below would report them as leaked.
  bpp_free_attr_resp_buffer(bpp_ssp_store());
  for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) EXPECT_EQ(GKI_poolfreecount(i), free_at_start_[i]) << "pool " << int(i);
}

std::string Written::text() const {
  std::string t;
  for (const auto &p : packets) t += p;
  return t;
}

Written write_request(const tBPP_GET_MSG &msg, UINT16 room) {
  Written w;
  tBPP_SOAP_CB cb{};
  std::vector<char> body(room);
  w.status = bpp_ssb_start_soap(&cb, &msg, body.data(), room);
  if (w.status != BPP_SUCCESS) {
    bpp_soap_cb_reset(&cb);
    return w;
  }
  for (int guard = 0; guard < 1000; guard++) {
    // The text is copied out before the next packet is written, because one body buffer serves
    // them all.
    w.packets.emplace_back(body.data(), cb.pkt.len);
    bpp_ssb_add_body_end(&cb);
    if (!(cb.flags & BPP_FL_CONTINUES)) break;
    w.status = bpp_ssb_send_more_soap(&cb, body.data(), room);
    if (w.status != BPP_SUCCESS) break;
  }
  bpp_soap_cb_reset(&cb);
  return w;
}

Written write_response(const tBPP_GET_MSG &msg, UINT16 room) {
  Written w;
  tBPP_SOAP_CB cb{};
  std::vector<char> body(room);
  UINT8 rsp = bpp_psb_start_soap(&cb, &msg, body.data(), room);
  // An internal error ends the loop without a packet, OK marks the packet just copied as the last,
  // and any other answer asks for more. The guard bounds a writer that never finishes.
  for (int guard = 0; guard < 1000 && rsp != BPP_RSP_INTERNAL_ERROR; guard++) {
    w.packets.emplace_back(body.data(), cb.pkt.len);
    if (rsp == BPP_RSP_OK) break;
    rsp = bpp_psb_send_more_soap(&cb, body.data(), room);
  }
  w.status = rsp;
  bpp_soap_cb_reset(&cb);
  return w;
}

bool well_formed(const std::string &text) {
  // The headers before the first angle bracket are not XML and are skipped.
  size_t lt = text.find('<');
  if (lt == std::string::npos) return false;
  xmlDocPtr doc = xmlReadMemory(text.data() + lt, static_cast<int>(text.size() - lt), "soap.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  bool ok = doc != nullptr;
  xmlFreeDoc(doc);
  return ok;
}

namespace {
PrinterReport *g_pr = nullptr;
SenderReport *g_snd = nullptr;

void pr_cback(UINT8, UINT8, UINT8 event, void *data) {
  PrinterReport &r = *g_pr;
  r.event = event;
  r.reports++;
  auto *req = static_cast<tBPP_PR_REQ *>(data);
  switch (event) {
    case BPP_OP_GET_PR_ATTRS:
      r.ids.insert(r.ids.end(), req->pr_attrs.p_ids, req->pr_attrs.p_ids + req->pr_attrs.count);
      r.final = req->pr_attrs.final;
      break;
    case BPP_OP_GET_JOB_ATTRS:
      r.ids.insert(r.ids.end(), req->job_attrs.p_ids, req->job_attrs.p_ids + req->job_attrs.count);
      // A report whose job id is 0 must not wipe the id an earlier one gave.
      if (req->job_attrs.job_id) r.job_id = req->job_attrs.job_id;
      r.final = req->job_attrs.final;
      break;
    case BPP_OP_CANCEL_JOB:
    case BPP_OP_GET_EVENT:
      if (req->job_id.job_id) r.job_id = req->job_id.job_id;
      r.final = req->job_id.final;
      break;
    default:
      for (UINT8 i = 0; i < req->job.count; i++) {
        const tBPP_SOAP_ATTR &a = req->job.p_attrs[i];
        PrinterReport::Attr x{a.attr_id, a.kind, a.kind == BPP_KIND_TEXT ? 0 : a.v.u32,
                              a.kind == BPP_KIND_TEXT ? std::string(a.v.p_str, a.len) : std::string()};
        r.attrs.push_back(x);
      }
      r.final = req->job.final;
      break;
  }
}

void snd_cback(UINT8, UINT8, UINT8 event, void *data) {
  SenderReport &r = *g_snd;
  r.event = event;
  r.reports++;
  if (event == BPP_OP_GET_PR_ATTRS) {
    // This copies the struct alone; its list pointers still lead to the reader's own nodes, so the
    // texts are copied into strings while the callback runs.
    r.pr = *static_cast<tBPP_PR_ATTR *>(data);
    for (auto *n = r.pr.p_doc_formats; n; n = n->p_next) r.doc_formats.push_back(n->p_str);
    for (auto *n = r.pr.p_media_sizes; n; n = n->p_next) r.media_sizes.push_back(n->p_str);
    for (auto *n = r.pr.p_image_formats; n; n = n->p_next) r.image_formats.push_back(n->p_str);
    r.ld_size_is_list_text = r.pr.num_ld_media && r.pr.p_media_sizes &&
                             r.pr.ld_media[0].p_size == r.pr.p_media_sizes->p_str;
    for (UINT32 i = 0; i < r.pr.num_ld_media; i++)
      r.ld_sizes.push_back(r.pr.ld_media[i].p_size ? r.pr.ld_media[i].p_size : "");
  } else if (data) {
    auto *b = static_cast<UINT8 *>(data);
    r.raw.assign(b, b + BPP_RSP_BUF_SIZE);
  }
}

// Each packet in its own exactly sized buffer, as the channel hands over an OBEX body.
UINT8 read_packets(const std::vector<std::string> &packets, const tBPP_ISP_TBLS *tbls, bool printer) {
  tBPP_ISP_CB cb{};
  tXML_MUL_STATE xml;
  bpp_isp_init_state(&cb, &xml, tbls);
  UINT8 answer = 0;
  // Earlier packets stay allocated until parsing ends. When this vector grows, the inner ones are
  // moved and their bytes keep their address.
  std::vector<std::vector<char>> keep;
  for (size_t i = 0; i < packets.size(); i++) {
    keep.emplace_back(packets[i].begin(), packets[i].end());
    auto &b = keep.back();
    tXML_MUL_INPUT in{b.data(), b.data(), b.data() + b.size()};
    cb.final_pkt = i + 1 == packets.size();
    cb.more = !cb.final_pkt;
    answer = printer ? bpp_psp_parse(&cb, &in, 1, BPP_JOB_CHNL) : bpp_ssp_parse(&cb, &in, 4, BPP_JOB_CHNL);
    if (answer == BPP_RSP_BAD_REQUEST) break;
  }
  bpp_isp_release(&cb);
  // A response record still attached here is given back, or TearDown would count it as missing.
  if (cb.p_rsp) GKI_freebuf(cb.p_rsp);
  return answer;
}
}  // namespace

// The report must be fresh, since the callback appends to its lists; removing the callback
// afterwards keeps later parsing from writing to it.
UINT8 read_request(const std::vector<std::string> &packets, PrinterReport *out) {
  g_pr = out;
  bpp_psp_set_cback(pr_cback);
  UINT8 a = read_packets(packets, &bpp_psp_tbls, true);
  bpp_psp_set_cback(nullptr);
  return a;
}

UINT8 read_response(const std::vector<std::string> &packets, SenderReport *out) {
  g_snd = out;
  bpp_ssp_set_cback(snd_cback);
  UINT8 a = read_packets(packets, &bpp_ssp_tbls, false);
  bpp_ssp_set_cback(nullptr);
  return a;
}

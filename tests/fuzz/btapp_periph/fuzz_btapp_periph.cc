// The printing and picture-push glue fed by a framework that says anything (PR and VORPO
// requests of any id and length, in buffers of exactly the bytes received) and by modules
// that report anything (capabilities with any counts and texts, app-exchange events). What
// vexd encodes goes through the framework's decoders, which must agree it is well formed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "btapp_glue.h"
#include "btapp_pr.h"
#include "btapp_vorpo.h"
#include "fw_pr_codec.h"
#include "vexif_msg.h"
#include "vexif_proto.h"
#include "../fuzz_input.h"

namespace {

using fuzzin::In;

// The id and a copy of the parameters of the latest message sent. send writes them, and the event
// functions read them afterwards to decide whether a framework decoder has something to check.
uint16_t last_id;
std::vector<uint8_t> last;

void sink(const void *p, size_t n) {
  volatile uint8_t s = 0;
  const uint8_t *q = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s ^ q[i]);
}
// Null is accepted because several fields handed on are optional; anything else is read up to its
// NUL, so an unterminated text runs off its buffer and shows.
void sink_str(const char *s) {
  if (s != nullptr) sink(s, std::strlen(s));
}
// A message longer than VEXIF_TX_MAX_PARAMS counts as a failure of the glue and ends the run.
int send(int, int, uint16_t id, const uint8_t *p, int len) {
  if (len > static_cast<int>(VEXIF_TX_MAX_PARAMS)) std::abort();
  last_id = id;
  last.assign(p, p + len);
  return 0;
}
int reg(int *h, int sub, void (*)(int, uint16_t, uint8_t *, int)) {
  *h = sub;
  return 0;
}

// Each stub reads its pointer arguments to their full extent: addresses by BD_ADDR_LEN, texts to
// their NUL, image parameters by size.
const tBTAPP_PR_OPS kPr = {
    [] { return 0; }, reg, send, [](UINT8, tBTA_PR_CBACK *, UINT8) {}, [] {},
    [](const BD_ADDR a, UINT32) { sink(a, BD_ADDR_LEN); },
    [](const char *p, const char *u) {
      sink_str(p);
      sink_str(u);
    },
    [](const BD_ADDR a, UINT32, tBTA_PR_FORMAT, const char *m, const char *p, const tBTA_PR_IMAGE_PARMS *i,
       const tBTA_PR_BP_PARAMS *j) {
      sink(a, BD_ADDR_LEN);
      sink_str(m);
      sink_str(p);
      if (i != nullptr) sink(i, sizeof *i);
      if (j != nullptr) sink_str(j->media_size);
    },
    sink_str, sink_str, [] {}, [] {},
};
const tBTAPP_VORPO_OPS kVorpo = {
    [] { return 0; }, reg, send,
    [](UINT8, tBTA_BUSAPP_CBACK *, const char *n, const char *p, UINT8) -> UINT8 {
      sink_str(n);
      sink_str(p);
      return 0;
    },
    [](UINT8) -> UINT8 { return 0; },
    [](UINT8, const UINT8 *p, UINT16 n) -> UINT8 {
      sink(p, n);
      return 0;
    },
    [](UINT8, UINT16) -> UINT8 { return 0; },
    [](UINT8, UINT8, const char *p) -> UINT8 {
      sink_str(p);
      return 0;
    },
    [](UINT8, UINT8) {}, [](UINT8) {}, [] {},
    [](char *out, size_t cap) { snprintf(out, cap, "%s", "/data/opp/"); },
};

// Fills a record from the input (as far as it goes; the rest stays zero).
void fill(void *dst, size_t n, In &in) {
  std::vector<uint8_t> b = in.bytes(n);
  if (!b.empty()) std::memcpy(dst, b.data(), b.size());
}

std::string text(In &in) {
  std::vector<uint8_t> b = in.bytes(in.u8() % 200);
  return std::string(b.begin(), b.end());
}

// Most ids are steered into the known range, and k from 200 up takes a raw 16-bit id instead. With
// k = 57 a VORPO request gets VEXIF_VORPO_ENABLE_REQ + 1 (57 % 4) and a PR request VEXIF_PR_ENABLE
// + 5 (57 % 13).
void request(In &in, bool vorpo) {
  const uint8_t k = in.u8();
  uint16_t id;
  if (vorpo)
    id = k < 200 ? static_cast<uint16_t>(VEXIF_VORPO_ENABLE_REQ + k % 4) : in.u16();
  else
    id = k < 200 ? static_cast<uint16_t>(VEXIF_PR_ENABLE + k % 13) : in.u16();
  std::vector<uint8_t> p = in.bytes(in.u16() % 1200);
  // A heap block of exactly the parameter size puts the first byte past the end outside the
  // allocation. An empty request is passed as null with length 0.
  auto *b = static_cast<uint8_t *>(std::malloc(p.empty() ? 1 : p.size()));
  if (!p.empty()) std::memcpy(b, p.data(), p.size());
  if (vorpo)
    btapp_vorpo_on_rx_ctrl(3, id, p.empty() ? nullptr : b, static_cast<int>(p.size()));
  else
    btapp_pr_on_rx_ctrl(3, id, p.empty() ? nullptr : b, static_cast<int>(p.size()));
  std::free(b);
}

void caps_event(In &in) {
  const uint8_t ni = in.u8(), na = in.u8();
  std::vector<tBIP_IMAGE_DESC> img(ni);
  std::vector<tBIP_ATTACH_FMT> att(na);
  for (tBIP_IMAGE_DESC &d : img) fill(&d, sizeof d, in);  // texts without their NUL too
  for (tBIP_ATTACH_FMT &a : att) fill(&a, sizeof a, in);
  tBIP_IMAGING_CAPS bi{};
  bi.p_img_fmts = img.data();
  bi.p_att_fmts = att.data();
  bi.num_img_fmts = ni;
  bi.num_att_fmts = na;
  tBTA_PR_BP_ATTR bp{};
  fill(&bp, sizeof bp, in);
  const std::string name = text(in), loc = text(in);
  // These two pointers must be set after the fill, which has put raw input bytes over the whole
  // record; left as filled they would point anywhere. The strings have to outlive the call-back
  // below.
  bp.p_name = in.u8() & 1 ? name.c_str() : nullptr;
  bp.p_location = in.u8() & 1 ? loc.c_str() : nullptr;
  tBTAPP_PR_LISTS lists;
  for (auto *l : {&lists.doc_formats, &lists.media_sizes, &lists.image_formats})
    for (int i = in.u8() % 40; i > 0; --i) l->push_back(text(in));
  tBTA_PR d{};
  const uint8_t which = in.u8();
  d.caps.services = in.u16();
  d.caps.bpp_formats = in.u16();
  d.caps.opp_formats = in.u16();
  // Bits 0 and 1 of which supply the two records and bit 2 sends a request first. A value of 5
  // gives image capabilities, a null p_bp_attr and the request. The masks above are drawn
  // independently, so they need not match the records present.
  d.caps.p_bi_caps = which & 1 ? &bi : nullptr;
  d.caps.p_bp_attr = which & 2 ? &bp : nullptr;
  if (which & 4) {  // asked for, so digested too
    uint8_t ask[14] = {6, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0x80, 0x30, 0, 0};
    btapp_pr_on_rx_ctrl(3, VEXIF_PR_GET_CAPS, ask, sizeof ask);
  }
  last.clear();
  btui_pr_cback_lists(BTA_PR_GETCAPS_EVT, &d, &lists);
  fw_pr_caps c;
  if (last_id == VEXIF_PR_GETCAPS_EVT && !fw_pr_dec_caps(last.data(), last.size(), &c)) std::abort();
}

// The realm carries no terminator, so only realm_len bounds it. The length is set even when the
// pointer is null, which lets a nonzero length arrive with no text.
void other_event(In &in) {
  tBTA_PR d{};
  std::vector<uint8_t> realm = in.bytes(in.u8());
  d.auth.p_realm = in.u8() & 1 ? realm.data() : nullptr;
  d.auth.realm_len = static_cast<UINT8>(realm.size());
  d.auth.userid_required = in.u8();
  const uint8_t e = in.u8() % 12;
  last.clear();
  // Without this reset, an id left by an earlier step could send the emptied message to the
  // decoder and abort for nothing.
  last_id = 0;
  btui_pr_cback(e, &d);
  fw_pr_auth a;
  if (last_id == VEXIF_PR_AUTH_EVT && !fw_pr_dec_auth(last.data(), last.size(), &a)) std::abort();
}

void vorpo_event(In &in) {
  tBTA_BUSAPP d{};
  fill(&d, sizeof d, in);  // names without their NUL too
  last.clear();
  last_id = 0;
  btapp_vorpo_cback(in.u8() % 16, &d);
  fw_vorpo_status s;
  if (last_id == VEXIF_VORPO_TXRX_STATUS_EVT && !fw_vorpo_dec_status(last.data(), last.size(), &s)) std::abort();
}

// Gives the same raw bytes to all five decoders. Refusal is a valid outcome here, so the results
// are ignored and only a crash or a sanitizer report counts.
void framework_reads(In &in) {
  std::vector<uint8_t> b = in.bytes(in.u16() % 3000);
  fw_pr_caps c;
  fw_pr_auth a;
  bool has;
  std::optional<std::string> name;
  fw_vorpo_status s;
  fw_vorpo_connected k;
  fw_pr_dec_caps(b.data(), b.size(), &c);
  fw_pr_dec_auth(b.data(), b.size(), &a);
  fw_pr_dec_get_obj(b.data(), b.size(), &has, &name);
  fw_vorpo_dec_status(b.data(), b.size(), &s);
  fw_vorpo_dec_connected(b.data(), b.size(), &k);
}

}  // namespace

// The stubs go in before the init calls, so anything those calls send or register already reaches
// them. Each step uses at least one input byte, and the cap of 32 bounds the time spent on long
// inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  In in{data, size};
  btapp_pr_set_ops(&kPr);
  btapp_vorpo_set_ops(&kVorpo);
  btapp_pr_init();
  btapp_vorpo_init();
  for (int step = 0; in.n > 0 && step < 32; ++step) {
    switch (in.u8() % 6) {
      case 0: request(in, false); break;
      case 1: request(in, true); break;
      case 2: caps_event(in); break;
      case 3: other_event(in); break;
      case 4: vorpo_event(in); break;
      default: framework_reads(in); break;
    }
  }
  btapp_pr_set_ops(nullptr);
  btapp_vorpo_set_ops(nullptr);
  return 0;
}

// bpp_ssp_parse (the sender's reader of responses) and bpp_psp_parse (the printer's reader
// of requests) on packets cut from the input. Byte 0: bit 0 picks the side, bits 1..2 the
// number of cuts; bytes 1..3 the cut positions; the rest is the SOAP text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bpp_int.h"

namespace {

unsigned g_sum;

void snd_cback(UINT8, UINT8, UINT8 event, void *data) {
  if (event == BPP_OP_GET_PR_ATTRS && data) {
    auto *a = static_cast<tBPP_PR_ATTR *>(data);
    for (tBPP_STR_NODE *n = a->p_media_sizes; n; n = n->p_next) g_sum += strlen(n->p_str);
    for (UINT32 i = 0; i < a->num_ld_media && i < BPP_MAX_LD_MEDIA; i++)
      if (a->ld_media[i].p_size) g_sum += strlen(a->ld_media[i].p_size);
    g_sum += strnlen(a->name, sizeof a->name);
  }
}

void pr_cback(UINT8, UINT8, UINT8 event, void *data) {
  auto *req = static_cast<tBPP_PR_REQ *>(data);
  if (event == BPP_OP_CREATE_JOB || event == BPP_OP_CREATE_PRECISE_JOB || event == BPP_OP_GET_MARGINS) {
    for (UINT8 i = 0; i < req->job.count; i++)
      if (req->job.p_attrs[i].kind == BPP_KIND_TEXT)
        for (UINT16 k = 0; k < req->job.p_attrs[i].len; k++) g_sum += req->job.p_attrs[i].v.p_str[k];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up = false;
  static UINT16 free_at_start[GKI_NUM_FIXED_BUF_POOLS];
  if (!up) {
    GKI_init();
    bpp_ssp_set_cback(snd_cback);
    bpp_psp_set_cback(pr_cback);
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) {
      if (void *b = GKI_getpoolbuf(i)) GKI_freebuf(b);
      free_at_start[i] = GKI_poolfreecount(i);
    }
    up = true;
  }
  // GKI buffers come from pools the leak checker does not see: each input must give back
  // every buffer it took.
  struct PoolCheck {
    ~PoolCheck() {
      for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
        if (GKI_poolfreecount(i) != free_at_start[i]) __builtin_trap();
    }
  } pool_check;
  if (size < 4) return 0;
  bool printer = data[0] & 1;
  size_t ncuts = (data[0] >> 1) & 3;
  const uint8_t *text = data + 4;
  size_t len = size - 4;
  std::vector<size_t> cuts;
  for (size_t i = 0; i < ncuts; i++) cuts.push_back(len ? data[1 + i] * len / 255 : 0);
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(len);

  tBPP_ISP_CB cb{};
  tXML_MUL_STATE xml;
  bpp_isp_init_state(&cb, &xml, printer ? &bpp_psp_tbls : &bpp_ssp_tbls);
  size_t from = 0;
  for (size_t i = 0; i < cuts.size(); i++) {
    std::vector<char> pkt(text + from, text + cuts[i]);
    tXML_MUL_INPUT in{pkt.data(), pkt.data(), pkt.data() + pkt.size()};
    cb.final_pkt = i + 1 == cuts.size();
    cb.more = !cb.final_pkt;
    UINT8 a = printer ? bpp_psp_parse(&cb, &in, 1, BPP_JOB_CHNL) : bpp_ssp_parse(&cb, &in, 4, BPP_JOB_CHNL);
    from = cuts[i];
    if (a == BPP_RSP_BAD_REQUEST) break;
  }
  bpp_isp_release(&cb);
  if (cb.p_rsp) GKI_freebuf(cb.p_rsp);
  bpp_free_attr_resp_buffer(bpp_ssp_store());
  return 0;
}

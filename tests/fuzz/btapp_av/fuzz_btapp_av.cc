// The A2DP glue fed by an AV module, a framework and an audio layer that say anything: codec
// elements and protection data of any bytes into getconfig and setconfig, any discovery
// counts, methods 23-25 of any length, AV and remote-control events of any content, and PCM
// of any length and chunking, with the writer closing at any point, through the stepped
// reader and encoder. Nothing may be read outside what was given, and the pools end as found.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "btapp_av.h"
#include "btapp_av_fake.h"
#include "btapp_dm.h"
#include "btapp_fake.h"
#include "btapp_rc.h"
#include "uinput.h"
#include "vex_av_codec.h"
#include "../fuzz_input.h"
#include "../fuzz_memroot.h"

namespace {

using fuzzin::In;

BD_ADDR g_peers[3] = {{0, 1, 2, 3, 4, 5}, {0x00, 0x0B, 0xD5, 3, 4, 6}, {0x00, 0x23, 0x7F, 3, 4, 7}};

void method(UINT16 id, const std::vector<UINT8> &p) {
  const size_t size = offsetof(tDTUN_MSG, params) + p.size();
  auto *m = static_cast<tDTUN_MSG *>(std::malloc(size < sizeof(UINT32) ? sizeof(UINT32) : size));
  m->id = id;
  m->len = static_cast<uint16_t>(p.size());
  if (!p.empty()) std::memcpy(m->params, p.data(), p.size());
  dtun_method_tbl.entry[id - 1](m);
  std::free(m);
}

void element(In &in, UINT8 out[AVDT_CODEC_SIZE]) {
  std::vector<UINT8> b = in.bytes(AVDT_CODEC_SIZE);
  b.resize(AVDT_CODEC_SIZE, 0);
  std::memcpy(out, b.data(), AVDT_CODEC_SIZE);
  if (in.u8() & 1) out[0] = 6;  // mostly well-formed lengths, to reach the checks
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The PCM socket and a uinput recorder live in a private tree, never the host's /dev.
  static const std::string &root = [] () -> const std::string & {
    const std::string &r = fuzzroot::make("fuzz_btapp_av");
    std::filesystem::create_directories(r + "/data");
    std::filesystem::create_directories(r + "/dev");
    FILE *f = std::fopen((r + "/dev/uinput").c_str(), "w");
    if (f != nullptr) std::fclose(f);
    return r;
  }();
  (void)root;
  In in{data, size};
  btapp_fake::Fake fake;
  btapp_fake::AvFake av;
  btui_av_init();
  bta_av_co_reset();
  int sv[2] = {-1, -1};
  UINT8 type, np, info[AVDT_CODEC_SIZE];
  bta_av_a2d_cos.init(&type, info, &np, nullptr, 0);
  for (int step = 0; in.n > 0 && step < 48; ++step) {
    const uint8_t op = in.u8();
    const UINT8 *peer = g_peers[(op >> 5) % 3];
    switch (op % 8) {
      case 0: bta_av_a2d_cos.disc_res(1, in.u8(), in.u8(), peer); break;
      case 1: {
        UINT8 el[AVDT_CODEC_SIZE], idx = in.u8(), prot[AVDT_CODEC_SIZE];
        element(in, el);
        bta_av_a2d_cos.getcfg(1, in.u8() % 3, el, &idx, in.u8(), &np, prot);
        break;
      }
      case 2: {
        UINT8 el[AVDT_CODEC_SIZE];
        element(in, el);
        std::vector<UINT8> prot = in.bytes(in.u8() % 8);
        bta_av_a2d_cos.setcfg(1, in.u8() % 3, el, in.u8(), peer, static_cast<UINT8>(prot.size()),
                              prot.empty() ? nullptr : prot.data());
        break;
      }
      case 3: {
        const UINT16 id = static_cast<UINT16>(23 + in.u8() % 3);
        std::vector<UINT8> p = in.bytes(in.u8() % 12);
        method(id, p);
        break;
      }
      case 4: {  // an AV event of any content (the protection request with real data)
        const UINT8 e = in.u8() % 21;
        tBTA_AV d;
        std::vector<UINT8> raw = in.bytes(sizeof(d));
        raw.resize(sizeof(d), 0);
        std::memcpy(&d, raw.data(), sizeof(d));
        UINT8 prot[4] = {1, 2, 3, 4};
        if (e == BTA_AV_PROTECT_REQ_EVT || e == BTA_AV_PROTECT_RSP_EVT) {
          d.protect_req.p_data = prot;
          d.protect_req.len = sizeof(prot);
        }
        btui_av_callback(e, &d);
        fake.appl();
        break;
      }
      case 5: {  // the stream opened with any element and MTU, started, a writer connected
        UINT8 el[AVDT_CODEC_SIZE];
        element(in, el);
        bta_av_a2d_cos.open(1, 0, el, in.u16());
        bta_av_a2d_cos.start(1, 0);
        if (sv[0] >= 0) close(sv[0]);
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) btui_av_cb.data_fd = sv[1];
        break;
      }
      case 6: {  // PCM of any length, or the writer's close; then a read and an encode pass
        if (sv[0] < 0) break;
        if (in.u8() & 1) {
          std::vector<UINT8> pcm = in.bytes(in.u16() % 25000);
          if (!pcm.empty() && send(sv[0], pcm.data(), pcm.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
        } else {
          close(sv[0]);
          sv[0] = -1;
        }
        num_pcm_bufs_to_read = 1 + in.u8() % 2;
        av_src_read_pass(BTUI_AVR_READ_EVT);
        sbc_encode_pass(BTUI_SBC_ENCODE_EVT);
        UINT32 len, ts;
        while (BT_HDR *p = bta_av_a2d_cos.data(0, &len, &ts)) GKI_freebuf(p);
        break;
      }
      case 7: bta_av_a2d_cos.close(1, 0, 0); break;
    }
  }
  btui_codec_close(0);
  if (sv[0] >= 0) close(sv[0]);
  tBTA_AV z{};
  btui_av_callback(BTA_AV_CLOSE_EVT, &z);
  fake.appl();
  for (UINT8 h = 0; h < 255; ++h) rc_cb_dealloc(h);
  if (uinput_fd >= 0) {
    uinput_close(uinput_fd);
    uinput_fd = -1;
  }
  truncate((root + "/dev/uinput").c_str(), 0);
  fake.drop_kept();
  if (!fake.pools_as_found()) std::abort();
  return 0;
}

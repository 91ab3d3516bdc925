// The printing client fed by a printer that answers anything: service records with any
// format lists, character sets, flags and device ids (any type, any length), the search's
// status, the BPP sender's events with any data in any order, the first file block of an
// image push. Nothing may be read outside what was given, nothing may crash, and after
// disable every buffer is back.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fuzz_input.h"
#include "bta_pr_int.h"
#include "bta_rig.h"
#include "fs_backend.h"
#include "pr_fake.h"

namespace {
using fuzzin::In;

// Runs the printing client through up to 48 steps, each chosen by an input byte: new service
// records, a print or capability request, an answer to the pending search, a sender or OBEX event,
// an abort, a password, or raw bytes for the parsers. Calls into the client's interface and its
// callbacks go through rig.on_btu, while the fake holds the records and the search callback
// between steps. At the end the client is disabled, all that may still be open is closed, and the
// buffer pools are compared.
void nop(tBTA_PR_EVT, tBTA_PR *) {}
const BD_ADDR kPrinter = {1, 2, 3, 4, 5, 6};

pr_rig::Attr any_attr(In &in) {
  static const UINT8 types[] = {TEXT_STR_DESC_TYPE, UINT_DESC_TYPE, BOOLEAN_DESC_TYPE, DATA_ELE_SEQ_DESC_TYPE};
  pr_rig::Attr a;
  a.type = types[in.u8() % sizeof(types)];
  const uint8_t n = in.u8();
  // The length byte is taken as it stands, or times 8 for one value in four of the next byte, so
  // 200 asks for 200 or 1600 bytes.
  a.value = in.bytes((in.u8() & 3) == 0 ? static_cast<size_t>(n) * 8 : n);
  return a;
}

std::vector<pr_rig::Record> any_records(In &in) {
  static const UINT16 uuids[] = {0x1118, 0x1105, 0x111B};
  static const UINT16 ids[] = {0x0350, 0x0352, 0x0354, 0x0356, 0x0358, 0x0366, 0x0303, 0x0311};
  std::vector<pr_rig::Record> recs;
  const uint8_t n = in.u8() % 4;
  for (uint8_t i = 0; i < n; ++i) {
    pr_rig::Record r{uuids[in.u8() % 3], in.u8(), in.u8(), {}};
    const uint8_t k = in.u8() % 6;
    // The right side of an assignment is evaluated first, so an attribute's bytes come before its
    // id byte in the input. An id drawn twice keeps the later value, so a record can hold fewer
    // than k attributes.
    for (uint8_t j = 0; j < k; ++j) r.attrs[ids[in.u8() % 8]] = any_attr(in);
    recs.push_back(r);
  }
  return recs;
}

void sender_event(bta_rig::Rig &rig, In &in) {
  const uint8_t chnl = static_cast<uint8_t>(1 + in.u8() % 3);
  const uint8_t ev = in.u8() % 18;
  // Every record the sender hands over, sized for the largest.
  union {
    UINT8 status;
    tBPP_PROGRESS prog;
    tBPP_JOB_RSP job;
    tBPP_EVENT_RSP event;
    tBPP_JOB_ATTR_RSP attrs;
    tBPP_SND_AUTH_DATA auth;
    UINT8 raw[sizeof(tBPP_JOB_ATTR_RSP)];
  } d{};
  const std::vector<uint8_t> b = in.bytes(sizeof(d.raw));
  std::copy(b.begin(), b.end(), d.raw);
  // The realm is a pointer, and fuzzed bytes left in it would be a wild address rather than odd
  // data.
  if (ev == BPP_SND_AUTH_EVT) d.auth.p_realm = nullptr;
  static tBPP_PR_ATTR pr_attr{};
  // The printer attributes come from a zeroed static record and use up no input byte; for other
  // events one value in eight of the next byte passes a null record.
  void *p = ev == BPP_SND_GET_PR_ATTR_EVT ? static_cast<void *>(&pr_attr) : (in.u8() & 7) == 0 ? nullptr : &d;
  rig.on_btu([&] { bta_pr_bpc_cback(BPP_SENDER_HANDLE, chnl, ev, p); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string root = [] {
    char tmpl[] = "/tmp/fuzz_pr.XXXXXX";
    const char *d = mkdtemp(tmpl);
    std::string r = d != nullptr ? d : "/tmp";
    setenv("PLATFORM_ROOT", r.c_str(), 1);
    return r;
  }();
  In in{data, size};
  {
    // The image file's first block comes from the input.
    const std::vector<uint8_t> head = in.bytes(in.u8() % 16);
    // Opening for writing truncates the file, so nothing of an earlier input's image remains.
    if (FILE *f = fopen((root + "/img.gif").c_str(), "wb")) {
      fwrite(head.data(), 1, head.size(), f);
      fclose(f);
    }
    bta_rig::Rig rig;
    fs_backend::Backend fs;
    pr_rig::PrFake fake;
    fake.record = false;
    rig.on_btu([] { BTA_PrEnable(0, nop, 1); });
    for (int step = 0; step < 48 && in.n > 0; ++step) {
      switch (in.u8() % 9) {
        case 0: fake.set_records(any_records(in)); break;
        case 1: {
          const UINT32 mask = (in.u8() & 1 ? 0x1000 : 0) | (in.u8() & 1 ? 0x0080 : 0) | (in.u8() & 1 ? 0x2000 : 0);
          const tBTA_PR_FORMAT fmt = in.u8() % 26;
          // Format numbers run from 0 to 25, and only the image format is pointed at the file
          // written above.
          const char *path = fmt == BTA_PR_IMAGE_FMT ? "/img.gif" : "/doc.txt";
          rig.on_btu([&] { BTA_PrPrint(kPrinter, mask, fmt, (in.u8() & 3) == 0 ? "x/y" : nullptr, path, nullptr, nullptr); });
          break;
        }
        case 2: {
          const UINT32 mask = in.u8() & 1 ? 0x1080 : 0x3080;
          rig.on_btu([&] { BTA_PrGetCaps(kPrinter, mask); });
          break;
        }
        case 3:
          if (fake.sdp_cb != nullptr) {
            tSDP_DISC_CMPL_CB *cb = fake.sdp_cb;
            // Cleared before the call, so that a search is answered once and a new search started
            // inside the callback keeps its own entry.
            fake.sdp_cb = nullptr;
            const UINT16 st = in.u8() & 1 ? SDP_SUCCESS : in.u16();
            rig.on_btu([&] { cb(st); });
          }
          break;
        case 4: sender_event(rig, in); break;
        case 5: {
          static const tOBX_EVENT evs[] = {OBX_CONNECT_RSP_EVT, OBX_PUT_RSP_EVT, OBX_ABORT_RSP_EVT, OBX_CLOSE_IND_EVT,
                                           OBX_PASSWORD_EVT};
          const tOBX_EVENT ev = evs[in.u8() % 5];
          // Gives 0x10 for an odd byte, else 0x20 with bits of 0x43 added from a second byte: 0xFF
          // there makes 0x63.
          const UINT8 code = in.u8() & 1 ? 0x10 : 0x20 | (in.u8() & 0x43);
          tOBX_EVT_PARAM param{};
          rig.on_btu([&] { bta_pr_obx_cback(pr_rig::PrFake::kHandle, ev, code, param, nullptr); });
          break;
        }
        case 6: rig.on_btu([] { BTA_PrAbort(); }); break;
        case 7: rig.on_btu([] { BTA_PrAuthRsp("pw", nullptr); }); break;
        default: {
          // The parsers straight on any bytes.
          std::vector<uint8_t> v = in.bytes(in.u8());
          tBTA_PR_1284_ID id;
          bta_pr_parse_1284_str(&id, v.empty() ? nullptr : v.data(), static_cast<UINT16>(v.size()));
          // A separate copy with a terminator; changes made to it do not reach the bytes that the
          // version check below is given.
          std::string s(v.begin(), v.end());
          bta_pr_get_xhtml_doc_fmts(s.empty() ? nullptr : &s[0], static_cast<UINT16>(s.size()));
          bta_pr_chk_fmt_vers(&bta_pr_cb, v.data(), static_cast<UINT16>(v.size()));
          break;
        }
      }
    }
    rig.on_btu([] { BTA_PrDisable(); });
    tOBX_EVT_PARAM param{};
    rig.on_btu([&] { bta_pr_obx_cback(pr_rig::PrFake::kHandle, OBX_CLOSE_IND_EVT, 0, param, nullptr); });
    // Closes the three channels that sender_event can name. With the OBEX close before it and the
    // search answer after it, the client gets an end for whatever a step left open before the
    // pools are compared.
    for (uint8_t c = 1; c <= 3; ++c) rig.on_btu([&] { bta_pr_bpc_cback(BPP_SENDER_HANDLE, c, BPP_SND_CLOSE_EVT, nullptr); });
    if (fake.sdp_cb != nullptr) rig.on_btu([&] { fake.sdp_cb(1); });
    rig.settle();
    if (!rig.pools_as_found()) abort();
    // The control block outlives an input, so it is put back to its initial value for the next
    // one.
    bta_pr_cb = tBTA_PR_CB{};
  }
  return 0;
}

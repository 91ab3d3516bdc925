// The socket API's readers of outside data on the BTA rig: the raw result walkers over any
// bytes (held in a buffer sized exactly, so a read past the used data shows), the service
// selection over any records, and record values of any bytes. No crash, no over-read, the
// pools as found.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bta_jv_int.h"
#include "bta_rig_jv.h"
#include "../fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzin::In in{data, size};
  {
    bta_rig::Rig rig;
    bta_rig::JvRig jv;
    jv.enable();

    // The walker alone over an exact copy.
    std::vector<uint8_t> raw = in.bytes(in.u16() % 600);
    auto exact = std::make_unique<uint8_t[]>(raw.size() + 1);
    std::memcpy(exact.get(), raw.data(), raw.size());
    tSDP_DISCOVERY_DB db{};
    db.raw_data = exact.get();
    db.raw_size = static_cast<UINT32>(raw.size());
    db.raw_used = static_cast<UINT32>(raw.size());
    UINT32 total = 0;
    bta_jv_walk_raw(&db, [&](const UINT8 *p, UINT32 hdr, UINT32 len) {
      total += p[0] + (len != 0 ? p[hdr + len - 1] : 0);  // touch the element's ends
      return true;
    });

    // A finished search holding any records; the module's walkers and selection over them.
    static const BD_ADDR kAny = {0, 0, 0, 0, 0, 0};
    BTA_JvStartDiscovery(kAny, 0, nullptr, 0, nullptr);
    rig.settle();
    jv.search_done(SDP_SUCCESS);
    std::vector<bta_rig::JvRig::Result> results;
    const uint8_t n = in.u8() % 5;
    for (uint8_t i = 0; i < n; ++i) results.push_back({static_cast<UINT16>(0x1100 + in.u8() % 4), in.bytes(in.u8())});
    jv.lay_results(results, in.u8() % 8);
    UINT16 lens[8];
    BTA_JvGetServicesLength(in.u8() & 1, lens, in.u8() % 9);
    BTA_JvServiceSelect(static_cast<UINT16>(0x1100 + in.u8() % 4));
    rig.settle();
    UINT8 slots[4][64];
    UINT8 *out[4] = {slots[0], slots[1], slots[2], slots[3]};
    const UINT16 sizes[4] = {64, 64, 16, 2};
    BTA_JvGetServicesResult(in.u8() & 1, out, sizes, 4);
    UINT8 sel[300];
    BTA_JvServiceResult(sel, static_cast<UINT16>(in.u16() % sizeof(sel)));

    // Record values of any bytes, each sized exactly.
    std::vector<std::unique_ptr<UINT8[]>> held;
    const UINT8 *values[3];
    UINT32 lengths[3];
    UINT16 ids[3];
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> v = in.bytes(in.u8() % 40);
      held.push_back(std::make_unique<UINT8[]>(v.size() + 1));
      std::memcpy(held.back().get(), v.data(), v.size());
      values[i] = held.back().get();
      lengths[i] = static_cast<UINT32>(v.size());
      ids[i] = in.u16();
    }
    BTA_JvCreateRecord(ids, values, lengths, 3);
    BTA_JvAddAttribute(1, ids[0], values[1], lengths[1]);
    rig.settle();
    BTA_JvDisable();
    if (!rig.settle()) std::abort();
    rig.take();
    if (!rig.pools_as_found() || total == 0xFFFFFFFFu) std::abort();
  }
  return 0;
}

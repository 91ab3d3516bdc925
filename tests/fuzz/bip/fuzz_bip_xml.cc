// bip_xp_parse and its callback on any text. Byte 0: the target object (0..5, for the
// records an object of that type fills) and the number of cuts; byte 1: the token limit;
// bytes 2..4 the cut positions; the rest is the text. Each list has a small room so the
// fillers' stops are reached.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bip_int.h"
#include "fuzz_bip_pools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bipfuzz::PoolCheck pool_check;
  if (size < 5) return 0;
  uint8_t kind = data[0] % 6;
  size_t ncuts = (data[0] >> 4) & 3;
  uint8_t limit = static_cast<uint8_t>(data[1] % BIP_XML_MAX_TOKENS + 1);
  const uint8_t *text = data + 5;
  size_t len = std::min<size_t>(size - 5, 0xFFFF);
  std::vector<size_t> cuts;
  for (size_t i = 0; i < ncuts; i++) cuts.push_back(len ? data[2 + i] * len / 255 : 0);
  std::sort(cuts.begin(), cuts.end());
  cuts.push_back(len);

  union {
    tBIP_ATTACH_DESC att;
    tBIP_IMAGING_CAPS caps;
    tBIP_IMAGE_DESC desc;
    tBIP_IMG_HDL_DESC hdl;
    tBIP_IMAGE_PROPS props;
    tBIP_IMG_LIST_PART list;
  } rec;
  memset(&rec, 0, sizeof rec);
  tBIP_IMAGE_DESC descs[4];
  tBIP_ATTACH_ITEM items[3];  // also room for attachment formats
  tBIP_IMAGE_LIST_ENTRY entries[5];
  tBIP_XP_TARGET tg{&rec, descs, 4, items, 3, 0};
  if (kind == 5) {
    rec.list.p_entries = entries;
    rec.list.max_entries = 5;
  }
  std::vector<tBIP_XML_TOKEN> toks(limit);
  tBIP_XP_STATE *st = nullptr;
  if (bip_xp_init(&st) == nullptr) return 0;
  size_t from = 0;
  for (size_t c : cuts) {
    std::vector<char> pkt(text + from, text + c);
    if (!pkt.empty()) bip_xp_parse(st, pkt.data(), static_cast<UINT16>(pkt.size()), toks.data(), limit, &tg);
    from = c;
  }
  uint8_t obj = st->obj & 0x7F;  // the root decides what was filled, whatever the kind
  bip_xp_free(&st);
  // Every filled text must be ended inside its field, every count within its room.
  if (obj == BIP_XO_IMG_PROPS && (memchr(rec.props.handle, 0, sizeof rec.props.handle) == nullptr ||
                    rec.props.num_variants > 4 || rec.props.num_attachments > 3))
    __builtin_trap();
  if (obj == BIP_XO_IMG_LIST && kind == 5 && rec.list.num_entries > 5) __builtin_trap();
  return 0;
}

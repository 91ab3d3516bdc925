// The data-element readers on exactly sized buffers: the request's UUID pattern and
// attribute id list parsers, and the client's value store into a small database (the
// first byte picks its size).
#include "fuzz_sdp_env.h"

namespace {
alignas(tSDP_DISCOVERY_DB) UINT8 g_mem[2000];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sdpfuzz::setup_once();
  if (size < 1 || size > 2000) return 0;
  std::vector<UINT8> in(data + 1, data + size);
  const UINT8 *p = in.data(), *end = in.data() + in.size();
  tSDP_UUID_SEQ u;
  sdpu_extract_uid_seq(p, static_cast<UINT16>(in.size()), &u, end);
  tSDP_ATTR_SEQ a;
  sdpu_extract_attr_seq(p, static_cast<UINT16>(in.size()), &a, end);
  auto *db = reinterpret_cast<tSDP_DISCOVERY_DB *>(g_mem);
  const UINT32 len = static_cast<UINT32>(sizeof(tSDP_DISCOVERY_DB) + data[0] * 7);
  SDP_InitDiscoveryDb(db, len < sizeof(g_mem) ? len : sizeof(g_mem), 0, nullptr, 0, nullptr);
  tSDP_DISC_REC rec{};
  const UINT16 attr_id = (data[0] & 1) ? ATTR_ID_ADDITION_PROTO_DESC_LISTS : ATTR_ID_PROTOCOL_DESC_LIST;
  while (p != nullptr && p < end) p = add_attr(p, end, db, &rec, attr_id, nullptr, 0);
  tSDP_PROTOCOL_ELEM e;
  SDP_FindProtocolListElemInRec(&rec, UUID_PROTOCOL_RFCOMM, &e);
  SDP_FindAddProtoListsElemInRec(&rec, UUID_PROTOCOL_RFCOMM, &e);
  return 0;
}

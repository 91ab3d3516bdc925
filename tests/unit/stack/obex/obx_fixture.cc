/*
 * Sets up GKI and OBEX for the OBEX tests, compares the pools' free counts at the end with those
 * at the start, and turns plain bytes into packets. The counts are taken after OBX_Init, so
 * buffers it may hold are not reported as lost.
 */
#include "obx_fixture.h"

#include <cstring>

namespace obxtest {

void ObxTest::SetUp() {
  GKI_init();
  OBX_Init();
  for (uint8_t i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i) free_[i] = GKI_poolfreecount(i);
}

void ObxTest::TearDown() {
  for (uint8_t i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; ++i)
    EXPECT_EQ(GKI_poolfreecount(i), free_[i]) << "pool " << int(i);
}

BT_HDR *rx_pkt(const Bytes &bytes, uint8_t event) {
  // The 40 extra bytes make room for the offset in front of the data.
  auto *p = static_cast<BT_HDR *>(GKI_getbuf(static_cast<uint16_t>(bytes.size() + 40)));
  p->event = event;
  p->offset = OBX_HDR_OFFSET;
  p->len = static_cast<uint16_t>(bytes.size());
  p->layer_specific = 0;
  if (!bytes.empty()) std::memcpy(p->data + p->offset, bytes.data(), bytes.size());
  return p;
}

Bytes data_of(const BT_HDR *p) { return Bytes(p->data + p->offset, p->data + p->offset + p->len); }

ExactPkt::ExactPkt(const Bytes &bytes, uint8_t event) : mem(sizeof(BT_HDR) + bytes.size()) {
  BT_HDR *p = get();
  p->event = event;
  p->offset = 0;
  p->len = static_cast<uint16_t>(bytes.size());
  p->layer_specific = 0;
  // An empty vector may have a NULL data(), which memcpy must not be given even for a length of 0.
  if (!bytes.empty()) std::memcpy(p->data, bytes.data(), bytes.size());
}

}  // namespace obxtest

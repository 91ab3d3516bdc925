// Shared set-up of the OBEX unit tests: GKI pools, a clean control block, and received
// packets made from the peer's bytes.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gki.h"
#include "obx_int.h"

using Bytes = std::vector<uint8_t>;

namespace obxtest {

// Resets GKI and OBEX; checks at the end that every pool holds as many free buffers as before.
class ObxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::array<uint16_t, GKI_NUM_TOTAL_BUF_POOLS> free_{};
};

// A received packet in a GKI buffer with the given event (the caller frees it).
BT_HDR *rx_pkt(const Bytes &bytes, uint8_t event);
// The packet's data as bytes.
Bytes data_of(const BT_HDR *p);

// A packet of exactly the bytes given in a heap block of exactly its size, so that the
// sanitizers see any read past it.
struct ExactPkt {
  explicit ExactPkt(const Bytes &bytes, uint8_t event);
  BT_HDR *get() { return reinterpret_cast<BT_HDR *>(mem.data()); }
  std::vector<uint8_t> mem;
};

}  // namespace obxtest

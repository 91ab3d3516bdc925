// Shared set-up of the imaging tests: GKI up once, quiet trace, every pool buffer back at the end.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "bip_int.h"

class BipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool gki_up = false;
    if (!gki_up) {
      GKI_init();
      gki_up = true;
      for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
        if (void *b = GKI_getpoolbuf(i)) GKI_freebuf(b);
    }
    BIP_Init();
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) free_at_start_.push_back(GKI_poolfreecount(i));
  }
  void TearDown() override {
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++)
      EXPECT_EQ(GKI_poolfreecount(i), free_at_start_[i]) << "pool " << int(i);
  }
  std::vector<UINT16> free_at_start_;
};

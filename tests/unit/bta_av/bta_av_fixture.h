// The AV module enabled on the BTA rig with its neighbours faked; helpers that play what
// AVDTP and the hooks report.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_av_int.h"
#include "bta_rig.h"
#include "bta_rig_av.h"
#include "platform_tree.h"

namespace av_test {

using V = std::vector<std::string>;
inline const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
inline const BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x02};
inline const std::string kPeerHex = "00 11 22 33 44 01";

class AvTest : public ::testing::Test {
 protected:
  void SetUp() override { appl_trace_level = BT_TRACE_LEVEL_DEBUG; }
  void TearDown() override {
    // A fresh enable releases whatever a test left behind, so the pools show leaks only.
    BTA_AvEnable(0, BTA_AV_FEAT_NO_SCO_SSPD, nullptr);
    ASSERT_TRUE(rig_.settle());
    EXPECT_TRUE(rig_.pools_as_found());
    appl_trace_level = BT_TRACE_LEVEL_WARNING;
  }
  void enable(tBTA_AV_FEAT features = 0) {
    BTA_AvEnable(0, features, bta_rig::AvFakes::app_cback);
    ASSERT_TRUE(rig_.settle());
  }
  void reg(const char *name = "Audio Source") {
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, name, 1);
    ASSERT_TRUE(rig_.settle());
  }
  // Enabled, one audio channel (0x41), the call list emptied.
  void ready(tBTA_AV_FEAT features = 0) {
    av_.next_avdt_handle = 1;
    av_.next_rc_handle = 0;
    enable(features);
    reg();
    rig_.take();
  }
  tBTA_AV_SCB *scb(int i = 0) { return bta_av_cb.p_scb[i]; }
  // AVDTP reports a stream event to block i's callback.
  void stream(int i, UINT8 event, tAVDT_CTRL *p_data, const BD_ADDR addr = kPeer) {
    rig_.on_btu([&] {
      BD_ADDR a;
      std::memcpy(a, addr, BD_ADDR_LEN);
      (i == 0 ? bta_av_stream0_cback : bta_av_stream1_cback)(1, a, event, p_data);
    });
  }
  // AVDTP's link events through the shared registration (role 1: the peer opened it).
  void link(UINT8 event, UINT8 role, const BD_ADDR addr = kPeer) {
    rig_.on_btu([&] {
      tAVDT_CTRL d{};
      d.hdr.err_param = role;
      BD_ADDR a;
      std::memcpy(a, addr, BD_ADDR_LEN);
      bta_rig::av->avdt_cb(0, a, event, &d);
    });
  }
  void config_ind(int i, UINT16 psc_mask, UINT8 num_codec = 1, UINT8 label = 3, UINT8 seid = 5) {
    tAVDT_CFG cfg{};
    cfg.num_codec = num_codec;
    const UINT8 codec[] = {6, 0, 0, 0x21, 0x15, 2, 53};
    std::memcpy(cfg.codec_info, codec, sizeof(codec));
    cfg.psc_mask = psc_mask;
    tAVDT_CTRL d{};
    d.hdr.label = label;
    d.config_ind.p_cfg = &cfg;
    d.config_ind.int_seid = seid;
    stream(i, AVDT_CONFIG_IND_EVT, &d);
  }
  // The peer's sinks as a Discover result fills them: {seid, media type, tsep}.
  void discover(int i, const std::vector<tAVDT_SEP_INFO> &seps, UINT8 num = 0xFF) {
    rig_.on_btu([&] {
      for (size_t k = 0; k < seps.size() && k < BTA_AV_NUM_SEPS; ++k) scb(i)->sep_info[k] = seps[k];
    });
    tAVDT_CTRL d{};
    d.discover_cfm.num_seps = num == 0xFF ? static_cast<UINT8>(seps.size()) : num;
    stream(i, AVDT_DISCOVER_CFM_EVT, &d);
  }
  void getcap(int i, const std::vector<UINT8> &codec, UINT16 psc = AVDT_PSC_TRANS) {
    rig_.on_btu([&] {
      tAVDT_CFG *p = scb(i)->p_cap;
      ASSERT_NE(p, nullptr);
      p->num_codec = 1;
      std::memcpy(p->codec_info, codec.data(), codec.size());
      p->psc_mask = psc;
    });
    tAVDT_CTRL d{};
    d.getcap_cfm.p_cfg = scb(i)->p_cap;
    stream(i, AVDT_GETCAP_CFM_EVT, &d);
  }
  void opened(int i, UINT16 peer_mtu = 895) {
    tAVDT_CTRL d{};
    d.open_cfm.peer_mtu = peer_mtu;
    stream(i, AVDT_OPEN_CFM_EVT, &d);
  }
  // Block 0 opened to kPeer as initiator; the call list emptied.
  void open_stream() {
    BTA_AvOpen(kPeer, 0x41, FALSE, 0);
    ASSERT_TRUE(rig_.settle());
    bta_rig::av->sdp(true);
    ASSERT_TRUE(rig_.settle());
    tAVDT_CTRL up{};
    stream(0, AVDT_CONNECT_IND_EVT, &up);
    discover(0, {{0, 1, 0, AVDT_TSEP_SNK}});
    getcap(0, {6, 0, 0, 0xFF, 0xFF, 2, 250});
    opened(0);
    ASSERT_TRUE(rig_.settle());
    ASSERT_EQ(scb()->state, BTA_AV_OPEN_SST);
    rig_.take();
  }

  PlatformTree tree_;
  bta_rig::Rig rig_;
  bta_rig::AvFakes av_;
};

}  // namespace av_test

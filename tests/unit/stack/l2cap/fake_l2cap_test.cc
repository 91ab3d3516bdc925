// The kit's fake L2CAP as an upper layer sees it: a small owner registers, opens and
// accepts channels, writes until congested, and is disconnected; the fake records each
// call and drives the owner's callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_l2cap.h"
#include "gki.h"

namespace {

std::vector<std::string> g_seen;
void ind(BD_ADDR bda, UINT16 cid, UINT16, UINT8 id) { L2CA_ConnectRsp(bda, id, cid, L2CAP_CONN_OK, 0); }
void cfm(UINT16 cid, UINT16 result) { g_seen.push_back("cfm " + std::to_string(cid) + " " + std::to_string(result)); }
void cfg_ind(UINT16 cid, tL2CAP_CFG_INFO *) {
  tL2CAP_CFG_INFO r{};
  L2CA_ConfigRsp(cid, &r);
}
void cfg_cfm(UINT16, tL2CAP_CFG_INFO *c) { g_seen.push_back("cfg_cfm " + std::to_string(c->result)); }
void disc_ind(UINT16 cid, BOOLEAN ack) {
  g_seen.push_back("disc_ind " + std::to_string(ack));
  if (ack) L2CA_DisconnectRsp(cid);
}
void data(UINT16, BT_HDR *p) {
  g_seen.push_back("data " + std::to_string(p->len));
  GKI_freebuf(p);
}
void cong(UINT16, BOOLEAN on) { g_seen.push_back("cong " + std::to_string(on)); }
const tL2CAP_APPL_INFO kOwner = {ind, cfm, nullptr, cfg_ind, cfg_cfm, disc_ind, nullptr, nullptr, data, cong, nullptr};

BT_HDR *sdu(UINT16 n) {
  auto *p = static_cast<BT_HDR *>(GKI_getpoolbuf(HCI_ACL_POOL_ID));
  p->offset = L2CAP_MIN_OFFSET;
  p->len = n;
  p->layer_specific = 0;
  return p;
}

TEST(FakeL2cap, RecordsCallsAndDrivesTheOwner) {
  GKI_init();
  g_seen.clear();
  kit::FakeL2cap fake;
  const BD_ADDR peer = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(L2CA_Register(0x0003, &kOwner), 0x0003);
  // Outgoing: CIDs from 0x0040; the ERTM request keeps its mode record.
  tL2CAP_ERTM_INFO e{L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, 3, 3, 3, 3};
  EXPECT_EQ(L2CA_ConnectReq(0x0003, peer), 0x0040);
  EXPECT_EQ(L2CA_ErtmConnectReq(0x0003, peer, &e), 0x0041);
  ASSERT_NE(fake.ertm_info(0x0041), nullptr);
  EXPECT_EQ(fake.ertm_info(0x0041)->preferred_mode, L2CAP_FCR_ERTM_MODE);
  fake.refuse_next_connect();
  EXPECT_EQ(L2CA_ConnectReq(0x0003, peer), 0);
  fake.connect_cfm(0x0040, L2CAP_CONN_OK);
  // Incoming: the owner accepts and answers the configuration.
  UINT16 in = fake.peer_connect(0x0003, peer, 7);
  EXPECT_EQ(in, 0x0042);
  tL2CAP_CFG_INFO c{};
  fake.config_ind(in, c);
  fake.config_cfm(in, c);
  // Writes: congested after two, refused while congested, free again after the peer.
  fake.congest_after(2);
  EXPECT_EQ(L2CA_DataWrite(in, sdu(5)), L2CAP_DW_SUCCESS);
  EXPECT_EQ(L2CA_DataWrite(in, sdu(6)), L2CAP_DW_CONGESTED);
  EXPECT_EQ(L2CA_DataWrite(in, sdu(7)), L2CAP_DW_FAILED);
  fake.congestion(in, false);
  EXPECT_EQ(fake.take_sdus(in).size(), 2u);
  fake.data(in, {1, 2, 3});
  fake.disconnect_ind(in, true);
  EXPECT_EQ(fake.take_calls(),
            (std::vector<std::string>{"register psm=0x0003", "connect psm=0x0003 cid=0x0040",
                                      "ertm_connect psm=0x0003 cid=0x0041", "connect psm=0x0003 cid=0x0000",
                                      "connect_rsp cid=0x0042 id=7 result=0 status=0", "config_rsp cid=0x0042 result=0",
                                      "write cid=0x0042 len=5 flags=0", "write cid=0x0042 len=6 flags=0",
                                      "write cid=0x0042 len=7 refused", "disconnect_rsp cid=0x0042"}));
  EXPECT_EQ(g_seen, (std::vector<std::string>{"cfm 64 0", "cfg_cfm 0", "cong 0", "data 3", "disc_ind 1"}));
}

}  // namespace

// The message catalogue: every named id against the published list, unnamed ids, and
// lookups from many threads at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dtun_ids.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

// Checks the lookups between numeric ids and their text against expectations written out by hand.
// The list of id and name pairs drives two complementary tests: one walks the listed ids in both
// directions, the other sweeps the rest of the 16-bit range and expects the fallback text. A
// further test has several threads format fallback texts at once, and the last two pin subsystem
// names, port bases and tunnel id names. The tests share only the constant list, so they can run
// in any order. A message id that is added, removed or renamed needs the same edit in the list and
// in its expected size.
struct Named {
  uint16_t id;
  const char *name;
};

// The list of named ids, written out independently of the code's table.
const Named kList[] = {
    {0x1001, "VEXIF_REGISTER_SUBSYS_REQ"},
    {0x1002, "VEXIF_REGISTER_SUBSYS_RSP"},
    {0x1003, "VEXIF_UNREGISTER_SUBSYS_REQ"},
    {0x1004, "VEXIF_UNREGISTER_SUBSYS_RSP"},
    {0x1005, "VEXIF_CONNECT_REQ"},
    {0x1006, "VEXIF_CONNECT_RSP"},
    {0x1007, "VEXIF_CONNECT_IND"},
    {0x1008, "VEXIF_DISCONNECT_REQ"},
    {0x1009, "VEXIF_DISCONNECT_RSP"},
    {0x100A, "VEXIF_DISCONNECT_IND"},
    {0x100B, "VEXIF_LISTEN_REQ"},
    {0x100C, "VEXIF_SET_CONFIG"},
    {0x100D, "VEXIF_GET_CONFIG"},
    {0x100E, "VEXIF_DATA_CHAN_IND"},
    {0x100F, "VEXIF_DATA_CH_DISC_IND"},
    {0x1010, "VEXIF_SUBSYSTEM_ATTACHED"},
    {0x1011, "VEXIF_SUBSYSTEM_DETACHED"},
    {0x1012, "VEXIF_CONNECT_IND_ACK"},
    {0x1013, "VEXIF_DISC_RX_BUF_PENDING"},
    {0x1014, "VEXIF_NOTIFY_SLC_ESTABLISHED"},
    {0x1102, "VEXIF_DTUN_METHOD_CALL"},
    {0x1103, "VEXIF_DTUN_SIGNAL_EVT"},
    {0x110A, "VEXIF_FM_ENABLE"},
    {0x110B, "VEXIF_FM_DISABLE"},
    {0x110C, "VEXIF_FM_TUNE"},
    {0x110D, "VEXIF_FM_MUTE"},
    {0x110E, "VEXIF_FM_SEARCH"},
    {0x110F, "VEXIF_FM_SEARCH_ABORT"},
    {0x1110, "VEXIF_FM_SET_RDS_MODE"},
    {0x1111, "VEXIF_FM_SET_RDS_RBDS"},
    {0x1112, "VEXIF_FM_RDS_UPDATE"},
    {0x1113, "VEXIF_FM_AUDIO_MODE"},
    {0x1114, "VEXIF_FM_AUDIO_PATH"},
    {0x1115, "VEXIF_FM_SCAN_STEP"},
    {0x1116, "VEXIF_FM_SET_REGION"},
    {0x1117, "VEXIF_FM_CONFIGURE_DEEMPHASIS"},
    {0x1118, "VEXIF_FM_ESTIMATE_NFL"},
    {0x1119, "VEXIF_FM_GET_AUDIO_QUALITY"},
    {0x111A, "VEXIF_FM_CONFIGURE_SIGNAL_NOTIFICATION"},
    {0x111B, "VEXIF_FM_AF_JMP_EVT"},
    {0x111C, "VEXIF_FM_SET_VOLUME"},
    {0x111D, "VEXIF_FM_SET_VOLUME_EVT"},
    {0x1121, "VEXIF_FMTX_ENABLE"},
    {0x1122, "VEXIF_FMTX_DISABLE"},
    {0x1123, "VEXIF_FMTX_TXPOWER"},
    {0x1124, "VEXIF_FMTX_TXFREQ"},
    {0x1125, "VEXIF_FMTX_CONFIG"},
    {0x1126, "VEXIF_FMTX_SETMUTE"},
    {0x1127, "VEXIF_FMTX_INTF_NOTIF"},
    {0x1128, "VEXIF_FMTX_SEARCH_BEST_CHANS"},
    {0x1129, "VEXIF_FMTX_ABORT_SEARCH"},
    {0x112A, "VEXIF_FMTX_AUDIO_CHIRP"},
    {0x112F, "VEXIF_PR_ENABLE"},
    {0x1130, "VEXIF_PR_DISABLE"},
    {0x1131, "VEXIF_PR_GET_CAPS"},
    {0x1132, "VEXIF_PR_AUTH_RSP"},
    {0x1133, "VEXIF_PR_PRINT"},
    {0x1134, "VEXIF_PR_PARTIAL_IMAGE_RSP"},
    {0x1135, "VEXIF_PR_REF_OBJ_RSP"},
    {0x1136, "VEXIF_PR_ABORT"},
    {0x1137, "VEXIF_PR_CANCEL_BP_STATUS"},
    {0x1138, "VEXIF_PR_CARD_TO_XHTML"},
    {0x1139, "VEXIF_PR_CAL_TO_XHTML"},
    {0x113A, "VEXIF_PR_NOTE_TO_XHTML"},
    {0x113D, "VEXIF_PBS_ENABLE"},
    {0x113E, "VEXIF_PBS_DISABLE"},
    {0x113F, "VEXIF_PBS_AUTH_RSP"},
    {0x1140, "VEXIF_PBS_ACCESS_RSP"},
    {0x1143, "VEXIF_FTPS_ENABLE"},
    {0x1144, "VEXIF_FTPS_DISABLE"},
    {0x1145, "VEXIF_FTPS_CLOSE"},
    {0x1146, "VEXIF_FTPS_AUTH_RSP"},
    {0x1147, "VEXIF_FTPS_ACCESS_RSP"},
    {0x114A, "VEXIF_DG_ENABLE"},
    {0x114B, "VEXIF_DG_DISABLE"},
    {0x114C, "VEXIF_DG_LISTEN"},
    {0x114D, "VEXIF_DG_OPEN"},
    {0x114E, "VEXIF_DG_CLOSE"},
    {0x114F, "VEXIF_DG_SHUTDOWN"},
    {0x1150, "VEXIF_DG_SPP_CREATE"},
    {0x1151, "VEXIF_DG_SPP_DESTORY"},
    {0x1152, "VEXIF_DG_CONNECT_DATA_PATH"},
    {0x1153, "VEXIF_DG_RIL_FLOW_CTRL_REQ"},
    {0x1156, "VEXIF_HH_ENABLE"},
    {0x1157, "VEXIF_HH_DISABLE"},
    {0x1158, "VEXIF_HH_OPEN"},
    {0x1159, "VEXIF_HH_CLOSE"},
    {0x115A, "VEXIF_HH_VUP"},
    {0x115B, "VEXIF_HH_HID_INFO"},
    {0x115C, "VEXIF_HH_GET_PROTO"},
    {0x115D, "VEXIF_HH_SET_PROTO"},
    {0x115E, "VEXIF_HH_GET_RPT"},
    {0x115F, "VEXIF_HH_SET_RPT"},
    {0x1160, "VEXIF_HH_SEND_DATA"},
    {0x1163, "VEXIF_TST_SET_TESTMODE"},
    {0x1164, "VEXIF_TST_GET_TST_STATE"},
    {0x1165, "VEXIF_TST_SET_BTSNOOP_STATE"},
    {0x1166, "VEXIF_TST_GET_BTSNOOP_STATE"},
    {0x1167, "VEXIF_TST_TX_RX_TEST"},
    {0x1168, "VEXIF_TST_SEND_TST_CMD"},
    {0x116C, "VEXIF_SAPS_ENABLE"},
    {0x116D, "VEXIF_SAPS_DISABLE"},
    {0x116E, "VEXIF_SAPS_DISCONNECT"},
    {0x116F, "VEXIF_SAPS_STATUS"},
    {0x1170, "VEXIF_SAPS_CARD_STATUS"},
    {0x1171, "VEXIF_SAPS_READER_STATUS"},
    {0x1172, "VEXIF_SAPS_RIL_SIM_ON"},
    {0x1173, "VEXIF_SAPS_RIL_SIM_OFF"},
    {0x1174, "VEXIF_SAPS_RIL_SIM_RESET"},
    {0x1175, "VEXIF_SAPS_RIL_SIM_ATR"},
    {0x1176, "VEXIF_SAPS_RIL_SIM_APDU"},
    {0x1179, "VEXIF_BTS_RFC_BIND_REQ"},
    {0x117A, "VEXIF_BTS_RFC_BIND_RSP"},
    {0x117B, "VEXIF_BTS_RFC_LISTEN_REQ"},
    {0x117C, "VEXIF_BTS_RFC_LISTEN_RSP"},
    {0x117D, "VEXIF_BTS_RFC_LISTEN_CANCEL"},
    {0x117E, "VEXIF_BTS_RFC_CON_IND"},
    {0x117F, "VEXIF_BTS_RFC_CON_IND_ACK"},
    {0x1180, "VEXIF_BTS_RFC_CON_REQ"},
    {0x1181, "VEXIF_BTS_RFC_CON_RSP"},
    {0x1182, "VEXIF_BTS_RFC_CLOSE"},
    {0x1183, "VEXIF_BTS_RFC_CLOSE_CFM"},
    {0x1184, "VEXIF_BTS_RFC_DISC_IND"},
    {0x1185, "VEXIF_BTS_RFC_DISC_IND_ACK"},
    {0x1186, "VEXIF_BTS_RFC_LST_NOTIFY_DSOCK"},
    {0x1187, "VEXIF_BTS_L2C_LISTEN_REQ"},
    {0x1188, "VEXIF_BTS_L2C_LISTEN_RSP"},
    {0x1189, "VEXIF_BTS_L2C_CONNECT_REQ"},
    {0x118A, "VEXIF_BTS_L2C_CONNECT_RSP"},
    {0x118B, "VEXIF_BTS_L2C_DISC_REQ"},
    {0x118C, "VEXIF_BTS_L2C_DISC_RSP"},
    {0x118D, "VEXIF_BTS_L2C_DISC_IND"},
    {0x118E, "VEXIF_BTS_SCO_CON_REQ"},
    {0x118F, "VEXIF_BTS_SCO_CON_RSP"},
    {0x1191, "VEXIF_BTS_SCO_DISC_REQ"},
    {0x1192, "VEXIF_BTS_SCO_DISC_RSP"},
    {0x1193, "VEXIF_BTS_SCO_DISC_IND"},
    {0x1194, "VEXIF_BTS_EVT_ABORT"},
    {0x11A9, "VEXIF_DM_CMD"},
    {0x11AC, "VEXIF_AVRC_REMOTE_CMD_REQ"},
    {0x11AD, "VEXIF_AVRC_META_MSG_REQ"},
    {0x11AE, "VEXIF_AVRC_META_MSG_RSP"},
    {0x11B0, "VEXIF_VORPO_ENABLE_REQ"},
    {0x11B1, "VEXIF_VORPO_DISABLE_REQ"},
    {0x11B2, "VEXIF_VORPO_SEND_REQ"},
    {0x11B8, "VEXIF_PR_ENABLE_EVT"},
    {0x11B9, "VEXIF_PR_OPEN_EVT"},
    {0x11BA, "VEXIF_PR_PROGRESS_EVT"},
    {0x11BB, "VEXIF_PR_CLOSE_EVT"},
    {0x11BC, "VEXIF_PR_GETCAPS_EVT"},
    {0x11BD, "VEXIF_PR_AUTH_EVT"},
    {0x11BE, "VEXIF_PR_THUMBNAIL_EVT"},
    {0x11BF, "VEXIF_PR_PARTIAL_IMAGE_EVT"},
    {0x11C0, "VEXIF_PR_GET_OBJ_EVT"},
    {0x11C1, "VEXIF_PR_BP_DOC_CMPL_EVT"},
    {0x11C2, "VEXIF_PR_JOB_STATUS_EVT"},
    {0x11C5, "VEXIF_PBS_ENABLE_EVT"},
    {0x11C6, "VEXIF_PBS_OPEN_EVT"},
    {0x11C7, "VEXIF_PBS_CLOSE_EVT"},
    {0x11C8, "VEXIF_PBS_AUTH_EVT"},
    {0x11C9, "VEXIF_PBS_ACCESS_EVT"},
    {0x11CA, "VEXIF_PBS_OPER_CMPL_EVT"},
    {0x11CD, "VEXIF_FTPS_ENABLE_EVT"},
    {0x11CE, "VEXIF_FTPS_DISABLE_EVT"},
    {0x11CF, "VEXIF_FTPS_OPEN_EVT"},
    {0x11D0, "VEXIF_FTPS_CLOSE_EVT"},
    {0x11D1, "VEXIF_FTPS_AUTH_EVT"},
    {0x11D2, "VEXIF_FTPS_ACCESS_EVT"},
    {0x11D3, "VEXIF_FTPS_FILE_TRANSFER_IN_PRGS_CMPL_EVT"},
    {0x11D4, "VEXIF_FTPS_OPER_PUT_CMPL_EVT"},
    {0x11D5, "VEXIF_FTPS_OPER_GET_CMPL_EVT"},
    {0x11D6, "VEXIF_FTPS_OPER_DEL_CMPL_EVT"},
    {0x11D9, "VEXIF_DG_ENABLE_EVT"},
    {0x11DA, "VEXIF_DG_DISABLE_EVT"},
    {0x11DB, "VEXIF_DG_LISTEN_EVT"},
    {0x11DC, "VEXIF_DG_OPENING_EVT"},
    {0x11DD, "VEXIF_DG_OPEN_EVT"},
    {0x11DE, "VEXIF_DG_CLOSE_EVT"},
    {0x11DF, "VEXIF_DG_SHUTDOWN_EVT"},
    {0x11E0, "VEXIF_DG_RIL_FLOW_CTRL_EVT"},
    {0x11E3, "VEXIF_HH_ENABLE_EVT"},
    {0x11E4, "VEXIF_HH_DISABLE_EVT"},
    {0x11E5, "VEXIF_HH_OPEN_EVT"},
    {0x11E6, "VEXIF_HH_CLOSE_EVT"},
    {0x11E7, "VEXIF_HH_VUP_EVT"},
    {0x11E8, "VEXIF_HH_HID_INFO_EVT"},
    {0x11EB, "VEXIF_TST_SET_TESTMODE_RSP"},
    {0x11EC, "VEXIF_TST_GET_TST_STATE_RSP"},
    {0x11ED, "VEXIF_TST_SET_BTSNOOP_STATE_RSP"},
    {0x11EE, "VEXIF_TST_GET_BTSNOOP_STATE_RSP"},
    {0x11F4, "VEXIF_SAPS_ENABLE_EVT"},
    {0x11F5, "VEXIF_SAPS_DISABLE_EVT"},
    {0x11F6, "VEXIF_SAPS_OPEN_EVT"},
    {0x11F7, "VEXIF_SAPS_CLOSE_EVT"},
    {0x11F8, "VEXIF_SAPS_RIL_SIM_OPEN_EVT"},
    {0x11F9, "VEXIF_SAPS_RIL_SIM_CLOSE_EVT"},
    {0x11FA, "VEXIF_SAPS_RIL_SIM_ON_EVT"},
    {0x11FB, "VEXIF_SAPS_RIL_SIM_OFF_EVT"},
    {0x11FC, "VEXIF_SAPS_RIL_SIM_RESET_EVT"},
    {0x11FD, "VEXIF_SAPS_RIL_SIM_ATR_EVT"},
    {0x11FE, "VEXIF_SAPS_RIL_SIM_APDU_EVT"},
    {0x1203, "VEXIF_HCIUTILS_NOTIFY_EVT"},
    {0x1217, "VEXIF_FMTX_ENABLE_EVT"},
    {0x1218, "VEXIF_FMTX_DISABLE_EVT"},
    {0x1219, "VEXIF_FMTX_POWER_EVT"},
    {0x121A, "VEXIF_FMTX_SET_FREQ_EVT"},
    {0x121B, "VEXIF_FMTX_CFG_EVT"},
    {0x121C, "VEXIF_FMTX_MUTE_EVT"},
    {0x121D, "VEXIF_FMTX_INTF_EVT"},
    {0x121E, "VEXIF_FMTX_BCHNL_EVT"},
    {0x1222, "VEXIF_DM_EVT"},
    {0x1227, "VEXIF_VORPO_SEARCH_STARTED_EVT"},
    {0x1228, "VEXIF_VORPO_CONNECTED_EVT"},
    {0x1229, "VEXIF_VORPO_FINISHED_EVT"},
    {0x122A, "VEXIF_VORPO_TXRX_STATUS_EVT"},
};

// Builds the expected fallback with the id in decimal, so 0x1015 gives "Unknown message id 4117".
// Taking an int lets the full sweep pass its loop counter without a cast.
std::string unknown_text(int id) { return "Unknown message id " + std::to_string(id); }

TEST(VexifMsgCatalogue, EveryNamedIdHasItsName) {
  // Pins the number of rows, so a row lost from or added to the list stops the test here instead
  // of quietly changing what is covered.
  ASSERT_EQ(sizeof(kList) / sizeof(kList[0]), 215u);
  for (const Named &n : kList) {
    // Compares characters rather than pointers. EXPECT lets the loop go on, so one run reports
    // every mismatch, with the id printed in hex.
    EXPECT_STREQ(dump_msg_id(n.id), n.name) << std::hex << n.id;
    // The reverse lookup must lead back to the same id. It also means that two ids cannot share a
    // name, since a single result could not equal both.
    EXPECT_EQ(vexif_msg_id_by_name(n.name), n.id) << n.name;
  }
}

// Complements the list: whatever is not in it must have no name, including the gaps inside the
// numbered range, such as 0x1015 to 0x1101. A message named in the code but not listed here
// therefore fails.
TEST(VexifMsgCatalogue, EveryOtherIdIsUnnamed) {
  std::set<int> named;
  for (const Named &n : kList) named.insert(n.id);
  // The counter is an int on purpose: a uint16_t would wrap from 0xFFFF to 0 and the loop would
  // never end.
  for (int id = 0; id <= 0xFFFF; ++id) {
    if (named.count(id)) continue;
    // The std::string on the right makes this a comparison of contents. ASSERT stops at the first
    // wrong id, where EXPECT could print tens of thousands of failures.
    ASSERT_EQ(dump_msg_id(static_cast<uint16_t>(id)), unknown_text(id)) << id;
    // The two lookups differ for an unnamed id: this one returns null, so callers must check it,
    // while dump_msg_id still returns printable text.
    ASSERT_EQ(vexif_msg_name(static_cast<uint16_t>(id)), nullptr) << id;
  }
}

// Repeats the boundary cases with literal texts, so they do not depend on unknown_text being
// right.
TEST(VexifMsgCatalogue, EdgesOfTheTable) {
  EXPECT_STREQ(dump_msg_id(0x1001), "VEXIF_REGISTER_SUBSYS_REQ");
  EXPECT_STREQ(dump_msg_id(0x122A), "VEXIF_VORPO_TXRX_STATUS_EVT");
  // The first three ids each come directly after a run of named ones: 0x1014, 0x1168 and 0x11EE
  // are the last named before them. 0x1000 and 0x122B lie just outside the lowest and highest
  // named ids, and 0xFFFF is the largest value the type holds.
  const struct {
    uint16_t id;
    const char *text;
  } unnamed[] = {{0x1015, "Unknown message id 4117"},
                 {0x1169, "Unknown message id 4457"},
                 {0x11EF, "Unknown message id 4591"},
                 {0x1000, "Unknown message id 4096"},
                 {0x122B, "Unknown message id 4651"},
                 {0xFFFF, "Unknown message id 65535"}};
  for (const auto &u : unnamed) EXPECT_STREQ(dump_msg_id(u.id), u.text);
  // Zero means not found. It cannot be mistaken for a real result, because the sweep above
  // requires id 0 to be unnamed.
  EXPECT_EQ(vexif_msg_id_by_name("VEXIF_NO_SUCH"), 0);
  // A null name counts as not found and must not be dereferenced.
  EXPECT_EQ(vexif_msg_id_by_name(nullptr), 0);
}

// Each thread's text for an unnamed id stays its own while other threads format theirs.
TEST(VexifMsgCatalogue, UnnamedTextsOfManyThreadsStayApart) {
  constexpr int kThreads = 8;
  // One counter per thread, allocated before any thread starts. Each thread writes only its own
  // element and the vector never grows, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads are already
    // running. The counters are captured by reference and outlive the threads, which are joined
    // below.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 20000; ++i) {
        // Each thread has its own block of 1000 ids, so text from another thread can never look
        // right by chance. Thread 0 uses 8192 to 9191 and thread 7 uses 15192 to 16191, all above
        // the last named id 0x122A; 20000 rounds pass over the block 20 times.
        uint16_t id = static_cast<uint16_t>(0x2000 + t * 1000 + i % 1000);
        // The pointer is kept, not copied, and read only after the next lookup, so an overwrite of
        // the text in between would show up.
        const char *text = dump_msg_id(id);
        const char *named = dump_msg_id(0x1002);  // a named lookup between must not disturb it
        if (unknown_text(id) != text || std::strcmp(named, "VEXIF_REGISTER_SUBSYS_RSP") != 0)
          ++failures[t];
      }
    });
  }
  // Joining comes before the counters are read, and a std::thread destroyed while still joinable
  // would terminate the program.
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Covers subsystem lookup by number, by name and by decimal text, then the first port of each
// listed subsystem.
TEST(VexifProto, SubsystemNamesAndPorts) {
  EXPECT_STREQ(vexif_sub_name(SUB_DTUN), "DTUN");
  EXPECT_STREQ(vexif_sub_name(SUB_DBG), "DBG");
  // An unknown number yields an empty string, not null; EXPECT_STREQ would reject null here.
  EXPECT_STREQ(vexif_sub_name(23), "");
  // Lower case is accepted, and so is a number as text. The number is range-checked: "16"
  // resolves, while "23" fails with -1 just as an unknown word does.
  EXPECT_EQ(vexif_sub_by_name("ag"), SUB_AG);
  EXPECT_EQ(vexif_sub_by_name("16"), SUB_BTS);
  EXPECT_EQ(vexif_sub_by_name("23"), -1);
  EXPECT_EQ(vexif_sub_by_name("nope"), -1);
  // Bases are starting points to which a subport is added: the server tests expect SUB_SPP subport
  // 4 at 9006, right below SUB_AG's 9007, so moving one base can run into its neighbour. Three
  // subsystems share 65278, so that value does not identify one.
  const struct {
    int sub, base;
  } ports[] = {{SUB_DTUN, 9001}, {SUB_SPP, 9002}, {SUB_AG, 9007},   {SUB_AV, 9038},
               {SUB_FM, 9039},   {SUB_SCO, 9040}, {SUB_PBS, 9041},  {SUB_FTPS, 9042},
               {SUB_DUN, 9043},  {SUB_HH, 9046},  {SUB_TEST, 9047}, {SUB_SAPS, 9048},
               {SUB_BTS, 9049},  {SUB_AVRC, 9114}, {SUB_FMTX, 65278}, {SUB_DBG, 65278},
               {SUB_CTRL, 65278}};
  for (const auto &p : ports) EXPECT_EQ(vexif_port_base(p.sub), p.base) << p.sub;
}

// Methods and signals share one numbering: methods end at the marker 37, signals begin at the
// marker 38, and 76 is the last valid id. The markers have names too, so having a name does not
// make an id callable.
TEST(VexifProto, TunnelIdNames) {
  EXPECT_STREQ(dtun_id_name(0), "DTUN_METHOD_BEGIN");
  EXPECT_STREQ(dtun_id_name(2), "DTUN_METHOD_DM_START_DISCOVERY");
  EXPECT_STREQ(dtun_id_name(37), "DTUN_METHOD_END");
  EXPECT_STREQ(dtun_id_name(38), "DTUN_SIG_BEGIN");
  EXPECT_STREQ(dtun_id_name(39), "DTUN_SIG_DM_LOCAL_INFO");
  EXPECT_STREQ(dtun_id_name(54), "DTUN_SIG_DM_LINK_UP");
  EXPECT_STREQ(dtun_id_name(76), "DTUN_SIG_OP_STORE_VCARD");
  EXPECT_STREQ(dtun_id_name(77), "invalid id");
  // The low byte of 0x0102 is 2, a valid method, so a lookup that cut the id to one byte would
  // wrongly return a name here.
  EXPECT_STREQ(dtun_id_name(0x0102), "invalid id");
  EXPECT_EQ(dtun_id_by_name("DTUN_SIG_DM_DISCOVERY_STARTED"), 40);
}

}  // namespace

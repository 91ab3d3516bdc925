// The object push glue through the tunnel's method table and the modules' call-backs: the
// object push modules and the vCard store are recording fakes (btapp_op_set_ops), signals
// are read byte for byte from the device-management fake, files live in a platform tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "btapp_fake.h"
#include "btapp_op.h"
#include "platform_tree.h"

namespace {

using btapp_fake::call;
using btapp_fake::Fake;
using V = std::vector<std::string>;
using Bytes = std::vector<UINT8>;

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};
const char kFolder[] = "/data/data/com.zelkor.bt.app.opp/";

// ---- The glue's neighbours, recorded
V g_calls;
// Read by the glue through the table as its clock. Ten ticks make a second, as the steps in
// OpProgress show.
UINT32 g_tick;
UINT8 g_built = 1;
// Consumed from the front, one answer per store call. When it runs empty the store answers a
// zeroed result.
std::vector<tBTAPP_OP_STORE_RESULT> g_store;  // answers of the store, in order
std::string addr(const BD_ADDR a) {
  // Room for six pairs of digits, five colons and the NUL.
  char t[18];
  btapp_bd_str(a, t);
  return t;
}
// Matched to the members of tBTAPP_OP_OPS by position. The recorders are globals because these
// lambdas capture nothing.
const tBTAPP_OP_OPS kRec = {
    [](UINT8 sec, tBTA_OPC_CBACK *cb, BOOLEAN single, UINT8 option, UINT8 app) {
      // The ending " cb" proves that the glue registered its real call-back, since a wrong pointer
      // would end the text in " ?". The tests call that function directly to raise the module's
      // events.
      g_calls.push_back("opc_enable " + std::to_string(sec) + " " + std::to_string(single) + " " +
                        std::to_string(option) + " " + std::to_string(app) + (cb == btui_opc_cback ? " cb" : " ?"));
    },
    [] { g_calls.push_back("opc_close"); },
    [](const BD_ADDR a, tBTA_OP_FMT f, const char *p) {
      g_calls.push_back("opc_push " + addr(a) + " " + std::to_string(f) + " " + p);
    },
    [](const BD_ADDR a, const char *p) { g_calls.push_back("opc_pull " + addr(a) + " " + p); },
    [](const BD_ADDR a, const char *s, const char *r) {
      g_calls.push_back("opc_exch " + addr(a) + " " + s + " " + r);
    },
    [](UINT8 sec, UINT8 fmts, const char *name, tBTA_OPS_CBACK *cb, UINT8 option, UINT8 app) {
      g_calls.push_back("ops_enable " + std::to_string(sec) + " " + std::to_string(fmts) + " " + name + " " +
                        std::to_string(option) + " " + std::to_string(app) + (cb == bta_ops_cback ? " cb" : " ?"));
    },
    [] { g_calls.push_back("ops_close"); },
    [](tBTA_OP_OPER o, tBTA_OP_ACCESS a, const char *p) {
      g_calls.push_back("ops_rsp " + std::to_string(o) + " " + std::to_string(a) + " " + p);
    },
    [] { return g_tick; },
    [](const char *ref, const char *path) {
      g_calls.push_back(std::string("build ") + ref + " " + path);
      return g_built;
    },
    [](const char *path, UINT8 mode, tBTAPP_OP_STORE_RESULT *out) {
      g_calls.push_back(std::string("store ") + path + " " + std::to_string(mode));
      *out = tBTAPP_OP_STORE_RESULT{};
      if (!g_store.empty()) {
        *out = g_store.front();
        // The answer is removed once used, so several cards in one file can get different results.
        g_store.erase(g_store.begin());
      }
    },
};

// With nul false it builds a text that lacks its end mark, which the glue must refuse instead of
// reading on.
Bytes text(const std::string &s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}
Bytes peer(const Bytes &tail = {}) {
  Bytes b(6 + tail.size());
  std::memcpy(b.data(), kPeer, 6);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!tail.empty()) std::memcpy(b.data() + 6, tail.data(), tail.size());
  return b;
}
// The NUL-terminated text of a signal field.
std::string field(const Bytes &p, size_t at, size_t cap) {
  // Stops at the NUL, at the field's capacity or at the end of the message, whichever comes first,
  // so a short signal fails a comparison and is not read past its end.
  size_t n = 0;
  while (n < cap && at + n < p.size() && p[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char *>(p.data() + at), n);
}
UINT32 u32(const Bytes &p, size_t at) {
  // The top byte is cast before the shift, since moving a value of 0x80 or more up by 24 bits
  // would not fit a signed int.
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<UINT32>(p[at + 3]) << 24;
}

class OpGlue : public ::testing::Test {
 protected:
  // The table has to be in place before btapp_ops_init, which enables the server through it. That
  // call is then dropped, so tests start from an empty record.
  void SetUp() override {
    g_calls.clear();
    g_store.clear();
    g_tick = 1000;
    g_built = 1;
    btapp_op_set_ops(&kRec);
    btapp_ops_init();
    g_calls.clear();
  }
  void TearDown() override {
    btapp_op_set_ops(nullptr);
    // Part of the verdict of every test in this fixture: a message or signal buffer left allocated
    // shows up here and not in the test's own checks.
    EXPECT_TRUE(fake_.pools_as_found());
  }
  // Hands over the record and empties it, so each comparison covers just the calls made since the
  // last one.
  V take() {
    V c;
    c.swap(g_calls);
    return c;
  }
  // Plays both halves of enabling, the framework's request and the module's answer, and then drops
  // the calls and signals they caused.
  void enable_client() {
    call(DTUN_METHOD_OPC_ENABLE, {});
    btui_opc_cback(BTA_OPC_ENABLE_EVT, nullptr);
    take();
    fake_.take_sigs();
  }
  // An access request of the server, as the module raises it on the BTU task.
  void access(tBTA_OP_OPER oper, const char *name, UINT32 size = 69, tBTA_OP_FMT fmt = BTA_OP_VCARD21_FMT) {
    tBTA_OPS d{};
    d.access.p_name = const_cast<char *>(name);
    d.access.size = size;
    std::strcpy(d.access.dev_name, "Peer phone");
    std::memcpy(d.access.bd_addr, kPeer, 6);
    d.access.oper = oper;
    d.access.format = fmt;
    bta_ops_cback(BTA_OPS_ACCESS_EVT, &d);
  }
  // Starts a new connection. The glue forgets an earlier refusal at this point, so tests call it
  // again to be asked afresh.
  void open_server() {
    tBTA_OPS d{};
    std::memcpy(d.bd_addr, kPeer, 6);
    bta_ops_cback(BTA_OPS_OPEN_EVT, &d);
  }
  std::string path(const std::string &p) const { return tree_.root() + p; }
  bool exists(const std::string &p) const { return access_ok(path(p)); }
  // The leading colons are needed because the fixture's own access() hides the C library's.
  static bool access_ok(const std::string &abs) { return ::access(abs.c_str(), F_OK) == 0; }

  // Both members are built before SetUp runs, so the glue already finds the file tree and the
  // signal recorder when it starts.
  PlatformTree tree_;
  Fake fake_;
};

TEST(OpFormat, ExtensionsAnywhereInTheLowerCasedPath) {
  const struct {
    const char *path;
    tBTA_OP_FMT fmt;
  } kCases[] = {
      {"/sdcard/CARD.VCF", BTA_OP_VCARD21_FMT}, {"/sdcard/c.vcd", BTA_OP_VCARD30_FMT},
      {"/sdcard/e.vcs", BTA_OP_VCAL_FMT},       {"/sdcard/e.Ics", BTA_OP_ICAL_FMT},
      {"/sdcard/n.vnt", BTA_OP_VNOTE_FMT},      {"/sdcard/m.vmg", BTA_OP_VMSG_FMT},
      {"/sdcard/notes.txt", BTA_OP_OTHER_FMT},  {"/sdcard/vcf", BTA_OP_OTHER_FMT},
      // The extensions are looked for in this order, anywhere in the path.
      {"/sdcard/x.vcf.d/a.jpg", BTA_OP_VCARD21_FMT}, {"/sdcard/a.vcs.vcf", BTA_OP_VCARD21_FMT},
  };
  // "/sdcard/vcf" comes out as other because the dot belongs to the extension that is looked for.
  for (const auto &c : kCases) EXPECT_EQ(btapp_op_get_format(c.path), c.fmt) << c.path;
}

TEST(OpSplit, PartNamesCutAtTheLastComponentsDot) {
  const struct {
    const char *path;
    int n;
    const char *want;
  } kCases[] = {
      {"/d/cards.vcf", 1, "/d/cards-1.vcf"},
      {"/d/a.b.vcf", 3, "/d/a.b-3.vcf"},
      {"/d.x/cards", 2, "/d.x/cards-2"},  // a folder's dot is not the extension
      {"/d/.vcf", 1, "/d/.vcf-1"},
      {"cards", 4, "cards-4"},
  };
  char out[BTUI_OP_PATH_LEN];
  for (const auto &c : kCases) {
    // A dot counts as the start of an extension only inside the last component and not as its
    // first character. So "/d/.vcf" becomes "/d/.vcf-1", while "/d/a.b.vcf" is cut at its second
    // dot and gives "/d/a.b-3.vcf".
    ASSERT_TRUE(btapp_op_part_name(c.path, c.n, out, sizeof(out))) << c.path;
    EXPECT_STREQ(out, c.want);
  }
  // 511 letters and "-10" make 514 characters. The function reports failure and does not hand out
  // a shortened name, which could collide with another file.
  EXPECT_FALSE(btapp_op_part_name(std::string(511, 'a').c_str(), 10, out, sizeof(out))) << "does not fit";
}

TEST(OpProgress, FirstStepAndThenOncePerSecond) {
  tBTUI_OP_PROGRESS prog{};
  const struct {
    UINT32 tick;
    UINT8 oper;
    UINT16 bytes;
    bool due;
    UINT32 total;
  } kSteps[] = {
      {100, 1, 500, true, 500},    // the first step of an operation
      {105, 1, 500, false, 1000},  // half a second later
      {110, 1, 500, false, 1500},  // exactly one second after the last signal
      {111, 1, 500, true, 2000},   // more than a second
      {112, 2, 300, true, 300},    // a new operation restarts the count
  };
  // The byte count grows on silent steps too, so the signal at tick 111 reports 2000 and not just
  // its own 500. Ten ticks after tick 100 is not yet enough, eleven is. At 112 the operation
  // changes from 1 to 2, which is due at once and starts again from 300.
  for (const auto &s : kSteps) {
    tBTA_OP_PROGRESS step{0xFFFFFFFF, s.bytes, s.oper};
    EXPECT_EQ(btapp_op_progress(prog, step, s.tick) != 0, s.due) << s.tick;
    EXPECT_EQ(prog.bytes, s.total);
  }
}

TEST_F(OpGlue, StartUpEnablesTheServerWithItsSettings) {
  // SetUp has already started the server and dropped the record, so start-up is run once more to
  // look at its call.
  btapp_op_set_ops(&kRec);
  btapp_ops_init();
  // Security 1, formats 127, which the log line below shows as 0x7f, the service name, option 1
  // and application 0.
  EXPECT_EQ(take(), V({"ops_enable 1 127 Object Push 1 0 cb"}));
  EXPECT_STREQ(btui_op_cfg.exchange_folder, kFolder);
  EXPECT_STREQ(btui_op_cfg.owner_vcard, "op_default.vcf");
  EXPECT_TRUE(exists(kFolder)) << "the exchange folder is made for the call-outs";
  EXPECT_TRUE(tree_.log_contains("OPS Supported Formats = 0x7f"));
  btapp_opc_init();
  EXPECT_TRUE(tree_.log_contains("**** Starting DTUN [OPC] Interface ****"));
  EXPECT_TRUE(take().empty()) << "the client is enabled by the framework, not at start-up";
}

TEST_F(OpGlue, ClientRequestsWaitForTheEnableAndNameThePeer) {
  // These two are well formed, so the missing enable is the reason they produce no call.
  call(DTUN_METHOD_OPC_PUSH_OBJECT, peer(text("/sdcard/Card.VCF")));
  call(DTUN_METHOD_OPC_PULL_VCARD, peer());
  EXPECT_TRUE(take().empty()) << "ignored until the client is enabled";

  call(DTUN_METHOD_OPC_ENABLE, {});
  EXPECT_EQ(take(), V({"opc_enable 0 0 1 0 cb"}));
  btui_opc_cback(BTA_OPC_ENABLE_EVT, nullptr);
  auto sigs = fake_.take_sigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].id, DTUN_SIG_OPC_ENABLE);
  EXPECT_TRUE(sigs[0].params.empty());

  call(DTUN_METHOD_OPC_PUSH_OBJECT, peer(text("/sdcard/Card.VCF")));
  call(DTUN_METHOD_OPC_PUSH_OBJECT, peer(text("/sdcard/notes.txt")));
  call(DTUN_METHOD_OPC_PUSH_OBJECT, peer(text("/sdcard/x.jpg", false)));  // no NUL: dropped
  call(DTUN_METHOD_OPC_PUSH_OBJECT, Bytes(kPeer, kPeer + 5));               // short: dropped
  call(DTUN_METHOD_OPC_PULL_VCARD, peer());
  // Five bytes cannot hold an address, so this pull is dropped just like the short push above.
  call(DTUN_METHOD_OPC_PULL_VCARD, Bytes(kPeer, kPeer + 5));
  call(DTUN_METHOD_OPC_CLOSE, {});
  call(DTUN_METHOD_OPS_CLOSE, {});
  // Five calls for eight requests: two pushes and one pull were malformed. Card.VCF goes out as
  // format 1 although its extension is in capitals, and notes.txt as 255. A pull names the
  // exchange folder as the place to store the card.
  EXPECT_EQ(take(), V({"opc_push 00:11:22:33:44:01 1 /sdcard/Card.VCF", "opc_push 00:11:22:33:44:01 255 /sdcard/notes.txt",
                       std::string("opc_pull 00:11:22:33:44:01 ") + kFolder, "opc_close", "ops_close"}));
  EXPECT_TRUE(fake_.take_sigs().empty());
}

TEST_F(OpGlue, ExchangeNeedsTheOwnerCard) {
  enable_client();
  call(DTUN_METHOD_OPC_EXCH_VCARD, peer());
  // The owner card does not exist yet, so nothing goes to the module. The framework is told
  // instead which file it has to provide.
  EXPECT_TRUE(take().empty());
  auto sigs = fake_.take_sigs();
  ASSERT_EQ(sigs.size(), 1u);
  EXPECT_EQ(sigs[0].id, DTUN_SIG_OP_OWNER_VCARD_NOT_SET);
  // The path field has a fixed size of 512 characters and a NUL, whatever the length of the path
  // in it.
  ASSERT_EQ(sigs[0].params.size(), 513u);
  EXPECT_EQ(field(sigs[0].params, 0, 513), std::string(kFolder) + "op_default.vcf");

  tree_.write_file(std::string(kFolder) + "op_default.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  call(DTUN_METHOD_OPC_EXCH_VCARD, peer());
  // The first path is the card to send and the second the folder for the one that comes back.
  EXPECT_EQ(take(), V({std::string("opc_exch 00:11:22:33:44:01 ") + kFolder + "op_default.vcf " + kFolder}));

  // An absolute owner card is used as it stands.
  tree_.write_file("/sdcard/me.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  call(DTUN_METHOD_OP_SET_OWNER_VCARD, text("/sdcard/me.vcf"));
  call(DTUN_METHOD_OPC_EXCH_VCARD, peer());
  EXPECT_EQ(take(), V({std::string("opc_exch 00:11:22:33:44:01 /sdcard/me.vcf ") + kFolder}));
  EXPECT_TRUE(fake_.take_sigs().empty());
}

TEST_F(OpGlue, ClientEventsBecomeSignalsByteForByte) {
  enable_client();
  btui_opc_cback(BTA_OPC_OPEN_EVT, nullptr);
  tBTA_OPC d{};
  d.prog = {1200, 700, BTA_OP_OPER_PUSH};
  // At tick 1000 this is the first step and gives a signal with 700 bytes. At 1002 the count rises
  // to 1400 in silence. At 1012, twelve ticks after the last signal, 100 more make 1500 and a
  // second signal is due.
  btui_opc_cback(BTA_OPC_PROGRESS_EVT, &d);
  g_tick += 2;
  btui_opc_cback(BTA_OPC_PROGRESS_EVT, &d);  // within a second: no signal
  g_tick += 10;
  d.prog = {0xFFFFFFFF, 100, BTA_OP_OPER_PUSH};
  btui_opc_cback(BTA_OPC_PROGRESS_EVT, &d);
  char pushed[] = "/sdcard/Card.VCF";
  d.object = {pushed, BTA_OPC_OK};
  btui_opc_cback(BTA_OPC_PSHD_EVT, &d);
  char got[] = "peer.vcf";
  // The received object carries a bare file name, to which the glue adds the exchange folder. The
  // pushed one above keeps the path it was sent from.
  d.object = {got, BTA_OPC_NOT_FOUND};
  btui_opc_cback(BTA_OPC_OBJECT_EVT, &d);
  d.status = BTA_OPC_FAIL;
  btui_opc_cback(BTA_OPC_CLOSE_EVT, &d);
  EXPECT_EQ(btui_opc_cb.connected, 0);

  auto s = fake_.take_sigs();
  // Seven events give six signals, the progress step at tick 1002 being the silent one.
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].id, DTUN_SIG_OPC_OPEN);
  EXPECT_TRUE(s[0].params.empty());
  EXPECT_EQ(s[1].id, DTUN_SIG_OPC_PROGRESS);
  EXPECT_EQ(s[1].params, Bytes({0xB0, 0x04, 0, 0, 0xBC, 0x02, 0, 0}));  // 1200, 700
  // 0xFFFFFFFF means that the peer gave no size; the framework sees 0 in its place. 1500 is
  // 0x05DC, sent low byte first.
  EXPECT_EQ(s[2].params, Bytes({0, 0, 0, 0, 0xDC, 0x05, 0, 0})) << "size unknown as 0; 1500 so far";
  EXPECT_EQ(s[3].id, DTUN_SIG_OPC_OBJECT_PUSHED);
  // One status byte and a path field of 513 bytes.
  ASSERT_EQ(s[3].params.size(), 514u);
  EXPECT_EQ(s[3].params[0], 0);
  EXPECT_EQ(field(s[3].params, 1, 513), "/sdcard/Card.VCF");
  EXPECT_EQ(s[4].id, DTUN_SIG_OPC_OBJECT_RECEIVED);
  ASSERT_EQ(s[4].params.size(), 514u);
  EXPECT_EQ(s[4].params[0], 2);
  EXPECT_EQ(field(s[4].params, 1, 513), std::string(kFolder) + "peer.vcf");
  EXPECT_EQ(s[5].id, DTUN_SIG_OPC_CLOSE);
  EXPECT_EQ(s[5].params, Bytes({1}));
}

TEST_F(OpGlue, PushAccessRequestCarriesTheFieldsAtTheirOffsets) {
  open_server();
  access(BTA_OP_OPER_PUSH, "card.vcf", 785);
  EXPECT_TRUE(take().empty()) << "the framework is asked";
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].id, DTUN_SIG_OPS_OPEN);
  EXPECT_EQ(s[1].id, DTUN_SIG_OPS_ACCESS_REQUEST);
  const Bytes &p = s[1].params;
  // The fields lie end to end: device name 248 bytes, address text 18, operation 1, format 1, path
  // 513 and object size 4. That puts the operation at 266, the path at 268 and the size at 781.
  ASSERT_EQ(p.size(), 785u);
  EXPECT_EQ(field(p, 0, 248), "Peer phone");
  EXPECT_EQ(field(p, 248, 18), "00:11:22:33:44:01");
  // The NUL of the address text, 17 characters after offset 248. The operation follows directly,
  // so an address text one byte longer would run into it.
  EXPECT_EQ(p[265], 0);
  EXPECT_EQ(p[266], BTA_OP_OPER_PUSH);
  EXPECT_EQ(p[267], BTA_OP_VCARD21_FMT);
  EXPECT_EQ(field(p, 268, 513), std::string(kFolder) + "card.vcf");
  EXPECT_EQ(u32(p, 781), 785u);
}

// Builds the framework's answer: the operation, the access code, then the full path with its NUL.
// The tests use 0 to allow and 1 to refuse.
Bytes grant(UINT8 oper, UINT8 acc, const std::string &path) {
  Bytes b = {oper, acc};
  Bytes t = text(path);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

TEST_F(OpGlue, ARefusedPushRefusesTheConnectionsNextOnesUnasked) {
  const std::string full = std::string(kFolder) + "a.vcf";
  open_server();
  access(BTA_OP_OPER_PUSH, "a.vcf");
  call(DTUN_METHOD_OP_GRANT_ACCESS, grant(1, 1, full));
  EXPECT_EQ(take(), V({"ops_rsp 1 1 " + full}));
  fake_.take_sigs();
  access(BTA_OP_OPER_PUSH, "b.vcf");
  // The automatic refusal carries the bare name as it came from the module, while the framework's
  // answer above carries the full path.
  EXPECT_EQ(take(), V({"ops_rsp 1 1 b.vcf"})) << "refused without asking";
  EXPECT_TRUE(fake_.take_sigs().empty());
  EXPECT_TRUE(tree_.log_contains("Object Transfer: PUSH Access request: DENIED for:"));

  // A new connection asks again, and an allowed push keeps asking.
  open_server();
  access(BTA_OP_OPER_PUSH, "b.vcf");
  call(DTUN_METHOD_OP_GRANT_ACCESS, grant(1, 0, std::string(kFolder) + "b.vcf"));
  access(BTA_OP_OPER_PUSH, "c.vcf");
  // The request for c.vcf has been passed to the framework and waits there, so a single response
  // is on record.
  EXPECT_EQ(take(), V({"ops_rsp 1 0 " + std::string(kFolder) + "b.vcf"}));
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1].id, DTUN_SIG_OPS_ACCESS_REQUEST);
  EXPECT_EQ(s[2].id, DTUN_SIG_OPS_ACCESS_REQUEST);
}

TEST_F(OpGlue, NamesThatLeaveTheFolderOrDoNotFitAreRefusedUnasked) {
  const std::string long_name(256, 'n');
  const char *kNames[] = {"", ".", "..", "../x.vcf", "a/b.vcf", long_name.c_str()};
  open_server();
  fake_.take_sigs();
  // Empty names, the dot names, a name with a slash and one of 256 characters are turned down
  // before the framework sees them. Otherwise "../x.vcf" would lead out of the exchange folder.
  for (const char *n : kNames) {
    access(BTA_OP_OPER_PUSH, n);
    EXPECT_EQ(take(), V({std::string("ops_rsp 1 1 ") + n})) << n;
  }
  // A folder so long that folder and name pass 512 characters.
  call(DTUN_METHOD_OP_SET_EXCHANGE_FOLDER, text("/" + std::string(500, 'f') + "/"));
  access(BTA_OP_OPER_PUSH, "0123456789ab.vcf");
  EXPECT_EQ(take(), V({"ops_rsp 1 1 0123456789ab.vcf"}));
  // An operation that is neither push nor pull is still answered, with its own number sent back,
  // so the module is not left waiting.
  access(7, "x");
  EXPECT_EQ(take(), V({"ops_rsp 7 1 x"}));
  EXPECT_TRUE(fake_.take_sigs().empty());
  EXPECT_TRUE(tree_.log_contains("ERROR: invalid filepath!!!"));
  EXPECT_TRUE(tree_.log_contains("ERROR: invalid OPS operation type 7"));
}

TEST_F(OpGlue, PullOfAMissingOwnerCardAnswersNotSupported) {
  const std::string owner = std::string(kFolder) + "op_default.vcf";
  open_server();
  // A pull names no file; the glue fills in the owner card's path, as the signal shows.
  access(BTA_OP_OPER_PULL, "");
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].params[266], BTA_OP_OPER_PULL);
  EXPECT_EQ(field(s[1].params, 268, 513), owner);

  // The framework allows the pull, but the file is missing when the answer is handled. The peer
  // gets code 2 in place of 0, the framework is told which card to provide, and the connection
  // counts as refused for further pulls.
  call(DTUN_METHOD_OP_GRANT_ACCESS, grant(2, 0, owner));
  EXPECT_EQ(take(), V({"ops_rsp 2 2 " + owner}));
  s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, DTUN_SIG_OP_OWNER_VCARD_NOT_SET);
  EXPECT_EQ(field(s[0].params, 0, 513), owner);
  access(BTA_OP_OPER_PULL, "");
  EXPECT_EQ(take(), V({"ops_rsp 2 1 "})) << "the connection's next pull is refused unasked";

  tree_.write_file(owner, "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // Needed besides writing the file, because the refusal remembered from the last connection would
  // still block the pull.
  open_server();
  access(BTA_OP_OPER_PULL, "");
  call(DTUN_METHOD_OP_GRANT_ACCESS, grant(2, 0, owner));
  call(DTUN_METHOD_OP_GRANT_ACCESS, grant(3, 0, owner));
  call(DTUN_METHOD_OP_GRANT_ACCESS, Bytes({1, 0, 'x'}));  // path without its NUL: dropped
  // Operation 3 is unknown and gets code 2 even though the framework said 0 and the file exists.
  // The third grant leaves no trace among the calls.
  EXPECT_EQ(take(), V({"ops_rsp 2 0 " + owner, "ops_rsp 3 2 " + owner}));
  EXPECT_TRUE(tree_.log_contains("ERROR: btapp_op_grant_access. Invalid operation 3"));
}

TEST_F(OpGlue, ServerEventsBecomeSignals) {
  tBTA_OPS d{};
  char name[] = "photo.jpg";
  d.object = {name, BTA_OP_OTHER_FMT};
  bta_ops_cback(BTA_OPS_OBJECT_EVT, &d);
  d.prog = {4000, 1000, BTA_OP_OPER_PUSH};
  bta_ops_cback(BTA_OPS_PROGRESS_EVT, &d);
  bta_ops_cback(BTA_OPS_CLOSE_EVT, &d);
  // An event number without a handler leaves a log line and no signal, hence three signals for
  // four events.
  bta_ops_cback(9, &d);
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].id, DTUN_SIG_OPS_OBJECT_RECEIVED);
  ASSERT_EQ(s[0].params.size(), 514u);
  // The first byte is the object's format here, 0xFF for other, whereas the client's signal of the
  // same size starts with a status.
  EXPECT_EQ(s[0].params[0], 0xFF);
  EXPECT_EQ(field(s[0].params, 1, 513), std::string(kFolder) + "photo.jpg");
  EXPECT_EQ(s[1].id, DTUN_SIG_OPS_PROGRESS);
  EXPECT_EQ(s[1].params, Bytes({0xA0, 0x0F, 0, 0, 0xE8, 0x03, 0, 0}));
  EXPECT_EQ(s[2].id, DTUN_SIG_OPS_CLOSE);
  EXPECT_TRUE(s[2].params.empty());
  EXPECT_TRUE(tree_.log_contains("OPS event:9"));
}

TEST_F(OpGlue, OwnerCardAndFolderSettings) {
  const struct {
    std::string value;
    const char *log;  // nullptr: taken
  } kOwner[] = {
      {"", "ERROR setting owner vcard. No file path specified."},
      {std::string(480, 'p'), "ERROR setting owner vcard. Path length exceeded. path_length=513 "},
      {"/" + std::string(256, 'p'), "ERROR setting owner vcard. Filename length exceeded. filename_length=256 "},
      {"mine.vcf", nullptr},
  };
  for (const auto &c : kOwner) {
    tree_.clear_log();
    call(DTUN_METHOD_OP_SET_OWNER_VCARD, text(c.value));
    if (c.log != nullptr) {
      EXPECT_TRUE(tree_.log_contains(c.log)) << c.log;
      // A refused value leaves the old setting in place.
      EXPECT_STREQ(btui_op_cfg.owner_vcard, "op_default.vcf");
    } else {
      EXPECT_EQ(btui_op_cfg.owner_vcard, c.value);
    }
  }
  call(DTUN_METHOD_OP_SET_EXCHANGE_FOLDER, text("/sdcard/inbox"));
  // The missing slash is added when the folder is set, so file names can be appended to it
  // directly.
  EXPECT_STREQ(btui_op_cfg.exchange_folder, "/sdcard/inbox/");
  EXPECT_TRUE(tree_.log_contains("btapp_op_set_exchange_folder(/sdcard/inbox/)"));
  char owner[BTUI_OP_PATH_LEN];
  ASSERT_TRUE(btapp_op_owner_path(owner));
  // The owner card was stored as a relative name, so its path is formed on demand and follows the
  // new folder.
  EXPECT_STREQ(owner, "/sdcard/inbox/mine.vcf");
  // A folder that cannot keep its "/" is refused whole.
  call(DTUN_METHOD_OP_SET_EXCHANGE_FOLDER, text(std::string(512, 'f')));
  call(DTUN_METHOD_OP_SET_EXCHANGE_FOLDER, text("/x", false));
  EXPECT_STREQ(btui_op_cfg.exchange_folder, "/sdcard/inbox/");
}

TEST_F(OpGlue, CreateVcardAnswersTheBuildAndItsTarget) {
  // The reference takes a fixed field of 50 bytes, padded with zeros, and the target path follows
  // it.
  Bytes m(50, 0);
  const std::string ref = "content://contacts/people/7";
  std::memcpy(m.data(), ref.data(), ref.size());
  Bytes t = text("/sdcard/7.vcf");
  m.insert(m.end(), t.begin(), t.end());
  call(DTUN_METHOD_OP_CREATE_VCARD, m);
  g_built = 0;
  call(DTUN_METHOD_OP_CREATE_VCARD, m);
  Bytes unterminated(50, 'r');  // the reference fills its field with no NUL
  unterminated.insert(unterminated.end(), t.begin(), t.end());
  call(DTUN_METHOD_OP_CREATE_VCARD, unterminated);
  // Cut right behind the reference, so there is no path and nothing is built.
  call(DTUN_METHOD_OP_CREATE_VCARD, Bytes(m.begin(), m.begin() + 50));
  EXPECT_EQ(take(), V({"build " + ref + " /sdcard/7.vcf", "build " + ref + " /sdcard/7.vcf"}));
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(s[i].id, DTUN_SIG_OP_CREATE_VCARD);
    ASSERT_EQ(s[i].params.size(), 514u);
    // The first byte tells whether the build worked. A failed build is signalled too, with the
    // same path, so the framework can match the answer to its request.
    EXPECT_EQ(s[i].params[0], i == 0 ? 1 : 0);
    EXPECT_EQ(field(s[i].params, 1, 513), "/sdcard/7.vcf");
  }
}

// The path field takes 513 bytes and the mode sits behind it at 513. The zero fill supplies the
// NUL, so path must be shorter than 513 characters.
Bytes store_msg(const std::string &path, UINT8 mode) {
  Bytes b(514, 0);
  std::memcpy(b.data(), path.data(), path.size());
  b[513] = mode;
  return b;
}
const std::string kCard = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Ann\r\nEND:VCARD\r\n";

TEST_F(OpGlue, StoreVcardOneCardNoCardAndBadRequests) {
  tree_.write_file("/sdcard/one.vcf", kCard);
  tree_.write_file("/sdcard/none.vcf", "hello\r\n");
  tBTAPP_OP_STORE_RESULT r{};
  r.status = 4;
  // Longer than the signal's name field on purpose: 30 bytes are copied and no NUL follows them,
  // which is why the check below reads exactly 30 characters.
  std::strcpy(r.name, "Ann Doe with a name longer than thirty bytes");
  r.row_id = 0x12345;
  g_store = {r};
  call(DTUN_METHOD_OP_STORE_VCARD, store_msg("/sdcard/one.vcf", 2));
  call(DTUN_METHOD_OP_STORE_VCARD, store_msg("/sdcard/none.vcf", 0));
  call(DTUN_METHOD_OP_STORE_VCARD, store_msg("/sdcard/missing.vcf", 0));
  Bytes full(514, 'p');  // the path fills its field with no NUL
  call(DTUN_METHOD_OP_STORE_VCARD, full);
  call(DTUN_METHOD_OP_STORE_VCARD, Bytes(513, 0));  // no mode byte
  // A file with one card is stored under its own path without being split. The file without a card
  // and the one that is missing do not reach the store.
  EXPECT_EQ(take(), V({"store /sdcard/one.vcf 2"}));
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 2u);
  const Bytes &p = s[0].params;
  EXPECT_EQ(s[0].id, DTUN_SIG_OP_STORE_VCARD);
  // Status at 0, a zero byte at 1, path at 2, name at 515 and row id at 545, two bytes long. The
  // row id 0x12345 therefore arrives as 0x2345, low byte first.
  ASSERT_EQ(p.size(), 547u);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(field(p, 2, 513), "/sdcard/one.vcf");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.data() + 515), 30), "Ann Doe with a name longer tha");
  EXPECT_EQ(p[545], 0x45);
  EXPECT_EQ(p[546], 0x23);
  // A file without a card is still answered, with zeros around its path. The missing file gives
  // just a log line, so there are two signals for five requests.
  EXPECT_EQ(s[1].params, ([] {
              Bytes b(547, 0);
              const std::string n = "/sdcard/none.vcf";
              std::memcpy(b.data() + 2, n.data(), n.size());
              return b;
            }()));
  EXPECT_TRUE(tree_.log_contains("No vCard(s) found in /sdcard/none.vcf"));
  EXPECT_TRUE(tree_.log_contains("Error opening /sdcard/missing.vcf"));
}

TEST_F(OpGlue, ThreeCardsAreSplitIntoPartsThatStay) {
  const std::string kThree = kCard + kCard + "BEGIN:VCARD\r\nN:Third\r\nEND:VCARD\r\n";
  // The folder has a dot in its name, so the split must look for the extension in the last
  // component, or the parts would land elsewhere.
  tree_.write_file("/sdcard/in.box/three.vcf", kThree);
  // Three different answers, so that a result attached to the wrong part is noticed.
  g_store = {tBTAPP_OP_STORE_RESULT{1, "a", 1}, tBTAPP_OP_STORE_RESULT{2, "b", 2}, tBTAPP_OP_STORE_RESULT{3, "c", 3}};
  call(DTUN_METHOD_OP_STORE_VCARD, store_msg("/sdcard/in.box/three.vcf", 1));
  EXPECT_EQ(take(), V({"store /sdcard/in.box/three-1.vcf 1", "store /sdcard/in.box/three-2.vcf 1",
                       "store /sdcard/in.box/three-3.vcf 1"}));
  auto s = fake_.take_sigs();
  ASSERT_EQ(s.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string part = "/sdcard/in.box/three-" + std::to_string(i + 1) + ".vcf";
    EXPECT_EQ(s[i].params[0], i + 1);
    EXPECT_EQ(field(s[i].params, 2, 513), part);
    EXPECT_EQ(s[i].params[545], i + 1);
    EXPECT_TRUE(exists(part)) << part;
  }
  // The parts are exact copies with their line ends kept, so joining them in order would give the
  // input again.
  EXPECT_EQ(tree_.read_file("/sdcard/in.box/three-1.vcf"), kCard);
  EXPECT_EQ(tree_.read_file("/sdcard/in.box/three-3.vcf"), "BEGIN:VCARD\r\nN:Third\r\nEND:VCARD\r\n");
  EXPECT_FALSE(exists("/sdcard/in.box/three-4.vcf")) << "no empty part is left behind";
  EXPECT_TRUE(tree_.log_contains("Splitting 3 vCards found in /sdcard/in.box/three.vcf"));
  EXPECT_TRUE(tree_.log_contains("Processed 3 vCards found in /sdcard/in.box/three.vcf"));
}

}  // namespace

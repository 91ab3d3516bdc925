// vexctl's device-manager verbs against the real socket server, run in this test process
// (in a network namespace of its own) with a recording method table as tunnel interface 0
// and a recording DM subsystem: the verbs arrive as the methods take them, the signals the
// test sends print field by field, and the framework mode answers them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <span>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dtun_api.h"
#include "kit_hex.h"
#include "kit_process.h"
#include "kit_wait.h"
#include "platform_tree.h"
#include "vexif_api.h"
#include "vexif_int.h"
#include "vexif_msg.h"

namespace {

// Runs vexctl as a child of the test and checks it from both ends. What vexctl sends reaches the
// server's callbacks, which append it to the shared calls list through the changed signal;
// wait_calls() blocks on that signal. What the test sends goes out through send_signal() and comes
// back as lines of vexctl's output. Tests that send signals first wait for the REGISTER line,
// since an earlier signal could miss the client, and they wait for the number of calls they need
// before they index the list.
struct Call {
  uint16_t id;  // tunnel method, or the control message id on DM
  std::string params;
};
kit::Signal changed;
std::vector<Call> calls;
bool listening = false;

// The bytes are copied by length into a string the list owns, so zero bytes inside a message count
// and the entry outlives the callback's buffer.
void record(uint16_t id, const uint8_t *p, size_t n) {
  changed.update([&] { calls.push_back({id, std::string(reinterpret_cast<const char *>(p), n)}); });
}
void method(tDTUN_MSG *m) { record(m->id, m->params, m->len); }
// Messages with another id are dropped so that they do not count towards the number wait_calls()
// waits for.
void dm_ctrl(int, uint16_t id, uint8_t *p, int len) {
  if (id == VEXIF_DM_CMD) record(id, p, static_cast<size_t>(len));  // not the local attach events
}
void on_listen() {
  changed.update([] { listening = true; });
}

// Every slot holds the same recorder: the id inside the message, not the slot that was called,
// tells the tests which verb arrived.
tDTUN_METHOD_TBL table = [] {
  tDTUN_METHOD_TBL t{};
  for (auto &e : t.entry) e = method;
  return t;
}();

// The copy takes its length from params, which has to fit m.params; the longest message here is
// the 406-byte device record.
void send_signal(uint16_t id, const std::string &params) {
  tDTUN_MSG m{};
  m.id = id;
  m.len = static_cast<uint16_t>(params.size());
  std::memcpy(m.params, params.data(), params.size());
  ASSERT_EQ(dtun_server_send_signal(&m), 0);
}

std::string b(const char *text) {
  std::vector<uint8_t> v = kit::unhex(text);
  return std::string(v.begin(), v.end());
}
std::string hex(const std::string &s) {
  return kit::hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(s.data()), s.size()));
}
// The cast matters because the output can hold UTF-8 bytes above 0x7f, and std::tolower is
// undefined for most negative values.
std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char kAddr[] = "11 22 33 44 55 66";
const char kKey[] = "a1 b2 c3 d4 e5 f6 07 18 29 3a 4b 5c 6d 7e 8f 90";

class VexctlDm : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals are shared by the tests in this process, so what an earlier test left has to
    // go before the server starts.
    calls.clear();
    listening = false;
    // Set before the server starts, or the listen event could pass unseen and the wait at the end
    // of SetUp would run out.
    vexif_set_listen_observer(on_listen);
    ASSERT_EQ(VEX_IF_ServerInit(), 0);
    dtun_server_register_interface(DTUN_INTERFACE_DM, &table);
    int h;
    ASSERT_EQ(VEX_IF_RegisterSubSystem(&h, SUB_DM, nullptr, dm_ctrl), 0);
    dtun_server_start();
    ASSERT_TRUE(changed.wait([] { return listening; }));
  }
  void TearDown() override { VEX_IF_ServerShutdown(); }

  // vexctl with these arguments, its output read as lines.
  void start(const std::string &args) {
    std::vector<std::string> argv{build_path("tools/vexctl/vexctl")};
    std::istringstream in(args);
    // Arguments are split at white space with no quoting, so one argument, a file path included,
    // cannot hold a space.
    for (std::string w; in >> w;) argv.push_back(w);
    kit::Process::Spec spec;
    spec.argv = argv;
    spec.lines = true;
    ASSERT_TRUE(vexctl_.start(spec));
  }
  bool wait_calls(size_t n) {
    return changed.wait([n] { return calls.size() >= n; });
  }
  // The whole output once vexctl has ended (its end of output read).
  std::string out() {
    // No line is meant to hold this byte, so the call reads on until the output ends or the bound
    // runs out. While vexctl is alive this is skipped, and the result is what has been read so
    // far.
    if (!vexctl_.alive()) vexctl_.expect("\x01", std::chrono::milliseconds(kit::kWaitBound));
    std::string s;
    for (const auto &l : vexctl_.seen()) s += l + "\n";
    return s;
  }
  // The output holds none of these bytes, raw or as hex in either order.
  void expect_absent(const std::string &secret) {
    std::string text = lower(out());
    std::string rev(secret.rbegin(), secret.rend());
    for (const std::string &s : {secret, rev}) {
      EXPECT_EQ(text.find(s), std::string::npos);
      // Hex is searched both as kit::hex writes it and with any spaces taken out; both sides are
      // in lower case, so the case of the digits makes no difference.
      std::string h = lower(hex(s)), compact;
      for (char c : h)
        if (c != ' ') compact.push_back(c);
      EXPECT_EQ(text.find(h), std::string::npos);
      EXPECT_EQ(text.find(compact), std::string::npos);
    }
  }

  PlatformTree tree_;
  kit::Process vexctl_;
};

TEST_F(VexctlDm, VerbsArriveAsTheMethodsTakeThem) {
  const std::string keys = tree_.root() + "/keys";
  {
    // The inner block closes the stream, so the line is written out before vexctl opens the file.
    std::ofstream f(keys);
    f << "11:22:33:44:55:66 a1b2c3d4e5f60718293a4b5c6d7e8f90 4\n";
  }
  struct Case {
    std::string args;
    uint16_t id;
    std::string params;
  };
  const std::string a = b(kAddr);
  // Numbers go low byte first. The UUID field of service-channel is 18 bytes in each form: two
  // bytes whose second is 0, 1 or 2 for a 16-, 32- or 128-bit UUID, then the value, zero-filled.
  // So 0x1101 gives 00 00 01 11 and 14 zeros, 12345678 is read as hex and gives 00 01 78 56 34 12
  // and 12 zeros, and a full UUID keeps its printed order. bond sends only the low 16 bits of the
  // class: 0x5a020c becomes 0c 02.
  const std::vector<Case> cases = {
      {"local-info", 1, ""},
      {"discover", 2, ""},
      {"cancel-discovery", 3, ""},
      {"service-channel 11:22:33:44:55:66 0x1101", 4, b("00 00 01 11") + std::string(14, '\0') + a},
      {"service-channel 11:22:33:44:55:66 12345678", 4, b("00 01 78 56 34 12") + std::string(12, '\0') + a},
      {"service-channel 11:22:33:44:55:66 00001101-0000-1000-8000-00805f9b34fb", 4,
       b("00 02 00 00 11 01 00 00 10 00 80 00 00 80 5f 9b 34 fb") + a},
      {"services 11:22:33:44:55:66", 5, a},
      {"all-services 112233445566", 6, a},
      {"bond 11:22:33:44:55:66 0x5a020c", 7, a + b("0c 02")},
      {"unbond 11:22:33:44:55:66 0x0580", 8, a + b("80 05")},
      {"pin 11:22:33:44:55:66 0000", 9, a + b("04") + "0000"},
      {"pin-refuse 11:22:33:44:55:66", 10, a},
      {"authorize 11:22:33:44:55:66 5 1", 11, a + b("05 01")},
      {"mode 2", 12, b("02")},
      {"name peer-phone", 13, std::string("peer-phone") + '\0'},
      {"resolve-name 11:22:33:44:55:66", 14, a},
      {"add-dev " + keys, 15, a + b(kKey) + b("04")},
      {"ssp-reply 11:22:33:44:55:66 yes", 16, a + b("01")},
      {"disconnect 11:22:33:44:55:66", 17, a},
      {"add-sdp 3 0x10001 00001105-0000-1000-8000-00805f9b34fb OPP", 18,
       b("03 00 01 00 01 00 00 00 11 05 00 00 10 00 80 00 00 80 5f 9b 34 fb") + "OPP" + '\0'},
      {"del-sdp 0x10001", 19, b("01 00 01 00")},
      {"testmode 0xFFFF0105", 20, b("05 01 ff ff")},
      {"fetch-di 11:22:33:44:55:66", 21, a},
      {"av-streaming 1", 22, b("01 00 00 00")},
      // VEXIF_DM_CMD on subsystem DM: u32 length of what follows, cmd, sub_cmd, data.
      {"security-mode 3", VEXIF_DM_CMD, b("04 00 00 00 00 10 03 00")},
      {"peek-poke 1 0x00200000 04", VEXIF_DM_CMD, b("0a 00 00 00 3f 00 0a 00 01 00 00 20 00 04")},
  };
  std::string args = "-t 20000";
  for (const auto &c : cases) args += " " + c.args;
  start(args);
  ASSERT_TRUE(wait_calls(cases.size())) << out();
  EXPECT_EQ(vexctl_.wait(), 0) << out();
  // The methods without an answer say so; add-dev names each key it adds (never the key).
  EXPECT_EQ(vexctl_.expect("CALL"), "CALL mode 2 sent; vexd answers this method with no signal");
  EXPECT_EQ(vexctl_.expect("CALL"), "CALL name \"peer-phone\" sent; vexd answers this method with no signal");
  EXPECT_EQ(vexctl_.expect("CALL"), "CALL add-dev addr=11:22:33:44:55:66 key_type=4");
  // Each connection's messages come in order; DTUN's and DM's may interleave.
  auto of = [](bool dm, const auto &list) {
    // The same filter and format run over what arrived and what was expected, as both element
    // types have id and params. Turning the bytes into hex makes a mismatch readable.
    std::vector<std::string> v;
    for (const auto &c : list)
      if ((c.id == VEXIF_DM_CMD) == dm) v.push_back(std::to_string(c.id) + ": " + hex(c.params));
    return v;
  };
  EXPECT_EQ(of(false, calls), of(false, cases));
  EXPECT_EQ(of(true, calls), of(true, cases));
  expect_absent(b(kKey));
  // This is the PIN given to the pin verb. The search covers the whole output, so a verb added
  // above whose line prints four zeros in a row would fail here.
  expect_absent("0000");
}

// Arguments a verb does not take: usage status, and nothing reaches the daemon.
TEST_F(VexctlDm, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  const std::string bad_keys = tree_.root() + "/bad";
  {
    std::ofstream f(bad_keys);
    f << "11:22:33:44:55:66 a1b2 4\n";
  }
  // Several cases sit one step past a limit: 17 PIN characters against 16, mode 4 against 3, a
  // 249-byte name against 248, security mode 6 against 5, and addresses of five and seven bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"services 11:22:33:44:55", "is no address"},
      {"services 11:22:33:44:55:66:77", "is no address"},
      {"pin 11:22:33:44:55:66 12345678901234567", "1 to 16 characters"},
      {"mode 4", "mode 0..3"},
      {"service-channel 11:22:33:44:55:66 123456", "no UUID"},
      {"name " + std::string(249, 'n'), "at most 248 bytes"},
      {"bond 11:22:33:44:55:66 red", "no class of device"},
      {"add-dev " + tree_.root() + "/missing", "No such file"},
      {"add-dev " + bad_keys, "line 1 is not ADDR KEY TYPE"},
      {"security-mode 6", "security mode 0..5"},
      {"peek-poke 1 2 0", "no hex"},
      {"framework pin=12345678901234567", "framework takes"},
      {"wait NO_SUCH_SIGNAL", "unknown message or signal"},
  };
  for (const auto &[args, err] : cases) {
    std::string text;
    int r = run_command(build_path("tools/vexctl/vexctl") + " " + args + " 2>&1", &text);
    EXPECT_EQ(r, 2) << args << ": " << text;
    EXPECT_NE(text.find(err), std::string::npos) << args << ": " << text;
    EXPECT_EQ(text.find("REGISTER"), std::string::npos) << args << ": " << text;
  }
  // The fixture's server was listening all along, so an empty list means nothing was sent, not
  // that nobody was there to receive it.
  EXPECT_TRUE(calls.empty());
}

TEST_F(VexctlDm, SignalsPrintByFieldAndKeysNeverShow) {
  const std::string name = std::string("peer-phone") + std::string(238, '\0');
  const std::string zero_name(248, '\0');
  struct Case {
    uint16_t id;
    std::string params;
    const char *line;
  };
  const std::string a = b(kAddr);
  // Read low byte first, 03 01 is spec 0x0103, 1d 00 vendor 0x001d, 34 12 product 0x1234 and 00 01
  // version 0x0100.
  std::string di = b("01 00 00 00 01 00 00 00 03 01 1d 00 01 00 34 12 00 01");
  // Three text fields of 128 bytes, each zero-filled. The second holds a tab byte, which has to
  // print as \x09, and the third is empty and prints as an empty pair of quotes.
  di += "http://x" + std::string(120, '\0') + "tab\there" + std::string(120, '\0') + std::string(128, '\0');
  di += b("00 00 00 00");
  // In DEVICE_FOUND, c4 ff is a signed 16-bit -60 and 0c 02 5a 00 the class 0x5a020c; in
  // SSP_CFM_REQ, 40 e2 01 00 is 123456. A message too short for its layout prints its length
  // instead of its fields. The last case meets the second of vexctl's two waits, after which
  // vexctl may end, so new cases belong above it.
  const std::vector<Case> cases = {
      {39, a, "SIG LOCAL_INFO addr=11:22:33:44:55:66"},
      {40, "", "SIG DISCOVERY_STARTED"},
      {42, a + b("c4 ff 0c 02 5a 00"), "SIG DEVICE_FOUND addr=11:22:33:44:55:66 rssi=-60 class=0x5a020c"},
      {43, a + name, "SIG RMT_NAME addr=11:22:33:44:55:66 name=\"peer-phone\""},
      // A name cut at the message end, a broken UTF-8 sequence and a quote are shown escaped.
      {43, a + "caf\xc3\xa9 \"x\" \xc3", "SIG RMT_NAME addr=11:22:33:44:55:66 name=\"caf\xc3\xa9 \\x22x\\x22 \\xc3\""},
      {44, b("0b 60 00 14 00"), "SIG RMT_SERVICE_CHANNEL result=11 channel=8 mask=0x00140060"},
      {45, b("01 00 60 00 14 00"), "SIG RMT_SERVICES success=1 busy=0 mask=0x00140060"},
      {46, a + b("0c 02 5a 00"), "SIG PIN_REQ addr=11:22:33:44:55:66 class=0x5a020c"},
      {47, a + name + b("07 0c 02 5a 00"), "SIG AUTHORIZE_REQ addr=11:22:33:44:55:66 name=\"peer-phone\" service=7 class=0x5a020c"},
      {48, b("00 01 04") + a + b(kKey), "SIG AUTH_COMP status=0 key_present=1 key_type=4 addr=11:22:33:44:55:66"},
      {49, a + b("01 00 04"), "SIG IO_CAP_REQ addr=11:22:33:44:55:66 io_cap=1 oob=0 auth_req=4"},
      {50, a + b("03 05"), "SIG IO_CAP_RSP addr=11:22:33:44:55:66 io_cap=3 auth_req=5"},
      {51, a + b("13"), "SIG LINK_DOWN addr=11:22:33:44:55:66 reason=19"},
      {52, a + b("0c 02 5a 00 40 e2 01 00 01 00 00 00 04 05"),
       "SIG SSP_CFM_REQ addr=11:22:33:44:55:66 class=0x5a020c value=123456 just_works=1 loc_auth_req=4 rmt_auth_req=5"},
      {53, a + b("0c 02 5a 00 15 cd 5b 07"), "SIG SSP_KEY_NOTIF addr=11:22:33:44:55:66 class=0x5a020c"},
      {54, a, "SIG LINK_UP addr=11:22:33:44:55:66"},
      {55, b("01 00 01 00 05 00 01 00"), "SIG SDP_REC_HANDLE handle=0x00010001 record=0x00010005"},
      {56, b("01 00 00 00"), "SIG TESTMODE_STATE state=1"},
      {57, a + b("01 00 00 00"), "SIG FETCH_REMOTE_DI_INFO addr=11:22:33:44:55:66 count=1 result=0"},
      {39, b("11 22 33"), "SIG LOCAL_INFO len=3 short (the layout has 6 bytes)"},
      {41, "", "SIG DISCOVERY_COMPLETE"},
      {58, di,
       "SIG FETCH_REMOTE_DI_REC index=1 status=0 primary=1 spec=0x0103 vendor=0x001d vendor_source=1 "
       "product=0x1234 version=0x0100 url=\"http://x\" description=\"tab\\x09here\" doc_url=\"\""},
  };
  start("-t 20000 attach DTUN wait DISCOVERY_COMPLETE wait FETCH_REMOTE_DI_REC");
  ASSERT_EQ(vexctl_.expect("REGISTER DTUN"), "REGISTER DTUN status 0");
  for (const auto &c : cases) send_signal(c.id, c.params);
  for (const auto &c : cases) EXPECT_EQ(vexctl_.expect("SIG "), c.line);
  EXPECT_EQ(vexctl_.wait(), 0) << out();
  expect_absent(b(kKey));
  expect_absent(b("15 cd 5b 07"));  // the passkey
  // The passkey bytes 15 cd 5b 07 are 0x075bcd15, which is 123456789; expect_absent() covers bytes
  // and hex but not this decimal form.
  EXPECT_EQ(out().find("123456789"), std::string::npos) << out();
}

TEST_F(VexctlDm, FrameworkModeAnswersAndStoresTheKey) {
  const std::string keys = tree_.root() + "/keys";
  const std::string a = b(kAddr);
  start("-t 20000 attach DTUN framework pin=8642 ssp=accept keys " + keys + " wait AUTH_COMP");
  ASSERT_EQ(vexctl_.expect("REGISTER DTUN"), "REGISTER DTUN status 0");
  send_signal(46, a + b("0c 02 5a 00"));
  ASSERT_TRUE(wait_calls(1)) << out();
  EXPECT_EQ(calls[0].id, 9);
  EXPECT_EQ(calls[0].params, a + b("04") + "8642");
  EXPECT_EQ(vexctl_.expect("ANSWER"), "ANSWER PIN_REQ addr=11:22:33:44:55:66 pin len=4");
  send_signal(52, a + b("0c 02 5a 00 40 e2 01 00 00 00 00 00 04 04"));
  ASSERT_TRUE(wait_calls(2)) << out();
  EXPECT_EQ(calls[1].id, 16);
  EXPECT_EQ(hex(calls[1].params), hex(a + b("01")));
  // Status 0, key present, type 5, then address and key. This also meets the wait for AUTH_COMP,
  // so vexctl can end.
  send_signal(48, b("00 01 05") + a + b(kKey));
  EXPECT_EQ(vexctl_.wait(), 0) << out();
  EXPECT_EQ(vexctl_.expect("KEY"), "KEY stored addr=11:22:33:44:55:66 key_type=5 file=" + keys);
  struct stat st{};
  ASSERT_EQ(::stat(keys.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(keys);
  std::string line;
  std::getline(f, line);
  // The stored line has the same ADDR KEY TYPE form that add-dev reads.
  EXPECT_EQ(line, "11:22:33:44:55:66 a1b2c3d4e5f60718293a4b5c6d7e8f90 5");
  expect_absent("8642");
  expect_absent(b(kKey));
}

TEST_F(VexctlDm, RefusalsAndAFailureStatusExitNonZero) {
  const std::string a = b(kAddr);
  start("-t 20000 attach DTUN framework pin=refuse ssp=refuse wait AUTH_COMP");
  ASSERT_EQ(vexctl_.expect("REGISTER DTUN"), "REGISTER DTUN status 0");
  send_signal(46, a + b("0c 02 5a 00"));
  send_signal(52, a + b("0c 02 5a 00 40 e2 01 00 00 00 00 00 04 04"));
  ASSERT_TRUE(wait_calls(2)) << out();
  EXPECT_EQ(calls[0].id, 10);
  EXPECT_EQ(hex(calls[0].params), hex(a));
  EXPECT_EQ(calls[1].id, 16);
  EXPECT_EQ(hex(calls[1].params), hex(a + b("00")));
  // No key is present, yet 16 zero bytes still fill its place so that the message keeps its full
  // length.
  send_signal(48, b("05 00 00") + a + std::string(16, '\0'));
  // The wait has no status filter, so the failed pairing itself turns into exit status 6.
  EXPECT_EQ(vexctl_.wait(), 6) << out();
  EXPECT_EQ(vexctl_.expect("FAILED"), "FAILED AUTH_COMP status=5: authentication failure (the two sides gave different PINs)");
}

// A wait takes only the signal whose fields match; a filter on the status field makes that
// status the expected outcome.
TEST_F(VexctlDm, WaitMatchesFields) {
  const std::string a = b(kAddr);
  start("-t 20000 attach DTUN wait DEVICE_FOUND addr=AA:BB:CC:DD:EE:FF wait AUTH_COMP status=5 local-info");
  ASSERT_EQ(vexctl_.expect("REGISTER DTUN"), "REGISTER DTUN status 0");
  // This DEVICE_FOUND comes from an address the filter does not name and has to leave the wait
  // pending; the next one ends it. In the same way AUTH_COMP with status 0 does not end the second
  // wait, and status 5 does.
  send_signal(42, a + b("c4 ff 0c 02 5a 00"));
  send_signal(42, b("aa bb cc dd ee ff d0 ff 0c 02 5a 00"));
  send_signal(48, b("00 00 00") + a + std::string(16, '\0'));
  send_signal(48, b("05 00 00") + a + std::string(16, '\0'));
  ASSERT_TRUE(wait_calls(1)) << out();  // local-info runs after both waits
  EXPECT_EQ(calls[0].id, 1);
  EXPECT_EQ(vexctl_.wait(), 0) << out();
  // The unmatched signal is printed as well: the filter decides what ends the wait, not what is
  // shown.
  EXPECT_EQ(vexctl_.expect("SIG AUTH_COMP"), "SIG AUTH_COMP status=0 key_present=0 key_type=0 addr=11:22:33:44:55:66");
  EXPECT_EQ(vexctl_.expect("SIG AUTH_COMP"), "SIG AUTH_COMP status=5 key_present=0 key_type=0 addr=11:22:33:44:55:66");
}

// A wait on the message id takes a device-manager signal too (printed by field).
TEST_F(VexctlDm, WaitOnTheSignalMessageTakesDmSignals) {
  // The 2 is a count, met here by two different signals.
  start("-t 20000 attach DTUN wait VEXIF_DTUN_SIGNAL_EVT 2");
  ASSERT_EQ(vexctl_.expect("REGISTER DTUN"), "REGISTER DTUN status 0");
  send_signal(54, b(kAddr));
  send_signal(40, "");
  EXPECT_EQ(vexctl_.wait(), 0) << out();
  EXPECT_EQ(vexctl_.expect("SIG"), "SIG LINK_UP addr=11:22:33:44:55:66");
  EXPECT_EQ(vexctl_.expect("SIG"), "SIG DISCOVERY_STARTED");
}

TEST_F(VexctlDm, WaitIsBounded) {
  // No signal is sent, so the limit given with -t is what ends the wait, with an exit status of
  // its own.
  start("-t 300 attach DTUN wait LOCAL_INFO");
  EXPECT_EQ(vexctl_.wait(), 5) << out();
}

}  // namespace

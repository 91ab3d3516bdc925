// vexctl's printing and picture-push verbs: the messages each sends, the refused words, and
// the event lines by field (a record the framework's codec refuses says so).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_pr_codec.h"
#include "vexctl_pr.h"
#include "vexif_msg.h"
#include "vexif_proto.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passes words to vexctl_pr::build_verb as a writable argv and reports whether they were taken,
// the messages made and the index of the last word used. The tests set those messages against the
// framework's own encoders, so vexctl and the framework must agree on a record's bytes, and then
// check the text msg_line makes of event bytes. The error text is dropped: callers look only at
// the result and at out, which a refusal must leave empty.
bool build(std::vector<std::string> words, std::vector<vexctl::GlueMsg> *out, int *end = nullptr) {
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  int i = 0;
  std::string err;
  const bool ok = vexctl_pr::build_verb(static_cast<int>(argv.size()), argv.data(), &i, out, &err);
  if (end != nullptr) *end = i;
  return ok;
}

TEST(VexctlPr, VerbsSendTheirMessages) {
  const uint8_t addr[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x33, 0x44};
  fw_pr_print_req print;
  std::copy(addr, addr + 6, print.addr);
  print.services = 0x80;
  // The typed words give no format number; the verb has to derive 6 from "text/plain".
  print.format = 6;
  print.mime = "text/plain";
  print.path = "/sdcard/a.txt";
  struct Case {
    std::vector<std::string> words;
    int sub;
    uint16_t id;
    // "-" for the first word of "pr auth" means the value is absent, std::nullopt, which is not
    // the same as an empty string. "vorpo send" has no encoder here: its parameters are the path
    // and a NUL.
    Bytes params;
  } cases[] = {
      {{"pr", "enable"}, SUB_PR, VEXIF_PR_ENABLE, {}},
      {{"pr", "caps", "00:1b:dc:0f:33:44", "0x1080"}, SUB_PR, VEXIF_PR_GET_CAPS, fw_pr_enc_get_caps(addr, 0x1080)},
      {{"pr", "print", "00:1b:dc:0f:33:44", "0x80", "text/plain", "/sdcard/a.txt"}, SUB_PR, VEXIF_PR_PRINT,
       fw_pr_enc_print(print)},
      {{"pr", "auth", "-", "joe"}, SUB_PR, VEXIF_PR_AUTH_RSP, fw_pr_enc_auth_rsp(std::nullopt, "joe")},
      {{"pr", "refobj", "/x"}, SUB_PR, VEXIF_PR_REF_OBJ_RSP, fw_pr_enc_path("/x")},
      {{"pr", "cancel-status"}, SUB_PR, VEXIF_PR_CANCEL_BP_STATUS, {}},
      {{"vorpo", "send", "/a.jpg"}, SUB_VORPO, VEXIF_VORPO_SEND_REQ, {'/', 'a', '.', 'j', 'p', 'g', 0}},
      {{"vorpo", "disable"}, SUB_VORPO, VEXIF_VORPO_DISABLE_REQ, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words[1]);
    std::vector<vexctl::GlueMsg> out;
    int end = 0;
    ASSERT_TRUE(build(c.words, &out, &end));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sub, c.sub);
    EXPECT_EQ(out[0].id, c.id);
    EXPECT_EQ(out[0].params, c.params);
    // All the words belong to the verb, so the index ends on the last one.
    EXPECT_EQ(end, static_cast<int>(c.words.size()) - 1);
  }
  EXPECT_EQ(vexctl_pr::format_of_mime("application/pdf"), 7);
  // Words that are not what the verb takes send nothing.
  const std::vector<std::vector<std::string>> bad = {
      {"pr"}, {"pr", "fly"}, {"pr", "caps", "00:1b:dc:0f:33"}, {"pr", "caps", "nothing", "0x80"},
      {"pr", "caps", "00:1b:dc:0f:33:44", "-1"}, {"pr", "print", "00:1b:dc:0f:33:44", "0x80", "text/plain"},
      {"vorpo", "send"},
  };
  for (const auto &w : bad) {
    std::vector<vexctl::GlueMsg> out;
    EXPECT_FALSE(build(w, &out)) << w.size();
    EXPECT_TRUE(out.empty());
  }
}

TEST(VexctlPr, EventLinesByField) {
  // 212 zero bytes decode as a valid record with nothing supported; 100 bytes are refused by the
  // codec and print as malformed.
  const Bytes caps(212, 0), bad_caps(100, 0);
  Bytes connected(254, 0);
  connected[0] = 0x00;
  connected[1] = 0xAA;
  // The address takes bytes 0 to 5 and the name starts at 6.
  connected[6] = 'B';
  Bytes received(266, 0);
  received[8] = 3;
  const std::string path = "/data/x.jpg";
  std::copy(path.begin(), path.end(), received.begin() + 10);
  Bytes unterminated = received;
  // Puts 255 letters in bytes 10 to 264 and leaves byte 265 zero. The event still counts as
  // malformed, so the path's NUL must come before byte 265.
  std::fill(unterminated.begin() + 10, unterminated.begin() + 265, 'p');
  struct Case {
    // The table has the subsystem first, while msg_line takes the id first. Both are plain
    // integers, so swapping them would still compile.
    uint16_t sub, id;
    Bytes p;
    std::string line;
  } cases[] = {
      {SUB_PR, VEXIF_PR_CLOSE_EVT, {0}, "PR CLOSE_EVT status=0"},
      {SUB_PR, VEXIF_PR_CLOSE_EVT, {}, "PR CLOSE_EVT short len=0"},
      {SUB_PR, VEXIF_PR_PROGRESS_EVT, {0x70, 0x17, 0, 0, 0, 0x10, 0, 0}, "PR PROGRESS_EVT size=6000 bytes=4096"},
      {SUB_PR, VEXIF_PR_JOB_STATUS_EVT, {1, 0, 2, 0, 3, 0}, "PR JOB_STATUS_EVT job_state=1 printer_state=2 reason=3"},
      {SUB_PR, VEXIF_PR_GETCAPS_EVT, caps,
       "PR GETCAPS_EVT services=0x0000 bpp_formats=0x0000 opp_formats=0x0000 bi_features=0x0000 bip=none bpp=none"},
      {SUB_PR, VEXIF_PR_GETCAPS_EVT, bad_caps, "PR GETCAPS_EVT malformed len=100"},
      {SUB_VORPO, VEXIF_VORPO_CONNECTED_EVT, connected, "VORPO CONNECTED_EVT addr=00:aa:00:00:00:00 name=B"},
      {SUB_VORPO, VEXIF_VORPO_TXRX_STATUS_EVT, received, "VORPO TXRX_STATUS_EVT kind=3 status=0 path=/data/x.jpg"},
      {SUB_VORPO, VEXIF_VORPO_TXRX_STATUS_EVT, unterminated, "VORPO TXRX_STATUS_EVT malformed len=266"},
      {SUB_DM, VEXIF_PR_CLOSE_EVT, {0}, ""},
  };
  // Numbers are little-endian: 0x70, 0x17 prints as 6000. The SUB_DM case gets an empty line
  // though its id is a known one.
  for (const Case &c : cases) EXPECT_EQ(vexctl_pr::msg_line(c.id, c.sub, c.p.data(), c.p.size()), c.line);
}

}  // namespace

// vexctl's object push verbs as the bytes of their methods, refused arguments, and the
// OPC, OPS and OP signals read field by field (every prefix in an exactly sized buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dtun_ids.h"
#include "vexctl_opp.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Args = std::vector<std::string>;

// Builds the expected bytes of a text field: head, text, NUL, then zeros up to pad_to, which
// counts the head too and never cuts a longer result. The tests use it both for the parameters
// that build_params makes from typed words and for the signals that read_signal and signal_line
// turn into text. A request read this way also goes through grant_params, which makes the answer
// to it. A field with something after it has a fixed width; a path at the end of a method is sent
// at its own length.
Bytes with_text(Bytes head, const std::string &t, size_t pad_to = 0) {
  head.insert(head.end(), t.begin(), t.end());
  head.push_back(0);
  if (pad_to > head.size()) head.resize(pad_to, 0);
  return head;
}
const Bytes kAddr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x01};

TEST(VexctlOpp, VerbsBuildTheMethodsBytes) {
  // The reference fills a 50-byte field and the path follows unpadded: 50 + 13 + 1 = 64 bytes.
  Bytes create = with_text({}, "ref/7", 50);
  create = with_text(create, "/sdcard/7.vcf");
  // Here the path is padded to 513 bytes because the action byte comes after it, at offset 513;
  // "replace" is sent as 2.
  Bytes store = with_text({}, "/sdcard/in.vcf", 513);
  store.push_back(2);
  const struct {
    const char *verb;
    Args args;
    uint16_t method;
    // op-grant puts the operation first (push 1, pull 2), then the answer (allow 0, nonsup 2), and
    // takes the digits as well as the words.
    Bytes want;
  } kCases[] = {
      {"opc-enable", {}, DTUN_METHOD_OPC_ENABLE, {}},
      {"opc-close", {}, DTUN_METHOD_OPC_CLOSE, {}},
      {"ops-close", {}, DTUN_METHOD_OPS_CLOSE, {}},
      {"opc-push", {"00:11:22:33:44:01", "/sdcard/a.jpg"}, DTUN_METHOD_OPC_PUSH_OBJECT, with_text(kAddr, "/sdcard/a.jpg")},
      {"opc-pull", {"001122334401"}, DTUN_METHOD_OPC_PULL_VCARD, kAddr},
      {"opc-exchange", {"00:11:22:33:44:01"}, DTUN_METHOD_OPC_EXCH_VCARD, kAddr},
      {"op-grant", {"push", "allow", "/d/a.vcf"}, DTUN_METHOD_OP_GRANT_ACCESS, with_text({1, 0}, "/d/a.vcf")},
      {"op-grant", {"pull", "nonsup", "/d/me.vcf"}, DTUN_METHOD_OP_GRANT_ACCESS, with_text({2, 2}, "/d/me.vcf")},
      {"op-grant", {"1", "1", "x"}, DTUN_METHOD_OP_GRANT_ACCESS, with_text({1, 1}, "x")},
      {"op-owner-card", {"me.vcf"}, DTUN_METHOD_OP_SET_OWNER_VCARD, with_text({}, "me.vcf")},
      {"op-exchange-folder", {"/sdcard/in"}, DTUN_METHOD_OP_SET_EXCHANGE_FOLDER, with_text({}, "/sdcard/in")},
      {"op-create-vcard", {"ref/7", "/sdcard/7.vcf"}, DTUN_METHOD_OP_CREATE_VCARD, create},
      {"op-store-vcard", {"/sdcard/in.vcf", "replace"}, DTUN_METHOD_OP_STORE_VCARD, store},
  };
  for (const auto &c : kCases) {
    const vexctl::Verb *v = vexctl::find_verb(c.verb);
    // Fatal, because v is dereferenced right after.
    ASSERT_NE(v, nullptr) << c.verb << " is found through the DM lookup";
    EXPECT_EQ(v->method, c.method);
    Bytes got;
    std::string err;
    ASSERT_TRUE(vexctl::build_params(*v, c.args, &got, &err)) << c.verb << ": " << err;
    EXPECT_EQ(got, c.want) << c.verb;
  }
}

// The text limits count the NUL: a 50-character reference does not fit its 50-byte field, and a
// path of 513 characters is refused too. Digits are checked against the known values, so operation
// 3 and store action 3 fail as an unknown word does.
TEST(VexctlOpp, BadArgumentsAreRefused) {
  const struct {
    const char *verb;
    Args args;
  } kCases[] = {
      {"opc-push", {"00:11:22:33:44", "/a"}},
      {"opc-push", {"00:11:22:33:44:01"}},
      {"opc-push", {"00:11:22:33:44:01", std::string(513, 'p')}},
      {"op-grant", {"put", "allow", "/a"}},
      {"op-grant", {"push", "yes", "/a"}},
      {"op-grant", {"3", "0", "/a"}},
      {"op-create-vcard", {std::string(50, 'r'), "/a"}},
      {"op-store-vcard", {"/a", "merge"}},
      {"op-store-vcard", {"/a", "3"}},
  };
  for (const auto &c : kCases) {
    const vexctl::Verb *v = vexctl::find_verb(c.verb);
    ASSERT_NE(v, nullptr);
    Bytes got;
    std::string err;
    EXPECT_FALSE(vexctl::build_params(*v, c.args, &got, &err)) << c.verb;
    // A refusal must also leave a message for the person typing.
    EXPECT_FALSE(err.empty());
  }
}

TEST(VexctlOpp, SignalsPrintByField) {
  // Name at 0, address as text at 248, operation at 266, format at 267, path at 268, size at 781:
  // 268 + 513 = 781, and four size bytes end the layout at 785.
  Bytes access(785, 0);
  std::memcpy(access.data(), "Peer", 4);
  std::memcpy(access.data() + 248, "00:11:22:33:44:01", 17);
  access[266] = 1;
  access[267] = 1;
  std::memcpy(access.data() + 268, "/d/a.vcf", 8);
  // 0x11, 0x03 is 0x0311, 785; it happens to equal the length of the signal itself.
  access[781] = 0x11;
  access[782] = 0x03;
  Bytes store(547, 0);
  store[0] = 3;
  std::memcpy(store.data() + 2, "/d/in-1.vcf", 11);
  // No NUL ends the name, and the next byte is 0x34, the character "4". A reader that ran past the
  // 30 bytes would print it after the last N.
  std::memcpy(store.data() + 515, std::string(30, 'N').data(), 30);  // the name fills its field
  // The row is little-endian right after the name: 0x1234 is 4660.
  store[545] = 0x34;
  store[546] = 0x12;
  const struct {
    uint16_t id;
    Bytes params;
    const char *line;
  } kCases[] = {
      {DTUN_SIG_OPC_ENABLE, {}, "SIG OPC_ENABLE"},
      {DTUN_SIG_OPC_PROGRESS, {0xB0, 0x04, 0, 0, 0xBC, 0x02, 0, 0}, "SIG OPC_PROGRESS size=1200 bytes=700"},
      {DTUN_SIG_OPC_OBJECT_PUSHED, with_text({0}, "/sdcard/a.jpg", 514), "SIG OPC_OBJECT_PUSHED status=0 name=\"/sdcard/a.jpg\""},
      {DTUN_SIG_OPC_CLOSE, {1}, "SIG OPC_CLOSE status=1"},
      {DTUN_SIG_OPS_OBJECT_RECEIVED, with_text({0xFF}, "/d/p.jpg", 514), "SIG OPS_OBJECT_RECEIVED format=255 path=\"/d/p.jpg\""},
      {DTUN_SIG_OPS_ACCESS_REQUEST, access,
       "SIG OPS_ACCESS_REQUEST name=\"Peer\" addr=\"00:11:22:33:44:01\" oper=push format=1 path=\"/d/a.vcf\" size=785"},
      {DTUN_SIG_OP_OWNER_VCARD_NOT_SET, with_text({}, "/d/me.vcf", 513), "SIG OP_OWNER_VCARD_NOT_SET path=\"/d/me.vcf\""},
      {DTUN_SIG_OP_STORE_VCARD, store,
       "SIG OP_STORE_VCARD status=3 path=\"/d/in-1.vcf\" name=\"NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN\" row=4660"},
      {DTUN_SIG_OP_CREATE_VCARD, with_text({0}, "/x", 100), "SIG OP_CREATE_VCARD len=100 short (the layout has 514 bytes)"},
  };
  for (const auto &c : kCases) {
    ASSERT_TRUE(vexctl::is_dm_signal(c.id));
    vexctl::Signal s = vexctl::read_signal(c.id, c.params.data(), c.params.size());
    EXPECT_EQ(vexctl::signal_line(s), c.line);
  }
  // A signal name is found with or without its DTUN_SIG_ prefix.
  EXPECT_EQ(vexctl::signal_id_by_name("OPS_ACCESS_REQUEST"), DTUN_SIG_OPS_ACCESS_REQUEST);
  EXPECT_EQ(vexctl::signal_id_by_name("DTUN_SIG_OP_STORE_VCARD"), DTUN_SIG_OP_STORE_VCARD);

  // A framework answering itself grants the offered path.
  vexctl::Signal req = vexctl::read_signal(DTUN_SIG_OPS_ACCESS_REQUEST, access.data(), access.size());
  // The operation and the path come from the request, so the answer names the same push; only the
  // second byte changes, 0 to allow and 1 to refuse.
  EXPECT_EQ(vexctl_opp::grant_params(req, true), with_text({1, 0}, "/d/a.vcf"));
  EXPECT_EQ(vexctl_opp::grant_params(req, false), with_text({1, 1}, "/d/a.vcf"));
}

TEST(VexctlOpp, EveryPrefixOfEverySignalInAnExactBuffer) {
  // Walks the ids as one unbroken range, so it relies on every id from OPC_ENABLE to
  // OP_STORE_VCARD being a signal with a known length.
  for (uint16_t id = DTUN_SIG_OPC_ENABLE; id <= DTUN_SIG_OP_STORE_VCARD; ++id) {
    const size_t full = vexctl_opp::signal_len(id);
    for (size_t n = 0; n <= full; ++n) {
      // The buffer holds exactly n bytes, so that a memory checker such as AddressSanitizer can
      // catch a read past the end; a spare byte would hide it. For n = 0 one byte is allocated but
      // a length of 0 is passed.
      std::unique_ptr<uint8_t[]> p(new uint8_t[n == 0 ? 1 : n]);
      // Filled with letters and no NUL, so text fields have to stop at their width.
      std::memset(p.get(), 'A', n);
      vexctl::Signal s = vexctl::read_signal(id, p.get(), n);
      // Short means any length below the full layout; exactly the full length must be accepted.
      EXPECT_EQ(s.is_short, n < full) << id << " " << n;
    }
  }
}

}  // namespace

// MD5 against RFC 1321's vectors, digests and their check, nonces, and the readers of the
// challenge and response headers.
#include <string>

#include "kit_hex.h"
#include "obx_fixture.h"
#include "pcsync_obex_packets.h"

using obxtest::rx_pkt;

namespace {

// Hashes the whole string in a single update and prints the 16 bytes with an empty separator,
// which gives the 32 upper-case digits the tables below are written in.
std::string md5_hex(const std::string &s) {
  tOBX_MD5_CTX ctx;
  uint8_t d[16];
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, reinterpret_cast<const uint8_t *>(s.data()), s.size());
  obx_md5_final(d, &ctx);
  return kit::hex(d, 16, "");
}

TEST(ObxMd5, Rfc1321Vectors) {
  struct {
    std::string in;
    const char *digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {std::string(80, '0').replace(0, 80,
                                    "1234567890123456789012345678901234567890"
                                    "1234567890123456789012345678901234567890"),
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // The longer inputs exercise the padding. The 62-byte one leaves no room for the end mark and
  // the 8-byte length in its block (62 + 1 + 8 > 64), so a second block is needed. The 80-byte one
  // fills a block and leaves 16 bytes over.
  for (auto &c : cases) EXPECT_EQ(md5_hex(c.in), c.digest) << c.in;
}

TEST(ObxMd5, UpdatesInPiecesGiveTheSameDigest) {
  const std::string s = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  // The cuts sit around the edges of MD5's 64-byte block. 55 is the longest message whose padding
  // fits in one block and 56 the first that does not. 63, 64 and 65 leave the context one byte
  // short of a block, exactly at its end, or one byte into the next.
  for (size_t cut : {size_t(1), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65)}) {
    tOBX_MD5_CTX ctx;
    uint8_t d[16];
    obx_md5_init(&ctx);
    obx_md5_update(&ctx, reinterpret_cast<const uint8_t *>(s.data()), cut);
    obx_md5_update(&ctx, reinterpret_cast<const uint8_t *>(s.data()) + cut, s.size() - cut);
    obx_md5_final(d, &ctx);
    EXPECT_EQ(kit::hex(d, 16, ""), "57EDF4A22BE3C955AC49DA2E2107B67A") << cut;
  }
}

// Twelve '0' characters and "1234", as ASCII and without a terminator. The client tests send the
// same nonce in their challenges, so the digest for "secret" below is the one expected there too.
const uint8_t kNonce[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                            '0', '0', '0', '0', '1', '2', '3', '4'};

TEST(ObxAuth, DigestIsMd5OfNonceColonPassword) {
  uint8_t d[16];
  // With a length of 0 the password may be NULL, and the digest is then that of the nonce and the
  // colon alone, 17 bytes.
  OBX_MD5(d, kNonce, nullptr, 0);
  EXPECT_EQ(kit::hex(d, 16, ""), "B049A86E88D7F50DB1E4D59478CE0C02");
  OBX_MD5(d, kNonce, reinterpret_cast<const uint8_t *>("secret"), 6);
  EXPECT_EQ(kit::hex(d, 16, ""), "65546DEA6875593246E30A1AB405F2BC");
}

// Starts from a digest that verifies, then changes one thing at a time: the case of one letter,
// the password's length, and single bits of the digest.
TEST(ObxAuth, VerifyResponse) {
  const uint8_t *pw = reinterpret_cast<const uint8_t *>("secret");
  uint8_t good[16];
  OBX_MD5(good, kNonce, pw, 6);
  EXPECT_TRUE(OBX_VerifyResponse(kNonce, pw, 6, good));
  EXPECT_FALSE(OBX_VerifyResponse(kNonce, reinterpret_cast<const uint8_t *>("secreT"), 6, good));
  EXPECT_FALSE(OBX_VerifyResponse(kNonce, pw, 5, good));
  for (int i = 0; i < 16; ++i) {
    uint8_t bad[16];
    std::memcpy(bad, good, 16);
    // One flipped bit in one byte per round, so a comparison that skipped any of the 16 positions
    // would accept the digest at that i.
    bad[i] ^= 0x01;
    EXPECT_FALSE(OBX_VerifyResponse(kNonce, pw, 6, bad)) << i;
  }
  // An empty password never verifies, not even against its own digest.
  uint8_t empty[16];
  OBX_MD5(empty, kNonce, nullptr, 0);
  EXPECT_FALSE(OBX_VerifyResponse(kNonce, pw, 0, empty));
  // A NULL password with a non-zero length is refused too, although the digest itself is good.
  EXPECT_FALSE(OBX_VerifyResponse(kNonce, nullptr, 6, good));
}

TEST(ObxAuth, NoncesAreFreshRandomBytes) {
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(obx_new_nonce(a));
  ASSERT_TRUE(obx_new_nonce(b));
  // Both buffers start as zeros, so a call that reported success without writing would leave them
  // equal and fail here.
  EXPECT_NE(kit::hex(a, 16), kit::hex(b, 16));
}

// The order under test is client address, client nonce, server address, server nonce, without
// separators: 6 + 2 + 6 + 1 = 15 bytes. The nonces may have different lengths.
TEST(ObxAuth, SessionIdIsMd5OverAddressesAndNonces) {
  const uint8_t cl[6] = {1, 2, 3, 4, 5, 6}, sr[6] = {7, 8, 9, 10, 11, 12};
  uint8_t d[16];
  obx_session_id(d, cl, reinterpret_cast<const uint8_t *>("ab"), 2, sr,
                 reinterpret_cast<const uint8_t *>("c"), 1);
  // The literals are split on purpose: a hex escape takes in all hex digits that follow, so
  // "\x06ab" in one piece would not be the byte 6 followed by "ab".
  EXPECT_EQ(kit::hex(d, 16, ""), md5_hex(std::string("\x01\x02\x03\x04\x05\x06" "ab"
                                                     "\x07\x08\x09\x0a\x0b\x0c" "c")));
}

// The tests below take packets from the GKI pools, so they need the fixture's set-up and its check
// for buffers not given back.
class ObxAuthHdrs : public obxtest::ObxTest {};

TEST_F(ObxAuthHdrs, ReadChallengeAndAuthParams) {
  Bytes chal = {0, 16};
  chal.insert(chal.end(), kNonce, kNonce + 16);
  // Tag 1 carries the option byte 0x01. Tag 2 has length 4, a character set byte 0 followed by
  // "rlm", so the realm handed out is 3 long.
  chal.insert(chal.end(), {1, 1, 0x01, 2, 4, 0x00, 'r', 'l', 'm'});
  Bytes rsp = {0, 16};
  rsp.insert(rsp.end(), 16, 0xAB);
  rsp.insert(rsp.end(), {1, 3, 'b', 'o', 'b'});
  Bytes c = obexpkt::connect(1024);
  c.resize(c.size());
  Bytes b(c.begin(), c.end());
  obexpkt::add_bytes_header(b, OBX_HI_CHALLENGE, chal);
  obexpkt::add_bytes_header(b, OBX_HI_AUTH_RSP, rsp);
  BT_HDR *p = rx_pkt(obexpkt::finish(b), OBX_CONNECT_REQ_EVT);

  // The values 9 differ from the expected 0 and 1, so an output the reader left untouched would
  // show.
  uint8_t cs = 9, opt = 9, rlen = 0;
  uint8_t *realm = nullptr;
  ASSERT_TRUE(OBX_ReadChallenge(p, &cs, &realm, &rlen, &opt));
  EXPECT_EQ(cs, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(realm), rlen), "rlm");
  EXPECT_EQ(opt, 1);

  uint8_t *uid = nullptr, uid_len = 0;
  BOOLEAN challenged = FALSE;
  // The result combines two headers: the user id comes from the response, while the challenged
  // flag and the option byte come from the challenge.
  ASSERT_TRUE(OBX_ReadAuthParams(p, &uid, &uid_len, &challenged, &opt));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(uid), uid_len), "bob");
  EXPECT_TRUE(challenged);
  EXPECT_EQ(opt, 1);
  GKI_freebuf(p);

  // Neither header: FALSE, the outputs cleared.
  p = rx_pkt(obexpkt::connect(1024), OBX_CONNECT_REQ_EVT);
  // The outputs still hold the results of the first packet, so the checks below prove that a
  // failed read clears them.
  EXPECT_FALSE(OBX_ReadChallenge(p, &cs, &realm, &rlen, &opt));
  EXPECT_EQ(realm, nullptr);
  EXPECT_EQ(rlen, 0);
  EXPECT_FALSE(OBX_ReadAuthParams(p, &uid, &uid_len, &challenged, &opt));
  EXPECT_EQ(uid, nullptr);
  EXPECT_FALSE(challenged);
  GKI_freebuf(p);

  // A realm triplet of length 0 gives no realm rather than a length of 255.
  Bytes b2 = obexpkt::connect(1024);
  obexpkt::add_bytes_header(b2, OBX_HI_CHALLENGE, Bytes{2, 0});
  p = rx_pkt(obexpkt::finish(b2), OBX_CONNECT_REQ_EVT);
  // The challenge has no nonce triplet either, and the read still succeeds; a caller that needs
  // the nonce has to look for it separately.
  ASSERT_TRUE(OBX_ReadChallenge(p, &cs, &realm, &rlen, &opt));
  EXPECT_EQ(rlen, 0);
  EXPECT_EQ(realm, nullptr);
  GKI_freebuf(p);
}

}  // namespace

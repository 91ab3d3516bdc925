// OBEX authentication helpers: MD5 (RFC 1321), nonces, digests and the readers of the
// challenge and response headers.
#include <sys/random.h>

#include <cstring>

#include "obx_int.h"

namespace {

// The triplets of a tag-length-value header, at most three, as the readers take them.
uint8_t read_trips(BT_HDR *p_pkt, uint8_t id, tOBX_TRIPLET *trip, BOOLEAN *p_present) {
  // In: the room in trip. Out: how many triplets were found.
  uint8_t num = 3;
  *p_present = OBX_ReadTriplet(p_pkt, id, trip, &num);
  // An absent header counts as 0 triplets, so a find_tag over the uninitialised array finds
  // nothing.
  return *p_present ? num : 0;
}

// The first triplet with the tag wins. The result points into the caller's array, so it is stale
// once that array is read into again.
const tOBX_TRIPLET *find_tag(const tOBX_TRIPLET *trip, uint8_t num, uint8_t tag) {
  for (uint8_t i = 0; i < num; ++i)
    if (trip[i].tag == tag) return &trip[i];
  return nullptr;
}

}  // namespace

void obx_md5_init(tOBX_MD5_CTX *ctx) { md5_init(ctx); }
void obx_md5_update(tOBX_MD5_CTX *ctx, const uint8_t *p, size_t len) { md5_update(ctx, p, len); }
void obx_md5_final(uint8_t *digest, tOBX_MD5_CTX *ctx) { md5_final(digest, ctx); }

// Every byte is compared and the differences are ORed together, so the run time does not tell
// where the first mismatch lies. An early return on a mismatch would give that away. A len of 0
// compares equal.
BOOLEAN obx_const_time_eq(const uint8_t *a, const uint8_t *b, size_t len) {
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < len; ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

// The digest is MD5 over the nonce, a colon and the secret. The nonce must be OBX_NONCE_SIZE bytes
// long. A null secret or a len of 0 or less leaves just nonce and colon in the hash, which is how
// an empty password is digested.
void OBX_MD5(uint8_t *p_digest, const uint8_t *p_nonce, const uint8_t *p_secret, int len) {
  tOBX_MD5_CTX ctx;
  static constexpr uint8_t colon = ':';
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, p_nonce, OBX_NONCE_SIZE);
  obx_md5_update(&ctx, &colon, 1);
  if (p_secret && len > 0) obx_md5_update(&ctx, p_secret, static_cast<size_t>(len));
  obx_md5_final(p_digest, &ctx);
}

// getrandom may deliver fewer bytes than asked for, so the loop goes on from where the last call
// stopped. An error or a result of 0 gives FALSE, and the buffer may then be partly filled:
// callers must not use it.
BOOLEAN obx_new_nonce(uint8_t *p_nonce) {
  size_t got = 0;
  while (got < OBX_NONCE_SIZE) {
    ssize_t n = getrandom(p_nonce + got, OBX_NONCE_SIZE - got, 0);
    if (n <= 0) {
      OBX_TRACE_ERROR("OBX no random bytes for a nonce");
      return FALSE;
    }
    got += static_cast<size_t>(n);
  }
  return TRUE;
}

// Computes the digest the peer should have sent for this nonce and password and compares it with
// the one received. A missing argument or an empty password never verifies.
BOOLEAN OBX_VerifyResponse(const uint8_t *p_nonce, const uint8_t *p_password, uint8_t password_len,
                           const uint8_t *p_digest) {
  OBX_TRACE_API("OBX_VerifyResponse");
  if (p_nonce == nullptr || p_password == nullptr || password_len == 0 || p_digest == nullptr)
    return FALSE;
  uint8_t want[OBX_DIGEST_SIZE];
  OBX_MD5(want, p_nonce, p_password, password_len);
  BOOLEAN ok = obx_const_time_eq(want, p_digest, OBX_DIGEST_SIZE);
  std::memset(want, 0, sizeof(want));
  return ok;
}

// MD5 over client address, client nonce, server address and server nonce, in that order. Both ends
// must hash the same order to get the same id. A nonce length of 0 or less leaves that nonce out,
// and its pointer is then not read.
void obx_session_id(uint8_t *p_sess_id, const uint8_t *p_cl_addr, const uint8_t *p_cl_nonce,
                    int cl_nonce_len, const uint8_t *p_sr_addr, const uint8_t *p_sr_nonce,
                    int sr_nonce_len) {
  tOBX_MD5_CTX ctx;
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, p_cl_addr, BD_ADDR_LEN);
  if (cl_nonce_len > 0) obx_md5_update(&ctx, p_cl_nonce, static_cast<size_t>(cl_nonce_len));
  obx_md5_update(&ctx, p_sr_addr, BD_ADDR_LEN);
  if (sr_nonce_len > 0) obx_md5_update(&ctx, p_sr_nonce, static_cast<size_t>(sr_nonce_len));
  obx_md5_final(p_sess_id, &ctx);
}

// The result tells only whether an authentication response was present. A challenge in the same
// packet is looked at after that, so a packet with a challenge alone gives FALSE and leaves
// *p_is_challenged FALSE. Each output pointer may be null.
BOOLEAN OBX_ReadAuthParams(BT_HDR *p_pkt, uint8_t **p_userid, uint8_t *p_userid_len,
                           BOOLEAN *p_is_challenged, uint8_t *p_option) {
  tOBX_TRIPLET trip[3];
  BOOLEAN present;
  // Outputs are cleared before anything is read, so a caller sees null and 0 for whatever the
  // packet lacks, also on FALSE.
  if (p_userid) *p_userid = nullptr;
  if (p_userid_len) *p_userid_len = 0;
  if (p_is_challenged) *p_is_challenged = FALSE;
  if (p_option) *p_option = 0;
  uint8_t num = read_trips(p_pkt, OBX_HI_AUTH_RSP, trip, &present);
  if (!present) return FALSE;
  if (const tOBX_TRIPLET *t = find_tag(trip, num, OBX_USERID_RSP_TAG)) {
    if (p_userid) *p_userid = t->p_array;
    if (p_userid_len) *p_userid_len = t->len;
  }
  BOOLEAN chal;
  // This reuses trip, so the user id has to be taken out before this read.
  num = read_trips(p_pkt, OBX_HI_CHALLENGE, trip, &chal);
  if (chal) {
    if (p_is_challenged) *p_is_challenged = TRUE;
    const tOBX_TRIPLET *t = find_tag(trip, num, OBX_OPTIONS_CHLNG_TAG);
    if (t && t->len && p_option) *p_option = t->p_array[0];
  }
  return TRUE;
}

// The client's counterpart of the challenge made by build_challenge. FALSE means no challenge
// header; TRUE with a null realm means a challenge without one. Each output pointer may be null.
BOOLEAN OBX_ReadChallenge(BT_HDR *p_pkt, uint8_t *p_realm_char_set, uint8_t **p_realm,
                          uint8_t *p_realm_len, uint8_t *p_option) {
  tOBX_TRIPLET trip[3];
  BOOLEAN present;
  if (p_realm_char_set) *p_realm_char_set = 0;
  if (p_realm) *p_realm = nullptr;
  if (p_realm_len) *p_realm_len = 0;
  if (p_option) *p_option = 0;
  uint8_t num = read_trips(p_pkt, OBX_HI_CHALLENGE, trip, &present);
  if (!present) return FALSE;
  // The first realm byte is the character set and the rest is the text: a triplet of length 6
  // gives a realm of 5 bytes. An empty triplet is skipped, since it has no character set byte and
  // 0 - 1 would wrap to 255.
  if (const tOBX_TRIPLET *t = find_tag(trip, num, OBX_REALM_CHLNG_TAG); t && t->len) {
    if (p_realm_char_set) *p_realm_char_set = t->p_array[0];
    if (p_realm) *p_realm = t->p_array + 1;
    if (p_realm_len) *p_realm_len = static_cast<uint8_t>(t->len - 1);
  }
  if (const tOBX_TRIPLET *t = find_tag(trip, num, OBX_OPTIONS_CHLNG_TAG); t && t->len) {
    if (p_option) *p_option = t->p_array[0];
  }
  return TRUE;
}

namespace {

// Bytes 1 and 2 of an OBEX packet hold its whole length, high byte first: a len of 0x0123 is
// written as 0x01, 0x23. Call it after the last change to p->len.
void set_len_field(BT_HDR *p) {
  uint8_t *b = p->data + p->offset;
  b[1] = static_cast<uint8_t>(p->len >> 8);
  b[2] = static_cast<uint8_t>(p->len);
}

// The 0 ends the list: obx_copy_and_rm_auth_hdrs walks it until it meets one.
constexpr uint8_t auth_hdr_ids[] = {OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, 0};

// The challenge answering a Connect request (which it takes): the request's fixed fields and
// headers without authentication headers, a Target relabelled Who for a registration with a
// target, and a challenge with a fresh nonce kept in the session. NULL when no nonce or
// buffer could be had (the request is freed).
BT_HDR *build_challenge(tOBX_SR_SESS_CB *p_scb, tOBX_SR_CB *p_cb, BT_HDR *p_pkt) {
  OBX_TRACE_DEBUG("obx_unauthorize_rsp: %d", p_pkt->len);
  BT_HDR *p_rsp = OBX_HdrInit(p_scb->ll_cb.handle, OBX_LRG_DATA_POOL_SIZE);
  // The order matters: the nonce is drawn only after the copy has succeeded. On failure nonce_set
  // goes FALSE, because the stored nonce may be half overwritten and OBX_Password must not verify
  // against it.
  if (p_rsp == nullptr || obx_copy_and_rm_auth_hdrs(p_pkt, p_rsp, auth_hdr_ids) != 0 ||
      !obx_new_nonce(p_scb->nonce)) {
    if (p_rsp) GKI_freebuf(p_rsp);
    GKI_freebuf(p_pkt);
    p_scb->nonce_set = FALSE;
    return nullptr;
  }
  // The headers now live in p_rsp, so the request can go. The caller must not touch p_pkt after
  // this call on any path.
  GKI_freebuf(p_pkt);
  p_scb->nonce_set = TRUE;
  // Only the header id changes. Target and Who are both byte sequences with the same layout, so
  // the value can stay where it is.
  if (p_cb->target_len) {
    if (uint8_t *p_target = OBX_CheckHdr(p_rsp, OBX_HI_TARGET)) {
      OBX_TRACE_DEBUG("p_target: %x", p_target[0]);
      *p_target = OBX_HI_WHO;
    }
  }
  // One byte for the character set and then the text. The registration has to keep realm_len
  // within OBX_MAX_REALM_LEN for the copy below to fit.
  uint8_t realm[1 + OBX_MAX_REALM_LEN];
  tOBX_TRIPLET trip[3];
  uint8_t n = 0;
  trip[n++] = {OBX_NONCE_CHLNG_TAG, OBX_NONCE_SIZE, p_scb->nonce};
  if (p_cb->authenticate && p_cb->auth.auth_option)
    trip[n++] = {OBX_OPTIONS_CHLNG_TAG, 1, &p_cb->auth.auth_option};
  // The triplet counts the character set byte too: a realm of 4 bytes goes out with length 5, and
  // OBX_ReadChallenge takes the 1 off again.
  if (p_cb->authenticate && p_cb->auth.realm_len) {
    realm[0] = p_cb->auth.realm_charset;
    std::memcpy(realm + 1, p_cb->auth.realm, p_cb->auth.realm_len);
    trip[n++] = {OBX_REALM_CHLNG_TAG, static_cast<uint8_t>(p_cb->auth.realm_len + 1), realm};
  }
  if (!OBX_AddTriplet(p_rsp, OBX_HI_CHALLENGE, trip, n)) {
    GKI_freebuf(p_rsp);
    return nullptr;
  }
  // The first byte still holds the opcode copied from the request, so the response code replaces
  // it. The length is set again because the challenge was added after the copy had written it.
  p_rsp->data[p_rsp->offset] = OBX_RSP_UNAUTHORIZED | OBX_FINAL;
  set_len_field(p_rsp);
  p_rsp->event = OBX_CONNECT_RSP_EVT;
  return p_rsp;
}

}  // namespace

// Appends the headers of p_src to p_dest, without those listed in p_hi, which a 0 ends. An empty
// p_dest first gets the fixed fields as well; one that already holds headers gets headers only.
// layer_specific of p_dest is its remaining room and shrinks with each copy. Returns 0, or 2 when
// p_dest is too small or the source shorter than its fixed fields. p_src stays with the caller.
uint8_t obx_copy_and_rm_auth_hdrs(BT_HDR *p_src, BT_HDR *p_dest, const uint8_t *p_hi) {
  uint8_t *src = p_src->data + p_src->offset;
  // Where the headers start depends on the packet type. An event outside the table counts as
  // opcode and length only, 3 bytes.
  uint8_t start = (p_src->event >= 1 && p_src->event <= OBX_MAX_PKT_EVT) ? obx_hdr_start_offset[p_src->event] : 3;
  // The length comes from the packet's own field but is cut to the bytes really held: a field of
  // 500 in a packet of 40 bytes gives 40. With fewer than 3 bytes there is no field to read, and
  // total is 0.
  uint16_t total = p_src->len >= 3 ? static_cast<uint16_t>((src[1] << 8) | src[2]) : 0;
  if (total > p_src->len) total = p_src->len;
  OBX_TRACE_DEBUG("obx_copy_and_rm_auth_hdrs event: %d, new len:%d, olen:%d", p_src->event, p_dest->len, total);
  bool fixed = false;
  if (p_dest->len == 0) {
    if (total < start || p_dest->layer_specific < start) return 2;
    std::memcpy(p_dest->data + p_dest->offset, src, start);
    p_dest->len = start;
    p_dest->layer_specific = static_cast<uint16_t>(p_dest->layer_specific - start);
    fixed = true;
  }
  for (uint16_t pos = start; pos < total;) {
    uint16_t size = obx_hdr_size(src + pos, total - pos);
    // A size of 0 would keep pos where it is and loop for ever. What was copied so far stays, and
    // the result is still 0.
    if (size == 0) break;
    bool drop = false;
    for (const uint8_t *id = p_hi; *id; ++id)
      if (src[pos] == *id) drop = true;
    if (!drop) {
      // Headers copied before this one remain in p_dest, so on 2 the caller has to drop the
      // packet.
      if (size > p_dest->layer_specific) {
        OBX_TRACE_WARNING("obx_copy_and_rm_auth_hdrs Not enough room: %d", size);
        return 2;
      }
      OBX_TRACE_DEBUG("hsize:%d, nsize:%d", size, p_dest->len);
      std::memcpy(p_dest->data + p_dest->offset + p_dest->len, src + pos, size);
      p_dest->len = static_cast<uint16_t>(p_dest->len + size);
      p_dest->layer_specific = static_cast<uint16_t>(p_dest->layer_specific - size);
    }
    pos = static_cast<uint16_t>(pos + size);
  }
  // Only a packet that starts with its fixed fields has a length field to fill in. For headers
  // alone, the request call that later puts the opcode in front writes it.
  if (fixed) set_len_field(p_dest);
  // p_dest takes the source's event; both callers set their own afterwards.
  p_dest->event = p_src->event;
  return 0;
}

// Takes p_pkt. The challenge goes straight to obx_sr_send here, while OBX_Password passes its own
// through the session state machine. When none could be built, nothing is sent.
void obx_unauthorize_rsp(tOBX_SR_SESS_CB *p_scb, tOBX_SR_CB *p_cb, BT_HDR *p_pkt) {
  if (BT_HDR *p = build_challenge(p_scb, p_cb, p_pkt)) obx_sr_send(p_scb, p);
}

namespace {
// Test seam: the password our answer to a client's challenge is made with, in place of the
// one that verifies the client. Unset in production.
uint8_t answer_pw[OBX_MAX_PASSWORD_LEN];
// -1 means unset, so that 0 can stand for a password that is set but empty. OBX_Password tests for
// >= 0.
int answer_pw_len = -1;
}  // namespace

// Null clears the override. A password longer than the buffer is cut to its size.
void obx_set_answer_password(const uint8_t *p_password, uint8_t len) {
  if (p_password == nullptr) {
    std::memset(answer_pw, 0, sizeof(answer_pw));
    answer_pw_len = -1;
    return;
  }
  if (len > sizeof(answer_pw)) len = sizeof(answer_pw);
  std::memcpy(answer_pw, p_password, len);
  answer_pw_len = len;
}

// Completes a Connect held in p_saved_req once the profile has the password. It first checks the
// client's digest when the registration authenticates, then answers a challenge the client sent,
// then accepts the connection and reports the request to the profile. Without a held request it
// returns OBX_NO_RESOURCES.
tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, const uint8_t *p_password, uint8_t password_len,
                         const uint8_t *p_userid, uint8_t userid_len) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(shandle);
  if (p_scb == nullptr || p_scb->p_saved_req == nullptr) return OBX_NO_RESOURCES;
  tOBX_SR_CB *p_cb = obx_sr_get_cb(p_scb->handle);
  BT_HDR *p_saved = p_scb->p_saved_req;
  tOBX_TRIPLET trip[3];
  uint8_t num;
  if (p_cb->authenticate) {
    num = 3;
    // All of these must hold before a digest is looked for. Without nonce_set there is no
    // challenge of ours that the digest could answer.
    bool ok = OBX_ReadTriplet(p_saved, OBX_HI_AUTH_RSP, trip, &num) && p_password && password_len &&
              p_scb->nonce_set;
    const tOBX_TRIPLET *digest = nullptr;
    // The loop tests ok because trip and num mean nothing when the header was not read. A digest
    // of another length is passed over, so the comparison has its full size to read.
    for (uint8_t i = 0; ok && i < num; ++i)
      if (trip[i].tag == OBX_DIGEST_RSP_TAG && trip[i].len == OBX_DIGEST_SIZE) digest = &trip[i];
    ok = ok && digest && OBX_VerifyResponse(p_scb->nonce, p_password, password_len, digest->p_array);
    if (!ok) {
      OBX_TRACE_WARNING("OBX_Password: the client's digest does not match: challenged again");
      // build_challenge frees the request, so the session must let go of it first. The result is
      // OBX_SUCCESS although the client is not let in: the profile will be asked again when the
      // client answers the new challenge.
      p_scb->p_saved_req = nullptr;
      if (BT_HDR *p = build_challenge(p_scb, p_cb, p_saved)) obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p);
      return OBX_SUCCESS;
    }
  }
  BT_HDR *p_rsp = nullptr;
  num = 3;
  if (OBX_ReadTriplet(p_saved, OBX_HI_CHALLENGE, trip, &num)) {
    const uint8_t *nonce = nullptr;
    uint8_t option = 0;
    for (uint8_t i = 0; i < num; ++i) {
      if (trip[i].tag == OBX_NONCE_CHLNG_TAG && trip[i].len == OBX_NONCE_SIZE) nonce = trip[i].p_array;
      if (trip[i].tag == OBX_OPTIONS_CHLNG_TAG && trip[i].len) option = trip[i].p_array[0];
    }
    // These early returns leave p_saved_req in place, so the profile can call again with a user
    // id.
    if ((option & OBX_CHLNG_OPT_USERID) && (p_userid == nullptr || userid_len == 0)) return OBX_BAD_PARAMS;
    if (nonce == nullptr) return OBX_BAD_PARAMS;
    uint8_t digest[OBX_DIGEST_SIZE];
    if (answer_pw_len >= 0) OBX_MD5(digest, nonce, answer_pw, answer_pw_len);
    else OBX_MD5(digest, nonce, p_password, password_len);
    p_rsp = OBX_HdrInit(0, OBX_MIN_MTU);
    if (p_rsp == nullptr) return OBX_NO_RESOURCES;
    tOBX_TRIPLET out[2] = {{OBX_DIGEST_RSP_TAG, OBX_DIGEST_SIZE, digest}, {}};
    uint8_t nout = 1;
    if (option & OBX_CHLNG_OPT_USERID) out[nout++] = {OBX_USERID_RSP_TAG, userid_len, const_cast<uint8_t *>(p_userid)};
    OBX_AddTriplet(p_rsp, OBX_HI_AUTH_RSP, out, nout);
    std::memset(digest, 0, sizeof(digest));
  }
  uint8_t *p_target;
  uint16_t tlen;
  // A registration for any target has no fixed name of its own, so the client's Target is returned
  // as Who. A response packet may not exist yet, as it is made above only to answer a challenge.
  if (p_cb->target_len == OBX_TARGET_ANY && OBX_ReadTargetHdr(p_saved, &p_target, &tlen, 0)) {
    if (p_rsp == nullptr) p_rsp = OBX_HdrInit(0, OBX_MIN_MTU);
    if (p_rsp) OBX_AddWhoHdr(p_rsp, p_target, tlen);
  }
  tOBX_EVT_PARAM param{};
  param.conn.handle = p_scb->handle;
  uint8_t *b = p_saved->data + p_saved->offset;
  // The client's maximum packet length sits in bytes 5 and 6 of the Connect, high byte first:
  // 0x10, 0x00 is 4096. A value above OBX_MAX_MTU is cut to it, and 0 becomes OBX_MIN_MTU.
  uint16_t mtu = static_cast<uint16_t>((b[5] << 8) | b[6]);
  param.conn.mtu = mtu > OBX_MAX_MTU ? OBX_MAX_MTU : mtu == 0 ? OBX_MIN_MTU : mtu;
  std::memcpy(param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  // From here the request belongs to this function: it is freed on an error, handed to the
  // callback, or freed when there is no callback. The accepting response is issued before the
  // profile sees OBX_CONNECT_REQ_EVT.
  p_scb->p_saved_req = nullptr;
  tOBX_STATUS st = OBX_ConnectRsp(shandle, OBX_RSP_OK, p_rsp);
  if (st != OBX_SUCCESS) {
    GKI_freebuf(p_saved);
    return st;
  }
  if (tOBX_SR_CB *p = obx_sr_get_cb(p_scb->handle); p && p->p_cback)
    p->p_cback(shandle, OBX_CONNECT_REQ_EVT, param, p_saved);
  else
    GKI_freebuf(p_saved);
  return OBX_SUCCESS;
}

// Sends the refused request again with an answer to the server's challenge. It needs the challenge
// that ca_connect_fail or ca_fail_rsp kept in p_auth and the request copy ca_snd_req kept in
// p_saved_req. With authenticate set, a Connect also challenges the server.
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const uint8_t *p_password, uint8_t password_len,
                             const uint8_t *p_userid, uint8_t userid_len, BOOLEAN authenticate) {
  tOBX_CL_CB *p_ccb = obx_cl_get_cb(handle);
  if (p_ccb == nullptr || p_ccb->p_auth == nullptr || p_ccb->p_saved_req == nullptr) return OBX_NO_RESOURCES;
  BT_HDR *p_saved = p_ccb->p_saved_req;
  OBX_TRACE_DEBUG("OBX_AuthResponse p_saved_req:%d, p_saved_req->len %d ", p_saved->event, p_saved->len);
  tOBX_TRIPLET trip[3];
  uint8_t num = 3;
  if (!OBX_ReadTriplet(p_ccb->p_auth, OBX_HI_CHALLENGE, trip, &num)) return OBX_NO_RESOURCES;
  const uint8_t *nonce = nullptr;
  uint8_t option = 0;
  for (uint8_t i = 0; i < num; ++i) {
    if (trip[i].tag == OBX_NONCE_CHLNG_TAG && trip[i].len == OBX_NONCE_SIZE) nonce = trip[i].p_array;
    if (trip[i].tag == OBX_OPTIONS_CHLNG_TAG && trip[i].len) option = trip[i].p_array[0];
  }
  // A challenge without a nonce cannot be answered: the caller hears so at once rather than
  // waiting for the time-out.
  if (nonce == nullptr) return OBX_BAD_PARAMS;
  bool want_uid = (option & OBX_CHLNG_OPT_USERID) != 0;
  OBX_TRACE_DEBUG("num_trip:%d, option_userid:%d", num, want_uid);
  // Nothing has been changed up to here, so the profile can still call again with a user id.
  if (want_uid && (p_userid == nullptr || userid_len == 0)) return OBX_BAD_PARAMS;
  uint8_t ev = static_cast<uint8_t>(p_saved->event);
  // Only these four requests can be built anew and sent again by the switch below.
  if (ev != OBX_CONNECT_REQ_EVT && ev != OBX_PUT_REQ_EVT && ev != OBX_GET_REQ_EVT && ev != OBX_SETPATH_REQ_EVT) {
    OBX_TRACE_WARNING("Authenticate on bad request: %d", ev);
    return OBX_NO_RESOURCES;
  }
  BT_HDR *p_pkt = OBX_HdrInit(handle, OBX_LRG_DATA_POOL_SIZE);
  if (p_pkt == nullptr) return OBX_NO_RESOURCES;
  uint8_t *p_target;
  uint16_t tlen;
  // Target goes in ahead of the other headers. The copy further down leaves Target out, or it
  // would appear twice.
  if (OBX_ReadTargetHdr(p_saved, &p_target, &tlen, 0)) OBX_AddTargetHdr(p_pkt, p_target, tlen);
  uint8_t digest[OBX_DIGEST_SIZE];
  OBX_MD5(digest, nonce, p_password, password_len);
  tOBX_TRIPLET out[2] = {{OBX_DIGEST_RSP_TAG, OBX_DIGEST_SIZE, digest}, {}};
  uint8_t nout = 1;
  if (want_uid) out[nout++] = {OBX_USERID_RSP_TAG, userid_len, const_cast<uint8_t *>(p_userid)};
  bool ok = OBX_AddTriplet(p_pkt, OBX_HI_AUTH_RSP, out, nout);
  std::memset(digest, 0, sizeof(digest));
  // The old challenge may go only now that the digest has been made from its nonce. The field is
  // then free for the digest expected from the server.
  GKI_freebuf(p_ccb->p_auth);
  p_ccb->p_auth = nullptr;
  if (ok && authenticate && ev == OBX_CONNECT_REQ_EVT) {
    // The client challenges the server in turn: the digest expected back is kept.
    uint8_t my_nonce[OBX_NONCE_SIZE];
    // A bare buffer that carries the digest in data at offset 0. obx_cl_proc_pkt compares the
    // server's answer with it when wait_auth is 1.
    auto *p_expect = static_cast<BT_HDR *>(GKI_getbuf(sizeof(BT_HDR) + OBX_DIGEST_SIZE));
    tOBX_TRIPLET chal = {OBX_NONCE_CHLNG_TAG, OBX_NONCE_SIZE, my_nonce};
    ok = p_expect && obx_new_nonce(my_nonce) && OBX_AddTriplet(p_pkt, OBX_HI_CHALLENGE, &chal, 1);
    if (ok) {
      p_expect->event = 0;
      p_expect->offset = 0;
      p_expect->len = OBX_DIGEST_SIZE;
      p_expect->layer_specific = 0;
      OBX_MD5(p_expect->data, my_nonce, p_password, password_len);
      p_ccb->p_auth = p_expect;
      p_ccb->wait_auth = 1;
    } else if (p_expect) {
      GKI_freebuf(p_expect);
    }
  }
  // Besides Target, the old authentication headers are dropped because new ones are in the packet,
  // and the Connection Id because send_req puts it in front itself.
  static constexpr uint8_t rm[] = {OBX_HI_CONN_ID, OBX_HI_TARGET, OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, 0};
  // p_pkt already holds the response header, so only headers are appended; the fixed fields come
  // from the request call below.
  if (!ok || obx_copy_and_rm_auth_hdrs(p_saved, p_pkt, rm) != 0) {
    GKI_freebuf(p_pkt);
    return OBX_NO_RESOURCES;
  }
  p_pkt->event = 0;
  uint8_t *b = p_saved->data + p_saved->offset;
  // b points into p_saved_req, which ca_snd_req frees when the new request goes out. The final bit
  // and the SetPath flags must therefore be read before that.
  bool final = (b[0] & OBX_FINAL) != 0;
  OBX_TRACE_DEBUG("saved final:%d", final);
  switch (ev) {
    case OBX_CONNECT_REQ_EVT: {
      // The port is still open after a refused Connect, so OBX_ConnectReq skips opening one and
      // the channel number 0 is not used. h is a copy because that call takes a pointer.
      tOBX_HANDLE h = handle;
      return OBX_ConnectReq(p_ccb->peer_addr, 0, p_ccb->ll_cb.rx_mtu, p_ccb->p_cback, &h, p_pkt);
    }
    case OBX_PUT_REQ_EVT:
      return OBX_PutReq(handle, final, p_pkt);
    case OBX_GET_REQ_EVT:
      return OBX_GetReq(handle, final, p_pkt);
    default:
      return OBX_SetPathReq(handle, p_saved->len > 3 ? b[3] : 0, p_pkt);
  }
}

// The audio gateway's AT command handlers, result codes and call indicators.
#include <cstdio>
#include <cstring>

#include "bta_ag_int.h"
#include "port_ops.h"
#include "utl.h"

namespace {

constexpr UINT8 NONE = BTA_AG_AT_NONE, SET = BTA_AG_AT_SET, READ = BTA_AG_AT_READ, TEST = BTA_AG_AT_TEST,
                FREE = BTA_AG_AT_FREE, STR = BTA_AG_AT_STR, INT = BTA_AG_AT_INT;

// The row number is what process_at hands to the callback, so the rows must stay in step with
// bta_ag_hsp_cb_evt. The empty command ends the search. Equal limits, as for +CKPD, accept that
// single value.
constexpr tBTA_AG_AT_CMD bta_ag_hsp_cmd[] = {
    {"+CKPD", SET, INT, 200, 200},
    {"+VGS", SET, INT, 0, 15},
    {"+VGM", SET, INT, 0, 15},
    {"", NONE, STR, 0, 0}};
constexpr tBTA_AG_EVT bta_ag_hsp_cb_evt[] = {BTA_AG_AT_CKPD_EVT, BTA_AG_SPK_EVT, BTA_AG_MIC_EVT};

// Each value is the row number of its command in bta_ag_hfp_cmd, and bta_ag_at_hfp_cback switches
// on it. A new command needs a row, an enumerator and an event at the same position.
enum : UINT16 {
  CMD_A, CMD_D, CMD_VGS, CMD_VGM, CMD_CCWA, CMD_CHLD, CMD_CHUP, CMD_CIND, CMD_CLIP, CMD_CMER, CMD_VTS, CMD_BINP,
  CMD_BLDN, CMD_BVRA, CMD_BRSF, CMD_NREC, CMD_CNUM, CMD_BTRH, CMD_CLCC, CMD_COPS, CMD_CMEE, CMD_BIA, CMD_CBC,
  CMD_BCC, CMD_BCS, CMD_BAC,
};
// The limits are applied by process_at only to a SET on an INT row. On STR rows such as +CHLD and
// +BIA they are not checked there, so the handler has to judge the text itself.
constexpr tBTA_AG_AT_CMD bta_ag_hfp_cmd[] = {
    {"A", NONE, STR, 0, 0},
    {"D", NONE | FREE, STR, 0, 0},
    {"+VGS", SET, INT, 0, 15},
    {"+VGM", SET, INT, 0, 15},
    {"+CCWA", SET, INT, 0, 1},
    {"+CHLD", SET | TEST, STR, 0, 4},
    {"+CHUP", NONE, STR, 0, 0},
    {"+CIND", READ | TEST, STR, 0, 0},
    {"+CLIP", SET, INT, 0, 1},
    {"+CMER", SET, STR, 0, 0},
    {"+VTS", SET, STR, 0, 0},
    {"+BINP", SET, INT, 1, 1},
    {"+BLDN", NONE, STR, 0, 0},
    {"+BVRA", SET, INT, 0, 1},
    {"+BRSF", SET, INT, 0, 32767},
    {"+NREC", SET, INT, 0, 0},
    {"+CNUM", NONE, STR, 0, 0},
    {"+BTRH", SET | READ, INT, 0, 2},
    {"+CLCC", NONE, STR, 0, 0},
    {"+COPS", SET | READ, STR, 0, 0},
    {"+CMEE", SET, INT, 0, 1},
    {"+BIA", SET, STR, 0, 20},
    {"+CBC", SET, INT, 0, 100},
    {"+BCC", NONE, STR, 0, 0},
    {"+BCS", SET, INT, 0, 32767},
    {"+BAC", SET, STR, 0, 0},
    {"", NONE, STR, 0, 0}};
// One event per command row; 0 means the application is not told, because send_event drops it.
constexpr tBTA_AG_EVT bta_ag_hfp_cb_evt[] = {
    BTA_AG_AT_A_EVT,    BTA_AG_AT_D_EVT,    BTA_AG_SPK_EVT,     BTA_AG_MIC_EVT,     0,
    BTA_AG_AT_CHLD_EVT, BTA_AG_AT_CHUP_EVT, BTA_AG_AT_CIND_EVT, 0,                  0,
    BTA_AG_AT_VTS_EVT,  BTA_AG_AT_BINP_EVT, BTA_AG_AT_BLDN_EVT, BTA_AG_AT_BVRA_EVT, 0,
    BTA_AG_AT_NREC_EVT, BTA_AG_AT_CNUM_EVT, BTA_AG_AT_BTRH_EVT, BTA_AG_AT_CLCC_EVT, BTA_AG_AT_COPS_EVT,
    0,                  0,                  BTA_AG_AT_CBC_EVT,  0,                  0,
    0};
// Comparing a byte size with a row count works only while tBTA_AG_EVT is one byte wide. The check
// covers the count, not the order.
static_assert(sizeof(bta_ag_hfp_cb_evt) == sizeof(bta_ag_hfp_cmd) / sizeof(bta_ag_hfp_cmd[0]) - 1, "one per row");

enum : UINT8 { RES_NONE = 0, RES_INT = 1, RES_STR = 2 };
// The text that opens a result line and the kind of value that follows it: nothing, a number or a
// string.
struct tBTA_AG_RESULT {
  const char *p_res;
  UINT8 fmt;
};
// These are row numbers in bta_ag_result_tbl, so both lists must keep the same order.
enum : UINT8 {
  RESULT_OK, RESULT_ERROR, RESULT_RING, RESULT_VGS, RESULT_VGM, RESULT_CCWA, RESULT_CHLD, RESULT_CIND,
  RESULT_CLIP, RESULT_CIEV, RESULT_BINP, RESULT_BVRA, RESULT_BRSF, RESULT_BSIR, RESULT_CNUM, RESULT_BTRH,
  RESULT_CLCC, RESULT_COPS, RESULT_CMEE, RESULT_BCS, RESULT_UNAT,
};
// The last row has an empty prefix: an application's own text goes out just as it was given.
constexpr tBTA_AG_RESULT bta_ag_result_tbl[] = {
    {"OK", RES_NONE},      {"ERROR", RES_NONE},   {"RING", RES_NONE},    {"+VGS: ", RES_INT},
    {"+VGM: ", RES_INT},   {"+CCWA: ", RES_STR},  {"+CHLD: ", RES_STR},  {"+CIND: ", RES_STR},
    {"+CLIP: ", RES_STR},  {"+CIEV: ", RES_STR},  {"+BINP: ", RES_STR},  {"+BVRA: ", RES_INT},
    {"+BRSF: ", RES_INT},  {"+BSIR: ", RES_INT},  {"+CNUM: ", RES_STR},  {"+BTRH: ", RES_INT},
    {"+CLCC: ", RES_STR},  {"+COPS: ", RES_STR},  {"+CME ERROR: ", RES_INT}, {"+BCS: ", RES_INT},
    {"", RES_STR}};

// Result code -> result-table row (0xFF: none of its own).
constexpr UINT8 bta_ag_trans_result[] = {RESULT_VGS,  RESULT_VGM,  RESULT_BSIR, RESULT_CIND, RESULT_BINP,
                                         RESULT_CIEV, RESULT_BVRA, RESULT_CNUM, RESULT_BTRH, RESULT_CLCC,
                                         RESULT_COPS, 0xFF,        0xFF,        RESULT_CCWA, 0xFF,
                                         0xFF,        0xFF,        0xFF,        0xFF,        0xFF,
                                         RESULT_UNAT};

// The callsetup value for each result code, used by bta_ag_send_call_inds. Code 13, for example,
// the one mapped to RESULT_CCWA above, gives 1. A 0 means no call is being set up.
constexpr UINT8 bta_ag_callsetup_ind_tbl[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 0, 0, 0, 0};

// 3GPP TS 27.007 error numbers.
constexpr UINT16 BTA_AG_ERR_OP_NOT_SUPPORTED = 4;
constexpr UINT16 BTA_AG_ERR_INV_INDEX = 21;
constexpr UINT16 BTA_AG_ERR_INVALID_CHAR = 25;
constexpr UINT16 BTA_AG_ERR_INV_DIAL = 27;

// Places of these indicators, counted from 1, in the list that AT+CIND=? returns.
constexpr UINT16 IND_CALL = 1, IND_CALLSETUP = 2, IND_CALLHELD = 7;

// Hands one event to the application. The value lives on this stack frame, so the pointer the
// callback receives is good only until it returns. Text beyond BTA_AG_AT_MAX_LEN is cut, and a
// null argument gives an empty string.
void send_event(tBTA_AG_SCB *p_scb, tBTA_AG_EVT event, const char *p_arg, UINT16 num, UINT8 idx) {
  if (bta_ag_cb.p_cback == nullptr || event == 0) return;
  tBTA_AG_VAL val{};
  val.hdr.handle = bta_ag_scb_to_idx(p_scb);
  val.hdr.app_id = p_scb->app_id;
  if (p_arg != nullptr) std::strncpy(val.str, p_arg, BTA_AG_AT_MAX_LEN);
  val.str[BTA_AG_AT_MAX_LEN] = '\0';
  val.num = num;
  val.idx = idx;
  bta_ag_cb.p_cback(event, reinterpret_cast<tBTA_AG *>(&val));
}

void send_ok(tBTA_AG_SCB *p_scb) { bta_ag_send_result(p_scb, RESULT_OK, nullptr, 0); }

// The numbered form goes out only to a hands-free peer that turned it on with AT+CMEE=1: a bad
// dial string then gives "+CME ERROR: 27". Otherwise the peer gets a plain ERROR.
void send_error(tBTA_AG_SCB *p_scb, UINT16 errcode) {
  if (p_scb->conn_service == BTA_AG_HFP && p_scb->cmee_enabled) {
    bta_ag_send_result(p_scb, RESULT_CMEE, nullptr, static_cast<INT16>(errcode));
  } else {
    bta_ag_send_result(p_scb, RESULT_ERROR, nullptr, 0);
  }
}

// Sends one +CIEV. With on_demand set, a repeated value still goes out; without it, a call,
// callsetup or callheld value equal to the stored one is dropped. An on-demand callsetup or
// callheld value is sent without being stored, while the call value is stored either way.
void send_ind(tBTA_AG_SCB *p_scb, UINT16 id, UINT16 value, bool on_demand) {
  // The id check comes first because shifting by 32 or more is undefined. Call, callsetup and
  // callheld go out even when the peer masked them with AT+BIA.
  if (id < 32 && (p_scb->bia_masked_out & (1u << id)) && id != IND_CALL && id != IND_CALLSETUP &&
      id != IND_CALLHELD) {
    return;
  }
  if (id == IND_CALL) {
    if (!on_demand && value == p_scb->call_ind) return;
    p_scb->call_ind = static_cast<UINT8>(value);
  }
  if (id == IND_CALLSETUP && !on_demand) {
    if (value == p_scb->callsetup_ind) return;
    p_scb->callsetup_ind = static_cast<UINT8>(value);
  }
  if (id == IND_CALLHELD && !on_demand) {
    if (value == p_scb->callheld_ind) return;
    p_scb->callheld_ind = static_cast<UINT8>(value);
  }
  if (p_scb->cmer_enabled) {
    // Just large enough: two 16-bit numbers give at most "65535,65535", 11 characters and the NUL.
    char str[12];
    std::snprintf(str, sizeof(str), "%u,%u", id, value);
    bta_ag_send_result(p_scb, RESULT_CIEV, str, 0);
  }
}

bool sco_control(const tBTA_AG_SCB *p_scb) { return !(p_scb->features & BTA_AG_FEAT_NOSCO); }

// The comma-separated CMER values; absent ones -1.
void cmer_values(const char *p_arg, INT16 v[4]) {
  // A copy is needed because each comma is overwritten with a NUL to cut the values apart.
  char buf[BTA_AG_AT_MAX_LEN + 1];
  std::strncpy(buf, p_arg, BTA_AG_AT_MAX_LEN);
  buf[BTA_AG_AT_MAX_LEN] = '\0';
  // Set beforehand so that a short list is noticed: "3,0" leaves the last two at -1, and the
  // AT+CMER handler refuses it. Values after the fourth are ignored.
  for (int i = 0; i < 4; ++i) v[i] = -1;
  char *p = buf;
  for (int i = 0; i < 4 && p != nullptr; ++i) {
    char *comma = std::strchr(p, ',');
    if (comma != nullptr) *comma = '\0';
    v[i] = utl_str2int(p);
    p = comma != nullptr ? comma + 1 : nullptr;
  }
}

// AT+BIA: one entry per indicator 1 to 20, "0" off, "1" on, empty unchanged.
bool parse_bia(const char *p_arg, UINT32 *p_mask) {
  // Works on a copy, so a bad entry anywhere leaves the caller's mask as it was. A set bit means
  // the indicator is off: "0,,1" sets bit 1, leaves bit 2 and clears bit 3.
  UINT32 mask = *p_mask;
  UINT16 id = 1;
  const char *p = p_arg;
  for (;;) {
    // Tested before the entry is read, so 20 entries pass and a 21st fails, even an empty one
    // after a trailing comma.
    if (id > 20) return false;
    const char *e = p;
    while (*e != '\0' && *e != ',') ++e;
    const size_t n = static_cast<size_t>(e - p);
    if (n > 1) return false;
    if (n == 1) {
      if (*p == '0') {
        mask |= 1u << id;
      } else if (*p == '1') {
        mask &= ~(1u << id);
      } else {
        return false;
      }
    }
    if (*e == '\0') break;
    p = e + 1;
    ++id;
  }
  *p_mask = mask;
  return true;
}

// Turns an application result into result codes, indicators and audio changes for a hands-free
// peer. Where audio must open or close first, post_sco records what is still to be sent, and
// bta_ag_post_sco_open or bta_ag_post_sco_close sends it later. post_sco is set before the audio
// call so that the value is in place when the audio event comes.
void hfp_result(tBTA_AG_SCB *p_scb, const tBTA_AG_API_RESULT *r) {
  APPL_TRACE_DEBUG("bta_ag_hfp_result : res = %d", r->result);
  const tBTA_AG_RES_DATA &d = r->data;
  // The application names the connection that should carry the audio; handle 0 asks for open audio
  // to be closed.
  const bool mine = d.audio_handle == bta_ag_scb_to_idx(p_scb);
  const bool ctrl = sco_control(p_scb);
  // Codes past the table become 0xFF, which bta_ag_send_result ignores as out of range.
  const UINT8 code = r->result <= BTA_AG_UNAT_RES ? bta_ag_trans_result[r->result] : 0xFF;
  switch (r->result) {
    case BTA_AG_SPK_RES:
    case BTA_AG_MIC_RES:
      bta_ag_send_result(p_scb, code, nullptr, static_cast<INT16>(d.num));
      break;
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = d.state;
      APPL_TRACE_DEBUG("inband_enabled set to %d", p_scb->inband_enabled);
      bta_ag_send_result(p_scb, code, nullptr, d.state);
      break;
    case BTA_AG_CIND_RES: {
      // The first two values are taken as single digits at positions 0 and 2: "1,2,0" stores call
      // 1 and callsetup 2. A missing or non-digit character counts as 0.
      const auto digit = [](char c) { return static_cast<UINT8>(c >= '0' && c <= '9' ? c - '0' : 0); };
      p_scb->call_ind = digit(d.str[0]);
      p_scb->callsetup_ind = d.str[0] != '\0' && d.str[1] != '\0' ? digit(d.str[2]) : 0;
      APPL_TRACE_DEBUG("cind call:%d callsetup:%d", p_scb->call_ind, p_scb->callsetup_ind);
      bta_ag_send_result(p_scb, code, d.str, 0);
      send_ok(p_scb);
      break;
    }
    case BTA_AG_BINP_RES:
    case BTA_AG_CNUM_RES:
    case BTA_AG_CLCC_RES:
    case BTA_AG_COPS_RES:
    case BTA_AG_UNAT_RES:
      if (d.ok_flag == BTA_AG_OK_ERROR) {
        send_error(p_scb, d.errcode);
      } else {
        if (d.str[0] != '\0') bta_ag_send_result(p_scb, code, d.str, 0);
        // OK ends the reply only with BTA_AG_OK_CONTINUE. With other non-error flags just the text
        // goes out, so an answer can be spread over several results.
        if (d.ok_flag == BTA_AG_OK_CONTINUE) send_ok(p_scb);
      }
      break;
    case BTA_AG_IND_RES:
      send_ind(p_scb, d.ind.id, d.ind.value, true);
      break;
    case BTA_AG_BVRA_RES:
      bta_ag_send_result(p_scb, code, nullptr, d.state);
      break;
    case BTA_AG_BTRH_RES:
      if (d.ok_flag == BTA_AG_OK_ERROR) {
        send_error(p_scb, d.errcode);
      } else {
        // With the number 4 no +BTRH line is sent, only the OK if the flag asks for it.
        if (d.num != 4) bta_ag_send_result(p_scb, code, nullptr, static_cast<INT16>(d.num));
        if (d.ok_flag == BTA_AG_OK_CONTINUE) send_ok(p_scb);
      }
      break;
    case BTA_AG_IN_CALL_RES: {
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      UINT16 type = d.num;
      // Number types 128 to 175 and 255 are kept and others become 129: 145 stays, 100 turns into
      // 129. This also holds the type to three digits for the buffer below.
      if ((type < 128 || type > 175) && type != 255) type = 129;
      APPL_TRACE_DEBUG("CLIP type :%d", type);
      if (d.str[0] != '\0') {
        // Number, comma and type, cut to the 512 characters the block keeps.
        char clip[BTA_AG_AT_MAX_LEN + 8];
        std::snprintf(clip, sizeof(clip), "%s,%u", d.str, type);
        const size_t n = strnlen(clip, BTA_AG_AT_MAX_LEN);
        std::memcpy(p_scb->clip, clip, n);
        p_scb->clip[n] = '\0';
      } else {
        p_scb->clip[0] = '\0';
      }
      // The audio of the ended call is still closing. Nothing is sent yet; once it has closed,
      // bta_ag_post_sco_close reports the old call's end and then this new call.
      if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END_INCALL;
        break;
      }
      bta_ag_send_call_inds(p_scb, r->result);
      // Ring at once when audio is already up, in-band ringing is off or the gateway does not
      // control audio. Otherwise audio opens first and bta_ag_post_sco_open sends the ring.
      if (bta_ag_sco_is_open(p_scb) || !bta_ag_inband_enabled(p_scb) || !ctrl) {
        bta_ag_send_ring(p_scb, nullptr);
      } else {
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, nullptr);
      }
      break;
    }
    case BTA_AG_IN_CALL_CONN_RES:
      // Stops the ring timer that bta_ag_send_ring started, since the call has been answered.
      bta_sys_stop_timer(&p_scb->timer);
      // If audio has to open or close for the answered call, the indicators wait until that is
      // done; if not, they go out now.
      if (mine && !bta_ag_sco_is_open(p_scb) && ctrl) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        bta_ag_sco_open(p_scb, nullptr);
      } else if (d.audio_handle == 0 && bta_ag_sco_is_open(p_scb) && ctrl) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_CONN;
        bta_ag_sco_close(p_scb, nullptr);
      } else {
        bta_ag_send_call_inds(p_scb, r->result);
      }
      break;
    case BTA_AG_CALL_WAIT_RES:
      if (p_scb->ccwa_enabled) bta_ag_send_result(p_scb, code, d.str, 0);
      bta_ag_send_call_inds(p_scb, r->result);
      break;
    case BTA_AG_OUT_CALL_ORIG_RES:
      // Open audio that is no longer wanted is closed before the indicators go out. In the other
      // case the indicators go first and audio opens after them.
      if (d.audio_handle == 0 && bta_ag_sco_is_open(p_scb) && ctrl) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_ORIG;
        bta_ag_sco_close(p_scb, nullptr);
      } else {
        bta_ag_send_call_inds(p_scb, r->result);
        if (mine && ctrl) bta_ag_sco_open(p_scb, nullptr);
      }
      break;
    case BTA_AG_OUT_CALL_ALERT_RES:
    case BTA_AG_CALL_CANCEL_RES:
      bta_ag_send_call_inds(p_scb, r->result);
      break;
    case BTA_AG_OUT_CALL_CONN_RES:
      // Unlike an answered incoming call, the indicators here do not wait for the audio change.
      bta_ag_send_call_inds(p_scb, r->result);
      if (ctrl) {
        if (mine) {
          bta_ag_sco_open(p_scb, nullptr);
        } else if (d.audio_handle == 0) {
          bta_ag_sco_close(p_scb, nullptr);
        }
      }
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_stop_timer(&p_scb->timer);
      // While audio is open or opening, the end of the call is reported only after the audio has
      // closed.
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && ctrl) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
        // The waiting new call ended as well before the audio closed, so only the end is left to
        // report and no ring will follow.
        bta_ag_sco_close(p_scb, nullptr);
      } else if (p_scb->post_sco == BTA_AG_POST_SCO_CALL_END_INCALL) {
        p_scb->post_sco = BTA_AG_POST_SCO_CALL_END;
      } else {
        bta_ag_send_call_inds(p_scb, r->result);
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      }
      break;
    case BTA_AG_IN_CALL_HELD_RES:
      bta_sys_stop_timer(&p_scb->timer);
      bta_ag_send_call_inds(p_scb, r->result);
      break;
    default:
      break;
  }
}

// The headset counterpart of hfp_result. This peer gets no call indicators, so call results only
// ring or move the audio, and no indicators are held back in post_sco.
void hsp_result(tBTA_AG_SCB *p_scb, const tBTA_AG_API_RESULT *r) {
  APPL_TRACE_DEBUG("bta_ag_hsp_result : res = %d", r->result);
  const tBTA_AG_RES_DATA &d = r->data;
  const bool mine = d.audio_handle == bta_ag_scb_to_idx(p_scb);
  const bool ctrl = sco_control(p_scb);
  switch (r->result) {
    case BTA_AG_SPK_RES:
    case BTA_AG_MIC_RES:
      bta_ag_send_result(p_scb, bta_ag_trans_result[r->result], nullptr, static_cast<INT16>(d.num));
      break;
    case BTA_AG_INBAND_RING_RES:
      p_scb->inband_enabled = d.state;
      APPL_TRACE_DEBUG("inband_enabled set to %d", p_scb->inband_enabled);
      break;
    case BTA_AG_IN_CALL_RES:
      bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      if (bta_ag_sco_is_open(p_scb) || !bta_ag_inband_enabled(p_scb) || !ctrl) {
        bta_ag_send_ring(p_scb, nullptr);
      } else {
        // An older headset rings from the gateway once the in-band audio is up.
        p_scb->post_sco = p_scb->hsp_version <= BTA_AG_HFP_VERSION_1_1 ? BTA_AG_POST_SCO_RING : BTA_AG_POST_SCO_NONE;
        bta_ag_sco_open(p_scb, nullptr);
      }
      break;
    case BTA_AG_IN_CALL_CONN_RES:
    case BTA_AG_OUT_CALL_ORIG_RES:
      // Only an answered incoming call can have a ring timer to stop; the audio handling is the
      // same for both results.
      if (r->result == BTA_AG_IN_CALL_CONN_RES) bta_sys_stop_timer(&p_scb->timer);
      if (ctrl) {
        if (mine) {
          bta_ag_sco_open(p_scb, nullptr);
        } else if (d.audio_handle == 0) {
          bta_ag_sco_close(p_scb, nullptr);
        }
      }
      break;
    case BTA_AG_END_CALL_RES:
      bta_sys_stop_timer(&p_scb->timer);
      if ((bta_ag_sco_is_open(p_scb) || bta_ag_sco_is_opening(p_scb)) && ctrl) {
        bta_ag_sco_close(p_scb, nullptr);
      } else {
        bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
      }
      break;
    case BTA_AG_UNAT_RES:
      // The error code is not used here: a headset gets a plain ERROR.
      if (d.ok_flag == BTA_AG_OK_ERROR) {
        bta_ag_send_result(p_scb, RESULT_ERROR, nullptr, 0);
      } else {
        if (d.str[0] != '\0') bta_ag_send_result(p_scb, RESULT_UNAT, d.str, 0);
        if (d.ok_flag == BTA_AG_OK_CONTINUE) send_ok(p_scb);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Indexed by service, headset first. The command table and the callback at the same index belong
// together, because the callback reads the row number as a place in that table.
const tBTA_AG_AT_CMD *const bta_ag_at_tbl[BTA_AG_NUM_IDX] = {bta_ag_hsp_cmd, bta_ag_hfp_cmd};
tBTA_AG_AT_CMD_CBACK *const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX] = {bta_ag_at_hsp_cback, bta_ag_at_hfp_cback};

// Builds a whole line, CR LF, prefix, value, CR LF, and hands it to the port in a single write.
// RESULT_VGS with 7 gives "+VGS: 7" for a hands-free peer. A code past the table sends nothing.
void bta_ag_send_result(tBTA_AG_SCB *p_scb, UINT8 code, const char *p_arg, INT16 int_arg) {
  if (code >= sizeof(bta_ag_result_tbl) / sizeof(bta_ag_result_tbl[0])) return;
  const tBTA_AG_RESULT &row = bta_ag_result_tbl[code];
  // Room for the longest case: the 12 characters of "+CME ERROR: ", a full-length string and four
  // line-end characters stay below the extra 32.
  char buf[BTA_AG_AT_MAX_LEN + 32];
  size_t n = 0;
  buf[n++] = '\r';
  buf[n++] = '\n';
  const size_t tlen = strlen(row.p_res);
  std::memcpy(buf + n, row.p_res, tlen);
  // A headset takes "+VGS= 7": the colon becomes an equals sign, the blank stays.
  if (p_scb->conn_service == BTA_AG_HSP && (code == RESULT_VGS || code == RESULT_VGM)) buf[n + 4] = '=';
  n += tlen;
  if (row.fmt == RES_INT) {
    // The value is printed as unsigned, so a feature mask with bit 15 set does not come out
    // negative.
    n += utl_itoa(static_cast<UINT16>(int_arg), buf + n);
  } else if (row.fmt == RES_STR && p_arg != nullptr) {
    const size_t alen = strnlen(p_arg, BTA_AG_AT_MAX_LEN);
    std::memcpy(buf + n, p_arg, alen);
    n += alen;
  }
  buf[n++] = '\r';
  buf[n++] = '\n';
  UINT16 written = 0;
  port_api().WriteData(p_scb->conn_handle, buf, static_cast<UINT16>(n), &written);
}

// Called when a line matches no command (unknown set, with the text) or when a known command has a
// wrong form or a number out of range (unknown clear, text null).
void bta_ag_at_err_cback(void *p_user, BOOLEAN unknown, char *p_arg) {
  auto *p_scb = static_cast<tBTA_AG_SCB *>(p_user);
  // A bare "AT" arrives here as empty text, since process_at skips the first two characters; it is
  // answered with OK.
  if (unknown && (p_arg == nullptr || p_arg[0] == '\0')) {
    APPL_TRACE_DEBUG("Empty AT cmd string received");
    send_ok(p_scb);
    return;
  }
  // The text may carry a secret (AT+CPIN): only its length is traced.
  if (unknown) APPL_TRACE_DEBUG("ag unrecognised AT command of %d characters", static_cast<int>(strlen(p_arg)));
  // No reply is sent here: the application gets the text and answers with BTA_AG_UNAT_RES.
  if (unknown && (p_scb->features & BTA_AG_FEAT_UNAT)) {
    send_event(p_scb, BTA_AG_AT_UNAT_EVT, p_arg, 0, 0);
    return;
  }
  send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
}

void bta_ag_at_hsp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg) {
  auto *p_scb = static_cast<tBTA_AG_SCB *>(p_user);
  APPL_TRACE_DEBUG("AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg, p_arg);
  // The OK goes out before the event, so anything the application sends from its callback follows
  // it.
  send_ok(p_scb);
  if (cmd < sizeof(bta_ag_hsp_cb_evt)) send_event(p_scb, bta_ag_hsp_cb_evt[cmd], p_arg, static_cast<UINT16>(int_arg), 0);
}

// Checks a hands-free command against the features of both sides, replies where the gateway can
// answer alone, then reports it. Leaving the switch with break reaches send_event, while return
// skips it. Commands that send nothing here, such as a dial, AT+CLCC or a set AT+CHLD, are left
// for the application to answer with a result.
void bta_ag_at_hfp_cback(void *p_user, UINT16 cmd, UINT8 arg_type, char *p_arg, INT16 int_arg) {
  auto *p_scb = static_cast<tBTA_AG_SCB *>(p_user);
  APPL_TRACE_DEBUG("HFP AT cmd:%d arg_type:%d arg:%d arg:%s", cmd, arg_type, int_arg, p_arg);
  if (cmd >= sizeof(bta_ag_hfp_cb_evt)) return;
  const tBTA_AG_FEAT features = p_scb->features;
  const UINT16 peer = p_scb->peer_features;
  UINT16 num = static_cast<UINT16>(int_arg);
  UINT8 idx = 0;
  switch (cmd) {
    case CMD_A:
    case CMD_VGS:
    case CMD_VGM:
    case CMD_CHUP:
    case CMD_CBC:
      send_ok(p_scb);
      break;
    case CMD_D:
      // Three dial forms: ">12" needs an integer after the sign, a leading capital V needs
      // voice-over-IP support on both sides, and other text must be a valid dial string.
      if (p_arg[0] == '>') {
        if (!utl_isintstr(p_arg + 1)) {
          send_error(p_scb, BTA_AG_ERR_INV_DIAL);
          return;
        }
      } else if (p_arg[0] == 'V') {
        if (!(peer & BTA_AG_PEER_FEAT_VOIP) || !(features & BTA_AG_FEAT_DIALV)) {
          send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
          return;
        }
      } else if (!utl_isdialstr(p_arg)) {
        send_error(p_scb, BTA_AG_ERR_INV_DIAL);
        return;
      }
      break;
    case CMD_CCWA:
      p_scb->ccwa_enabled = static_cast<BOOLEAN>(int_arg);
      send_ok(p_scb);
      break;
    case CMD_CHLD:
      if (arg_type == BTA_AG_AT_TEST) {
        // The list with the indexed forms is offered only to a peer above version 1.4 when both
        // sides have the feature.
        const bool ecc = p_scb->peer_version > 0x0104 && (features & BTA_AG_FEAT_ECC) && (peer & BTA_AG_PEER_FEAT_ECC);
        bta_ag_send_result(p_scb, RESULT_CHLD, ecc ? p_bta_ag_cfg->chld_val_ecc : p_bta_ag_cfg->chld_val, 0);
        send_ok(p_scb);
        bta_ag_svc_conn_open(p_scb, nullptr);
        return;
      }
      // The first character is the action and the rest a call index: "21" is action 2 on call 1,
      // while "2" leaves idx at 0, meaning no index. An index above 254 also becomes 0.
      if (strlen(p_arg) > 1) {
        const INT16 v = utl_str2int(p_arg + 1);
        idx = v != -1 && v <= 254 ? static_cast<UINT8>(v & 0xFF) : 0;
      }
      if (idx != 0 && (!(features & BTA_AG_FEAT_ECC) || !(peer & BTA_AG_PEER_FEAT_ECC))) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      if (p_arg[0] == '2') {
        for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
          // 3 lies outside the 0 to 2 advertised for callheld, so any valid value differs from it
          // where send_ind compares with the stored one.
          if (scb.in_use && scb.call_ind == 1 && scb.callsetup_ind == 0) scb.callheld_ind = 3;
        }
      }
      break;
    case CMD_CIND:
      if (arg_type == BTA_AG_AT_TEST) {
        bta_ag_send_result(p_scb, RESULT_CIND, p_bta_ag_cfg->cind_info, 0);
        send_ok(p_scb);
        return;
      }
      break;
    case CMD_CLIP:
      p_scb->clip_enabled = static_cast<BOOLEAN>(int_arg);
      send_ok(p_scb);
      break;
    case CMD_CMER: {
      INT16 v[4];
      cmer_values(p_arg, v);
      // The first and fourth values must be present. "3,0,0,1" turns indicators on and "3,0,0,0"
      // turns them off; other combinations get OK but change nothing.
      if (v[0] < 0 || v[3] < 0) {
        send_error(p_scb, BTA_AG_ERR_INVALID_CHAR);
        break;
      }
      if (v[0] == 3 && (v[3] == 0 || v[3] == 1)) p_scb->cmer_enabled = static_cast<BOOLEAN>(v[3]);
      send_ok(p_scb);
      // Without three-way calling on both sides, this command completes the service connection.
      // With it, AT+CHLD=? does so instead. The svc_conn test keeps a repeated AT+CMER from
      // opening it again.
      if (!p_scb->svc_conn && !((features & BTA_AG_FEAT_3WAY) && (peer & BTA_AG_PEER_FEAT_3WAY))) {
        bta_ag_svc_conn_open(p_scb, nullptr);
      }
      break;
    }
    case CMD_VTS:
      if (strlen(p_arg) != 1) {
        send_error(p_scb, BTA_AG_ERR_INVALID_CHAR);
        return;
      }
      send_ok(p_scb);
      break;
    case CMD_BINP:
      if (!(features & BTA_AG_FEAT_VTAG)) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      break;
    case CMD_BLDN:
    case CMD_CNUM:
      break;
    case CMD_BVRA:
      if (!(features & BTA_AG_FEAT_VREC)) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      send_ok(p_scb);
      break;
    case CMD_BRSF:
      // Later commands test these bits, so until the peer sends AT+BRSF they are judged by the
      // value held before.
      p_scb->peer_features = static_cast<UINT16>(int_arg);
      bta_ag_send_result(p_scb, RESULT_BRSF, nullptr, static_cast<INT16>(features & BTA_AG_BSRF_FEAT_SPEC));
      send_ok(p_scb);
      break;
    case CMD_NREC:
      if (!(features & BTA_AG_FEAT_ECNR)) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      send_ok(p_scb);
      break;
    case CMD_BTRH:
      if (!(features & BTA_AG_FEAT_BTRH)) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      if (arg_type == BTA_AG_AT_READ) {
        // Marks a query in the event: a set command is limited to 0 to 2, so 3 cannot be mistaken
        // for one.
        num = 3;
      } else {
        // The new state goes to each connection in use, but only the peer that sent the command
        // gets the OK.
        for (tBTA_AG_SCB &scb : bta_ag_cb.scb) {
          if (scb.in_use) bta_ag_send_result(&scb, RESULT_BTRH, nullptr, int_arg);
        }
        send_ok(p_scb);
      }
      break;
    case CMD_CLCC:
      if (!(features & BTA_AG_FEAT_ECS)) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      break;
    case CMD_COPS:
      if (arg_type == BTA_AG_AT_SET) {
        send_ok(p_scb);
        return;
      }
      break;
    case CMD_CMEE:
      if (!(features & BTA_AG_FEAT_EXTERR)) {
        send_error(p_scb, BTA_AG_ERR_OP_NOT_SUPPORTED);
        return;
      }
      p_scb->cmee_enabled = static_cast<BOOLEAN>(int_arg);
      send_ok(p_scb);
      return;
    case CMD_BIA: {
      // The stored mask is replaced only after the whole list has parsed.
      UINT32 mask = p_scb->bia_masked_out;
      if (!parse_bia(p_arg, &mask)) {
        send_error(p_scb, BTA_AG_ERR_INV_INDEX);
        return;
      }
      p_scb->bia_masked_out = mask;
      send_ok(p_scb);
      return;
    }
    default:  // +BCC, +BCS, +BAC: nothing sent, no event
      return;
  }
  send_event(p_scb, bta_ag_hfp_cb_evt[cmd], p_arg, num, idx);
}

BOOLEAN bta_ag_inband_enabled(const tBTA_AG_SCB *p_scb) {
  return p_scb->inband_enabled && !bta_ag_other_scb_open(p_scb) ? TRUE : FALSE;
}

// Sends only what changed, call before callsetup. When an incoming call with call 0 and callsetup
// 1 is answered, the peer gets "1,1" and then "2,0". The stored values are updated even while
// reporting is off, so later comparisons use the current state.
void bta_ag_send_call_inds(tBTA_AG_SCB *p_scb, tBTA_AG_RES result) {
  // -1 means this result says nothing about the call indicator, which then stays as it is.
  int call = -1;
  if (result == BTA_AG_IN_CALL_CONN_RES || result == BTA_AG_OUT_CALL_CONN_RES || result == BTA_AG_IN_CALL_HELD_RES) {
    call = 1;
  } else if (result == BTA_AG_END_CALL_RES) {
    call = 0;
  }
  char str[12];
  if (call >= 0 && call != p_scb->call_ind) {
    p_scb->call_ind = static_cast<UINT8>(call);
    if (p_scb->cmer_enabled) {
      std::snprintf(str, sizeof(str), "%u,%d", IND_CALL, call);
      bta_ag_send_result(p_scb, RESULT_CIEV, str, 0);
    }
  }
  const UINT8 setup = result < sizeof(bta_ag_callsetup_ind_tbl) ? bta_ag_callsetup_ind_tbl[result] : 0;
  if (setup != p_scb->callsetup_ind) {
    p_scb->callsetup_ind = setup;
    if (p_scb->cmer_enabled) {
      std::snprintf(str, sizeof(str), "%u,%u", IND_CALLSETUP, setup);
      bta_ag_send_result(p_scb, RESULT_CIEV, str, 0);
    }
  }
}

// Sends one ring, with the caller's number if the peer enabled it and one is stored, and starts
// the timer for the next. Results that answer, hold or end the call stop that timer.
void bta_ag_send_ring(tBTA_AG_SCB *p_scb, BT_HDR *) {
  bta_ag_send_result(p_scb, RESULT_RING, nullptr, 0);
  if (p_scb->conn_service == BTA_AG_HFP && p_scb->clip_enabled && p_scb->clip[0] != '\0') {
    bta_ag_send_result(p_scb, RESULT_CLIP, p_scb->clip, 0);
  }
  bta_sys_start_timer(&p_scb->timer, BTA_AG_RING_TOUT_EVT, BTA_AG_RING_TOUT);
}

void bta_ag_result(tBTA_AG_SCB *p_scb, BT_HDR *p_data) {
  const auto *r = bta_sys_body<tBTA_AG_API_RESULT>(p_data);
  if (p_scb->conn_service == BTA_AG_HFP) {
    hfp_result(p_scb, r);
  } else {
    hsp_result(p_scb, r);
  }
}

void bta_ag_post_sco_open(tBTA_AG_SCB *p_scb, BT_HDR *) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_RING:
      bta_ag_send_ring(p_scb, nullptr);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    // Other values stay in post_sco, since they wait for the audio to close.
    default:
      break;
  }
}

void bta_ag_post_sco_close(tBTA_AG_SCB *p_scb, BT_HDR *) {
  switch (p_scb->post_sco) {
    case BTA_AG_POST_SCO_CLOSE_RFC:
      // Cleared before the call, so that closing the port does not find the request still pending.
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      bta_ag_rfc_do_close(p_scb, nullptr);
      break;
    case BTA_AG_POST_SCO_CALL_CONN:
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_ORIG:
      bta_ag_send_call_inds(p_scb, BTA_AG_OUT_CALL_ORIG_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_END:
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      p_scb->post_sco = BTA_AG_POST_SCO_NONE;
      break;
    case BTA_AG_POST_SCO_CALL_END_INCALL:
      // The old call's end must be reported before the new call: the reverse order would clear the
      // new callsetup value again.
      bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
      bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_RES);
      // The audio has just closed, so in-band ringing opens it afresh and the ring waits for that.
      // Without in-band ringing, the ring goes out now.
      if (bta_ag_inband_enabled(p_scb) && sco_control(p_scb)) {
        p_scb->post_sco = BTA_AG_POST_SCO_RING;
        bta_ag_sco_open(p_scb, nullptr);
      } else {
        p_scb->post_sco = BTA_AG_POST_SCO_NONE;
        bta_ag_send_ring(p_scb, nullptr);
      }
      break;
    default:
      break;
  }
}

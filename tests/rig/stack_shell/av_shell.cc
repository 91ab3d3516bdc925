// The stack shell's AV commands: one per public function and call-in of the AV module, one
// line per callback event, and test call-outs that print each call:
//   av enable SEC FEATURES_HEX | av disable | av register CHNL_HEX NAME|- APP_ID |
//   av deregister H_HEX | av open ADDR H_HEX USE_RC SEC | av close H_HEX | av disconnect ADDR |
//   av start | av stop SUSPEND | av reconfig H_HEX SUSPEND IDX CODEC_HEX |
//   av protect-req H_HEX HEX | av protect-rsp H_HEX ERR_HEX HEX | av openrc H_HEX | av closerc RC
//   av cap CODEC_HEX | av pref CODEC_HEX    the call-outs' SBC capability and preference
//     (default 44.1 kHz, joint stereo, 16 blocks, 8 subbands, loudness, bitpool 2-53)
//   av answer-mode now|later | av answer H_HEX ERR_HEX [CAT]   the set-configuration answer
//   av data-ready CHNL_HEX                  bta_av_ci_src_data_ready
//   av remote RC LABEL OP_HEX STATE | av vendor RC LABEL CTYPE HEX|- |
//   av vendorrsp RC LABEL CODE HEX|- [COMPANY_HEX]   the remote control's requests
//   av source tone FL FR SECONDS [RATE BITS CHANNELS] | av source pcm FILE RATE BITS CHANNELS
//     what the data call-out encodes (av_media_src.h); av pace on|off; av drops (per handle)
// End point 0 is SBC; getconfig chooses with bta_av_sbc_cfg_for_cap, setconfig checks with
// bta_av_sbc_cfg_in_cap (a refusal names category 7). Events print as
// "av cb event=NAME field=value ..."; call-outs as "av co NAME field=value ...".
#include "av_shell.h"

#include <cstring>
#include <string>
#include <vector>

#include "av_media_src.h"
#include "bta_av_int.h"
#include "shell_args.h"

namespace {

// Set at the top of each av command. The callbacks and call-outs use it without a check, which
// holds because "av enable" is what installs them.
AvShellOut *g_out = nullptr;
// The larger bitpool stands before the smaller. The call-outs read this on the BTU task, so "av
// cap" changes it there too.
tA2D_SBC_CIE g_cap = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
tA2D_SBC_CIE g_pref = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
// When false, co_setconfig just reports the request, and the peer's configuration waits for an "av
// answer" line.
bool g_answer_now = true;

using shell::hex;
using shell::unhex;

// Codec information printed as its element: LOSC and the bytes it counts.
std::string codec_str(const UINT8 *p) { return hex(p, p[0] < AVDT_CODEC_SIZE ? p[0] + 1 : AVDT_CODEC_SIZE); }

bool set_sbc(const std::string &h, tA2D_SBC_CIE *p) {
  std::vector<UINT8> v = unhex(h);
  // Short input is padded with zeros and long input cut, so the parser, which gets no length, has
  // a full element to read.
  v.resize(AVDT_CODEC_SIZE, 0);
  // The first byte counts the bytes after it, so with itself included the element has to fit in
  // AVDT_CODEC_SIZE.
  if (v[0] >= AVDT_CODEC_SIZE) return false;
  tA2D_SBC_CIE c{};
  // TRUE parses a capability, in which a field may have several bits set. Parsing into a local
  // leaves the old setting untouched when the input is refused.
  if (A2D_ParsSbcInfo(&c, v.data(), TRUE) != A2D_SUCCESS) return false;
  *p = c;
  return true;
}

// ---- Test call-outs
BOOLEAN co_init(UINT8 *p_type, UINT8 *p_info, UINT8 *p_num_protect, UINT8 *, UINT8 index) {
  g_out("av co init index=%u offered=%u", index, index == 0);
  // One end point is offered. FALSE tells the module that there is none at this index.
  if (index != 0) return FALSE;
  *p_type = A2D_MEDIA_CT_SBC;
  *p_num_protect = 0;
  // Built from g_cap at the time of the call, so an "av cap" given later doesn't alter an element
  // already handed out.
  return A2D_BldSbcInfo(0, &g_cap, p_info) == A2D_SUCCESS;
}
void co_disc_res(tBTA_AV_HNDL h, UINT8 num_seps, UINT8 num_snk, const BD_ADDR addr) {
  g_out("av co disc_res hndl=0x%x seps=%u snks=%u addr=%s", h, num_seps, num_snk, shell::addr_str(addr).c_str());
}
UINT8 co_getconfig(tBTA_AV_HNDL h, UINT8 type, UINT8 *p_info, UINT8 *, UINT8 seid, UINT8 *, UINT8 *) {
  // Taken before the choice below, which replaces the peer's capability in p_info with the chosen
  // configuration. A later copy would print the same thing twice.
  const std::string peer = codec_str(p_info);
  // Zero means a configuration was chosen. A type other than SBC gets 13 and leaves p_info alone,
  // and the line then shows cfg as "-".
  const UINT8 r = type == A2D_MEDIA_CT_SBC ? bta_av_sbc_cfg_for_cap(p_info, &g_cap, &g_pref) : 13;
  g_out("av co getconfig hndl=0x%x seid=%u peer=%s result=%u cfg=%s", h, seid, peer.c_str(), r,
        r == 0 ? codec_str(p_info).c_str() : "-");
  return r;
}
void co_setconfig(tBTA_AV_HNDL h, UINT8 type, const UINT8 *p_info, UINT8 seid, const BD_ADDR addr, UINT8, const UINT8 *) {
  // The check is made and printed in both answer modes. A type other than SBC fails with the fixed
  // code 0xC1.
  const UINT8 err = type == A2D_MEDIA_CT_SBC ? bta_av_sbc_cfg_in_cap(p_info, &g_cap) : 0xC1;
  g_out("av co setconfig hndl=0x%x seid=%u addr=%s cfg=%s check=0x%02x", h, seid, shell::addr_str(addr).c_str(),
        codec_str(p_info).c_str(), err);
  // In "later" mode the result of the check isn't kept, so the "av answer" line has to bring its
  // own error code. A category is named only along with an error.
  if (g_answer_now) bta_av_ci_setconfig(h, err, err != 0 ? AVDT_CAT_CODEC : 0, 0, nullptr, FALSE);
}
void co_open(tBTA_AV_HNDL h, UINT8 type, const UINT8 *p_info, UINT16 mtu) {
  g_out("av co open hndl=0x%x type=%u cfg=%s mtu=%u", h, type, codec_str(p_info).c_str(), mtu);
  // Passing g_out on lets the source print to the same output. This has to happen before co_start,
  // which relies on the encoder settings made here.
  av_src_open(h, p_info, mtu, g_out);
}
void co_close(tBTA_AV_HNDL h, UINT8, UINT16 mtu) { g_out("av co close hndl=0x%x mtu=%u", h, mtu); }
void co_start(tBTA_AV_HNDL h, UINT8) {
  g_out("av co start hndl=0x%x", h);
  // Starts the pacer thread, which runs until co_stop joins it.
  av_src_start(h);
}
void co_stop(tBTA_AV_HNDL h, UINT8) {
  g_out("av co stop hndl=0x%x", h);
  av_src_stop(h);
}
// A null return means there is nothing to send just now; the pacer's next nudge makes the module
// ask again.
BT_HDR *co_data(UINT8 type, UINT32 *p_len, UINT32 *p_ts) { return av_src_data(type, p_len, p_ts); }
void co_delay(tBTA_AV_HNDL h, UINT16 d) { g_out("av co delay hndl=0x%x delay=%u", h, d); }
// Filled by position, so the order must stay that of the members of tBTA_AV_CO_FUNCTS.
const tBTA_AV_CO_FUNCTS kCos = {co_init, co_disc_res, co_getconfig, co_setconfig, co_open,
                                co_close, co_start,   co_stop,      co_data,      co_delay};

// ---- Remote control: its events and requests.
bool av_rc_event(tBTA_AV_EVT event, tBTA_AV *p) {
  // Returns false for an event it doesn't know, which makes av_cb print the bare number.
  switch (event) {
    case BTA_AV_RC_OPEN_EVT:
      g_out("av cb event=RC_OPEN rc=%u features=0x%04x addr=%s status=%u", p->rc_open.rc_handle,
            p->rc_open.peer_features, shell::addr_str(p->rc_open.peer_addr).c_str(), p->rc_open.status);
      return true;
    case BTA_AV_RC_CLOSE_EVT:
      g_out("av cb event=RC_CLOSE rc=%u addr=%s", p->rc_close.rc_handle, shell::addr_str(p->rc_close.peer_addr).c_str());
      return true;
    case BTA_AV_RC_FEAT_EVT:
      g_out("av cb event=RC_FEAT rc=%u features=0x%04x", p->rc_feat.rc_handle, p->rc_feat.peer_features);
      return true;
    case BTA_AV_REMOTE_CMD_EVT:
      // The length is passed as 0 when there is no data pointer, so hex has nothing to read. The
      // same guard stands at the other data fields.
      g_out("av cb event=REMOTE_CMD rc=%u op=0x%02x state=%u label=%u rsp=%u data=%s", p->remote_cmd.rc_handle,
            p->remote_cmd.rc_id, p->remote_cmd.key_state, p->remote_cmd.label, p->remote_cmd.hdr.ctype,
            hex(p->remote_cmd.p_data, p->remote_cmd.p_data ? p->remote_cmd.len : 0).c_str());
      return true;
    case BTA_AV_REMOTE_RSP_EVT:
      g_out("av cb event=REMOTE_RSP rc=%u op=0x%02x state=%u code=%u label=%u", p->remote_rsp.rc_handle,
            p->remote_rsp.rc_id, p->remote_rsp.key_state, p->remote_rsp.rsp_code, p->remote_rsp.label);
      return true;
    case BTA_AV_VENDOR_CMD_EVT:
    case BTA_AV_VENDOR_RSP_EVT:
      // Commands and responses are both read through the vendor_cmd member; just the printed name
      // differs.
      g_out("av cb event=%s rc=%u label=%u code=%u company=0x%06x data=%s",
            event == BTA_AV_VENDOR_CMD_EVT ? "VENDOR_CMD" : "VENDOR_RSP", p->vendor_cmd.rc_handle,
            p->vendor_cmd.label, p->vendor_cmd.code, p->vendor_cmd.company_id,
            hex(p->vendor_cmd.p_data, p->vendor_cmd.p_data ? p->vendor_cmd.len : 0).c_str());
      return true;
    default: return false;
  }
}

bool av_rc_command(const std::string &sub, std::istream &in) {
  // Handles, labels, states and codes are decimal, and a missing word gives 0. The operation and
  // the company go through hexnum instead.
  auto num = [](const std::string &s) { return static_cast<UINT8>(std::strtoul(s.c_str(), nullptr, 10)); };
  auto data = [](const std::string &s) { return s == "-" ? std::vector<UINT8>{} : unhex(s); };
  std::string rc, label, code, d, company;
  if (sub == "remote") {
    std::string state;
    in >> rc >> label >> code >> state;
    BTA_AvRemoteCmd(num(rc), num(label), static_cast<UINT8>(shell::hexnum(code)), num(state));
  } else if (sub == "vendor" || sub == "vendorrsp") {
    in >> rc >> label >> code >> d;
    // "-" gives an empty vector, so the request goes out with length 0.
    const std::vector<UINT8> bytes = data(d);
    if (sub == "vendor") {
      BTA_AvVendorCmd(num(rc), num(label), num(code), bytes.data(), static_cast<UINT16>(bytes.size()));
    } else {
      in >> company;
      BTA_AvVendorRsp(num(rc), num(label), num(code), bytes.data(), static_cast<UINT16>(bytes.size()),
                      company.empty() ? 0 : shell::hexnum(company));
    }
  } else {
    // No word has been read from the line at this point. The caller takes false as an unknown
    // command and prints the error.
    return false;
  }
  g_out("av %s", sub.c_str());
  return true;
}

void av_cb(tBTA_AV_EVT event, tBTA_AV *p) {
  switch (event) {
    case BTA_AV_ENABLE_EVT: g_out("av cb event=ENABLE features=0x%04x", p->enable.features); break;
    case BTA_AV_REGISTER_EVT:
      g_out("av cb event=REGISTER chnl=0x%x hndl=0x%x app_id=%u status=%u", p->registr.chnl, p->registr.hndl,
            p->registr.app_id, p->registr.status);
      break;
    case BTA_AV_OPEN_EVT:
      g_out("av cb event=OPEN hndl=0x%x addr=%s status=%u starting=%u edr=%u", p->open.hndl,
            shell::addr_str(p->open.bd_addr).c_str(), p->open.status, p->open.starting, p->open.edr);
      break;
    case BTA_AV_CLOSE_EVT: g_out("av cb event=CLOSE hndl=0x%x", p->close.hndl); break;
    case BTA_AV_START_EVT:
      g_out("av cb event=START hndl=0x%x status=%u initiator=%u suspending=%u", p->start.hndl, p->start.status,
            p->start.initiator, p->start.suspending);
      break;
    case BTA_AV_STOP_EVT:
    case BTA_AV_SUSPEND_EVT:
      // Stop and suspend events share the suspend member, so one line serves both.
      g_out("av cb event=%s hndl=0x%x initiator=%u status=%u", event == BTA_AV_STOP_EVT ? "STOP" : "SUSPEND",
            p->suspend.hndl, p->suspend.initiator, p->suspend.status);
      break;
    case BTA_AV_PROTECT_REQ_EVT:
      g_out("av cb event=PROTECT_REQ hndl=0x%x data=%s", p->protect_req.hndl,
            hex(p->protect_req.p_data, p->protect_req.p_data ? p->protect_req.len : 0).c_str());
      break;
    case BTA_AV_PROTECT_RSP_EVT:
      g_out("av cb event=PROTECT_RSP hndl=0x%x err=0x%x data=%s", p->protect_rsp.hndl, p->protect_rsp.err_code,
            hex(p->protect_rsp.p_data, p->protect_rsp.p_data ? p->protect_rsp.len : 0).c_str());
      break;
    case BTA_AV_RECONFIG_EVT:
      g_out("av cb event=RECONFIG hndl=0x%x status=%u", p->reconfig.hndl, p->reconfig.status);
      // The event brings no codec element, so the new one is read from the stream's control block.
      // Without this the source would go on encoding with the old settings. After a failed
      // reconfiguration they stay as they are.
      if (p->reconfig.status == BTA_AV_SUCCESS) {
        const tBTA_AV_SCB *p_scb = bta_av_hndl_to_scb(p->reconfig.hndl);
        if (p_scb != nullptr) av_src_reconfig(p->reconfig.hndl, p_scb->cfg.codec_info);
      }
      break;
    case BTA_AV_PENDING_EVT: g_out("av cb event=PENDING addr=%s", shell::addr_str(p->pend.bd_addr).c_str()); break;
    case BTA_AV_REJECT_EVT:
      g_out("av cb event=REJECT addr=%s hndl=0x%x", shell::addr_str(p->reject.bd_addr).c_str(), p->reject.hndl);
      break;
    default:
      // Remote control events get their turn here; whatever they don't claim is still reported by
      // number, so no event goes by unseen.
      if (!av_rc_event(event, p)) g_out("av cb event=%u", event);
      break;
  }
}

// ---- The test source's commands.
void av_media_command(const std::string &sub, std::istream &in, AvShellOut *out) {
  std::string kind, a1;
  if (sub == "pace") {
    in >> a1;
    // Any word but "off", and a missing one too, turns pacing on. The tick length is picked at a
    // start, so give this before the stream starts.
    av_src_pace(a1 != "off");
    out("av pace %s", a1 != "off" ? "on" : "off");
  } else if (sub == "drops") {
    std::string d;
    // The lambda fills a local by reference and the next line prints it, which relies on on_btu
    // having run it by the time it returns.
    shell::on_btu([&] { d = av_src_drops(); });
    out("av drops %s", d.c_str());
  } else {
    in >> kind;
    unsigned rate = 0, bits = 16, channels = 2;
    if (kind == "tone") {
      unsigned fl = 0, fr = 0;
      double seconds = 0;
      in >> fl >> fr >> seconds;
      // The three optional values count as a set. "48000 8" without a channel count falls back to
      // the stream's rate, 16 bits and stereo, not to a mix of given and default values.
      if (!(in >> rate >> bits >> channels)) rate = 0, bits = 16, channels = 2;
      av_src_tone(fl, fr, seconds, rate, bits, channels);
      out("av source tone status=0");
    } else if (kind == "pcm") {
      in >> a1 >> rate >> bits >> channels;
      // A missing RATE stays 0, which av_src_pcm refuses, so the line reports status=1. Missing
      // BITS and CHANNELS keep 16 and 2.
      out("av source pcm status=%u", av_src_pcm(a1, rate, bits, channels) ? 0 : 1);
    } else {
      out("error av source tone|pcm");
    }
  }
}

}  // namespace

bool av_shell_command(const std::string &cmd, std::istream &in, AvShellOut *out) {
  // Nothing has been read from the stream yet, so another command handler can still take the line.
  if (cmd != "av") return false;
  g_out = out;
  std::string sub, a1, a2, a3;
  in >> sub;
  auto h_of = [](const std::string &s) { return static_cast<tBTA_AV_HNDL>(shell::hexnum(s)); };
  if (sub == "enable") {
    unsigned sec = 0;
    in >> sec >> a1;
    // The call-outs and the layer table go in before BTA_AvEnable, so the module has them from its
    // first event on.
    shell::on_btu([] {
      bta_av_set_co_funcs(&kCos);
      // The real layers, with drops counted per handle.
      static tBTA_AV_OPS ops = bta_av_default_ops;
      // The other entries stay the defaults. The table is static because the module is given its
      // address and the lambda's own locals end with it.
      ops.co_audio_drop = av_src_drop;
      bta_av_set_ops(&ops);
    });
    BTA_AvEnable(static_cast<UINT8>(sec), static_cast<tBTA_AV_FEAT>(shell::hexnum(a1)), av_cb);
    // Tells that the request was made, not how it went. The outcome comes later as an "av cb"
    // line, and the same goes for the other BTA requests below.
    out("av enable");
  } else if (sub == "disable") {
    BTA_AvDisable();
    out("av disable");
  } else if (sub == "register") {
    unsigned app = 0;
    in >> a1 >> a2 >> app;
    // "-" stands for no service name and is passed as null.
    BTA_AvRegister(static_cast<tBTA_AV_CHNL>(shell::hexnum(a1)), a2 == "-" ? nullptr : a2.c_str(),
                   static_cast<UINT8>(app));
    out("av register");
  } else if (sub == "deregister") {
    in >> a1;
    BTA_AvDeregister(h_of(a1));
    out("av deregister");
  } else if (sub == "open" || sub == "disconnect") {
    // "disconnect" reads just the address; the other fields then stay at their defaults and go
    // unused.
    unsigned use_rc = 0, sec = 0;
    in >> a1 >> a2 >> use_rc >> sec;
    BD_ADDR a;
    if (!shell::parse_addr(a1, a)) {
      out("error bad address %s", a1.c_str());
      // True, because the command was recognised and its error already printed. False would send
      // the line on to other handlers.
      return true;
    }
    if (sub == "open") BTA_AvOpen(a, h_of(a2), static_cast<BOOLEAN>(use_rc), static_cast<UINT8>(sec));
    else BTA_AvDisconnect(a);
    out("av %s", sub.c_str());
  } else if (sub == "close") {
    in >> a1;
    BTA_AvClose(h_of(a1));
    out("av close");
  } else if (sub == "start") {
    BTA_AvStart();
    out("av start");
  } else if (sub == "stop") {
    unsigned suspend = 0;
    in >> suspend;
    // Without the SUSPEND word the value stays 0, a plain stop.
    BTA_AvStop(static_cast<BOOLEAN>(suspend));
    out("av stop");
  } else if (sub == "reconfig") {
    unsigned suspend = 0, idx = 0;
    in >> a1 >> suspend >> idx >> a2;
    std::vector<UINT8> codec = unhex(a2);
    // The call takes a bare pointer without a length, so the element is filled up to its full
    // size.
    codec.resize(AVDT_CODEC_SIZE, 0);
    BTA_AvReconfig(h_of(a1), static_cast<BOOLEAN>(suspend), static_cast<UINT8>(idx), codec.data(), 0, nullptr);
    out("av reconfig");
  } else if (sub == "protect-req") {
    in >> a1 >> a2;
    const std::vector<UINT8> d = unhex(a2);
    BTA_AvProtectReq(h_of(a1), d.data(), static_cast<UINT16>(d.size()));
    out("av protect-req");
  } else if (sub == "protect-rsp") {
    in >> a1 >> a2 >> a3;
    const std::vector<UINT8> d = unhex(a3);
    BTA_AvProtectRsp(h_of(a1), static_cast<UINT8>(shell::hexnum(a2)), d.data(), static_cast<UINT16>(d.size()));
    out("av protect-rsp");
  } else if (sub == "openrc" || sub == "closerc") {
    in >> a1;
    // The two take different handles: openrc a stream handle in hex, closerc a remote control
    // handle in decimal.
    if (sub == "openrc") BTA_AvOpenRc(h_of(a1));
    else BTA_AvCloseRc(static_cast<UINT8>(std::strtoul(a1.c_str(), nullptr, 10)));
    out("av %s", sub.c_str());
  } else if (sub == "cap" || sub == "pref") {
    in >> a1;
    bool ok = false;
    // Done on the BTU task, where the call-outs read these two, so none of them sees a
    // half-written setting.
    shell::on_btu([&] { ok = set_sbc(a1, sub == "cap" ? &g_cap : &g_pref); });
    out("av %s status=%u", sub.c_str(), ok ? 0 : 1);
  } else if (sub == "answer-mode") {
    in >> a1;
    g_answer_now = a1 != "later";
    out("av answer-mode %s", g_answer_now ? "now" : "later");
  } else if (sub == "answer") {
    unsigned cat = 0;
    in >> a1 >> a2 >> cat;
    const UINT8 err = static_cast<UINT8>(shell::hexnum(a2));
    // An error given without a category is put down to the codec: "av answer 41 29" sends error
    // 0x29 with AVDT_CAT_CODEC. A category that was typed in goes out unchanged.
    bta_av_ci_setconfig(h_of(a1), err, static_cast<UINT8>(err != 0 && cat == 0 ? AVDT_CAT_CODEC : cat), 0, nullptr,
                        FALSE);
    out("av answer err=0x%02x", err);
  } else if (sub == "data-ready") {
    in >> a1;
    bta_av_ci_src_data_ready(static_cast<tBTA_AV_CHNL>(shell::hexnum(a1)));
    out("av data-ready");
  } else if (sub == "source" || sub == "pace" || sub == "drops") {
    av_media_command(sub, in, out);
  } else if (!av_rc_command(sub, in)) {
    // Reached after av_rc_command has turned the word down as well, so it is its last test and
    // must stay at the end of the chain.
    out("error unknown av command %s", sub.c_str());
  }
  return true;
}

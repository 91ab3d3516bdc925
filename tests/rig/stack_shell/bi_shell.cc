// The stack shell's imaging test users, each printing a line per event.
//   bic register | bic push ADDR SCN | bic caps | bic put PATH W H ENC | bic close | bic deregister
//       events "bic event REGISTER handle=H", "bic event OPEN", "bic event CLOSE status=S",
//       "bic event PUT_RSP code=0xC", "bic event THUMBNAIL handle=H", "bic event CAPS formats=N",
//       "bic event N"
//   bis start SCN FOLDER | bis stop: the imaging server module's responder (module 15, which
//   only a test registers) with a user that stores put images in FOLDER (a system path)
//       events "bis event ENABLE handle=H", "bis event OPEN service=S", "bis event CLOSE",
//       "bis event PUT_IMAGE name=N desc=ENC/W*H store=PATH", "bis event OBJ_DONE handle=H",
//       "bis event N"
//   ftc enable | ftc open ADDR MASK | ftc put PATH | ftc putimage PATH W H ENC | ftc abort
//   ftc auth PASSWORD [USERID] | ftc close
//   ftc pull REMOTE LOCAL [filter HEX] [format N] [count N] [offset N] (a phonebook; count 0: its size)
//   ftc vlist DIR FILE [order N] [value V] [attr N] [count N] [offset N] (a vCard listing into FILE)
//       events "ftc event PHONEBOOK size=N|- missed=N|-", "ftc event AUTH realm=R userid=U"
//   ftc enable noauto (no listing by itself) | ftc get REMOTE LOCAL | ftc list DIR FILE (DIR "."
//   the current folder; the parts joined in FILE) | ftc cd DIR|.. | ftc mkdir DIR | ftc rm NAME
//       events "ftc event GETFILE|CHDIR|MKDIR|REMOVE status=S", "ftc event LIST len=N final=F
//       status=S", "ftc list done bytes=B status=S"
//       events "ftc event OPEN svc=S", "ftc event CLOSE status=S", "ftc event PUTFILE status=S",
//       "ftc event BI_CAPS formats=N", "ftc event THUMBNAIL name=P handle=H",
//       "ftc event PROGRESS bytes=B", "ftc event N"
#include "bi_shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bta_bi_int.h"
#include "bta_bic_api.h"
#include "bta_ftc_int.h"
#include "ftc_test_api.h"
#include "platform_path.h"
#include "shell_args.h"

namespace {

using shell::on_btu;
PortShellOut *g_out = nullptr;
constexpr UINT8 kBicAppId = 13, kFtcAppId = 10, kBisAppId = 15;
UINT8 g_bic = 3;  // the shell user's handle

// The listing being joined: its file (platform path) and the bytes so far.
struct Listing {
  std::string path;
  FILE *f = nullptr;
  unsigned long bytes = 0;
} g_list;

void list_part(const tBTA_FTC_LIST &l) {
  g_out("ftc event LIST len=%u final=%u status=%u", l.len, l.final, l.status);
  if (g_list.f != nullptr && l.data != nullptr && l.len > 0) {
    fwrite(l.data, 1, l.len, g_list.f);
    g_list.bytes += l.len;
  }
  if (l.p_param != nullptr && l.p_param->pb_size_present) g_out("ftc event LIST size=%u", l.p_param->pb_size);
  if (!l.final) return;
  if (g_list.f != nullptr) fclose(g_list.f);
  g_list.f = nullptr;
  g_out("ftc list done bytes=%lu status=%u", g_list.bytes, l.status);
}

unsigned num_formats(const tBIP_IMAGING_CAPS *c) { return c ? c->num_img_fmts : 0; }

void bic_cback(UINT8 evt, tBTA_BIC *p) {
  switch (evt) {
    case BTA_BIC_REGISTER_EVT:
      g_bic = p->handle;
      g_out("bic event REGISTER handle=%u", p->handle);
      break;
    case BTA_BIC_OPEN_EVT: g_out("bic event OPEN"); break;
    case BTA_BIC_CLOSE_EVT: g_out("bic event CLOSE status=%u", p->close_status); break;
    case BTA_BIC_PUT_RSP_EVT: g_out("bic event PUT_RSP code=0x%02X", p->put_rsp.rsp_code); break;
    case BTA_BIC_THUMBNAIL_EVT: g_out("bic event THUMBNAIL handle=%s", p->thumb_handle); break;
    case BTA_BIC_CAPABILITIES_EVT:
      g_out("bic event CAPS formats=%u atts=%u", num_formats(p->p_caps), p->p_caps ? p->p_caps->num_att_fmts : 0);
      break;
    default: g_out("bic event %u", evt); break;
  }
}

void ftc_cback(tBTA_FTC_EVT evt, tBTA_FTC *p) {
  switch (evt) {
    case BTA_FTC_ENABLE_EVT: g_out("ftc event ENABLE"); break;
    case BTA_FTC_OPEN_EVT: g_out("ftc event OPEN svc=%u", p->open.service); break;
    case BTA_FTC_CLOSE_EVT: g_out("ftc event CLOSE status=%u", p->status); break;
    case BTA_FTC_PUTFILE_EVT: g_out("ftc event PUTFILE status=%u", p->status); break;
    case BTA_FTC_AUTH_EVT:
      g_out("ftc event AUTH realm=%.*s userid=%u", p->auth.realm_len,
            p->auth.p_realm != nullptr ? reinterpret_cast<const char *>(p->auth.p_realm) : "", p->auth.userid_required);
      break;
    case BTA_FTC_PHONEBOOK_EVT: {
      const std::string size = p->pb.pb_size_present ? std::to_string(p->pb.pb_size) : "-";
      const std::string nmc = p->pb.nmc_present ? std::to_string(p->pb.new_missed_calls) : "-";
      g_out("ftc event PHONEBOOK size=%s missed=%s", size.c_str(), nmc.c_str());
      break;
    }
    case BTA_FTC_PROGRESS_EVT: g_out("ftc event PROGRESS bytes=%u", p->prog.bytes); break;
    case BTA_FTC_LIST_EVT: list_part(p->list); break;
    case BTA_FTC_GETFILE_EVT: g_out("ftc event GETFILE status=%u", p->status); break;
    case BTA_FTC_CHDIR_EVT: g_out("ftc event CHDIR status=%u", p->status); break;
    case BTA_FTC_MKDIR_EVT: g_out("ftc event MKDIR status=%u", p->status); break;
    case BTA_FTC_REMOVE_EVT: g_out("ftc event REMOVE status=%u", p->status); break;
    case BTA_FTC_BI_CAPS_EVT:
      g_out("ftc event BI_CAPS formats=%u", num_formats(static_cast<const tBIP_IMAGING_CAPS *>(p->p_bi_caps)));
      break;
    case BTA_FTC_THUMBNAIL_EVT:
      g_out("ftc event THUMBNAIL name=%s handle=%s", p->thumb.p_name ? p->thumb.p_name : "", p->thumb.handle);
      break;
    default: g_out("ftc event %u", evt); break;
  }
}

// PATH W H ENC: the image's descriptor.
bool image_args(std::istringstream &in, std::string *p_path, tBIP_IMAGE_DESC *p_desc) {
  unsigned w = 0, h = 0;
  std::string enc;
  in >> *p_path >> w >> h >> enc;
  if (p_path->empty() || enc.empty() || w > 0xFFFF || h > 0xFFFF) return false;
  *p_desc = tBIP_IMAGE_DESC{};
  p_desc->width = static_cast<UINT16>(w);
  p_desc->height = static_cast<UINT16>(h);
  strncpy(p_desc->encoding, enc.c_str(), sizeof(p_desc->encoding) - 1);
  return true;
}

void bic(std::istringstream &in, PortShellOut *out) {
  std::string sub;
  in >> sub;
  if (sub == "register") {
    on_btu([] { BTA_BicRegister(bic_cback, kBicAppId); });
    out("bic register");
  } else if (sub == "push") {
    std::string a;
    unsigned scn = 0;
    BD_ADDR addr;
    in >> a >> scn;
    if (!shell::parse_addr(a, addr) || scn == 0 || scn > 30) {
      out("error bic push needs ADDR SCN");
      return;
    }
    on_btu([&] { BTA_BicImagePush(g_bic, 0, addr, static_cast<UINT8>(scn)); });
    out("bic push scn=%u", scn);
  } else if (sub == "caps") {
    on_btu([] { BTA_BicImagingCapabilities(g_bic); });
    out("bic caps");
  } else if (sub == "put") {
    std::string path;
    tBIP_IMAGE_DESC d{};
    if (!image_args(in, &path, &d)) {
      out("error bic put needs PATH W H ENC");
      return;
    }
    on_btu([&] { BTA_BicPutImage(g_bic, path.c_str(), &d); });
    out("bic put %s", path.c_str());
  } else if (sub == "close") {
    on_btu([] { BTA_BicClose(g_bic); });
    out("bic close");
  } else if (sub == "deregister") {
    on_btu([] { BTA_BicDeRegister(g_bic); });
    g_bic = 3;
    out("bic deregister");
  } else {
    out("error bic unknown %s", sub.c_str());
  }
}

void ftc(std::istringstream &in, PortShellOut *out) {
  std::string sub;
  in >> sub;
  if (sub == "enable") {
    std::string opt;
    in >> opt;
    const bool noauto = opt == "noauto";
    // The client with its imaging path (the built configuration has no imaging hooks).
    on_btu([noauto] {
      bta_ftc_use_bi_hooks(true);
      static tBTA_FT_CFG quiet;
      if (noauto) {
        quiet = *p_bta_ft_cfg;
        quiet.auto_file_list = 0;
        p_bta_ft_cfg = &quiet;
      }
      ftc_rig::Enable(ftc_cback, kFtcAppId);
    });
    out("ftc enable%s", noauto ? " noauto" : "");
  } else if (sub == "open") {
    std::string a;
    unsigned mask = 0;
    BD_ADDR addr;
    in >> a >> std::hex >> mask >> std::dec;
    if (!shell::parse_addr(a, addr)) {
      out("error ftc open needs ADDR MASK");
      return;
    }
    on_btu([&] { ftc_rig::Open(addr, mask, 0); });
    out("ftc open mask=0x%X", mask);
  } else if (sub == "put") {
    std::string path;
    in >> path;
    on_btu([&] { ftc_rig::PutFile(path.c_str()); });
    out("ftc put %s", path.c_str());
  } else if (sub == "putimage") {
    std::string path;
    tBIP_IMAGE_DESC d{};
    if (!image_args(in, &path, &d)) {
      out("error ftc putimage needs PATH W H ENC");
      return;
    }
    on_btu([&] { ftc_rig::PutImage(path.c_str(), d); });
    out("ftc putimage %s %ux%u %s", path.c_str(), d.width, d.height, d.encoding);
  } else if (sub == "get") {
    std::string rem, local;
    in >> rem >> local;
    if (rem.empty() || local.empty()) {
      out("error ftc get needs REMOTE LOCAL");
      return;
    }
    on_btu([&] { ftc_rig::GetFile(rem.c_str(), local.c_str(), nullptr, BTA_FTC_GET_FILE); });
    out("ftc get %s real=%s", rem.c_str(), platform_path(local).c_str());
  } else if (sub == "pull") {
    std::string rem, local, w;
    in >> rem >> local;
    tBTA_FTC_PB_PARAMS pb{0, 0xFFFF, 0, 2};
    bool any = false;
    while (in >> w) {
      unsigned long v = 0;
      std::string arg;
      in >> arg;
      v = std::strtoul(arg.c_str(), nullptr, w == "filter" ? 16 : 10);
      if (w == "filter") pb.filter = static_cast<UINT32>(v);
      else if (w == "format") pb.format = static_cast<UINT8>(v);
      else if (w == "count") pb.max_list_count = static_cast<UINT16>(v);
      else if (w == "offset") pb.list_start_offset = static_cast<UINT16>(v);
      else {
        out("error ftc pull unknown parameter %s", w.c_str());
        return;
      }
      any = true;
    }
    if (rem.empty() || local.empty()) {
      out("error ftc pull needs REMOTE LOCAL");
      return;
    }
    on_btu([&] { ftc_rig::GetFile(rem.c_str(), local.c_str(), any ? &pb : nullptr, BTA_FTC_GET_PB); });
    out("ftc pull %s real=%s", rem.c_str(), platform_path(local).c_str());
  } else if (sub == "list" || sub == "vlist") {
    std::string dir, file, w, value;
    in >> dir >> file;
    if (dir.empty() || file.empty()) {
      out("error ftc list needs DIR FILE");
      return;
    }
    tBTA_FTC_LST_PARAMS lp{nullptr, 0xFFFF, 0, 3, 3};
    while (in >> w) {
      std::string arg;
      in >> arg;
      const unsigned long v = std::strtoul(arg.c_str(), nullptr, 10);
      if (w == "value") value = arg;
      else if (w == "order") lp.order = static_cast<UINT8>(v);
      else if (w == "attr") lp.attribute = static_cast<UINT8>(v);
      else if (w == "count") lp.max_list_count = static_cast<UINT16>(v);
      else if (w == "offset") lp.list_start_offset = static_cast<UINT16>(v);
    }
    if (!value.empty()) lp.p_value = value.c_str();
    FILE *f = platform_fopen(file.c_str(), "wb");
    if (f == nullptr) {
      out("error ftc list cannot write %s", file.c_str());
      return;
    }
    on_btu([&] {
      if (g_list.f != nullptr) fclose(g_list.f);
      g_list = Listing{file, f, 0};
      ftc_rig::ListDir(dir.c_str(), sub == "vlist" ? &lp : nullptr);
    });
    out("ftc list %s real=%s", dir.c_str(), platform_path(file).c_str());
  } else if (sub == "cd") {
    std::string dir;
    in >> dir;
    on_btu([&] { ftc_rig::ChDir(dir == ".." ? nullptr : dir.c_str(), dir == ".." ? 1 : 0); });
    out("ftc cd %s", dir.c_str());
  } else if (sub == "mkdir" || sub == "rm") {
    std::string name;
    in >> name;
    on_btu([&] {
      if (sub == "mkdir") ftc_rig::MkDir(name.c_str());
      else ftc_rig::Remove(name.c_str());
    });
    out("ftc %s %s", sub.c_str(), name.c_str());
  } else if (sub == "abort") {
    on_btu([] { ftc_rig::Abort(); });
    out("ftc abort");
  } else if (sub == "auth") {
    std::string pw, uid;
    in >> pw >> uid;
    on_btu([&] { ftc_rig::AuthRsp(pw.c_str(), uid.empty() ? nullptr : uid.c_str()); });
    out("ftc auth uid=%s", uid.empty() ? "-" : uid.c_str());  // the password is never echoed
  } else if (sub == "close") {
    on_btu([] { ftc_rig::Close(); });
    out("ftc close");
  } else {
    out("error ftc unknown %s", sub.c_str());
  }
}
// The module-15 user: a put image is stored under the folder by its name's last component
// and answered with a handle once the object is complete.
std::string g_bis_folder;
unsigned g_bis_next = 2000001;

void bis_cback(UINT8 evt, void *p_data) {
  switch (evt) {
    case BTA_BIS_ENABLE_EVT: g_out("bis event ENABLE handle=%u", p_data ? *static_cast<UINT8 *>(p_data) : 0); break;
    case BTA_BIS_OPEN_EVT: g_out("bis event OPEN service=%u", static_cast<tBTA_BIS_OPEN *>(p_data)->service); break;
    case BTA_BIS_CLOSE_EVT: g_out("bis event CLOSE"); break;
    case BTA_BIS_PROGRESS_EVT: break;
    case BTA_BIS_PUT_IMAGE_EVT: {
      const auto *r = static_cast<const tBIP_PUT_IMG_EVT *>(p_data);
      std::string name = r ? std::string(r->img_name, strnlen(r->img_name, sizeof r->img_name)) : "";
      const size_t k = name.find_last_of("/\\");
      if (k != std::string::npos) name = name.substr(k + 1);
      if (name.empty() || name == "." || name == "..") name = "image";
      const std::string path = g_bis_folder + "/" + name;
      g_out("bis event PUT_IMAGE name=%s desc=%.*s/%u*%u store=%s", name.c_str(), BIP_ENCODING_SIZE,
            r ? r->desc.encoding : "", r ? r->desc.width : 0, r ? r->desc.height : 0, path.c_str());
      BTA_BisGetObjRsp(BTA_BIS_HANDLE_RP, BIP_OP_PUT_FILE_NAME, OBX_RSP_OK, path.c_str());
      break;
    }
    case BTA_BIS_GET_PART_EVT:
      if (p_data == nullptr) {  // the responder's received object is complete
        const std::string h = std::to_string(g_bis_next++);
        g_out("bis event OBJ_DONE handle=%s", h.c_str());
        BTA_BisGetObjRsp(BTA_BIS_HANDLE_RP, BIP_OP_PUT_IMAGE, OBX_RSP_OK, h.c_str());
        break;
      }
      g_out("bis event %u", evt);
      BTA_BisGetObjRsp(BTA_BIS_HANDLE_RP, BIP_OP_GET_PARTIAL, OBX_RSP_NOT_FOUND, nullptr);
      break;
    default: g_out("bis event %u", evt); break;
  }
}

void bis(std::istringstream &in, PortShellOut *out) {
  static const tBTA_SYS_REG kReg = {bta_bis_hdl_event, nullptr};
  std::string sub;
  in >> sub;
  if (sub == "start") {
    unsigned scn = 0;
    in >> scn >> g_bis_folder;
    if (scn == 0 || scn > 30 || g_bis_folder.empty()) {
      out("error bis start needs SCN FOLDER");
      return;
    }
    on_btu([scn] {
      bta_sys_register(BTA_ID_BIS, &kReg);
      BT_HDR *p = bta_sys_get_msg(BTA_BIS_RP_BASE, sizeof(tBTA_BIS_RP_START_MSG));
      if (p == nullptr) return;
      auto *m = bta_sys_body<tBTA_BIS_RP_START_MSG>(p);
      *m = tBTA_BIS_RP_START_MSG{};
      m->p_cback = bis_cback;
      m->app_id = kBisAppId;
      m->fns = 0x0003;  // get capabilities, put image
      m->scn = static_cast<UINT8>(scn);
      m->features = 0x0001;  // image push
      m->capacity[5] = 0x10;
      snprintf(m->service_name, sizeof m->service_name, "Imaging");
      bta_sys_sendmsg(p);
    });
    out("bis start scn=%u", scn);
  } else if (sub == "stop") {
    on_btu([] {
      BT_HDR *p = bta_sys_get_msg(BTA_BIS_RP_BASE | BTA_BIS_LOC_DISABLE, sizeof(tBTA_BIS_BI_MSG));
      if (p != nullptr) bta_sys_sendmsg(p);
    });
    out("bis stop");
  } else {
    out("error bis unknown %s", sub.c_str());
  }
}
}  // namespace

bool bi_shell_command(const std::string &cmd, std::istringstream &in, PortShellOut *out) {
  if (cmd != "bic" && cmd != "ftc" && cmd != "bis") return false;
  g_out = out;
  if (cmd == "bic") bic(in, out);
  else if (cmd == "bis") bis(in, out);
  else ftc(in, out);
  return true;
}

// The object push server glue: start-up (APPL task), the server's call-back (BTU task) with
// its access requests, and methods 28, 32 .. 36 (socket-server thread), among them the
// store of a received file of business cards, split into one file a card.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btapp_glue.h"
#include "btapp_op.h"
#include "platform_path.h"
#include "vex_android.h"

// Answers the object push server's events and the methods that steer it. An access request is
// either refused at once or sent on as a signal, and the reply then arrives through the grant
// method, which answers the stack and keeps the decision for later requests on the same
// connection. Those decisions, the progress count and the shared settings are guarded by the glue
// lock because events and methods run on different threads. Storing a received file counts its
// cards first and writes numbered part files only when there is more than one.
tBTUI_OPS_CB btui_ops_cb;

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
#define OPS_LOG(...) LogMsg(kTrc | TRACE_TYPE_WARNING, __VA_ARGS__)
#define OPS_ERR(...) LogMsg(kTrc | TRACE_TYPE_ERROR, __VA_ARGS__)

// 248 bytes of peer name, 18 of address, 1 of operation, 1 of format, 513 of path and 4 of size
// make 785.
constexpr int kAccessLen = 785;
constexpr int kPeerNameLen = 248;
// 2 bytes of status, 513 of path, 30 of name and 2 of row id make 547.
constexpr int kStoreLen = 547;
constexpr int kStoreNameLen = 30;
constexpr int kLineLen = 128;  // lines of at most 127 bytes are read when counting cards

// One component that cannot climb out of the exchange folder.
bool plain_name(const char *p) {
  // Null is tested first because the comparisons after it read the string.
  return p != nullptr && p[0] != '\0' && std::strcmp(p, ".") != 0 && std::strcmp(p, "..") != 0 &&
         std::strchr(p, '/') == nullptr;
}

void send_owner_not_set(const char *p_path) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_OP_OWNER_VCARD_NOT_SET, BTUI_OP_PATH_LEN);
  btapp_op_put_text(s.params.data(), BTUI_OP_PATH_LEN, p_path);
  btapp_dm_send(s);
}

void send_store(const tBTAPP_OP_STORE_RESULT &r, const char *p_path) {
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_OP_STORE_VCARD, kStoreLen);
  UINT8 *p = s.params.data();
  btapp_put_u16(p, r.status);
  btapp_op_put_text(p + 2, BTUI_OP_PATH_LEN, p_path);
  std::memcpy(p + 515, r.name, strnlen(r.name, kStoreNameLen));
  // Only the low 16 bits of the row id fit the field.
  btapp_put_u16(p + 545, static_cast<UINT16>(r.row_id & 0xFFFF));
  btapp_dm_send(s);
}

void store_one(const char *p_path, UINT8 mode) {
  // Starts zeroed, so fields the store leaves alone go out as zero.
  tBTAPP_OP_STORE_RESULT r{};
  btapp_op_ops().store_vcard(p_path, mode, &r);
  // Forces an end on the name, whatever the store call wrote.
  r.name[BTUI_OP_PATH_LEN - 1] = '\0';
  send_store(r, p_path);
}

// Counts the lines holding "BEGIN:VCARD"; -1 when the file cannot be opened.
int count_cards(const char *p_path) {
  FILE *f = platform_fopen(p_path, "r");
  if (f == nullptr) return -1;
  char line[kLineLen];
  int n = 0;
  while (std::fgets(line, sizeof(line), f) != nullptr)
    if (std::strstr(line, "BEGIN:VCARD") != nullptr) ++n;
  std::fclose(f);
  return n;
}

// Reads the file a second time, copying lines to the open part; a line with END:VCARD closes that
// part, stores it and opens the next. The count passed in serves only the log.
void split_and_store(const char *p_path, UINT8 mode, int cards) {
  OPS_LOG("Splitting %d vCards found in %s", cards, p_path);
  FILE *in = platform_fopen(p_path, "r");
  if (in == nullptr) {
    OPS_ERR("Error opening %s", p_path);
    return;
  }
  int part = 1;
  int stored = 0;
  long written = 0;  // bytes in the open part
  char part_path[BTUI_OP_PATH_LEN];
  FILE *out = nullptr;
  // Works on the current part number and leaves its path in part_path. It fails when the name does
  // not fit or the file cannot be opened, and out is then null.
  auto open_part = [&]() {
    written = 0;
    if (!btapp_op_part_name(p_path, part, part_path, sizeof(part_path))) return false;
    out = platform_fopen(part_path, "w");
    return out != nullptr;
  };
  if (!open_part()) {
    OPS_ERR("Error opening %s", part_path);
    std::fclose(in);
    return;
  }
  char line[kLineLen];
  while (std::fgets(line, sizeof(line), in) != nullptr) {
    const size_t n = std::strlen(line);
    std::fwrite(line, 1, n, out);
    written += static_cast<long>(n);
    if (std::strstr(line, "END:VCARD") == nullptr) continue;
    // Closed before the store, so that buffered lines are in the file when the store reads it.
    std::fclose(out);
    out = nullptr;
    store_one(part_path, mode);
    ++stored;
    ++part;
    // On failure only the input is still open. Parts already stored stay stored.
    if (!open_part()) {
      OPS_ERR("Error opening %s", part_path);
      std::fclose(in);
      return;
    }
  }
  std::fclose(in);
  // The loop ends with a part open in every case. Three cards fill parts 1 to 3 and leave part 4
  // open; if anything follows the last card, part 4 keeps it and is not stored.
  std::fclose(out);
  // The part opened after the last card holds nothing: no file is left for it.
  if (written == 0) unlink(platform_path(part_path).c_str());
  OPS_LOG("Processed %d vCards found in %s", stored, p_path);
}

}  // namespace

// ---- Start-up

void btapp_ops_init(void) {
  char service[BTA_OPS_SERVICE_NAME_LEN + 1];
  UINT8 sec;
  {
    BTAPP_GLUE_LOCK();
    std::snprintf(btui_op_cfg.exchange_folder, BTUI_OP_PATH_LEN, "%s", BTUI_OP_EXCHANGE_FOLDER);
    std::snprintf(btui_op_cfg.owner_vcard, BTUI_OP_PATH_LEN, "%s", BTUI_OP_OWNER_VCARD);
    std::snprintf(btui_op_cfg.ops_service_name, sizeof(btui_op_cfg.ops_service_name), "%s", "Object Push");
    btui_op_cfg.ops_sec_mask = 1;
    btui_op_cfg.ops_enabled = 1;
    btui_ops_cb.pull_denied = btui_ops_cb.push_denied = 0;
    // Name and mask are copied out so that the stack is enabled after the lock is released.
    std::memcpy(service, btui_op_cfg.ops_service_name, sizeof(service));
    sec = btui_op_cfg.ops_sec_mask;
  }
  // Received objects are written there by the file call-outs, which create no folder.
  if (platform_mkdirs(BTUI_OP_EXCHANGE_FOLDER) != 0) OPS_ERR("btapp_ops_init: cannot make %s", BTUI_OP_EXCHANGE_FOLDER);
  OPS_LOG("OPS Supported Formats = 0x%x", BTUI_OPS_FORMATS);
  // Comes after the folder is made, since objects may arrive once the server is enabled. A failed
  // mkdir is only logged.
  btapp_op_ops().ops_enable(sec, BTUI_OPS_FORMATS, service, bta_ops_cback, 1, 0);
}

// ---- Call-back

void bta_ops_cback(tBTA_OPS_EVT event, tBTA_OPS *p_data) {
  switch (event) {
    case BTA_OPS_OPEN_EVT:
      {
        BTAPP_GLUE_LOCK();
        // A decision lasts for one connection; opening the next one clears both.
        btui_ops_cb.pull_denied = btui_ops_cb.push_denied = 0;
        std::memset(&btui_ops_cb.prog, 0, sizeof(btui_ops_cb.prog));
      }
      btapp_dm_send(btapp_dm_sig(DTUN_SIG_OPS_OPEN, 0));
      return;
    case BTA_OPS_PROGRESS_EVT:
      if (p_data != nullptr) btapp_op_send_progress(DTUN_SIG_OPS_PROGRESS, btui_ops_cb.prog, p_data->prog);
      return;
    case BTA_OPS_OBJECT_EVT: {
      if (p_data == nullptr) return;
      char folder[BTUI_OP_PATH_LEN];
      btapp_op_folder(folder);
      btapp_op_send_status_text(DTUN_SIG_OPS_OBJECT_RECEIVED, p_data->object.status, folder, p_data->object.p_name);
      return;
    }
    case BTA_OPS_CLOSE_EVT:
      btapp_dm_send(btapp_dm_sig(DTUN_SIG_OPS_CLOSE, 0));
      return;
    case BTA_OPS_ACCESS_EVT:
      // Only an access request goes on to the code below the switch.
      break;
    default:
      OPS_LOG("OPS event:%d", event);
      return;
  }
  if (p_data == nullptr) return;
  const tBTA_OPS_ACCESS &a = p_data->access;
  // A null name becomes an empty one, which plain_name then refuses for a push.
  const char *name = a.p_name != nullptr ? a.p_name : "";
  char full[BTUI_OP_PATH_LEN] = "";
  bool refuse = false;
  const char *what = "PUSH";
  if (a.oper == BTA_OP_OPER_PUSH) {
    char folder[BTUI_OP_PATH_LEN];
    bool denied;
    {
      BTAPP_GLUE_LOCK();
      denied = btui_ops_cb.push_denied != 0;
    }
    btapp_op_folder(folder);
    const size_t path_len = std::strlen(folder) + std::strlen(name);
    const size_t name_len = std::strlen(name);
    // Must pass before the copies below: folder and name together take at most 512 characters,
    // which leaves one byte of full for the terminator.
    if (path_len > BTUI_OP_PATH_LEN - 1 || name_len > BTUI_OP_NAME_MAX || !plain_name(name)) {
      OPS_ERR("    ERROR: invalid filepath!!! path_length= %d, filename_length= %d", static_cast<int>(path_len),
              static_cast<int>(name_len));
      refuse = true;
    } else {
      const size_t folder_len = std::strlen(folder);
      std::memcpy(full, folder, folder_len);
      std::memcpy(full + folder_len, name, name_len + 1);
      // Any nonzero decision kept from an earlier reply refuses this push without asking again.
      refuse = denied;
    }
  } else if (a.oper == BTA_OP_OPER_PULL) {
    what = "PULL";
    // Held to the end of this branch, and btapp_op_owner_path takes it again, so the lock must
    // allow re-entry by its own thread. The path offered is the owner's card, not the name the
    // peer gave.
    BTAPP_GLUE_LOCK();
    refuse = btui_ops_cb.pull_denied != 0;
    if (!btapp_op_owner_path(full)) refuse = true;
  } else {
    OPS_ERR("ERROR: invalid OPS operation type %d", a.oper);
    // Even an unknown operation gets an answer, so the request is not left pending.
    btapp_op_ops().ops_access_rsp(a.oper, BTA_OP_ACCESS_FORBID, name);
    return;
  }
  if (refuse) {
    OPS_LOG("Object Transfer: %s Access request: DENIED for: %s", what, name);
    // A refusal is answered here and sends no signal.
    btapp_op_ops().ops_access_rsp(a.oper, BTA_OP_ACCESS_FORBID, name);
    return;
  }
  // No answer goes to the stack on this path; that is left to btapp_op_grant_access once the
  // signal has been handled.
  OPS_LOG("Object Transfer: %s Access request: GRANTED for: %s", what, name);
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_OPS_ACCESS_REQUEST, kAccessLen);
  UINT8 *p = s.params.data();
  std::memcpy(p, a.dev_name, strnlen(a.dev_name, sizeof(a.dev_name)));
  vex_util_rname_simple_check(reinterpret_cast<char *>(p), kPeerNameLen);
  // Put in after the name check, so the field ends in a zero whatever that call left there.
  p[kPeerNameLen - 1] = 0;
  char addr[18];
  btapp_bd_str(a.bd_addr, addr);
  std::memcpy(p + 248, addr, sizeof(addr));
  p[266] = a.oper;
  p[267] = a.format;
  btapp_op_put_text(p + 268, BTUI_OP_PATH_LEN, full);
  btapp_put_u32(p + 781, a.size);
  btapp_dm_send(s);
}

// ---- Methods

void btapp_ops_close(tDTUN_MSG *) { btapp_op_ops().ops_close(); }

void btapp_op_grant_access(tDTUN_MSG *m) {
  const char *fn = "btapp_op_grant_access";
  // One byte of operation, one of access and at least the zero that ends the path.
  if (m->len < 3) {
    OPS_LOG("%s: %d parameter bytes; dropped", fn, m->len);
    return;
  }
  const char *path = btapp_op_text(m, 2, 0, fn);
  if (path == nullptr) return;
  const UINT8 oper = m->params[0];
  UINT8 access = m->params[1];
  if (oper == BTA_OP_OPER_PUSH) {
    BTAPP_GLUE_LOCK();
    // bta_ops_cback reads any nonzero value here as a refusal of later pushes.
    btui_ops_cb.push_denied = access;
  } else if (oper == BTA_OP_OPER_PULL) {
    // A pull can be allowed only if the card exists. Otherwise the framework is told, and the
    // changed answer is both kept and sent. The file is looked up before the lock is taken.
    if (access == BTA_OP_ACCESS_ALLOW && !btapp_op_file_exists(path)) {
      OPS_LOG("Owner vCard not set");
      send_owner_not_set(path);
      access = BTA_OP_ACCESS_NONSUP;
    }
    BTAPP_GLUE_LOCK();
    btui_ops_cb.pull_denied = access;
  } else {
    OPS_ERR("ERROR: btapp_op_grant_access. Invalid operation %d", oper);
    // The operation is not known, so no decision is kept, but the stack still gets its answer.
    access = BTA_OP_ACCESS_NONSUP;
  }
  btapp_op_ops().ops_access_rsp(oper, access, path);
}

void btapp_op_set_owner_vcard(tDTUN_MSG *m) {
  const char *v = btapp_op_text(m, 0, 0, "btapp_op_set_owner_vcard");
  if (v == nullptr) return;
  if (v[0] == '\0') {
    OPS_ERR("ERROR setting owner vcard. No file path specified.");
    return;
  }
  // Held from the length check to the store, so the folder measured cannot change in between.
  BTAPP_GLUE_LOCK();
  // A path starting with "/" counts alone. With folder "/a/", "b.vcf" counts as 3 + 5 = 8.
  const size_t path_len = (v[0] == '/' ? 0 : std::strlen(btui_op_cfg.exchange_folder)) + std::strlen(v);
  const char *slash = std::strrchr(v, '/');
  const size_t name_len = std::strlen(slash != nullptr ? slash + 1 : v);
  if (path_len > BTUI_OP_PATH_LEN - 1) {
    OPS_ERR("ERROR setting owner vcard. Path length exceeded. path_length=%d ", static_cast<int>(path_len));
    return;
  }
  if (name_len > BTUI_OP_NAME_MAX) {
    OPS_ERR("ERROR setting owner vcard. Filename length exceeded. filename_length=%d ", static_cast<int>(name_len));
    return;
  }
  // Kept as given: a relative card is joined to the folder at each use, so it follows a later
  // folder change.
  std::snprintf(btui_op_cfg.owner_vcard, BTUI_OP_PATH_LEN, "%s", v);
}

void btapp_op_set_exchange_folder(tDTUN_MSG *m) {
  const char *fn = "btapp_op_set_exchange_folder";
  const char *v = btapp_op_text(m, 0, 0, fn);
  if (v == nullptr) return;
  const size_t n = std::strlen(v);
  // The length is tested first because an empty text has no last character.
  const bool slash = n != 0 && v[n - 1] == '/';
  // A folder cut to fit would lose its "/" and name another place.
  if (n + (slash ? 0 : 1) > BTUI_OP_PATH_LEN - 1) {
    OPS_ERR("%s: folder of %d characters too long; the folder is kept", fn, static_cast<int>(n));
    return;
  }
  char folder[BTUI_OP_PATH_LEN];
  // btapp_op_owner_path joins folder and name without adding a "/", so the folder must end in one:
  // "/a" is kept as "/a/".
  std::snprintf(folder, sizeof(folder), "%s%s", v, slash ? "" : "/");
  OPS_LOG("%s(%s)", fn, folder);
  BTAPP_GLUE_LOCK();
  std::memcpy(btui_op_cfg.exchange_folder, folder, sizeof(folder));
}

void btapp_op_create_vcard(tDTUN_MSG *m) {
  const char *fn = "btapp_op_create_vcard";
  // The reference has the first 50 bytes and the path follows, so at least 51 are needed.
  if (m->len <= 50) {
    OPS_LOG("%s: %d parameter bytes; dropped", fn, m->len);
    return;
  }
  // The zero must lie within the first 50 bytes; a reference that runs into the path is dropped.
  const char *ref = btapp_op_text(m, 0, 50, fn);
  const char *path = btapp_op_text(m, 50, 0, fn);
  if (ref == nullptr || path == nullptr) return;
  const UINT8 built = btapp_op_ops().build_vcard(ref, path);
  tBTAPP_SIG s = btapp_dm_sig(DTUN_SIG_OP_CREATE_VCARD, 514);
  s.params[0] = built;
  btapp_op_put_text(s.params.data() + 1, BTUI_OP_PATH_LEN, path);
  btapp_dm_send(s);
}

void btapp_op_store_vcard(tDTUN_MSG *m) {
  const char *fn = "btapp_op_store_vcard";
  // A path field of 513 bytes and the mode byte behind it.
  if (m->len < BTUI_OP_PATH_LEN + 1) {
    OPS_LOG("%s: %d parameter bytes; dropped", fn, m->len);
    return;
  }
  const char *path = btapp_op_text(m, 0, BTUI_OP_PATH_LEN, fn);
  if (path == nullptr) return;
  const UINT8 mode = m->params[BTUI_OP_PATH_LEN];
  // The count picks the way: -1 is only logged, 0 sends an empty result, 1 stores the file as it
  // is and more are split.
  const int cards = count_cards(path);
  if (cards < 0) {
    OPS_ERR("Error opening %s", path);
    return;
  }
  if (cards == 0) {
    OPS_LOG("No vCard(s) found in %s", path);
    // A zeroed result still tells the framework that the request was handled.
    tBTAPP_OP_STORE_RESULT r{};
    send_store(r, path);
    return;
  }
  if (cards == 1) {
    store_one(path, mode);
    return;
  }
  split_and_store(path, mode, cards);
}

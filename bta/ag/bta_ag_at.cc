// The AT command line cutter and matcher: bytes from the peer become command lines, each
// matched against the connection's command table.
#include <cstring>

#include "bta_ag_int.h"
#include "utl.h"

namespace {

// Matches one line (the text after "AT") against the table.
void process_at(tBTA_AG_AT_CB *p_cb) {
  char *p_cmd = p_cb->p_cmd_buf + 2;
  UINT16 idx = 0;
  const tBTA_AG_AT_CMD *tbl = p_cb->p_at_tbl;
  for (; tbl[idx].p_cmd[0] != '\0'; ++idx) {
    if (utl_strucmp(tbl[idx].p_cmd, p_cmd) == 0) break;
  }
  if (tbl[idx].p_cmd[0] == '\0') {
    p_cb->p_err_cback(p_cb->p_user, TRUE, p_cmd);
    return;
  }
  char *p_arg = p_cmd + strlen(tbl[idx].p_cmd);
  UINT8 arg_type;
  if (p_arg[0] == '\0') {
    arg_type = BTA_AG_AT_NONE;
  } else if (p_arg[0] == '?' && p_arg[1] == '\0') {
    arg_type = BTA_AG_AT_READ;
  } else if (p_arg[0] == '=' && p_arg[1] != '\0') {
    if (p_arg[1] == '?' && p_arg[2] == '\0') {
      arg_type = BTA_AG_AT_TEST;
    } else {
      arg_type = BTA_AG_AT_SET;
      ++p_arg;
    }
  } else {
    arg_type = BTA_AG_AT_FREE;
  }
  if (!(arg_type & tbl[idx].arg_type)) {
    p_cb->p_err_cback(p_cb->p_user, FALSE, nullptr);
    return;
  }
  if (arg_type == BTA_AG_AT_SET && tbl[idx].fmt == BTA_AG_AT_INT) {
    const INT16 v = utl_str2int(p_arg);
    if (v < static_cast<INT16>(tbl[idx].min) || v > tbl[idx].max) {
      p_cb->p_err_cback(p_cb->p_user, FALSE, nullptr);
      return;
    }
    p_cb->p_cmd_cback(p_cb->p_user, idx, arg_type, p_arg, v);
    return;
  }
  p_cb->p_cmd_cback(p_cb->p_user, idx, arg_type, p_arg, 0);
}

}  // namespace

void bta_ag_at_init(tBTA_AG_AT_CB *p_cb) {
  p_cb->p_cmd_buf = nullptr;
  p_cb->cmd_pos = 0;
}

void bta_ag_at_reinit(tBTA_AG_AT_CB *p_cb) {
  if (p_cb->p_cmd_buf != nullptr) {
    GKI_freebuf(p_cb->p_cmd_buf);
    p_cb->p_cmd_buf = nullptr;
  }
  p_cb->cmd_pos = 0;
}

void bta_ag_at_parse(tBTA_AG_AT_CB *p_cb, const char *p_buf, UINT16 len) {
  if (p_cb->cmd_max_len < 2 || p_cb->p_at_tbl == nullptr) return;
  if (p_cb->p_cmd_buf == nullptr) {
    p_cb->p_cmd_buf = static_cast<char *>(GKI_getbuf(p_cb->cmd_max_len));
    if (p_cb->p_cmd_buf == nullptr) return;  // dropped; the next data tries again
    p_cb->cmd_pos = 0;
  }
  for (UINT16 i = 0; i < len; ++i) {
    // The callbacks may close the connection and free the buffer under us.
    if (p_cb->p_cmd_buf == nullptr) return;
    // A line that fills the buffer is dropped: at most max - 1 characters and a NUL.
    if (p_cb->cmd_pos >= p_cb->cmd_max_len - 1) p_cb->cmd_pos = 0;
    const char c = p_buf[i];
    if (c == '\0' && p_cb->cmd_pos == 0) continue;
    char *line = p_cb->p_cmd_buf;
    line[p_cb->cmd_pos] = c;
    if (c == '\r' || c == '\n') {
      line[p_cb->cmd_pos] = '\0';
      const UINT16 n = p_cb->cmd_pos;
      p_cb->cmd_pos = 0;
      if (n >= 2 && (line[0] == 'A' || line[0] == 'a') && (line[1] == 'T' || line[1] == 't')) process_at(p_cb);
    } else if (c == 0x1A || c == 0x1B) {
      line[p_cb->cmd_pos + 1] = '\0';
      p_cb->cmd_pos = 0;
      p_cb->p_err_cback(p_cb->p_user, TRUE, line);
    } else {
      ++p_cb->cmd_pos;
    }
  }
}

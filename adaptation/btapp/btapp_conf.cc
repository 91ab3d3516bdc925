// Device-identification file: sections of "[DID]" records, each published to the local
// SDP database at enable. A malformed line or number costs its section, never the enable.
#include "btapp_conf.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bt_trace.h"
#include "bta_dm_api.h"
#include "platform_path.h"

#ifndef VEX_DID_VENDOR_ID
// Loads device-identification records from the text configuration file and hands them to the local
// SDP database. For each record position the file is opened and scanned afresh for its nth
// section, whose values land in the shared table did_conf_pairs. The publishing step then fills in
// defaults in that same table, checks the numbers and passes the result to the installed call.
// Since the table is reused, it has to be cleared before each scan, or values of an earlier
// section would leak into the next record.
#define VEX_DID_VENDOR_ID 0x0A5E
#endif

tBTAPP_DID_CONF_PAIR did_conf_pairs[BTAPP_DID_NUM_PAIRS];

UINT16 btapp_conf_default_vendor_id(void) { return VEX_DID_VENDOR_ID; }

namespace {

constexpr UINT32 kTrc = TRACE_LAYER_NONE | TRACE_ORG_APPL;
constexpr char kSection[] = "[DID]";
constexpr char kWhat[] = "DID";
// Quotes and the equals sign count as separators like blanks, so vendorId = "0x0001" splits into
// vendorId and 0x0001. Quotes therefore do not hold words together.
constexpr char kSeparators[] = " \t\"'=\r\n";

// These indexes address both kKeys and did_conf_pairs, so the order here must match the order of
// kKeys.
enum : int {
  kDid = 0,
  kRecordNumber,
  kPrimary,
  kVendorId,
  kVendorIdSource,
  kProductId,
  kVersion,
  kClientUrl,
  kServiceDesc,
  kDocUrl,
};
const char *const kKeys[BTAPP_DID_NUM_PAIRS] = {
    kSection,  "recordNumber", "primaryRecord",       "vendorId",           "vendorIdSource",
    "productId", "version",    "clientExecutableURL", "serviceDescription", "documentationURL",
};

const tBTAPP_CONF_OPS kRealOps = {BTA_DmSetLocalDiRecord};
std::atomic<const tBTAPP_CONF_OPS *> p_ops{&kRealOps};

// Handles of the published records, by slot.
UINT32 did_handles[BTAPP_DID_NUM_RECORDS];

void clear_pairs() {
  for (int i = 0; i < BTAPP_DID_NUM_PAIRS; ++i) {
    std::memset(&did_conf_pairs[i], 0, sizeof(did_conf_pairs[i]));
    std::strcpy(did_conf_pairs[i].key, kKeys[i]);
  }
}

int key_index(const char *name) {
  // Starts past the section marker, so that "[DID]" is never accepted as an attribute name.
  for (int i = kRecordNumber; i < BTAPP_DID_NUM_PAIRS; ++i)
    if (std::strcmp(name, kKeys[i]) == 0) return i;
  return -1;
}

// A repeated attribute overwrites the earlier value, so the last one in the section wins.
void store(int idx, const char *value) {
  const size_t n = std::strlen(value);
  if (n > BTAPP_DID_MAX_VALUE)
    LogMsg(kTrc | TRACE_TYPE_WARNING, "Value of %s is longer than %d characters, cut", kKeys[idx],
           BTAPP_DID_MAX_VALUE);
  const size_t keep = n > BTAPP_DID_MAX_VALUE ? BTAPP_DID_MAX_VALUE : n;
  std::memcpy(did_conf_pairs[idx].value, value, keep);
  did_conf_pairs[idx].value[keep] = 0;
}

// Reads one line of at most BTAPP_DID_MAX_LINE characters into buf. Returns 0 at the end,
// 1 for a line, 2 for a longer line, whose rest has been read and dropped.
int read_line(FILE *f, char (&buf)[BTAPP_DID_MAX_LINE + 2]) {
  // The buffer has two spare bytes, for the newline and the terminator: a line of exactly
  // BTAPP_DID_MAX_LINE characters still arrives with its newline and counts as whole.
  if (std::fgets(buf, sizeof(buf), f) == nullptr) return 0;
  const size_t n = std::strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') return 1;
  if (n <= BTAPP_DID_MAX_LINE) return 1;  // the last line, without a newline
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
  return 2;
}

// A whole number in C notation (decimal, 0x hex, 0 octal) of at most 0xFFFF; false for an
// empty, signed, partial or larger one.
bool to_u16(const char *s, UINT16 *out) {
  // strtoul would itself skip leading blanks and accept a sign, so the first character must be a
  // digit.
  if (!std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  char *end = nullptr;
  // strtoul reports overflow through errno and does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  // Base 0 picks the notation from the prefix: "0x10" gives 16 and "010" gives 8, while "08" stops
  // at the 8 and is refused by the check for leftover characters.
  const unsigned long v = std::strtoul(s, &end, 0);
  if (errno != 0 || end == s || *end != 0 || v > 0xFFFF) return false;
  *out = static_cast<UINT16>(v);
  return true;
}

void copy_text(char (&dst)[SDP_MAX_DI_TEXT], const char *src) {
  std::strncpy(dst, src, sizeof(dst) - 1);
  dst[sizeof(dst) - 1] = 0;
}

void reject(UINT8 n) {
  LogMsg(kTrc | TRACE_TYPE_ERROR, "DID record #%u not set", n);
  for (const auto &p : did_conf_pairs) LogMsg(kTrc | TRACE_TYPE_ERROR, "%s:%s", p.key, p.value);
}

void publish(UINT8 n) {
  const auto &v = did_conf_pairs;
  // The record number is the one attribute without a default; a section lacking it is dropped.
  if (v[kRecordNumber].value[0] == 0) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "[%d] Unknown %s", n, kKeys[kRecordNumber]);
    return;
  }
  // The defaults are written into the shared table, which v refers to, so they pass through the
  // same checks below as values from the file and also show up in the log of a rejected record.
  if (v[kVendorId].value[0] == 0)
    std::snprintf(did_conf_pairs[kVendorId].value, sizeof(v[kVendorId].value), "0x%04X", btapp_conf_default_vendor_id());
  if (v[kVendorIdSource].value[0] == 0) std::strcpy(did_conf_pairs[kVendorIdSource].value, "1");
  UINT16 record = 0;
  tSDP_DI_RECORD rec = {};
  // The range check on the record number also keeps the slot index below within did_handles.
  bool ok = to_u16(v[kRecordNumber].value, &record) && record >= 1 && record <= BTAPP_DID_NUM_RECORDS &&
            to_u16(v[kVendorId].value, &rec.vendor) && rec.vendor != 0xFFFF &&
            to_u16(v[kVendorIdSource].value, &rec.vendor_id_source) &&
            (rec.vendor_id_source == 1 || rec.vendor_id_source == 2);
  // Product and version are optional: when empty they keep the zero from the initialisation, as
  // to_u16 would refuse an empty string.
  if (ok && v[kProductId].value[0] != 0) ok = to_u16(v[kProductId].value, &rec.product);
  if (ok && v[kVersion].value[0] != 0) ok = to_u16(v[kVersion].value, &rec.version);
  if (!ok) {
    reject(n);
    return;
  }
  // The slot follows the recordNumber in the file, not the position of the section: a first
  // section with recordNumber 2 uses slot 1.
  const UINT8 slot = static_cast<UINT8>(record - 1);
  copy_text(rec.client_executable_url, v[kClientUrl].value);
  copy_text(rec.service_description, v[kServiceDesc].value);
  copy_text(rec.documentation_url, v[kDocUrl].value);
  char primary[BTAPP_DID_MAX_VALUE + 1];
  std::strcpy(primary, v[kPrimary].value);
  // Lowercased in a copy so that "TRUE" and "True" match too; anything other than true or 1,
  // including an empty value, means not primary.
  for (char *c = primary; *c != 0; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  rec.primary_record = (std::strcmp(primary, "true") == 0 || std::strcmp(primary, "1") == 0) ? TRUE : FALSE;
  LogMsg(kTrc | TRACE_TYPE_DEBUG,
         "[%u] primary_record=%d vendor_id=0x%04X vendor_id_source=0x%04X product_id=0x%04X version=0x%04X", slot,
         rec.primary_record, rec.vendor, rec.vendor_id_source, rec.product, rec.version);
  if (rec.client_executable_url[0] != 0)
    LogMsg(kTrc | TRACE_TYPE_DEBUG, "[%u] client_executable_url=%s", slot, rec.client_executable_url);
  if (rec.service_description[0] != 0)
    LogMsg(kTrc | TRACE_TYPE_DEBUG, "[%u] service_description=%s", slot, rec.service_description);
  if (rec.documentation_url[0] != 0)
    LogMsg(kTrc | TRACE_TYPE_DEBUG, "[%u] documentation_url=%s", slot, rec.documentation_url);
  if (p_ops.load()->set_local_di(&rec, &did_handles[slot]) != 0)
    LogMsg(kTrc | TRACE_TYPE_ERROR, "SetLocalDiInfo failed for #%u!", slot);
}

}  // namespace

// Keeps the pointer, not a copy, so the table must outlive its use.
void btapp_conf_set_ops(const tBTAPP_CONF_OPS *p) { p_ops.store(p != nullptr ? p : &kRealOps); }

int vex_cfg_parse_conf_stream(FILE *f, const char *name, UINT8 n) {
  char line[BTAPP_DID_MAX_LINE + 2];
  unsigned line_no = 0, first = 0, last = 0;
  unsigned sections = 0;
  bool in_section = false, done = false;
  int r;
  while (!done && (r = read_line(f, line)) != 0) {
    ++line_no;
    if (r == 2) {
      LogMsg(kTrc | TRACE_TYPE_WARNING, "Line %u of %s is longer than %d characters, skipped", line_no, name,
             BTAPP_DID_MAX_LINE);
      continue;
    }
    // Cuts the line at the first hash wherever it stands, even inside quotes.
    if (char *hash = std::strchr(line, '#')) *hash = 0;
    // Any section header at the start of a line ends ours, whatever its kind.
    if (in_section && line[0] == '[') break;
    if (line[0] == '[' && std::strncmp(line, kSection, sizeof(kSection) - 1) != 0) continue;  // another kind
    // The attribute the name token waits to take its value for (-1: none; -2: a skipped one).
    int pending = -1;
    char *save = nullptr;
    for (char *tok = strtok_r(line, kSeparators, &save); tok != nullptr; tok = strtok_r(nullptr, kSeparators, &save)) {
      // One name and its value a line: the value is the first token after the name, and
      // what follows it on the line is not read.
      if (pending != -1) {
        if (pending >= 0) store(pending, tok);
        break;
      }
      if (std::strcmp(tok, kSection) == 0) {
        if (in_section) {  // a second section on the same line: ours ends here
          done = true;
          break;
        }
        // Sections are counted from 1 across the file: with n = 2 the first header only raises the
        // count, and the second opens the section.
        if (++sections == n) {
          in_section = true;
          first = line_no;
          std::strcpy(did_conf_pairs[kDid].value, "1");
        }
        continue;
      }
      if (!in_section) {
        // Makes the next token count as a value, so a "[DID]" standing there is not taken for a
        // header.
        pending = -2;
        continue;
      }
      const int idx = key_index(tok);
      if (idx < 0) {
        LogMsg(kTrc | TRACE_TYPE_ERROR, "Attribute %s does not belong to %s configuration", tok, kWhat);
        // An unknown name gives up the whole section; values already stored stay in the table, but
        // the caller publishes only on 1.
        return 0;
      }
      pending = idx;
    }
    if (in_section) last = line_no;
  }
  if (!in_section) {
    LogMsg(kTrc | TRACE_TYPE_WARNING, "%s configuration not found in file %s", kWhat, name);
    return 0;
  }
  LogMsg(kTrc | TRACE_TYPE_DEBUG, "Read %s configuration #%u from lines %u to %u in file %s", kWhat, n, first, last,
         name);
  return 1;
}

int vex_cfg_parse_conf_file(UINT8 n) {
  FILE *f = platform_fopen(BTAPP_DID_CONF_FILE, "r");
  if (f == nullptr) {
    LogMsg(kTrc | TRACE_TYPE_ERROR, "Cannot open file %s", BTAPP_DID_CONF_FILE);
    return 0;
  }
  const int r = vex_cfg_parse_conf_stream(f, BTAPP_DID_CONF_FILE, n);
  std::fclose(f);
  return r;
}

void btapp_conf_set_local_did(void) {
  for (UINT8 n = 1; n <= BTAPP_DID_NUM_RECORDS; ++n) {
    clear_pairs();
    // A missing or malformed section skips only its own number, and the loop goes on to the next.
    if (vex_cfg_parse_conf_file(n) == 1) publish(n);
  }
}

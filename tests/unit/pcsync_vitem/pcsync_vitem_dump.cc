// pcsync-vitem-dump FILE: the vItem parser's view of one vCalendar (.vcs) or vCard (.vcf)
// item, for the cross-check against an independent reader. One line per property:
//   P <TAB> NAME <TAB> unfolded value (as the text has it) <TAB> name and parameters
//   T <TAB> NAME <TAB> decoded text (UTF-8), or "!" when decoding failed
// and, for vCalendar, D <TAB> DTSTART|DTEND|DUE <TAB> YYYYMMDDTHHMMSS[Z] or INVALID.
// Tabs, CR and LF inside values are written as \t, \r and \n.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "smlds_vitem.h"

namespace {

std::string utf8(const uint16_t *s) {
  std::string o;
  for (; s && *s; ++s) {
    uint32_t u = *s;
    if (u < 0x80) {
      o.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      o.push_back(static_cast<char>(0xC0 | u >> 6));
      o.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      o.push_back(static_cast<char>(0xE0 | u >> 12));
      o.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      o.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return o;
}

std::string shown(const std::string &s) {
  std::string o;
  for (char c : s) {
    if (c == '\t') o += "\\t";
    else if (c == '\r') o += "\\r";
    else if (c == '\n') o += "\\n";
    else o.push_back(c);
  }
  return o;
}

void date(const char *name, const TimeInfo *t, bool present) {
  if (!present) return;
  if (t == nullptr) {
    std::printf("D\t%s\tINVALID\n", name);
    return;
  }
  char out[20];
  mxcUtilTimeToString(t, out);
  std::printf("D\t%s\t%s\n", name, out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pcsync-vitem-dump FILE.vcs|FILE.vcf\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pcsync-vitem-dump: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  bool vcal = std::strstr(argv[1], ".vcs") != nullptr;
  std::string work = text;
  ListInfo *list = smldsVItemGetList(work.data(), vcal ? std::span<const VItemTag>(kVCalTagTable)
                                                        : std::span<const VItemTag>(kVCardTagTable));
  bool dates[3] = {false, false, false};
  for (ListNode *n = list ? list->first : nullptr; n; n = n->next) {
    auto *p = static_cast<VItemProperty *>(n->element);
    std::string name(p->param, std::strcspn(p->param, "; "));
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::printf("P\t%s\t%s\t%s\n", name.c_str(), shown(p->value).c_str(), p->param);
    uint16_t *buf = nullptr;
    if (smldsVItemGetString(p, &buf, 0, VITEM_CS_UTF8) == MXC_OK) {
      std::printf("T\t%s\t%s\n", name.c_str(), shown(utf8(buf)).c_str());
      std::free(buf);
    } else {
      std::printf("T\t%s\t!\n", name.c_str());
    }
    if (vcal && p->tag == VCAL_DTSTART) dates[0] = true;
    if (vcal && p->tag == VCAL_DTEND) dates[1] = true;
    if (vcal && p->tag == VCAL_DUE) dates[2] = true;
  }
  mxcListFree(list, MXC_LIST_FREE);
  if (vcal) {
    auto *d = static_cast<VCalData *>(std::calloc(1, sizeof(VCalData)));
    d->raw_text = strdup(text.c_str());
    smldsVitemApiDecodevCal(VITEM_KIND_CALENDAR, d);
    date("DTSTART", d->dtstart, dates[0]);
    date("DTEND", d->dtend, dates[1]);
    date("DUE", d->due, dates[2]);
    smldsVitemApiFreeVCalData(d);
  }
  // The tag table, so the other reader can tell known names from dropped ones.
  for (const VItemTag &t : vcal ? std::span<const VItemTag>(kVCalTagTable) : std::span<const VItemTag>(kVCardTagTable))
    std::printf("K\t%s\n", t.name);
  return 0;
}

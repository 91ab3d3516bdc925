// Arbitrary text through the vItem parser: the property list with both tag tables, value
// decoding of every property (into a buffer of its own size and into a short one), the
// direct value decoder with each charset and encoding, and vCalendar decoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "smlds_vitem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const uint32_t charsets[] = {0, 1, 2, 4, 7, 9};
  const uint32_t charset = charsets[control % 6];
  const uint32_t encoding = (control / 6) % 5;

  for (std::span<const VItemTag> table : {std::span<const VItemTag>(kVCalTagTable),
                                          std::span<const VItemTag>(kVCardTagTable)}) {
    std::string work = text;  // NUL inside the text ends it, as for a C string
    ListInfo *list = smldsVItemGetList(work.data(), table);
    for (ListNode *n = list ? list->first : nullptr; n; n = n->next) {
      auto *p = static_cast<VItemProperty *>(n->element);
      uint16_t *buf = nullptr;
      if (smldsVItemGetString(p, &buf, 0, charset) == MXC_OK) std::free(buf);
      uint16_t small[3];
      uint16_t *given = small;
      smldsVItemGetString(p, &given, 3, charset);
    }
    mxcListFree(list, MXC_LIST_FREE);
  }

  // The value decoder reads exactly the given bytes: a heap copy without a NUL after it.
  if (!text.empty()) {
    std::vector<char> value(text.begin(), text.end());
    std::vector<uint16_t> out(value.size() / 2 + 1);
    smldsDecodingValue(value.data(), static_cast<uint32_t>(value.size()), out.data(),
                       static_cast<uint32_t>(out.size()), charset, VITEM_CS_UTF8, encoding);
  }

  auto *cal = static_cast<VCalData *>(std::calloc(1, sizeof(VCalData)));
  if (cal == nullptr) return 0;
  cal->raw_text = strndup(text.data(), text.size());
  smldsVitemApiDecodevCal(control & 1 ? VITEM_KIND_TASK : VITEM_KIND_CALENDAR, cal);
  smldsVitemApiFreeVCalData(cal);
  return 0;
}

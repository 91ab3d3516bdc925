// The adapters' text helpers, without the data service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxc_sms_adapter.h"
#include "smlds_java_call.h"
#include "smlds_pim_adapter.h"

namespace {

// The text is edited in place: characters between an END:VCARD and the next BEGIN:VCARD become
// dashes, so CR LF gives two and "junk " gives five, and what follows the last END:VCARD is cut.
// Text with no END:VCARD stays as it is.
TEST(AdapterText, BatchPreparationTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"BEGIN:VCARD\r\nA\r\nEND:VCARD\r\nBEGIN:VCARD\r\nB\r\nEND:VCARD\r\n",
       "BEGIN:VCARD\r\nA\r\nEND:VCARD--BEGIN:VCARD\r\nB\r\nEND:VCARD"},
      {"BEGIN:VCARD\nEND:VCARDjunk BEGIN:VCARD\nEND:VCARD\nBEGIN:VCARD\nEND:VCARD trailing",
       "BEGIN:VCARD\nEND:VCARD-----BEGIN:VCARD\nEND:VCARD-BEGIN:VCARD\nEND:VCARD"},
      {"BEGIN:VCARD\r\nno end", "BEGIN:VCARD\r\nno end"},
      {"", ""},
      {"END:VCARDBEGIN:VCARD", "END:VCARD"},  // a BEGIN after the last END is cut
  };
  for (const Case &c : cases) {
    std::string t = c.in;
    smldsPimAdapterPrepareBatchText(t.data());
    // The cut does not change t.size(), so the result is read up to its zero byte.
    EXPECT_EQ(std::string(t.c_str()), c.out) << c.in;
  }
  smldsPimAdapterPrepareBatchText(nullptr);
}

// An id counts once its comma is reached, so the 40 in "12,7,40" is lost, and a comma with nothing
// before it gives 0.
TEST(AdapterText, IdListTable) {
  struct Case {
    const char *text;
    uint32_t capacity;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"12,7,40,", 2, {12, 7}},
      {"12,7,40", 5, {12, 7}},
      {"12,7,40,", 5, {12, 7, 40}},
      {"", 5, {}},
      {",,", 5, {0, 0}},
      {"00000000000000000000000000000007,", 5, {0}},  // characters beyond the 19th dropped
      {"0000000000000000007123,", 5, {7}},
  };
  for (const Case &c : cases) {
    // The filler shows up in the comparison if the parser reports more ids than it wrote.
    std::vector<uint32_t> ids(c.capacity, 0xEEEE);
    uint32_t n = smlds_parse_id_list(c.text, ids.data(), c.capacity);
    ids.resize(n);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  EXPECT_EQ(smlds_parse_id_list(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(smlds_parse_id_list("1,2,", nullptr, 4), 0u);
}

TEST(AdapterText, LocationsAndEscapes) {
  struct Case {
    uint32_t location, box;
  } cases[] = {{1, 1}, {2, 4}, {3, 1}, {4, 3}, {8, 2}, {16, 10}, {0, 1}, {17, 1}, {0xFFFFFFFF, 1}};
  for (const Case &c : cases) EXPECT_EQ(smldsSmsAdapterLocationToBox(c.location), c.box) << c.location;
  // Separators are swapped in place, one byte for one. The expected literal is split because \x01b
  // would read as one longer hex escape.
  std::string t = "a,b\nc,\n";
  smldsSmsAdapterEscapeText(t.data());
  EXPECT_EQ(t, "a\x01" "b\x02" "c\x01\x02");
  smldsSmsAdapterEscapeText(nullptr);
  EXPECT_EQ(smlds_low_byte(-1), 255);
  EXPECT_EQ(smlds_low_byte(-4), 252);
}

}  // namespace

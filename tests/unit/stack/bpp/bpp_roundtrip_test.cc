// Every request the sender writes is read by the printer's reader, and every response the
// printer writes by the sender's, for the seven operations at packet rooms from 120 to 8080;
// the records equal what was written, texts with blanks and & < > " ' included.
#include <cstring>

#include "bpp_soap_rig.h"

namespace {

// Both names hold all five characters XML escapes as well as blanks. An escape is longer than its
// character, an ampersand taking five, so small rooms can put a packet's end inside one.
const char kJobName[] = "Quarterly & <Report> \"draft\" 'v2'";
const char kPrinterName[] = "Office & Lab <2nd floor> \"A\" 'B'";

// Rooms 120 to 400 are taken one by one, so a packet's end moves through the text in small steps.
// From 401 the step is 331, the last such room being 8014, and 8080 is added separately because
// the steps miss it. That makes 306 rooms for each operation.
std::vector<UINT16> rooms() {
  std::vector<UINT16> r;
  for (UINT16 n = 120; n <= 400; n++) r.push_back(n);
  for (UINT16 n = 401; n < 8080; n += 331) r.push_back(n);
  r.push_back(8080);
  return r;
}

// The value goes into the same union that text() uses for a pointer, so kind has to tell the two
// apart; len is 1 whatever the size of the number.
tBPP_SOAP_ATTR num(UINT8 id, UINT8 kind, UINT32 v) {
  tBPP_SOAP_ATTR a{};
  a.v.u32 = v;
  a.len = 1;
  a.kind = kind;
  a.attr_id = id;
  return a;
}

// The attribute borrows s, which must outlive it, and len leaves out the terminating zero.
tBPP_SOAP_ATTR text(UINT8 id, const char *s) {
  tBPP_SOAP_ATTR a{};
  a.v.p_str = const_cast<char *>(s);
  a.len = static_cast<UINT16>(strlen(s));
  a.kind = BPP_KIND_TEXT;
  a.attr_id = id;
  return a;
}

using BppRoundTrip = BppSoapTest;

TEST_F(BppRoundTrip, RequestsAreReadByThePrinter) {
  tBPP_SOAP_ATTR job[] = {
      num(BPP_ATTR_COPIES, BPP_KIND_INT, 300), num(BPP_ATTR_NUMBER_UP, BPP_KIND_INT, 4),
      num(BPP_ATTR_SIDES, BPP_KIND_SIDES, 2), num(BPP_ATTR_ORIENTATION, BPP_KIND_ORIEN, 3),
      num(BPP_ATTR_PRINT_QUALITY, BPP_KIND_QUALITY, 2), num(BPP_ATTR_MEDIA_TYPE, BPP_KIND_MEDIA_TYPE, 25),
      num(BPP_ATTR_CANCEL_ON_LOST, BPP_KIND_BOOL, 1), text(BPP_ATTR_JOB_NAME, kJobName),
      text(BPP_ATTR_USER_NAME, "Ann Marie"), text(BPP_ATTR_DOC_FORMAT, "text/plain"),
      text(BPP_ATTR_MEDIA_SIZE, "iso_a4_210x297mm"),
  };
  // The count is written by hand and must follow the array, which has eleven attributes.
  tBPP_ATTR_LIST job_list{nullptr, nullptr, job, 11};
  std::vector<PrinterReport::Attr> job_expect;
  // Text attributes are expected with value 0, as the rig's callback stores them, because their
  // union member is a pointer and not a number.
  for (const auto &a : job)
    job_expect.push_back({a.attr_id, a.kind, a.kind == BPP_KIND_TEXT ? 0 : a.v.u32,
                          a.kind == BPP_KIND_TEXT ? std::string(a.v.p_str) : std::string()});

  // The operation codes are walked as consecutive numbers, so a code placed between these two
  // joins the test and may need values here and a case in the switch.
  for (UINT16 op = BPP_OP_GET_PR_ATTRS; op <= BPP_OP_GET_MARGINS; op++) {
    tBPP_GET_MSG m{};
    m.op = op;
    m.op_status = BPP_NO_OP_STATUS;
    m.job_id = op == BPP_OP_GET_JOB_ATTRS ? 7 : op == BPP_OP_CANCEL_JOB ? 5 : op == BPP_OP_GET_EVENT ? 3 : 0;
    // Bit 4 stands for the first attribute id of the operation. 0x7FFFF0 sets bits 4 to 22,
    // nineteen of them, read back as ids 1 to 19; 0x3F0 sets bits 4 to 9, read back as 20 to 25.
    m.mask = op == BPP_OP_GET_PR_ATTRS ? 0x7FFFF0 : op == BPP_OP_GET_JOB_ATTRS ? 0x3F0 : 0;
    m.p_list = (op == BPP_OP_CREATE_JOB || op == BPP_OP_CREATE_PRECISE_JOB) ? &job_list : nullptr;
    m.media_type = 2;
    m.p_media_size = const_cast<char *>("na_letter_8.5x11in");
    for (UINT16 room : rooms()) {
      SCOPED_TRACE(testing::Message() << "op " << op << " room " << room);
      Written w = write_request(m, room);
      ASSERT_EQ(w.status, BPP_SUCCESS);
      // One packet alone need not be a whole document, so the joined text is what gets checked.
      ASSERT_TRUE(well_formed(w.text()));
      PrinterReport r;
      ASSERT_EQ(read_request(w.packets, &r), BPP_RSP_OK);
      EXPECT_EQ(r.event, op);
      EXPECT_EQ(r.final, 1);
      switch (op) {
        case BPP_OP_GET_PR_ATTRS: {
          // The ids may be spread over several callbacks in small rooms; the rig appends them, so
          // order and completeness are checked on the whole.
          std::vector<UINT8> all;
          for (UINT8 i = 1; i <= 19; i++) all.push_back(i);
          EXPECT_EQ(r.ids, all);
          break;
        }
        case BPP_OP_GET_JOB_ATTRS:
          EXPECT_EQ(r.job_id, 7u);
          EXPECT_EQ(r.ids, (std::vector<UINT8>{20, 21, 22, 23, 24, 25}));
          break;
        case BPP_OP_CANCEL_JOB: EXPECT_EQ(r.job_id, 5u); break;
        case BPP_OP_GET_EVENT: EXPECT_EQ(r.job_id, 3u); break;
        case BPP_OP_GET_MARGINS:
          ASSERT_EQ(r.attrs.size(), 2u);
          EXPECT_EQ(r.attrs[0].text, "na_letter_8.5x11in");
          EXPECT_EQ(r.attrs[1].value, 2u);
          break;
        default:
          // The listing is built only when the sizes differ, since the streamed message is
          // evaluated on failure alone.
          ASSERT_EQ(r.attrs.size(), job_expect.size()) << [&] {
            std::string t;
            for (const auto &a : r.attrs) t += std::to_string(a.id) + ":" + std::to_string(a.value) + ":" + a.text + " ";
            return t;
          }();
          for (size_t i = 0; i < job_expect.size(); i++) {
            EXPECT_EQ(r.attrs[i].id, job_expect[i].id);
            EXPECT_EQ(r.attrs[i].kind, job_expect[i].kind);
            EXPECT_EQ(r.attrs[i].value, job_expect[i].value);
            EXPECT_EQ(r.attrs[i].text, job_expect[i].text);
          }
          break;
      }
    }
  }
}

TEST_F(BppRoundTrip, ResponsesAreReadByTheSender) {
  tBPP_LD_MEDIA_ELEM media[2] = {};
  media[0].p_size = const_cast<char *>("iso_a4_210x297mm");
  media[0].type = 1;
  // This size is not among the media sizes listed below, so it cannot be matched to a listed text
  // and must still come back whole.
  media[1].p_size = const_cast<char *>("custom 10x10");
  media[1].type = 25;
  tBPP_SOAP_ATTR loaded{};
  loaded.v.p_struct = media;
  // For loaded media len counts the elements of the array, not bytes.
  loaded.len = 2;
  loaded.kind = BPP_KIND_LOADED_MEDIA;
  loaded.attr_id = BPP_ATTR_MEDIA_LOADED;
  tBPP_SOAP_ATTR pr[] = {
      text(BPP_ATTR_PRINTER_NAME, kPrinterName), text(BPP_ATTR_PRINTER_LOCATION, "Room 4 & 5"),
      num(BPP_ATTR_PRINTER_STATE, BPP_KIND_PR_STATE, 2), text(BPP_ATTR_PRINTER_STATE_REASONS, "media-jam"),
      text(BPP_ATTR_DOC_FORMATS, "text/plain,image/jpeg"), num(BPP_ATTR_COLOR, BPP_KIND_BOOL, 1),
      num(BPP_ATTR_MAX_COPIES, BPP_KIND_INT, 99), num(BPP_ATTR_SIDES_SUPPORTED, BPP_KIND_SIDES_SET, 0x30),
      num(BPP_ATTR_NUMBER_UP_SUPPORTED, BPP_KIND_INT, 4), num(BPP_ATTR_ORIENTATIONS, BPP_KIND_ORIEN_SET, 0x50),
      text(BPP_ATTR_MEDIA_SIZES, "iso_a4_210x297mm,na_letter_8.5x11in"),
      text(BPP_ATTR_MEDIA_TYPES, "stationery,photographic,roll"), loaded,
      num(BPP_ATTR_QUALITIES, BPP_KIND_QUALITY_SET, 0x70), num(BPP_ATTR_QUEUED_JOBS, BPP_KIND_INT, 3),
      text(BPP_ATTR_IMAGE_FORMATS, "image/jpeg"), num(BPP_ATTR_TEXT_WIDTH, BPP_KIND_INT, 80),
      num(BPP_ATTR_TEXT_HEIGHT, BPP_KIND_INT, 66),
  };
  tBPP_ATTR_LIST pr_list{nullptr, nullptr, pr, static_cast<UINT8>(std::size(pr))};
  tBPP_SOAP_ATTR jobattrs[] = {
      num(BPP_ATTR_JOB_STATE, BPP_KIND_JOB_STATE, 4), text(BPP_ATTR_JOB_NAME, kJobName),
      text(BPP_ATTR_USER_NAME, "Ann Marie"), num(BPP_ATTR_SHEETS_COMPLETED, BPP_KIND_INT, 10),
      num(BPP_ATTR_INTERVENING_JOBS, BPP_KIND_INT, 2),
  };
  tBPP_ATTR_LIST job_list{nullptr, nullptr, jobattrs, 5};
  tBPP_SOAP_ATTR event[] = {
      num(BPP_ATTR_JOB_ID, BPP_KIND_INT, 3), num(BPP_ATTR_JOB_STATE, BPP_KIND_JOB_STATE, 1),
      num(BPP_ATTR_PRINTER_STATE, BPP_KIND_PR_STATE, 1), text(BPP_ATTR_PRINTER_STATE_REASONS, "none"),
  };
  tBPP_ATTR_LIST event_list{nullptr, nullptr, event, 4};

  for (UINT16 op = BPP_OP_GET_PR_ATTRS; op <= BPP_OP_GET_MARGINS; op++) {
    tBPP_GET_MSG m{};
    m.op = op;
    // Two different statuses are used, so a fixed value in the result would fail for at least one
    // operation.
    m.op_status = op == BPP_OP_CREATE_JOB ? 0x0400 : 0x0001;
    // GetEvent gets 12 here while its attribute list says 3; the check below for 3 shows that the
    // list's id is the one in the response.
    m.job_id = op == BPP_OP_GET_JOB_ATTRS ? 7 : op == BPP_OP_CANCEL_JOB ? 5 : 12;
    m.p_list = op == BPP_OP_GET_PR_ATTRS ? &pr_list : op == BPP_OP_GET_JOB_ATTRS ? &job_list
               : op == BPP_OP_GET_EVENT ? &event_list : nullptr;
    m.p_margins = const_cast<char *>("5mm 5mm <top> & 7mm");
    for (UINT16 room : rooms()) {
      SCOPED_TRACE(testing::Message() << "op " << op << " room " << room);
      Written w = write_response(m, room);
      ASSERT_EQ(w.status, BPP_RSP_OK);
      ASSERT_TRUE(well_formed(w.text()));
      SenderReport r;
      ASSERT_EQ(read_response(w.packets, &r), BPP_RSP_OK);
      // However many packets the response took, the callback must run once, with the complete
      // record.
      ASSERT_EQ(r.reports, 1);
      EXPECT_EQ(r.event, op);
      const UINT8 *raw = r.raw.data();
      switch (op) {
        case BPP_OP_GET_PR_ATTRS: {
          const tBPP_PR_ATTR &a = r.pr;
          EXPECT_STREQ(a.name, kPrinterName);
          EXPECT_STREQ(a.location, "Room 4 & 5");
          EXPECT_EQ(a.state, 2);
          // The text media-jam is read back as reason 3, and none, in the event response, as 1.
          EXPECT_EQ(a.state_reason, 3);
          // The comma-separated text given to the writer comes back as separate list entries.
          EXPECT_EQ(r.doc_formats, (std::vector<std::string>{"text/plain", "image/jpeg"}));
          EXPECT_EQ(a.color, 1);
          EXPECT_EQ(a.max_copies, 99u);
          EXPECT_EQ(a.sides, 0x30);
          EXPECT_EQ(a.number_up, 4u);
          EXPECT_EQ(a.orientations, 0x50);
          EXPECT_EQ(r.media_sizes, (std::vector<std::string>{"iso_a4_210x297mm", "na_letter_8.5x11in"}));
          // Type n sets bit n-1 of a pair of words. Types 1 and 25 set bits 0 and 24 of the low
          // word; 34 is past the 32 bits there and sets bit 34-33, or 1, of the high word.
          EXPECT_EQ(a.media_types_lo, (1u << 0) | (1u << 24));
          EXPECT_EQ(a.media_types_hi, 1u << 1);  // roll is type 34
          ASSERT_EQ(a.num_ld_media, 2u);
          EXPECT_EQ(r.ld_sizes, (std::vector<std::string>{"iso_a4_210x297mm", "custom 10x10"}));
          EXPECT_EQ(a.ld_media[0].type, 1);
          EXPECT_EQ(a.ld_media[1].type, 25);
          EXPECT_EQ(a.qualities, 0x70);
          EXPECT_EQ(a.queued_jobs, 3u);
          EXPECT_EQ(r.image_formats, (std::vector<std::string>{"image/jpeg"}));
          EXPECT_EQ(a.text_width, 80u);
          EXPECT_EQ(a.text_height, 66u);
          EXPECT_EQ(a.op_status, 1);
          break;
        }
        case BPP_OP_GET_JOB_ATTRS: {
          auto *j = reinterpret_cast<const tBPP_JOB_ATTR_RSP *>(raw);
          EXPECT_EQ(j->job_id, 7u);
          EXPECT_EQ(j->job_state, 4);
          EXPECT_STREQ(j->job_name, kJobName);
          EXPECT_STREQ(j->user_name, "Ann Marie");
          EXPECT_EQ(j->sheets_completed, 10u);
          EXPECT_EQ(j->intervening_jobs, 2u);
          EXPECT_EQ(j->op_status, 1);
          break;
        }
        case BPP_OP_GET_EVENT: {
          auto *e = reinterpret_cast<const tBPP_EVENT_RSP *>(raw);
          EXPECT_EQ(e->job_id, 3u);
          EXPECT_EQ(e->job_state, 1);
          EXPECT_EQ(e->pr_state, 1);
          EXPECT_EQ(e->pr_state_reason, 1);
          EXPECT_EQ(e->op_status, 1);
          break;
        }
        case BPP_OP_GET_MARGINS: {
          auto *g = reinterpret_cast<const tBPP_MARGIN_RSP *>(raw);
          EXPECT_STREQ(g->margins, "5mm 5mm <top> & 7mm");
          EXPECT_EQ(g->op_status, 1);
          break;
        }
        default: {
          // CreateJob, CreatePreciseJob and CancelJob share this record.
          auto *j = reinterpret_cast<const tBPP_JOB_RSP *>(raw);
          EXPECT_EQ(j->job_id, op == BPP_OP_CANCEL_JOB ? 5u : 12u);
          EXPECT_EQ(j->op_status, op == BPP_OP_CREATE_JOB ? 0x0400 : 1);
          break;
        }
      }
    }
  }
}

}  // namespace

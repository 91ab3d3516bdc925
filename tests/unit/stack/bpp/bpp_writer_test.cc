// The SOAP writers: message texts, packet splits, room checks and the attribute lists.
#include <cstring>

#include "bpp_soap_rig.h"

namespace {

// Zero and null everywhere but the operation and op_status. BPP_NO_OP_STATUS keeps the
// OperationStatus element out of the text, as RequestBodies checks; tests that write a response
// set op_status to 0 themselves.
tBPP_GET_MSG request(UINT16 op) {
  tBPP_GET_MSG m{};
  m.op = op;
  m.op_status = BPP_NO_OP_STATUS;
  return m;
}

// The value goes into the union's u32 whatever the kind, so one helper serves integers, booleans,
// bit sets and enumerated kinds; the kind decides how the writer spells it.
tBPP_SOAP_ATTR num(UINT8 id, UINT8 kind, UINT32 v) {
  tBPP_SOAP_ATTR a{};
  a.v.u32 = v;
  a.len = 1;
  a.kind = kind;
  a.attr_id = id;
  return a;
}

// The attribute points at the caller's characters without copying them, so the string must outlive
// it. The length leaves out the closing zero, and the cast is needed because the field is not
// const.
tBPP_SOAP_ATTR text(UINT8 id, const char *s) {
  tBPP_SOAP_ATTR a{};
  a.v.p_str = const_cast<char *>(s);
  a.len = static_cast<UINT16>(strlen(s));
  a.kind = BPP_KIND_TEXT;
  a.attr_id = id;
  return a;
}

using BppWriter = BppSoapTest;

TEST_F(BppWriter, CancelJobRequestInOnePacket) {
  tBPP_GET_MSG m = request(BPP_OP_CANCEL_JOB);
  m.job_id = 5;
  Written w = write_request(m, 8080);
  ASSERT_EQ(w.status, BPP_SUCCESS);
  ASSERT_EQ(w.packets.size(), 2u);  // the text, then the empty End-of-Body
  EXPECT_EQ(w.packets[1], "");
  // The announced length counts the header lines too: 396 is the size of this entire packet, not
  // of the XML alone. The number is padded with blanks to five characters, so its width stays
  // fixed whatever the length turns out to be.
  EXPECT_EQ(w.packets[0],
            "CONTENT-LENGTH: 396  \r\n"
            "CONTENT-TYPE: text/xml;charset=\"utf-8\"     \r\n"
            "SOAPACTION: \"urn:schemas-bluetooth-org:service:Printer:1#CancelJob\"\r\n"
            "\r\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
            "<s:Body><u:CancelJob xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">\n"
            "<JobId>5</JobId>\n"
            "</u:CancelJob>\n</s:Body>\n</s:Envelope>\n");
  EXPECT_EQ(w.packets[0].size(), 396u);
}

// Unlike a request, the response has no SOAPACTION line and no blank line before the envelope, and
// it is complete in one packet with no empty packet after it.
TEST_F(BppWriter, ResponseHeaderHasNoEmptyLine) {
  tBPP_GET_MSG m = request(BPP_OP_CANCEL_JOB);
  m.job_id = 5;
  m.op_status = 0;
  Written w = write_response(m, 8080);
  ASSERT_EQ(w.status, BPP_RSP_OK);
  ASSERT_EQ(w.packets.size(), 1u);
  const std::string &t = w.packets[0];
  // Position 23 is where the second header line begins: 16 characters of "CONTENT-LENGTH: ", 5 for
  // the padded number and 2 for the line break.
  EXPECT_EQ(t.find("CONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n<s:Envelope"), 23u) << t;
  EXPECT_NE(t.find("\n<JobId>5</JobId>\n<OperationStatus>0x0000</OperationStatus>\n</u:CancelJobResponse>"),
            std::string::npos);
  // Rebuilds the padded number from the real size of the text: the digits stand on the left and
  // blanks fill the field up to five characters.
  EXPECT_EQ(t.substr(16, 5), std::to_string(t.size()) + std::string(5 - std::to_string(t.size()).size(), ' '));
}

// With a room of 120 the text is cut between pieces, not inside them. A piece that does not fit
// moves as a whole to the next packet, so packets may end well short of the room.
TEST_F(BppWriter, SmallPacketsCarryWholePieces) {
  tBPP_GET_MSG m = request(BPP_OP_CANCEL_JOB);
  m.job_id = 5;
  Written w = write_request(m, 120);
  ASSERT_EQ(w.status, BPP_SUCCESS);
  ASSERT_GE(w.packets.size(), 4u);
  // When the message is split, the length covers the first packet alone: 23 characters for the
  // length line and 38 for the content type make 61.
  EXPECT_EQ(w.packets[0], "CONTENT-LENGTH: 61   \r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"");
  // A search from the back limited to position 0 is a starts-with test. The blanks and line break
  // that end the content type line travel with the SOAPACTION piece, which did not fit after the
  // first 61 characters.
  EXPECT_EQ(w.packets[1].rfind("     \r\nSOAPACTION: ", 0), 0u);
  // A packet stays strictly below the room; a packet of exactly 120 would break the rule.
  for (const auto &p : w.packets) EXPECT_LT(p.size(), 120u);
  // The first 21 characters, 16 of label and 5 of number, are left out of the comparison because
  // the announced length depends on the split.
  std::string all = w.text();
  // The same text as in one packet, but for the length.
  EXPECT_EQ(all.substr(21), write_request(m, 8080).text().substr(21));
}

TEST_F(BppWriter, RoomTooSmallForTheHeaderIsRefused) {
  tBPP_GET_MSG m = request(BPP_OP_CANCEL_JOB);
  m.job_id = 5;
  // The opening header piece is 61 characters and a packet must stay below its room, so 61 is
  // refused and 62 is the smallest room that lets it through. The same failure is reported as
  // BPP_BAD_PARAM to a sender and as an internal error code by a printer.
  EXPECT_EQ(write_request(m, 61).status, BPP_BAD_PARAM);
  EXPECT_EQ(write_response(m, 61).status, BPP_RSP_INTERNAL_ERROR);
  // The header lines fit 62, but the SOAPACTION line fits no packet of that room.
  EXPECT_EQ(write_request(m, 62).status, BPP_BAD_PARAM);
  // A room of 100 is enough for both directions although the text is longer than that: what counts
  // is the largest single piece, not the message.
  EXPECT_EQ(write_request(m, 100).status, BPP_SUCCESS);
  EXPECT_EQ(write_response(m, 62).status, BPP_RSP_INTERNAL_ERROR);  // the encodingStyle piece is 62
  EXPECT_EQ(write_response(m, 100).status, BPP_RSP_OK);
}

// The name of 150 characters is longer than a packet of 120, so the value itself has to be cut.
// The joined packets must hold it once, without a gap or a repeat, followed by the next attribute.
TEST_F(BppWriter, SplitAttributeContinuesWhereItStopped) {
  std::string name(150, 'n');
  tBPP_SOAP_ATTR attrs[] = {text(BPP_ATTR_JOB_NAME, name.c_str()), num(BPP_ATTR_COPIES, BPP_KIND_INT, 2)};
  // The list borrows the array on the stack, so it must not be handed to bpp_free_attr_list.
  tBPP_ATTR_LIST list{nullptr, nullptr, attrs, 2};
  tBPP_GET_MSG m = request(BPP_OP_CREATE_JOB);
  m.p_list = &list;
  Written w = write_request(m, 120);
  ASSERT_EQ(w.status, BPP_SUCCESS);
  std::string all = w.text();
  EXPECT_NE(all.find("<JobName>" + name + "</JobName>\n<Copies>2</Copies>\n</u:CreateJob>"), std::string::npos);
  EXPECT_TRUE(well_formed(all));
}

// Each row gives one attribute and the exact text it becomes. The rows also cover escaping, a
// comma-separated text turned into one element per item, and values that produce no text at all.
TEST_F(BppWriter, AttributeTexts) {
  tBPP_LD_MEDIA_ELEM media[2] = {};
  media[0].p_size = const_cast<char *>("iso_a4_210x297mm");
  media[0].type = 1;
  media[1].p_size = const_cast<char *>("na_letter_8.5x11in");
  media[1].type = 25;
  // For loaded media the attribute points at an array, and len counts its elements, here 2, not
  // bytes. Types 1 and 25 come out as the names stationery and photographic.
  tBPP_SOAP_ATTR loaded{};
  loaded.v.p_struct = media;
  loaded.len = 2;
  loaded.kind = BPP_KIND_LOADED_MEDIA;
  loaded.attr_id = BPP_ATTR_MEDIA_LOADED;
  struct Case {
    const char *what;
    tBPP_SOAP_ATTR attr;
    const char *body;
  } cases[] = {
      {"integer", num(BPP_ATTR_MAX_COPIES, BPP_KIND_INT, 99), "<MaxCopiesSupported>99</MaxCopiesSupported>\n"},
      {"boolean", num(BPP_ATTR_COLOR, BPP_KIND_BOOL, 1), "<ColorSupported>true</ColorSupported>\n"},
      {"boolean false", num(BPP_ATTR_COLOR, BPP_KIND_BOOL, 0), "<ColorSupported>false</ColorSupported>\n"},
      {"escaped text", text(BPP_ATTR_PRINTER_NAME, "R&D <2> \"a\" 'b'"),
       "<PrinterName>R&amp;D &lt;2&gt; &quot;a&quot; &apos;b&apos;</PrinterName>\n"},
      {"list text", text(BPP_ATTR_DOC_FORMATS, "text/plain,image/jpeg"),
       "<DocumentFormatsSupported><DocumentFormat>text/plain</DocumentFormat>\n"
       "<DocumentFormat>image/jpeg</DocumentFormat>\n</DocumentFormatsSupported>\n"},
      {"orientation set, bits 4 and 5", num(BPP_ATTR_ORIENTATIONS, BPP_KIND_ORIEN_SET, 0x30),
       "<OrientationsSupported><Orientation>portrait</Orientation>\n"
       "<Orientation>landscape</Orientation>\n</OrientationsSupported>\n"},
      {"sides 0 writes nothing", num(BPP_ATTR_SIDES, BPP_KIND_SIDES, 0), ""},
      {"sides beyond the names writes nothing", num(BPP_ATTR_SIDES, BPP_KIND_SIDES, 4), ""},
      {"printer state", num(BPP_ATTR_PRINTER_STATE, BPP_KIND_PR_STATE, 2), "<PrinterState>processing</PrinterState>\n"},
      {"loaded media", loaded,
       "<MediaLoaded><LoadedMediumDetails><LoadedMediumSize>iso_a4_210x297mm</LoadedMediumSize>\n"
       "<LoadedMediumType>stationery</LoadedMediumType>\n</LoadedMediumDetails>\n"
       "<LoadedMediumDetails><LoadedMediumSize>na_letter_8.5x11in</LoadedMediumSize>\n"
       "<LoadedMediumType>photographic</LoadedMediumType>\n</LoadedMediumDetails>\n</MediaLoaded>\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A second attribute follows the one under test to show that the writer goes on with the list
    // even when the first wrote nothing, as with a sides value of 0 or 4.
    tBPP_SOAP_ATTR attrs[] = {c.attr, num(BPP_ATTR_QUEUED_JOBS, BPP_KIND_INT, 3)};
    tBPP_ATTR_LIST list{nullptr, nullptr, attrs, 2};
    tBPP_GET_MSG m = request(BPP_OP_GET_PR_ATTRS);
    m.p_list = &list;
    m.op_status = 0;
    Written w = write_response(m, 8080);
    ASSERT_EQ(w.status, BPP_RSP_OK);
    std::string t = w.text();
    // The comparison starts right after the operation's start tag and runs to the end of the
    // message, so stray text before, between or after the attributes fails the row.
    std::string head = "xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">\n";
    size_t at = t.find(head);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(t.substr(at + head.size()),
              std::string(c.body) + "<QueuedJobCount>3</QueuedJobCount>\n<OperationStatus>0x0000</OperationStatus>\n"
                                    "</u:GetPrinterAttributesResponse>\n</s:Body>\n</s:Envelope>\n");
    EXPECT_TRUE(well_formed(t));
  }
}

// Each row sets just the fields its operation reads. A job id of 0 is refused when job attributes
// are asked for, but for a cancel it merely leaves the JobId element out.
TEST_F(BppWriter, RequestBodies) {
  struct Case {
    const char *what;
    UINT16 op;
    // Attribute n is asked for by bit n, and the names start at bit 4: 0x30 asks for bits 4 and 5,
    // the printer's name and location, and 0x3F0 for bits 4 to 9, the six job attributes. A mask
    // of 0 gives an empty body, while 0x0F, with bits set but none that has a name, fails with
    // BPP_NO_BUFFER.
    UINT32 job_id, mask;
    // Read for the margins operation, where 0 and 35 are refused as outside the named types and 2
    // becomes stationery-coated.
    UINT16 media_type;
    const char *media_size;
    tBPP_STATUS status;
    const char *body;  // between the operation's start and end tags
  } cases[] = {
      {"printer attributes 0x30", BPP_OP_GET_PR_ATTRS, 0, 0x30, 0, nullptr, 0,
       "<RequestedPrinterAttributes><PrinterAttribute>PrinterName</PrinterAttribute>\n"
       "<PrinterAttribute>PrinterLocation</PrinterAttribute>\n</RequestedPrinterAttributes>\n"},
      {"printer attributes, no valid bit", BPP_OP_GET_PR_ATTRS, 0, 0x0F, 0, nullptr, BPP_NO_BUFFER, nullptr},
      {"printer attributes, mask 0", BPP_OP_GET_PR_ATTRS, 0, 0, 0, nullptr, 0, ""},
      {"job attributes, job 0", BPP_OP_GET_JOB_ATTRS, 0, 0x3F0, 0, nullptr, BPP_NO_BUFFER, nullptr},
      {"job attributes, all six", BPP_OP_GET_JOB_ATTRS, 9, 0x3F0, 0, nullptr, 0,
       "<JobId>9</JobId>\n<RequestedJobAttributes><JobAttribute>JobId</JobAttribute>\n"
       "<JobAttribute>JobState</JobAttribute>\n<JobAttribute>JobMediaSheetsCompleted</JobAttribute>\n"
       "<JobAttribute>NumberOfInterveningJobs</JobAttribute>\n<JobAttribute>JobName</JobAttribute>\n"
       "<JobAttribute>JobOriginatingUserName</JobAttribute>\n</RequestedJobAttributes>\n"},
      {"get event", BPP_OP_GET_EVENT, 3, 0, 0, nullptr, 0, "<JobId>3</JobId>\n"},
      {"cancel job 0 has no job id", BPP_OP_CANCEL_JOB, 0, 0, 0, nullptr, 0, ""},
      {"margins", BPP_OP_GET_MARGINS, 0, 0, 2, "iso_a4_210x297mm", 0,
       "<MediaSize>iso_a4_210x297mm</MediaSize>\n<MediaType>stationery-coated</MediaType>\n"},
      {"margins without a size", BPP_OP_GET_MARGINS, 0, 0, 2, nullptr, BPP_BAD_PARAM, nullptr},
      {"margins, type 0", BPP_OP_GET_MARGINS, 0, 0, 0, "a", BPP_BAD_PARAM, nullptr},
      {"margins, type 35", BPP_OP_GET_MARGINS, 0, 0, 35, "a", BPP_BAD_PARAM, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tBPP_GET_MSG m = request(c.op);
    m.job_id = c.job_id;
    m.mask = c.mask;
    m.media_type = c.media_type;
    m.p_media_size = const_cast<char *>(c.media_size);
    Written w = write_request(m, 8080);
    EXPECT_EQ(w.status, c.status);
    // Rows without a body expect a refusal, so there is no finished text to take apart.
    if (c.body == nullptr) continue;
    std::string t = w.text();
    // The name table begins with operation 7, so a new row must use an operation from 7 up or the
    // index falls before the table.
    std::string name = bpp_soap_op_str[c.op - 7];
    std::string open = "<u:" + name + " xmlns:u=\"urn:schemas-bluetooth-org:service:Printer:1\">\n";
    size_t a = t.find(open), b = t.find("</u:" + name + ">");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_EQ(t.substr(a + open.size(), b - a - open.size()), c.body);
    // request() set BPP_NO_OP_STATUS, so a status element here would mean that the writer ignored
    // it.
    EXPECT_EQ(t.find("OperationStatus"), std::string::npos);
    EXPECT_TRUE(well_formed(t));
  }
}

TEST_F(BppWriter, RequestedAttributesContinueInTheNextPacket) {
  tBPP_GET_MSG m = request(BPP_OP_GET_PR_ATTRS);
  // 0x7FFFF0 sets bits 4 to 22, which asks for 19 attribute names, too many for one small packet.
  m.mask = 0x7FFFF0;
  Written one = write_request(m, 8080);
  // Three rooms put the packet breaks at different names, so a name lost or written twice at a
  // break shows up in at least one comparison with the single-packet text.
  for (UINT16 room : {120, 150, 200}) {
    SCOPED_TRACE(room);
    Written w = write_request(m, room);
    ASSERT_EQ(w.status, BPP_SUCCESS);
    EXPECT_GT(w.packets.size(), 5u);
    EXPECT_EQ(w.text().substr(21), one.text().substr(21));
  }
}

// Margins and a media size are written as whole pieces, unlike the job name above, which may be
// split. A text of 200 characters can not stay below a room of 200 and fails the message, while
// 8080 takes the same text.
TEST_F(BppWriter, TooLongMarginsAreRefused) {
  std::string margins(200, 'm');
  tBPP_GET_MSG m = request(BPP_OP_GET_MARGINS);
  m.p_margins = margins.data();
  m.op_status = 0;
  EXPECT_EQ(write_response(m, 200).status, BPP_RSP_INTERNAL_ERROR);
  EXPECT_EQ(write_response(m, 8080).status, BPP_RSP_OK);
  tBPP_GET_MSG r = request(BPP_OP_GET_MARGINS);
  // Type and size are both given, so that the request is refused for its length and not for a
  // missing parameter.
  r.media_type = 1;
  r.p_media_size = margins.data();
  EXPECT_EQ(write_request(r, 200).status, BPP_BAD_PARAM);
}

TEST_F(BppWriter, JobParametersBecomeAnAttributeList) {
  struct Case {
    const char *what;
    // Filled by position. A null text or a zero number yields no record, but the last field
    // differs: 0 and 1 become a false and a true record, and 2 stands for not set. That is why
    // most rows end in 2.
    tBPP_JOB_PARAMS jp;
    // For a text record the value column holds the length, such as 17 for "application/x-pdf". The
    // order matters: number records come before text records, although the parameters start with
    // the texts.
    std::vector<std::tuple<UINT8, UINT8, UINT32, std::string>> expect;  // id, kind, value, text
  } cases[] = {
      {"only a document format", {nullptr, nullptr, "application/x-pdf", nullptr, 0, 0, 0, 0, 0, 0, 2},
       {{BPP_ATTR_DOC_FORMAT, BPP_KIND_TEXT, 17, "application/x-pdf"}}},
      {"blanks become underscores", {"my job name", "", nullptr, nullptr, 0, 0, 0, 0, 0, 0, 2},
       {{BPP_ATTR_JOB_NAME, BPP_KIND_TEXT, 11, "my_job_name"}}},
      {"cancel-on-lost-link 0 is a false record", {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0},
       {{BPP_ATTR_CANCEL_ON_LOST, BPP_KIND_BOOL, 0, ""}}},
      {"numbers first, in order", {"j", nullptr, nullptr, "a4", 300, 2, 1, 2, 3, 4, 1},
       {{BPP_ATTR_COPIES, BPP_KIND_INT, 300, ""}, {BPP_ATTR_NUMBER_UP, BPP_KIND_INT, 2, ""},
        {BPP_ATTR_SIDES, BPP_KIND_SIDES, 1, ""}, {BPP_ATTR_ORIENTATION, BPP_KIND_ORIEN, 2, ""},
        {BPP_ATTR_PRINT_QUALITY, BPP_KIND_QUALITY, 3, ""}, {BPP_ATTR_MEDIA_TYPE, BPP_KIND_MEDIA_TYPE, 4, ""},
        {BPP_ATTR_CANCEL_ON_LOST, BPP_KIND_BOOL, 1, ""}, {BPP_ATTR_JOB_NAME, BPP_KIND_TEXT, 1, "j"},
        {BPP_ATTR_MEDIA_SIZE, BPP_KIND_TEXT, 2, "a4"}}},
      {"nothing", {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 2}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Left uninitialised on purpose of the check: bpp_build_soap_req has to set the fields read
    // below, whatever was there before.
    tBPP_ATTR_LIST list;
    bpp_build_soap_req(&list, &c.jp);
    // An ASSERT, because the loop below indexes the list by the expected count.
    ASSERT_EQ(list.count, c.expect.size());
    for (size_t i = 0; i < c.expect.size(); i++) {
      const auto &[id, kind, value, txt] = c.expect[i];
      EXPECT_EQ(list.p_list[i].attr_id, id);
      EXPECT_EQ(list.p_list[i].kind, kind);
      if (kind == BPP_KIND_TEXT) {
        EXPECT_EQ(list.p_list[i].len, value);
        EXPECT_STREQ(list.p_list[i].v.p_str, txt.c_str());
      } else {
        EXPECT_EQ(list.p_list[i].v.u32, value);
      }
    }
    // The built list owns its memory and is given back in every round, since the fixture compares
    // the GKI pools with their state at the start.
    bpp_free_attr_list(&list);
  }
  // Null parameters must still give a usable empty list, with count 0 and a null p_attrs, so there
  // is nothing to free here.
  tBPP_ATTR_LIST none;
  bpp_build_soap_req(&none, nullptr);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.p_attrs, nullptr);
}

TEST_F(BppWriter, GetMessageCopiesTheCallersTexts) {
  char name[] = "Printer One";
  tBPP_SOAP_ATTR attrs[] = {text(BPP_ATTR_PRINTER_NAME, name), num(BPP_ATTR_QUEUED_JOBS, BPP_KIND_INT, 1)};
  tBPP_ATTR_LIST list{nullptr, nullptr, attrs, 2};
  // The message is made but not sent, so the test owns it together with its list.
  tBPP_GET_MSG *msg = bpp_snd_soap(1, BPP_JOB_CHNL, BPP_OP_GET_PR_ATTRS, 0, &list);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->hdr.event, BPP_PR_MSG_API_GET_RSP);
  name[0] = 'X';  // the caller's text may change once the message is made
  EXPECT_STREQ(msg->list.p_list[0].v.p_str, "Printer One");
  // The record array is a copy as well, not just the characters it points at.
  EXPECT_NE(msg->list.p_list, attrs);
  // The list lies inside the message, so its memory goes first; freeing the message before it
  // would leave the list to be read from a released buffer.
  bpp_free_attr_list(&msg->list);
  GKI_freebuf(msg);
}

TEST_F(BppWriter, TextStoreRoomPerText) {
  tBPP_ATTR_STORE s{};
  ASSERT_EQ(bpp_init_attr_resp_buffer(&s), 1);
  // Room is the number of bytes left, so the difference around a call is what that call used.
  UINT16 room = s.room;
  tBPP_STR_NODE *head = nullptr;
  // With a list head the text gets a node. Where pointers take 8 bytes, "abc" and its zero are 4
  // bytes rounded up to 8, and with a node of 16 the call uses 24.
  ASSERT_EQ(bpp_add_attrstr(&head, "abc", 3, &s, nullptr), 1);
  // A node of two pointers, then the text and its zero rounded up to the node's alignment.
  EXPECT_EQ(room - s.room, static_cast<int>(sizeof(tBPP_STR_NODE) + alignof(tBPP_STR_NODE)));
  room = s.room;
  char *out = nullptr;
  // With an output pointer in place of a list head no node is made, so the cost is the rounded
  // text alone, 8 bytes where pointers take 8.
  ASSERT_EQ(bpp_add_attrstr(nullptr, "abc", 3, &s, &out), 1);
  EXPECT_EQ(room - s.room, static_cast<int>(alignof(tBPP_STR_NODE)));
  EXPECT_STREQ(out, "abc");
  // A new text goes to the end of the list; the head keeps pointing at "abc" and the reading order
  // stays the order of adding.
  ASSERT_EQ(bpp_add_attrstr(&head, "de", 2, &s, nullptr), 1);
  ASSERT_NE(head->p_next, nullptr);
  EXPECT_STREQ(head->p_str, "abc");
  EXPECT_STREQ(head->p_next->p_str, "de");
  // Filling the main buffer takes further ones; a text bigger than a buffer is left out.
  std::string big(1000, 'b');
  for (int i = 0; i < 4; i++) ASSERT_EQ(bpp_add_attrstr(&head, big.c_str(), 1000, &s, nullptr), 1);
  EXPECT_GE(s.more.count, 2);
  std::string huge(1800, 'h');
  EXPECT_EQ(bpp_add_attrstr(&head, huge.c_str(), 1800, &s, nullptr), 0);
  // Gives back the further buffers taken above along with the main one.
  bpp_free_attr_resp_buffer(&s);
}

}  // namespace

namespace {

// A request that fits one packet goes out as a non-final GET with a Body; the printer's
// Continue brings a final GET with an empty End-of-Body.
TEST_F(BppWriter, RequestEndsWithAnEmptyFinalGet) {
  tBPP_GET_MSG m{};
  m.op = BPP_OP_GET_EVENT;
  m.job_id = 3;
  tBPP_SOAP_CB cb{};
  // The CancelJob text with a one-digit job id takes 396 characters, and this one has the same
  // layout, so 512 holds it in one packet.
  char body[512];
  ASSERT_EQ(bpp_ssb_start_soap(&cb, &m, body, sizeof body), BPP_SUCCESS);
  EXPECT_GT(cb.pkt.len, 0);
  // The answer 0 means that this packet did not end the request, even though the whole text is
  // already in it; the continue flag asks for one more round.
  EXPECT_EQ(bpp_ssb_add_body_end(&cb), 0);
  EXPECT_TRUE(cb.flags & BPP_FL_CONTINUES);
  ASSERT_EQ(bpp_ssb_send_more_soap(&cb, body, sizeof body), BPP_SUCCESS);
  EXPECT_EQ(cb.pkt.len, 0);
  // Asked again after the empty packet, the same function answers 1. It has to be called once per
  // packet, because its answer and the state it leaves depend on what the previous round did.
  EXPECT_EQ(bpp_ssb_add_body_end(&cb), 1);
  // With the request finished, the flags and the operation are back to 0, so the control block
  // shows no exchange in progress.
  EXPECT_EQ(cb.flags, 0);
  EXPECT_EQ(cb.soap_op, 0);
  bpp_soap_cb_reset(&cb);
}

}  // namespace

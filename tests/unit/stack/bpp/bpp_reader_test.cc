// The SOAP readers on hand-written messages: identification, namespaces, skipped
// elements, texts cut between packets, and the checks of each operation.
#include <cstring>

#include "bpp_soap_rig.h"
#include "bt_trace.h"
#include "platform_tree.h"

namespace {

const std::string kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kEncNs = "http://schemas.xmlsoap.org/soap/encoding/";
const std::string kBppNs = "urn:schemas-bluetooth-org:service:Printer:1";

// The body is pasted in unescaped, so callers pass ready markup, and op names both the start and
// the end tag of the operation element.
std::string envelope(const std::string &op, const std::string &body) {
  return "<s:Envelope xmlns:s=\"" + kSoapNs + "\" s:encodingStyle=\"" + kEncNs + "\">\n<s:Body><u:" + op +
         " xmlns:u=\"" + kBppNs + "\">\n" + body + "</u:" + op + ">\n</s:Body>\n</s:Envelope>\n";
}
// The stated content length stays 0 and no blank line follows the headers, so an answer of OK also
// shows that the reader finds the envelope without either.
std::string response(const std::string &op, const std::string &body) {
  return "CONTENT-LENGTH: 0    \r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"\r\n" + envelope(op, body);
}
std::string request(const std::string &op, const std::string &body) {
  return "CONTENT-LENGTH: 0    \r\nCONTENT-TYPE: text/xml;charset=\"utf-8\"     \r\nSOAPACTION: \"" + kBppNs + "#" +
         op + "\"\r\n\r\n" + envelope(op, body);
}

// Views the saved record bytes as T, which must fit r.event. The bytes are there only after a
// report other than GetPrinterAttributes, whose record goes to r.pr instead; before that, raw has
// nothing to read.
template <typename T>
const T *rec(const SenderReport &r) {
  return reinterpret_cast<const T *>(r.raw.data());
}

using BppReader = BppSoapTest;

TEST_F(BppReader, SenderReportsWhatTheResponseHolds) {
  SenderReport r;
  EXPECT_EQ(read_response({response("CreateJobResponse", "<JobId>12</JobId>\n<OperationStatus>0x0400</OperationStatus>\n")}, &r),
            BPP_RSP_OK);
  EXPECT_EQ(r.event, BPP_OP_CREATE_JOB);
  EXPECT_EQ(rec<tBPP_JOB_RSP>(r)->job_id, 12u);
  EXPECT_EQ(rec<tBPP_JOB_RSP>(r)->op_status, 0x0400);
}

// Each response carries a status but lacks the element its operation needs, the margins or the job
// id. The answer is a refusal, yet the callback must still run once and name the operation.
TEST_F(BppReader, MissingMandatoryElementIsReportedAndRefused) {
  struct Case {
    const char *op;
    UINT8 event;
  } cases[] = {{"GetMarginsResponse", BPP_OP_GET_MARGINS}, {"CancelJobResponse", BPP_OP_CANCEL_JOB}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    SenderReport r;
    EXPECT_EQ(read_response({response(c.op, "<OperationStatus>0x0000</OperationStatus>\n")}, &r), BPP_RSP_BAD_REQUEST);
    EXPECT_EQ(r.reports, 1);
    EXPECT_EQ(r.event, c.event);
  }
}

// A boolean text that is not recognised does not fail the message; the field just reads 0. TRUE
// and the shortened t both give 1, while yes gives 0 with the answer still OK.
TEST_F(BppReader, PrinterAttributeTexts) {
  struct Case {
    const char *body;
    UINT8 color;
  } cases[] = {{"<ColorSupported>TRUE</ColorSupported>\n", 1}, {"<ColorSupported>yes</ColorSupported>\n", 0},
               {"<ColorSupported>t</ColorSupported>\n", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    SenderReport r;
    EXPECT_EQ(read_response({response("GetPrinterAttributesResponse", c.body)}, &r), BPP_RSP_OK);
    EXPECT_EQ(r.pr.color, c.color);
  }
}

TEST_F(BppReader, LoadedMediumPointsAtTheListedSize) {
  SenderReport r;
  std::string body =
      "<MediaSizesSupported><MediaSize>iso_a4_210x297mm</MediaSize>\n</MediaSizesSupported>\n"
      "<MediaLoaded><LoadedMediumDetails><LoadedMediumSize>iso_a4_210x297mm</LoadedMediumSize>\n"
      "</LoadedMediumDetails>\n</MediaLoaded>\n";
  EXPECT_EQ(read_response({response("GetPrinterAttributesResponse", body)}, &r), BPP_RSP_OK);
  ASSERT_EQ(r.pr.num_ld_media, 1u);
  // The rig compares pointers here, not texts: the loaded size must share the string of the first
  // listed size rather than hold an equal copy.
  EXPECT_TRUE(r.ld_size_is_list_text);
}

// Ten media are sent, s0 to s9, and only the first eight are kept. The two extra ones are dropped
// without failing the message, so the last size is s7 at index 7, and its type, roll, reads 34.
TEST_F(BppReader, AtMostEightLoadedMedia) {
  std::string body = "<MediaLoaded>";
  for (int i = 0; i < 10; i++)
    body += "<LoadedMediumDetails><LoadedMediumSize>s" + std::to_string(i) +
            "</LoadedMediumSize><LoadedMediumType>roll</LoadedMediumType></LoadedMediumDetails>";
  body += "</MediaLoaded>\n";
  SenderReport r;
  EXPECT_EQ(read_response({response("GetPrinterAttributesResponse", body)}, &r), BPP_RSP_OK);
  EXPECT_EQ(r.pr.num_ld_media, 8u);
  EXPECT_EQ(r.ld_sizes.back(), "s7");
  EXPECT_EQ(r.pr.ld_media[7].type, 34);
}

TEST_F(BppReader, SenderMessageShapes) {
  // Cut two characters into 123, this text leaves 12 at the end of one packet and 3 at the start
  // of the next, so the reader must join them before it converts the number.
  const std::string kCut = response("CancelJobResponse", "<JobId>123</JobId>\n");
  struct Case {
    const char *what;
    std::vector<std::string> packets;
    UINT8 answer;
    // Refusal alone does not decide this count: a known operation under another URI still gives 1,
    // while a start tag after the envelope's end gives 0 even though the operation was complete.
    int reports;
    UINT32 job_id;  // of a CancelJob response
  } cases[] = {
      {"response element with a longer name is not identified",
       {response("GetEventResponseX", "<JobId>1</JobId>\n")}, BPP_RSP_BAD_REQUEST, 0, 0},
      {"encodingStyle before the namespace declaration",
       {"<s:Envelope s:encodingStyle=\"" + kEncNs + "\" xmlns:s=\"" + kSoapNs +
        "\"><s:Body><u:CancelJobResponse xmlns:u=\"" + kBppNs +
        "\"><JobId>1</JobId></u:CancelJobResponse></s:Body></s:Envelope>"},
       BPP_RSP_BAD_REQUEST, 1, 0},
      {"unknown element with text before the job id is skipped",
       {response("CancelJobResponse", "<Vendor><Deep>x</Deep>text</Vendor>\n<JobId>4</JobId>\n")}, BPP_RSP_OK, 1, 4},
      {"unknown empty element is skipped", {response("CancelJobResponse", "<Vendor/>\n<JobId>4</JobId>\n")},
       BPP_RSP_OK, 1, 4},
      {"job id cut between packets reaches the handler once",
       {kCut.substr(0, kCut.find("123") + 2), kCut.substr(kCut.find("123") + 2)},
       BPP_RSP_OK, 1, 123},
      {"operation name cut between packets",
       {"<s:Envelope xmlns:s=\"" + kSoapNs + "\"><s:Body><u:CancelJ",
        "obResponse xmlns:u=\"" + kBppNs + "\"><JobId>9</JobId></u:CancelJobResponse></s:Body></s:Envelope>"},
       BPP_RSP_OK, 1, 9},
      {"envelope without prefixes, default namespaces",
       {"<Envelope xmlns=\"" + kSoapNs + "\"><Body><CancelJobResponse xmlns=\"" + kBppNs +
        "\"><JobId>2</JobId></CancelJobResponse></Body></Envelope>"},
       BPP_RSP_OK, 1, 2},
      {"start tag after the envelope's end", {response("CancelJobResponse", "<JobId>2</JobId>\n") + "<x/>"},
       BPP_RSP_BAD_REQUEST, 0, 0},
      {"second namespace declaration on the envelope",
       {"<s:Envelope xmlns:s=\"" + kSoapNs + "\" xmlns:s=\"" + kSoapNs + "\"><s:Body/></s:Envelope>"},
       BPP_RSP_BAD_REQUEST, 0, 0},
      {"operation element with another URI",
       {"<s:Envelope xmlns:s=\"" + kSoapNs + "\"><s:Body><u:CancelJobResponse xmlns:u=\"urn:other\">"
        "<JobId>2</JobId></u:CancelJobResponse></s:Body></s:Envelope>"},
       BPP_RSP_BAD_REQUEST, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    SenderReport r;
    EXPECT_EQ(read_response(c.packets, &r), c.answer);
    EXPECT_EQ(r.reports, c.reports);
    // A failed response that named its operation is still reported, answered 0x40.
    if (c.reports && c.job_id) {
      EXPECT_EQ(rec<tBPP_JOB_RSP>(r)->job_id, c.job_id);
    }
  }
}

TEST_F(BppReader, PrinterRequests) {
  struct Case {
    const char *what;
    std::string op, body;
    UINT8 answer;
    // Attribute ids in the order reported. An unknown name such as Bogus is dropped without
    // failing the request, so three requested names leave 1 and 11, and an empty request gives the
    // single id 36.
    std::vector<UINT8> ids;
    UINT32 job_id;
  } cases[] = {
      {"no requested attributes asks for all", "GetPrinterAttributes", "", BPP_RSP_OK, {36}, 0},
      {"two requested attributes", "GetPrinterAttributes",
       "<RequestedPrinterAttributes><PrinterAttribute>PrinterName</PrinterAttribute>"
       "<PrinterAttribute>MediaSizesSupported</PrinterAttribute><PrinterAttribute>Bogus</PrinterAttribute>"
       "</RequestedPrinterAttributes>\n",
       BPP_RSP_OK, {1, 11}, 0},
      {"job attributes of job 7", "GetJobAttributes",
       "<JobId>7</JobId><RequestedJobAttributes><JobAttribute>JobState</JobAttribute></RequestedJobAttributes>\n",
       BPP_RSP_OK, {21}, 7},
      {"job attributes without a job id", "GetJobAttributes", "", BPP_RSP_BAD_REQUEST, {}, 0},
      {"margins with only a size", "GetMargins", "<MediaSize>a4</MediaSize>\n", BPP_RSP_BAD_REQUEST, {}, 0},
      {"margins with size and type", "GetMargins", "<MediaType>roll</MediaType><MediaSize>a4</MediaSize>\n",
       BPP_RSP_OK, {}, 0},
      {"cancel job", "CancelJob", "<JobId>77</JobId>\n", BPP_RSP_OK, {}, 77},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    PrinterReport r;
    EXPECT_EQ(read_request({request(c.op, c.body)}, &r), c.answer);
    // A refused request must not reach the printer's callback, unlike a refused response, which
    // may still be reported to the sender.
    if (c.answer != BPP_RSP_OK) {
      EXPECT_EQ(r.reports, 0);
      continue;
    }
    EXPECT_EQ(r.ids, c.ids);
    EXPECT_EQ(r.job_id, c.job_id);
    EXPECT_EQ(r.final, 1);
  }
}

// An attribute whose text is not understood is left out of the list and the request still
// succeeds. Sides of both therefore gives no attribute at all, whereas the shortened fal counts as
// false and gives one with value 0.
TEST_F(BppReader, CreateJobValues) {
  struct Case {
    const char *body;
    bool present;
    UINT32 value;
  } cases[] = {
      {"<Copies>300</Copies>", true, 300},  // the whole number, not its low byte
      {"<CancelOnLostLink>TRUE</CancelOnLostLink>", true, 1},
      {"<CancelOnLostLink>fal</CancelOnLostLink>", true, 0},
      {"<CancelOnLostLink>no</CancelOnLostLink>", false, 0},
      {"<Sides>two-sided-short-edge</Sides>", true, 3},
      {"<Sides>both</Sides>", false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    PrinterReport r;
    EXPECT_EQ(read_request({request("CreateJob", std::string(c.body) + "\n")}, &r), BPP_RSP_OK);
    ASSERT_EQ(r.attrs.size(), c.present ? 1u : 0u);
    if (c.present) {
      EXPECT_EQ(r.attrs[0].value, c.value);
    }
  }
}

TEST_F(BppReader, GetEventResponsesOfOneExchangeEachGetARecord) {
  // Each packet holds a complete envelope, so the reader must start afresh on the second instead
  // of treating it as data after the end.
  std::vector<std::string> packets = {
      response("GetEventResponse", "<JobId>3</JobId><JobState>printing</JobState>\n"),
      response("GetEventResponse", "<JobId>3</JobId><JobState>completed</JobState>\n"),
  };
  SenderReport r;
  EXPECT_EQ(read_response(packets, &r), BPP_RSP_OK);
  EXPECT_EQ(r.reports, 2);
  // The rig overwrites raw at each report, so only the last record can be read here: completed,
  // state 4.
  EXPECT_EQ(rec<tBPP_EVENT_RSP>(r)->job_state, 4);
  EXPECT_EQ(rec<tBPP_EVENT_RSP>(r)->job_id, 3u);
}

TEST_F(BppReader, TextTraceSplitsLines) {
  PlatformTree tree;
  BPP_SetTraceLevel(BT_TRACE_LEVEL_DEBUG);
  bpp_int_trace_soap("A\r\nB", 4);
  BPP_SetTraceLevel(BT_TRACE_LEVEL_WARNING);
  std::string log = tree.log();
  EXPECT_NE(log.find("bpp_int_trace_soap x"), std::string::npos);
  EXPECT_NE(log.find(": A\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": B\n"), std::string::npos) << log;
  // The carriage return and line feed must count as one break. Treated as two, they would leave an
  // empty line between A and B, which this search would find.
  EXPECT_EQ(log.find(": \n"), std::string::npos) << log;
}

}  // namespace

namespace {

// Found by fuzz_bpp_soap: an operation named in retained text at XML_COPY, with no request
// record set up for the packet, wrote its attributes through a null record buffer.
TEST_F(BppReader, OperationNamedInRetainedTextGetsItsRecord) {
  // The cut falls inside a name, leaving Cre in the first packet and ateJob in the second, so the
  // reader completes it from text it retained. That element is not the real operation; the
  // u:CreateJob after it is.
  std::vector<std::string> packets = {
      "<s:Envelope xmlns:s=\"" + kSoapNs + "\"><s:Body><x#Cre",
      "ateJob /><u:CreateJob xmlns:u=\"" + kBppNs +
          "\"><JobName>a</JobName></u:CreateJob></s:Body></s:Envelope>",
  };
  PrinterReport r;
  EXPECT_EQ(read_request(packets, &r), BPP_RSP_OK);
  // Exactly one attribute must arrive, from the real operation element, with the stray one adding
  // nothing.
  ASSERT_EQ(r.attrs.size(), 1u);
  EXPECT_EQ(r.attrs[0].text, "a");
}

}  // namespace

// The SOAP codec's test rig: GKI pools checked as found, messages written packet by packet
// as the channels would, and packets read back with the reader contexts.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bpp_int.h"

class BppSoapTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::vector<UINT16> free_at_start_;
};

// A message written into packets of `room` bytes: the first by the channel's start, the
// rest by send_more_soap while the message continues.
struct Written {
  std::vector<std::string> packets;
  tBPP_STATUS status = BPP_SUCCESS;  // the sender's status, or the printer's response code
  std::string text() const;
};
Written write_request(const tBPP_GET_MSG &msg, UINT16 room);
Written write_response(const tBPP_GET_MSG &msg, UINT16 room);

// True when libxml2 reads the text from its first '<' as a well-formed document.
bool well_formed(const std::string &text);

// What the printer's callback reported, joined over the packets of one request.
struct PrinterReport {
  UINT8 event = 0;
  int reports = 0;
  std::vector<UINT8> ids;
  UINT32 job_id = 0;
  UINT8 final = 0;
  struct Attr {
    UINT8 id, kind;
    UINT32 value;
    std::string text;
  };
  std::vector<Attr> attrs;
};
// Reads a request packet by packet; the last answer.
UINT8 read_request(const std::vector<std::string> &packets, PrinterReport *out);

struct SenderReport {
  UINT8 event = 0;
  int reports = 0;
  tBPP_PR_ATTR pr{};
  std::vector<std::string> doc_formats, media_sizes, image_formats, ld_sizes;
  bool ld_size_is_list_text = false;  // the first loaded medium points at a media-size node
  std::vector<UINT8> raw;  // the response record as reported
};
UINT8 read_response(const std::vector<std::string> &packets, SenderReport *out);

// A parser user for the tests: records the events as short texts, keeps an element stack,
// undoes the events of an unfinished statement at XML_PARTIAL and completes a token cut
// at the end of a buffer at XML_COPY, as the SOAP reader does.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "xml_api.h"

struct XmlRecorder {
  std::vector<std::string> events;  // the events, less those undone at XML_PARTIAL
  std::vector<std::string> all;     // every event, in order
  std::vector<const char *> tag_names;  // where each XML_TAG's name was read
  size_t commit = 0;                // events kept at the last XML_STM_DONE
  int depth = 0;
  int depth_at_commit = 0;
  int stop_at = -1;                 // answer 0 to the n-th element event (counted from 0)
  int element_events = 0;
  bool complete_tokens = true;
  const tXML_MUL_STATE *st = nullptr;  // for the retained area's size and the buffer's end

  // The events that carry content (tags, attributes, text, end tags), without the
  // bookkeeping events.
  std::vector<std::string> content() const;
  std::string joined() const;  // `all`, blank-separated

  int handle(tXML_EVT evt, tXML_MEVT_DATA *p);
  static int cback(tXML_EVT evt, tXML_MEVT_DATA *p, void *user);
};

struct XmlDoc {
  tXML_MUL_STATE st;
  XmlRecorder rec;
  std::vector<char> area;
  std::vector<std::vector<char>> bufs;  // each buffer sized exactly, so ASan sees over-reads
  std::vector<tXML_RESULT> results;

  explicit XmlDoc(size_t area_len);
  XmlDoc(const XmlDoc &) = delete;
  XmlDoc &operator=(const XmlDoc &) = delete;
  tXML_RESULT feed(const std::string &piece);
  // The same buffer again (after XML_STOPPED).
  tXML_RESULT again();
};

// The document parsed in pieces cut at the given offsets.
std::unique_ptr<XmlDoc> parse_cut(const std::string &doc, const std::vector<size_t> &cuts, size_t area_len);

// The XML toolkit of the object-exchange profiles: a bounded text builder and a streaming
// parser that reads a document handed over in several buffers (successive OBEX bodies).
// Both run on the BTU task; the parser keeps no state outside tXML_MUL_STATE.
#pragma once
#include <cstddef>
#include <cstdint>

#include "bt_types.h"

// ---- Builder --------------------------------------------------------------------------
// Every call writes at *pp, never at or past p_end, leaves a NUL after what it wrote and
// moves *pp to that NUL. Values and text are escaped (& < > " '); names are written as
// given. A call that does not fit writes nothing and returns XML_BLD_NO_ROOM.
enum : UINT8 { XML_BLD_OK = 0, XML_BLD_NOTHING = 1, XML_BLD_NO_ROOM = 2 };

// End kinds of XML_BufAddAttribute.
enum : UINT8 {
  XML_ATTR_CONT = 0,        // closing quote; more attributes follow
  XML_ATTR_LAST = 1,        // closing quote, ">" and a newline
  XML_ATTR_ETAG = 2,        // closing quote, "/>" and a newline
  XML_ATTR_OPEN_VALUE = 3,  // nothing: the value stays open
};

UINT8 XML_BufAddTag(char **pp, char *p_end, const char *prefix, const char *name, BOOLEAN start,
                    BOOLEAN open);
UINT8 XML_BufAddAttribute(char **pp, char *p_end, const char *prefix, const char *name,
                          const char *value, UINT8 end_kind);
UINT8 XML_BufAddCharData(char **pp, char *p_end, const char *text);
// Characters `n` characters of `text` take once escaped.
size_t XML_EscapedLen(const char *text, size_t n);

// ---- Parser ---------------------------------------------------------------------------
enum : UINT8 {
  XML_TAG = 1,
  XML_TAG_END = 2,
  XML_ATTRIBUTE = 3,
  XML_CHARDATA = 4,
  XML_ETAG = 5,
  XML_PARTIAL = 6,
  XML_COPY = 7,
  XML_QUERY = 8,
  XML_STM_DONE = 9,
};
typedef UINT8 tXML_EVT;

enum : UINT16 {
  XML_SUCCESS = 0,
  XML_WARNING = 1,
  XML_NO_PROP = 2,  // reserved: never produced
  XML_BFR_BUSY = 3,
  XML_STOPPED = 4,
  XML_ERR = 5,
  XML_SAVED = 6,
};
typedef UINT16 tXML_RESULT;

struct tXML_STR {
  char *p;
  UINT16 len;
};

constexpr int XML_STACK_SIZE = 7;

// The event record. stk, stk_lvl and cb_evt belong to the callback; the parser never
// writes them. Each event fills its own member; the others keep what they held.
struct tXML_MEVT_DATA {
  UINT8 stk[XML_STACK_SIZE];
  UINT8 stk_lvl;
  UINT16 cb_evt;
  struct {  // XML_TAG, XML_TAG_END, XML_ATTRIBUTE, XML_ETAG
    UINT8 empty;
    tXML_STR prefix;
    tXML_STR name;
    tXML_STR value;
  } tag;
  struct {  // XML_CHARDATA
    tXML_STR text;
    UINT8 last;
  } ch;
  struct {  // XML_PARTIAL
    UINT16 res;
    char *p_stm;
  } part;
  struct {  // XML_COPY
    UINT16 res;
    char *p_begin;
    char *p_last_bfr;
    UINT16 used;
  } copy;
};

typedef int (*tXML_CBACK)(tXML_EVT event, tXML_MEVT_DATA *p_data, void *p_usr_data);

struct tXML_MUL_INPUT {
  void *p_buf;
  char *p_begin;
  char *p_end;
};

// Longest statement kept between two buffers, whatever last_bfr.len says.
constexpr UINT16 XML_SAVE_MAX = 256;

struct tXML_MUL_STATE {
  void *p_buf;
  char *p_begin;
  char *p_end;
  char *p_cur;  // next character to read
  tXML_CBACK p_cback;
  void *p_usr_data;
  tXML_MEVT_DATA evt;
  char *p_copy;         // start of the token being counted, or null
  char *p_stm;          // the last '<' of the content at which the restart point moved
  char *p_last_stm;     // restart point
  tXML_STR last_bfr;    // the retained area, set by the user after XML_InitPars
  tXML_STR value;
  tXML_STR prefix;
  tXML_STR name;
  INT16 has_ch;
  UINT16 pars_res;
  char ch;
  UINT8 cr_seen;
  UINT16 used_last_bfr;  // retained characters still to be read
  UINT8 status;          // 0 prolog, 1 root start tag, 2 content, 3 complete
  char saved[XML_SAVE_MAX + 1];
  UINT16 saved_len;
  UINT16 saved_res;
  // Reader internals.
  char *p_ch;           // position of ch (p_end when none)
  UINT16 ret_len;       // length of the retained text of this call
  UINT8 copy_name;      // p_copy counts the name tracker (else the value tracker)
  UINT8 copy_full;      // a token did not fit behind the retained text
  UINT8 root_done_now;  // the root start tag completed in this call
  // The buffer's text from the restart point as it stood before a reference was resolved
  // in place, so that a statement saved or read again after a stop reads the original.
  char snap[XML_SAVE_MAX];
  char *snap_at;
  UINT16 snap_len;
};

void XML_InitPars(tXML_MUL_STATE *p_st, tXML_CBACK p_cback, void *p_usr_data);
tXML_RESULT XML_MulParse(tXML_MUL_STATE *p_st, tXML_MUL_INPUT *p_input);

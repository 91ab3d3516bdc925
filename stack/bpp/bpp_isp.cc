// The SOAP reader both sides share: drives the streaming parser packet by packet and turns
// its events into element handler calls, guided by a table set (children, namespaces,
// enumerations). Unknown elements are skipped; text is held until its element is complete.
#include <cstring>

#include "bpp_int.h"
#include "bt_trace.h"

#define BPP_DEBUG(...)                                                                           \
  do {                                                                                           \
    if (bpp_trace_level_get() >= BT_TRACE_LEVEL_DEBUG) LogMsg(TRACE_LAYER_BPP | TRACE_TYPE_DEBUG, __VA_ARGS__); \
  } while (0)
#define BPP_ERROR(...)                                                                           \
  do {                                                                                           \
    if (bpp_trace_level_get() >= BT_TRACE_LEVEL_ERROR) LogMsg(TRACE_LAYER_BPP | TRACE_TYPE_ERROR, __VA_ARGS__); \
  } while (0)

namespace {

bool eq(const tXML_STR &s, const char *w) {
  size_t n = strlen(w);
  return s.len == n && (n == 0 || memcmp(s.p, w, n) == 0);
}

// A prefix equals a slot when it has the slot's characters over the prefix's length.
bool prefix_is(const tXML_STR &s, const char *slot) {
  return s.len <= 2 && strncmp(s.p, slot, s.len) == 0 && slot[s.len] == '\0';
}

void copy_slot(char *slot, const tXML_STR &s) {
  size_t n = s.len < 2 ? s.len : 2;
  memcpy(slot, s.p, n);
  slot[n] = '\0';
}

UINT8 top(const tXML_MEVT_DATA *p) { return p->stk[p->stk_lvl]; }

const tBPP_ISP_NS *ns_entry(const tBPP_ISP_CB *cb, UINT8 id) {
  const tBPP_ISP_TBLS *t = cb->p_tbls;
  if (t->n_ns == 0 || id > t->p_ns[t->n_ns - 1].id) return nullptr;
  for (UINT8 i = 0; i < t->n_ns; i++)
    if (t->p_ns[i].id == id) return &t->p_ns[i];
  return nullptr;
}

void call_handler(tBPP_ISP_CB *cb, UINT8 id, UINT8 event, tXML_MEVT_DATA *p) {
  if (id < cb->p_tbls->n_elems && cb->p_tbls->p_elems[id].p_handler)
    cb->p_tbls->p_elems[id].p_handler(cb, event, p);
}

// The operation name: the text continues with one of the 14 names and then a blank, a
// double quote or the end of the text.
bool find_op(tBPP_ISP_CB *cb, const char *p, const char *end) {
  for (int i = 0; i < 2 * BPP_NUM_OPS; i++) {
    size_t n = strlen(bpp_soap_op_str[i]);
    if (static_cast<size_t>(end - p) < n || memcmp(p, bpp_soap_op_str[i], n) != 0) continue;
    if (p + n < end && p[n] != ' ' && p[n] != '"' && p[n] != '\0') continue;
    cb->op = static_cast<UINT16>(i % BPP_NUM_OPS + BPP_OP_GET_PR_ATTRS);
    cb->op_found = 1;
    return true;
  }
  return false;
}

const char *search(const char *p, const char *end, const char *w) {
  size_t n = strlen(w);
  for (; p + n <= end; p++)
    if (memcmp(p, w, n) == 0) return p;
  return nullptr;
}

bool identify(tBPP_ISP_CB *cb, const char *begin, const char *end) {
  const char *at = nullptr;
  if (cb->side == BPP_SIDE_PRINTER) {
    const char *h = static_cast<const char *>(memchr(begin, '#', end - begin));
    if (h) at = h + 1;
  } else {
    const char *u = search(begin, end, "<u:");
    if (u) at = u + 3;
  }
  if (at == nullptr || !find_op(cb, at, end)) {
    BPP_ERROR("Can not find SOAP op");
    return false;
  }
  if (cb->side == BPP_SIDE_SENDER) bpp_isp_init_snd_cback_data(cb);
  else bpp_psp_prepare(cb);  // also when named at XML_COPY, in the middle of a packet
  return true;
}

bool is_delim(char c) { return c == '>' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void bpp_isp_incr_res(tBPP_ISP_CB *cb, UINT16 value) {
  if (value > cb->res) cb->res = value;
}

void bpp_isp_set_mand_found(tBPP_ISP_CB *cb, UINT8 id) {
  if (cb->mand[0] == 0) cb->mand[0] = id;
  else if (cb->mand[1] == 0) cb->mand[1] = id;
}

UINT8 bpp_isp_is_ns_tag(tBPP_ISP_CB *cb, UINT8 id, UINT16 *p_op) {
  const tBPP_ISP_NS *e = ns_entry(cb, id);
  if (p_op) *p_op = e ? e->op : 255;
  return e != nullptr;
}

UINT8 bpp_isp_curr_enumtype(tBPP_ISP_CB *cb, UINT8 *p_kind, tXML_MEVT_DATA *p) {
  const tBPP_ISP_TBLS *t = cb->p_tbls;
  UINT8 id = top(p);
  for (UINT8 i = 0; i < t->n_enums; i++) {
    if (t->p_enums[i].id == id) {
      *p_kind = t->p_enums[i].kind;
      return i;
    }
  }
  *p_kind = 0;
  return t->n_enums;
}

UINT8 bpp_isp_stoe(tBPP_ISP_CB *cb, UINT8 idx, const tXML_STR *text) {
  if (idx >= cb->p_tbls->n_enums || text == nullptr || text->p == nullptr) return 0;
  const char *const *names = cb->p_tbls->p_enums[idx].names;
  for (UINT8 i = 1; names[i] != nullptr; i++)
    if (eq(*text, names[i])) return i;
  return 0;
}

void bpp_isp_encoding(tBPP_ISP_CB *cb, UINT8 event, tXML_MEVT_DATA *p) {
  if (event != XML_ATTRIBUTE) return;
  const tXML_STR &pre = p->tag.prefix;
  if (pre.len != 0 && (cb->ns_lvl < 0 || !prefix_is(pre, cb->ns[cb->ns_lvl > 1 ? 1 : cb->ns_lvl])))
    return;
  if (eq(p->tag.name, "encodingStyle")) {
    const tXML_STR &v = p->tag.value;
    if (v.len > strlen(bpp_int_enc_ns) || strncmp(v.p, bpp_int_enc_ns, v.len) != 0) bpp_isp_incr_res(cb, 1);
  }
}

void bpp_isp_release(tBPP_ISP_CB *cb) {
  if (cb->p_xml && cb->p_xml->last_bfr.p) {
    GKI_freebuf(cb->p_xml->last_bfr.p);
    cb->p_xml->last_bfr.p = nullptr;
    cb->p_xml->last_bfr.len = 0;
  }
}

void bpp_isp_init_state(tBPP_ISP_CB *cb, tXML_MUL_STATE *xml, const tBPP_ISP_TBLS *tbls) {
  if (cb->p_xml == xml) bpp_isp_release(cb);
  void *rsp = cb->p_rsp;
  memset(cb, 0, sizeof(*cb));
  cb->p_rsp = rsp;  // the sender's record of a previous response is released when replaced
  cb->ns_lvl = -1;
  cb->at_stm.ns_lvl = -1;
  cb->p_tbls = tbls;
  cb->p_xml = xml;
  XML_InitPars(xml, bpp_isp_xml_cback, cb);
  xml->last_bfr.p = static_cast<char *>(GKI_getbuf(BPP_ISP_AREA_SIZE));
  xml->last_bfr.len = xml->last_bfr.p ? BPP_ISP_AREA_SIZE : 0;
}

UINT16 bpp_isp_parse(tBPP_ISP_CB *cb, tXML_MUL_STATE *xml, tXML_MUL_INPUT *in, UINT8 side) {
  cb->side = side;
  cb->p_input = in;
  tXML_MUL_INPUT use = *in;
  if (use.p_begin == nullptr || use.p_end < use.p_begin) use.p_begin = use.p_end = nullptr;
  if (cb->op == 0 && use.p_begin != nullptr) {
    const char *lt = static_cast<const char *>(memchr(use.p_begin, '<', use.p_end - use.p_begin));
    const char *gt = static_cast<const char *>(memchr(use.p_begin, '>', use.p_end - use.p_begin));
    char *start = (gt && (!lt || gt < lt)) ? use.p_begin : lt ? const_cast<char *>(lt) : use.p_end;
    identify(cb, use.p_begin, use.p_end);
    use.p_begin = start;
  }
  if (side == BPP_SIDE_PRINTER) bpp_psp_prepare(cb);
  UINT16 p = XML_MulParse(xml, &use);
  // A packet before the envelope begins (header lines only, or a prolog) needs more text;
  // it is no unknown operation yet.
  if (!cb->op_found && xml->status == 0 && p <= XML_WARNING) p = XML_SAVED;
  // An operation still unknown fails the message once nothing more of it can name it.
  if (!cb->op_found && p != XML_SAVED && (cb->ended || !cb->more)) bpp_isp_incr_res(cb, XML_ERR);
  else if (!cb->ended) bpp_isp_incr_res(cb, XML_WARNING);
  if (side == BPP_SIDE_PRINTER) bpp_psp_finish(cb, p > cb->res ? p : cb->res);
  return p > cb->res ? p : cb->res;
}

int bpp_isp_xml_cback(tXML_EVT evt, tXML_MEVT_DATA *p, void *usr) {
  auto *cb = static_cast<tBPP_ISP_CB *>(usr);
  if (cb->res > XML_WARNING) {
    BPP_DEBUG("warning");
    return 0;
  }
  if (evt >= XML_TAG && evt <= XML_CHARDATA) {
    if (cb->ended) {
      bpp_isp_incr_res(cb, XML_WARNING);
      BPP_DEBUG("ended");
      return 0;
    }
    if (cb->skip_lvl) {
      if (evt == XML_TAG) cb->skip_lvl++;
      if (evt == XML_TAG_END && p->tag.empty) cb->skip_lvl--;
      BPP_DEBUG("skip level");
      return 1;
    }
    // An unprefixed attribute may be the default declaration "xmlns".
    if (cb->ns_pend && !(evt == XML_ATTRIBUTE && p->tag.prefix.len <= 5 &&
                         strncmp(p->tag.prefix.p, "xmlns", p->tag.prefix.len) == 0)) {
      bpp_isp_incr_res(cb, XML_ERR);
      BPP_DEBUG("ns_pend");
      return 0;
    }
  }
  if (cb->skip_lvl && evt == XML_ETAG) {
    cb->skip_lvl--;
    return 1;
  }
  // Text is handed over once the statement after it is complete: a text whose end tag is
  // cut by the end of the packet is reported again with the next one.
  if (cb->pend_valid) {
    if (evt == XML_STM_DONE || (evt == XML_QUERY && p->stk_lvl == 0)) {
      cb->pend_valid = 0;
      call_handler(cb, cb->pend_id, XML_CHARDATA, &cb->pend);
    } else if (evt == XML_PARTIAL || evt == XML_QUERY) {
      cb->pend_valid = 0;
    }
  }
  int ans = 1;
  const tBPP_ISP_TBLS *t = cb->p_tbls;
  switch (evt) {
    case XML_TAG: {
      UINT8 parent = top(p);
      const UINT8 *kids = parent < t->n_children ? t->p_children[parent] : nullptr;
      UINT8 found = 0;
      for (; kids && *kids; kids++) {
        UINT8 id = *kids;
        bool is_ns = ns_entry(cb, id) != nullptr;
        if (!is_ns && p->tag.prefix.len != 0 &&
            (cb->ns_lvl < 0 || !prefix_is(p->tag.prefix, cb->ns[cb->ns_lvl > 1 ? 1 : cb->ns_lvl])))
          continue;
        if (eq(p->tag.name, t->p_elems[id].name)) {
          found = id;
          break;
        }
      }
      if (found == 0) {
        cb->skip_lvl = 1;
        bpp_isp_incr_res(cb, XML_WARNING);
        break;
      }
      if (ns_entry(cb, found) != nullptr) {
        if (cb->ns_lvl > 0) {
          bpp_isp_incr_res(cb, XML_ERR);
          break;
        }
        cb->ns_pend = 1;
        if (p->tag.prefix.len) copy_slot(cb->ns[cb->ns_lvl + 1], p->tag.prefix);
      }
      if (p->stk_lvl + 1 >= XML_STACK_SIZE) {  // deeper than the tables allow
        cb->skip_lvl = 1;
        bpp_isp_incr_res(cb, XML_WARNING);
        break;
      }
      p->stk[++p->stk_lvl] = found;
      p->cb_evt = XML_TAG;
      break;
    }
    case XML_TAG_END:
      // The start handler runs once the tag is whole: a tag cut by the end of the packet
      // is read again with the next one.
      if (p->cb_evt == XML_TAG && p->stk_lvl > 0) call_handler(cb, top(p), XML_TAG, p);
      p->cb_evt = XML_TAG_END;
      if (p->tag.empty && p->stk_lvl > 0) {
        // An empty element ends here as its end tag would.
        UINT8 id = top(p);
        if (ns_entry(cb, id) != nullptr && cb->ns_lvl >= 0) {
          cb->ns[cb->ns_lvl > 1 ? 1 : cb->ns_lvl][0] = '\0';
          cb->ns_lvl--;
        }
        p->stk_lvl--;
        if (p->stk_lvl == 0) cb->ended = 1;
        p->cb_evt = XML_ETAG;
      }
      break;
    case XML_ATTRIBUTE: {
      const tXML_STR &pre = p->tag.prefix;
      if (!(pre.len == 0 || (pre.len <= 5 && strncmp(pre.p, "xmlns", pre.len) == 0))) {
        call_handler(cb, top(p), XML_ATTRIBUTE, p);
        break;
      }
      if (pre.len == 0 && !eq(p->tag.name, "xmlns")) {
        call_handler(cb, top(p), XML_ATTRIBUTE, p);
        break;
      }
      // A namespace declaration: the current element's URI, at most one per level.
      const tBPP_ISP_NS *e = ns_entry(cb, top(p));
      INT32 lvl = cb->ns_lvl;
      bool ok = e != nullptr && e->uri != nullptr && cb->ns_lvl < 1 && p->tag.value.len <= strlen(e->uri) &&
                strncmp(p->tag.value.p, e->uri, p->tag.value.len) == 0;
      if (ok) {
        cb->ns_lvl++;
        char *slot = cb->ns[cb->ns_lvl];
        tXML_STR nm = pre.len ? p->tag.name : tXML_STR{nullptr, 0};
        if (slot[0] == '\0') {
          if (nm.len) copy_slot(slot, nm);
        } else if (!(nm.len && prefix_is(nm, slot))) {
          ok = false;
        }
      }
      if (!ok) {
        cb->ns_lvl = lvl;
        BPP_DEBUG("XML_ATTRIBUTE: XML_ERR reported");
        bpp_isp_incr_res(cb, XML_ERR);
        ans = 0;
        break;
      }
      cb->ns_pend = 0;
      break;
    }
    case XML_CHARDATA:
      cb->pend = *p;  // with the element stack as it stands at the text
      cb->pend_id = top(p);
      cb->pend_valid = 1;
      break;
    case XML_ETAG: {
      UINT8 id = top(p);
      const tXML_STR &pre = p->tag.prefix;
      if (pre.len != 0 && (cb->ns_lvl < 0 || !prefix_is(pre, cb->ns[cb->ns_lvl > 1 ? 1 : cb->ns_lvl]))) break;
      if (p->stk_lvl == 0 || !eq(p->tag.name, t->p_elems[id].name)) break;
      if (ns_entry(cb, id) != nullptr && cb->ns_lvl >= 0) {
        cb->ns[cb->ns_lvl > 1 ? 1 : cb->ns_lvl][0] = '\0';
        cb->ns_lvl--;
      }
      p->stk_lvl--;
      if (p->stk_lvl == 0) cb->ended = 1;
      p->cb_evt = XML_ETAG;
      break;
    }
    case XML_PARTIAL:
      // The unfinished statement comes again: back to the state after the last one.
      p->stk_lvl = cb->at_stm.depth;
      cb->skip_lvl = cb->at_stm.skip_lvl;
      cb->ns_pend = cb->at_stm.ns_pend;
      cb->ended = cb->at_stm.ended;
      cb->ns_lvl = cb->at_stm.ns_lvl;
      memcpy(cb->ns, cb->at_stm.ns, sizeof cb->ns);
      break;
    case XML_COPY: {
      // Complete the token cut at the end of the previous packet, within the area.
      char *area = p->copy.p_last_bfr;
      size_t used = p->copy.used;
      tXML_MUL_STATE *xml = cb->p_xml;
      if (area && used && !is_delim(area[used - 1]) && xml) {
        size_t room = BPP_ISP_AREA_SIZE - used - 1;
        size_t n = 0;
        while (n < room && p->copy.p_begin + n < xml->p_end) {
          char c = p->copy.p_begin[n];
          area[used + n++] = c;
          if (is_delim(c)) break;
        }
        area[used + n] = '\0';
        if (cb->op == 0) identify(cb, area, area + used + n);
      } else if (cb->op == 0 && area) {
        identify(cb, area, area + used);
      }
      break;
    }
    case XML_QUERY: ans = p->stk_lvl == 0 ? 1 : 0; break;
    case XML_STM_DONE:
      cb->at_stm.depth = p->stk_lvl;
      cb->at_stm.skip_lvl = cb->skip_lvl;
      cb->at_stm.ns_pend = cb->ns_pend;
      cb->at_stm.ended = cb->ended;
      cb->at_stm.ns_lvl = cb->ns_lvl;
      memcpy(cb->at_stm.ns, cb->ns, sizeof cb->ns);
      break;
    default: break;
  }
  return ans;
}

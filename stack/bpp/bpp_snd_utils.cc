// Attribute lists of the job parameters, the SOAP GET messages that carry them, the
// sender's printer-attribute text store, and the SOAP text trace.
#include <cstring>

#include "bpp_chan.h"
#include "bt_trace.h"

namespace {

// Copies one text to the cursor *pp_text and moves the cursor past the terminator, so texts lie
// back to back in one buffer. "My Doc" is stored as "My_Doc" with len 6 and moves the cursor by 7.
// Nothing is bounds-checked here; the caller must have sized the buffer with strlen + 1 for each
// text.
void put_text(tBPP_SOAP_ATTR *a, UINT8 id, const char *src, char **pp_text) {
  size_t n = strlen(src);
  char *dst = *pp_text;
  for (size_t i = 0; i < n; i++) dst[i] = src[i] == ' ' ? '_' : src[i];  // blanks become "_"
  dst[n] = '\0';
  *pp_text += n + 1;
  a->v.p_str = dst;
  a->len = static_cast<UINT16>(n);
  a->kind = BPP_KIND_TEXT;
  a->attr_id = id;
}

bool has(const char *s) { return s != nullptr && s[0] != '\0'; }

}  // namespace

uint8_t bpp_trace_level_get() { return bpp_cb.trace_level; }

// Works in two passes: the first counts the attributes and text bytes to size the buffers, the
// second fills them. A zero number or an empty text means "not given" and is left out. If jp is
// null, nothing is given or the record buffer can't be had, the list stays all zero.
void bpp_build_soap_req(tBPP_ATTR_LIST *list, const tBPP_JOB_PARAMS *jp) {
  memset(list, 0, sizeof(*list));
  if (jp == nullptr) return;
  const char *texts[4] = {jp->p_job_name, jp->p_user_name, jp->p_doc_format, jp->p_media_size};
  const UINT8 text_ids[4] = {BPP_ATTR_JOB_NAME, BPP_ATTR_USER_NAME, BPP_ATTR_DOC_FORMAT, BPP_ATTR_MEDIA_SIZE};
  // Must test the same conditions as the num() calls below, because this count sizes the record
  // array. For cancel_on_lost the value 2 means "not given", as 0 and 1 are both values to send.
  UINT8 count = (jp->copies != 0) + (jp->number_up != 0) + (jp->sides != 0) + (jp->orientation != 0) +
                (jp->quality != 0) + (jp->media_type != 0) + (jp->cancel_on_lost != 2);
  size_t text_size = 0;
  for (const char *t : texts) {
    if (has(t)) {
      count++;
      text_size += strlen(t) + 1;
    }
  }
  if (count == 0) return;
  auto *attrs = static_cast<tBPP_SOAP_ATTR *>(GKI_getbuf(static_cast<UINT16>(count * sizeof(tBPP_SOAP_ATTR))));
  if (attrs == nullptr) return;
  char *tbuf = nullptr;
  // Failing to get this buffer isn't fatal: tbuf stays null, the text loop is skipped and the
  // numeric attributes still go out.
  if (text_size != 0 && text_size <= GKI_MAX_BUF_SIZE) tbuf = static_cast<char *>(GKI_getbuf(static_cast<UINT16>(text_size)));
  UINT8 n = 0;
  auto num = [&](UINT32 v, UINT8 kind, UINT8 id) {
    attrs[n].v.u32 = v;
    attrs[n].len = 1;
    attrs[n].kind = kind;
    attrs[n].attr_id = id;
    n++;
  };
  if (jp->copies) num(jp->copies, BPP_KIND_INT, BPP_ATTR_COPIES);
  if (jp->number_up) num(jp->number_up, BPP_KIND_INT, BPP_ATTR_NUMBER_UP);
  if (jp->sides) num(jp->sides, BPP_KIND_SIDES, BPP_ATTR_SIDES);
  if (jp->orientation) num(jp->orientation, BPP_KIND_ORIEN, BPP_ATTR_ORIENTATION);
  if (jp->quality) num(jp->quality, BPP_KIND_QUALITY, BPP_ATTR_PRINT_QUALITY);
  if (jp->media_type) num(jp->media_type, BPP_KIND_MEDIA_TYPE, BPP_ATTR_MEDIA_TYPE);
  if (jp->cancel_on_lost != 2) num(jp->cancel_on_lost, BPP_KIND_BOOL, BPP_ATTR_CANCEL_ON_LOST);
  char *w = tbuf;
  for (int i = 0; i < 4 && tbuf; i++)
    if (has(texts[i])) put_text(&attrs[n++], text_ids[i], texts[i], &w);
  list->p_attrs = attrs;
  list->p_texts = tbuf;
  list->p_list = attrs;
  // Takes n, the records really written, and not count, which would still include texts dropped
  // for want of a buffer.
  list->count = n;
}

// Frees what the list owns, p_attrs and p_texts. p_list is just a view of records and is not
// freed. Clearing the list afterwards means a second call finds nothing to free.
void bpp_free_attr_list(tBPP_ATTR_LIST *list) {
  if (list->p_attrs) GKI_freebuf(list->p_attrs);
  if (list->p_texts) GKI_freebuf(list->p_texts);
  memset(list, 0, sizeof(*list));
}

// Builds the message around a copy of *src. Where src owns its records or texts (p_attrs, p_texts
// set), the message takes over those same pointers, so just one of the two may free them later.
// What src does not own is duplicated here. Null means that no message was made and src keeps its
// buffers.
tBPP_GET_MSG *bpp_snd_soap(UINT8 handle, UINT8 chnl, UINT16 op, UINT16 op_status, const tBPP_ATTR_LIST *src) {
  auto *msg = static_cast<tBPP_GET_MSG *>(GKI_getbuf(sizeof(tBPP_GET_MSG)));
  if (msg == nullptr) return nullptr;
  memset(msg, 0, sizeof(*msg));
  msg->hdr.event = handle == BPP_SENDER_HANDLE ? BPP_SND_MSG_API_GET : BPP_PR_MSG_API_GET_RSP;
  msg->hdr.offset = chnl;
  msg->hdr.layer_specific = handle;
  msg->op = op;
  msg->op_status = op_status;
  // Points into the message itself, so a bytewise copy of the message would still refer to the
  // list in this one. Without a src the list is empty, not absent.
  msg->p_list = &msg->list;
  if (src == nullptr) return msg;
  msg->list = *src;
  // A null p_attrs with records present means they are merely borrowed, so the message gets its
  // own array.
  if (src->p_attrs == nullptr && src->count != 0 && src->p_list != nullptr) {
    auto *copy = static_cast<tBPP_SOAP_ATTR *>(GKI_getbuf(static_cast<UINT16>(src->count * sizeof(tBPP_SOAP_ATTR))));
    if (copy == nullptr) {
      GKI_freebuf(msg);
      return nullptr;
    }
    memcpy(copy, src->p_list, src->count * sizeof(tBPP_SOAP_ATTR));
    msg->list.p_attrs = msg->list.p_list = copy;
  }
  if (src->p_texts == nullptr && msg->list.p_list != nullptr) {
    // The records get texts of their own, so the caller's may go once this returns.
    size_t total = 0;
    // This pass must count at least as many bytes as the copying pass below writes, since that one
    // checks no bounds.
    for (UINT8 i = 0; i < src->count; i++) {
      const tBPP_SOAP_ATTR &a = src->p_list[i];
      if (a.kind == BPP_KIND_TEXT && a.v.p_str) total += a.len + 1;
      if (a.kind == BPP_KIND_LOADED_MEDIA && a.v.p_struct) {
        auto *el = static_cast<const tBPP_LD_MEDIA_ELEM *>(a.v.p_struct);
        // One alignment unit is added per element array, enough for the padding that rounding the
        // cursor up may cost.
        total += a.len * sizeof(tBPP_LD_MEDIA_ELEM) + alignof(tBPP_LD_MEDIA_ELEM);
        for (UINT16 k = 0; k < a.len; k++) total += el[k].p_size ? strlen(el[k].p_size) + 1 : 0;
      }
    }
    if (total == 0) return msg;
    char *tb = total <= GKI_MAX_BUF_SIZE ? static_cast<char *>(GKI_getbuf(static_cast<UINT16>(total))) : nullptr;
    // On failure the records copied above are freed with the message, but records taken over from
    // src stay with the caller.
    if (tb == nullptr) {
      // Posting the caller's pointers would outlive them: nothing is posted.
      if (msg->list.p_attrs != src->p_attrs) GKI_freebuf(msg->list.p_attrs);
      GKI_freebuf(msg);
      return nullptr;
    }
    msg->list.p_texts = tb;
    char *w = tb;
    for (UINT8 i = 0; i < src->count; i++) {
      tBPP_SOAP_ATTR &a = msg->list.p_list[i];
      if (a.kind == BPP_KIND_TEXT && a.v.p_str) {
        // Copies a.len bytes, the length counted in total, and adds the terminator itself, so the
        // source text need not end there.
        memcpy(w, src->p_list[i].v.p_str, a.len);
        w[a.len] = '\0';
        a.v.p_str = w;
        w += a.len + 1;
      } else if (a.kind == BPP_KIND_LOADED_MEDIA && a.v.p_struct) {
        uintptr_t at = reinterpret_cast<uintptr_t>(w);
        // Rounds the cursor up, as a text of odd length may have left it unaligned for the
        // structs. With an alignment of 8, 0x1005 becomes 0x100C and is masked to 0x1008.
        at = (at + alignof(tBPP_LD_MEDIA_ELEM) - 1) & ~(uintptr_t)(alignof(tBPP_LD_MEDIA_ELEM) - 1);
        auto *el = reinterpret_cast<tBPP_LD_MEDIA_ELEM *>(at);
        memcpy(el, src->p_list[i].v.p_struct, a.len * sizeof(tBPP_LD_MEDIA_ELEM));
        w = reinterpret_cast<char *>(el + a.len);
        for (UINT16 k = 0; k < a.len; k++) {
          if (el[k].p_size == nullptr) continue;
          // The memcpy above brought over the caller's p_size pointers; each is followed once more
          // here and then replaced by the copy.
          size_t l = strlen(el[k].p_size);
          memcpy(w, el[k].p_size, l + 1);
          el[k].p_size = w;
          w += l + 1;
        }
        a.v.p_struct = el;
      }
    }
  }
  return msg;
}

tBPP_PR_ATTR *bpp_store_record(tBPP_ATTR_STORE *s) { return reinterpret_cast<tBPP_PR_ATTR *>(s->p_main); }

// An empty p_main ends the call at once, since the queue of extra buffers is first set up by
// bpp_init_attr_resp_buffer and may not be usable before.
void bpp_free_attr_resp_buffer(tBPP_ATTR_STORE *s) {
  if (s->p_main == nullptr) return;
  while (void *b = GKI_dequeue(&s->more)) GKI_freebuf(b);
  GKI_freebuf(s->p_main);
  s->p_main = nullptr;
  s->p_write = nullptr;
  s->room = 0;
}

// Drops the previous response's store first, so record and text pointers handed out earlier are
// dead after this call.
UINT8 bpp_init_attr_resp_buffer(tBPP_ATTR_STORE *s) {
  bpp_free_attr_resp_buffer(s);
  s->p_main = static_cast<char *>(GKI_getbuf(BPP_ATTR_STORE_SIZE));
  GKI_init_q(&s->more);
  if (s->p_main == nullptr) return 0;
  // The record at the front must start zeroed: bpp_add_attrstr walks its list heads until it meets
  // a null.
  memset(s->p_main, 0, sizeof(tBPP_PR_ATTR));
  s->p_write = s->p_main + BPP_STORE_TEXT_OFFSET;
  s->room = static_cast<UINT16>(BPP_ATTR_STORE_SIZE - BPP_STORE_TEXT_OFFSET);
  return 1;
}

// Adds a buffer and moves the cursor there; whatever room the former one had is given up. Earlier
// buffers stay put, so nodes and texts already linked keep their addresses.
UINT8 bpp_alloc_attrstr_mem(tBPP_ATTR_STORE *s) {
  char *b = static_cast<char *>(GKI_getbuf(BPP_ATTR_STORE_SIZE));
  if (b == nullptr) return 0;
  GKI_enqueue(&s->more, b);
  s->p_write = b;
  s->room = BPP_ATTR_STORE_SIZE;
  return 1;
}

// With pp_head, a node and its text are placed side by side and the node is hung on the list's
// tail, which keeps the order of arrival. With pp_head null, just the text is stored and handed
// back through pp_out. Returns 0, with the list unchanged, if there is no store, the text is too
// long or no buffer is left.
UINT8 bpp_add_attrstr(tBPP_STR_NODE **pp_head, const char *text, UINT16 len, tBPP_ATTR_STORE *s, char **pp_out) {
  if (s->p_main == nullptr) return 0;
  size_t node = pp_head ? sizeof(tBPP_STR_NODE) : 0;
  // The text part is rounded up so that the next node starts aligned. With an alignment of 8, a
  // len of 9 needs 10 bytes and takes 16.
  size_t need = node + ((len + 1u + alignof(tBPP_STR_NODE) - 1) & ~(alignof(tBPP_STR_NODE) - 1));
  if (need > BPP_ATTR_STORE_SIZE) {
    // A text longer than a whole store buffer is left out.
    if (bpp_trace_level_get() > TRACE_TYPE_WARNING)
      LogMsg(TRACE_LAYER_BPP | TRACE_TYPE_WARNING, "bpp_add_attrstr: text of %u left out", len);
    return 0;
  }
  // One new buffer is enough, because need was checked against a whole buffer above.
  if (s->room < need && !bpp_alloc_attrstr_mem(s)) return 0;
  char *w = s->p_write;
  char *dst = w + node;
  if (pp_head) {
    auto *n = reinterpret_cast<tBPP_STR_NODE *>(w);
    n->p_next = nullptr;
    n->p_str = dst;
    tBPP_STR_NODE **pp = pp_head;
    while (*pp) pp = &(*pp)->p_next;
    *pp = n;
  }
  memcpy(dst, text, len);
  dst[len] = '\0';
  if (pp_out) *pp_out = dst;
  s->room = static_cast<UINT16>(s->room - need);
  s->p_write += need;
  return 1;
}

// Logs the text line by line. The loop runs to i == len so that a last line without a break is
// printed too.
void bpp_int_trace_soap(const char *text, UINT16 len) {
  if (bpp_trace_level_get() < BT_TRACE_LEVEL_DEBUG || text == nullptr) return;
  LogMsg(TRACE_LAYER_BPP | TRACE_TYPE_DEBUG, "bpp_int_trace_soap x%p, %d, x%p", static_cast<const void *>(text),
         len, static_cast<const void *>(text + len));
  UINT16 start = 0;
  for (UINT16 i = 0; i <= len; i++) {
    if (i < len && text[i] != '\r' && text[i] != '\n') continue;
    // Blank lines within the text are logged, but nothing is logged for the empty rest behind a
    // final break. "a\n" gives one line: at i = 2 both tests fail.
    if (i > start || i < len)
      LogMsg(TRACE_LAYER_BPP | TRACE_TYPE_DEBUG, "%.*s", static_cast<int>(i - start), text + start);
    if (i + 1 < len && text[i] == '\r' && text[i + 1] == '\n') i++;  // CR LF is one break
    start = static_cast<UINT16>(i + 1);
  }
}

// The imaging XML objects written from the records: the three Image Description header
// objects and the three body objects, the latter continued over several packets. Every
// element is written whole or not at all: a piece the room refuses rewinds to the element's
// start, so no packet carries half an element.
#include <cstdio>
#include <cstring>

#include "bip_int.h"
#include "obx_api.h"

namespace {

// Index 0 is a null entry, so the table may be read only for values 1 to 3. desc_elm checks that
// range first and writes no transformation attribute for other values.
const char *const bip_trns_array[] = {nullptr, "stretch", "fill", "crop"};

// Both pointers are borrowed. The text buffers they point at, such as the local `pixel` and `size`
// arrays of the callers, must stay alive until the attributes have been written.
struct Attr {
  const char *name;
  const char *value;
};

// A writer over [p, end) that remembers whether any piece was refused.
struct W {
  char *p;
  char *end;
  // Sticky within an element: put sets it and does not clear it, so a run of writes can go
  // unchecked and be judged once at the end. item resets it for each new element.
  bool full = false;
  void open(const char *name) { put(XML_BufAddTag(&p, end, nullptr, name, TRUE, TRUE)); }
  void close_tag(const char *name) { put(XML_BufAddTag(&p, end, nullptr, name, FALSE, FALSE)); }
  // `kind` settles what may follow the attribute: XML_ATTR_CONT for another attribute,
  // XML_ATTR_LAST for a root that stays open for children, XML_ATTR_ETAG where the element ends
  // with it.
  void attr(const char *name, const char *value, UINT8 kind) {
    put(XML_BufAddAttribute(&p, end, nullptr, name, value, kind));
  }
  void empty_close() { put(XML_BufAddAttribute(&p, end, nullptr, nullptr, nullptr, XML_ATTR_ETAG)); }
  // Attributes; the last one ends the element (`last` kind), none gives an empty close.
  void attrs(const Attr *a, int n, UINT8 last) {
    // With no attribute nothing can carry the closing kind, so `last` is ignored and the element
    // is closed. A caller that wants its element left open must pass at least one attribute, as
    // the roots do with version.
    if (n == 0) {
      empty_close();
      return;
    }
    for (int i = 0; i < n; i++) attr(a[i].name, a[i].value, i + 1 == n ? last : static_cast<UINT8>(XML_ATTR_CONT));
  }
  // Attributes where only a given last one closes the element, else an empty close.
  void fin(const Attr *a, int n, bool last_closes) {
    // Serves elements whose final attribute is optional. In the images listing, handle and created
    // go out as continuing and an empty close follows; when modified is present it is the last one
    // and carries the close itself.
    if (last_closes) {
      attrs(a, n, XML_ATTR_ETAG);
      return;
    }
    for (int i = 0; i < n; i++) attr(a[i].name, a[i].value, XML_ATTR_CONT);
    empty_close();
  }
  void put(UINT8 r) {
    if (r != XML_BLD_OK) full = true;
  }
  // Back to `mark` with the NUL there.
  void rewind(char *mark) {
    // The refused text may remain in the buffer behind the NUL; only the position and the
    // terminator count. When mark is already at `end` there is no byte left for a NUL, hence the
    // test.
    p = mark;
    if (p < end) *p = '\0';
  }
};

// 1: pixel text in `out`; 0: no pixel; 2: an empty pixel; -1: the element fails.
int pixel_text(const tBIP_IMAGE_DESC *d, uint8_t options, char *out, size_t size, const char *what) {
  out[0] = '\0';
  int r;
  // Two zero widths mean that no pixel was given, whatever the heights hold. BIP_BO_EMPTY_PIXEL is
  // tested first, so it wins over BIP_BO_PIXEL_REQUIRED when both are set.
  if (d->width == 0 && d->width2 == 0) {
    if (options & BIP_BO_EMPTY_PIXEL) {
      r = 2;
    } else if (options & BIP_BO_PIXEL_REQUIRED) {
      BIP_TRACE_ERROR("pixel is required (%s)", what);
      r = -1;
    } else {
      r = 0;
    }
  } else if (d->height2 != 0 && (options & BIP_BO_RANGE) && (d->width == 0 || d->width2 != 0)) {
    // Range form: 640, 480, 1280, 1024 gives "640*480-1280*1024". With a first height of 0 a star
    // takes its place, "640**-1280*1024". If the first width is 0 as well, the zero stays a
    // number: "0*0-1280*1024".
    char h[8];
    if (d->height == 0 && d->width != 0) snprintf(h, sizeof h, "*");
    else snprintf(h, sizeof h, "%d", d->height);
    snprintf(out, size, "%d*%s-%d*%d", d->width, h, d->width2, d->height2);
    r = 1;
  } else if (d->height != 0) {
    // Also reached when a second size is set but the options lack BIP_BO_RANGE: 640*480 with
    // 1280*1024 then gives just "640*480".
    snprintf(out, size, "%d*%d", d->width, d->height);
    r = 1;
  } else {
    // A first height of 0 with no range to write. The element fails only where the pixel is
    // required; elsewhere it goes out without the attribute.
    BIP_TRACE_ERROR("bad pixel");
    if (options & BIP_BO_PIXEL_REQUIRED) {
      BIP_TRACE_ERROR("bad pixel (%s)", what);
      r = -1;
    } else {
      r = 0;
    }
  }
  BIP_TRACE_DEBUG("bip_conv_pixel: %s, %d*%d-%d*%d", out, d->width, d->height, d->width2, d->height2);
  return r;
}

// Shared by both element writers: encoding, pixel, size; `trans` adds the transformation.
uint8_t desc_elm(char **pp, char *p_end, const tBIP_IMAGE_DESC *d, uint8_t options, bool trans,
                 const char *what) {
  // The failing returns before the writer is set up leave *pp untouched. The caller has already
  // opened the element by then, so it is the caller that must rewind over the open tag.
  if (d == nullptr) {
    BIP_TRACE_DEBUG("empty image descriptor");
    return BIP_BLD_BAD_OBJECT;
  }
  char enc[BIP_ENCODING_SIZE];
  bip_copy_text(enc, sizeof enc, d->encoding, strnlen(d->encoding, sizeof d->encoding));
  if (enc[0] == '\0') {
    BIP_TRACE_ERROR("encoding is required (%s)", what);
    return BIP_BLD_BAD_OBJECT;
  }
  char pixel[48], size[16];
  int px = pixel_text(d, options, pixel, sizeof pixel, what);
  if (px < 0) return BIP_BLD_BAD_OBJECT;
  Attr a[4];
  int n = 0;
  a[n++] = {"encoding", enc};
  // An empty pixel (2) also passes this test and gives a pixel attribute with no text, while 0
  // leaves the attribute out.
  if (px > 0) a[n++] = {"pixel", pixel};
  if (d->size) {
    snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(d->size));
    a[n++] = {(options & BIP_BO_SIZE) ? "size" : "maxsize", size};
  }
  bool closer;
  // The close may ride only on an attribute that is really written. The last possible one is
  // transformation for a descriptor and size for a format; without it, fin adds an empty close.
  if (trans) {
    closer = d->transformation >= 1 && d->transformation <= 3;
    if (closer) a[n++] = {"transformation", bip_trns_array[d->transformation]};
  } else {
    closer = d->size != 0;
  }
  // Works on a copy of the position. *pp moves on only when the whole text fitted, and
  // BIP_BLD_NO_ROOM lets the body builders tell a full packet from a bad record.
  W w{*pp, p_end};
  w.fin(a, n, closer);
  if (w.full) {
    w.rewind(*pp);
    return BIP_BLD_NO_ROOM;
  }
  *pp = w.p;
  return BIP_BLD_DONE;
}

// Header objects: root with version, then `body` writes the inside; 8 when it fails or the
// text does not fit.
template <typename F>
uint8_t header_object(char *p, char *p_end, const char *root, F body) {
  char *start = p;
  W w{p, p_end};
  w.open(root);
  w.attr("version", "1.0", XML_ATTR_LAST);
  uint8_t r = body(w);
  w.close_tag(root);
  // A nested element builder has a writer of its own, so a refusal inside it shows in `r` and not
  // in w.full. Both must be tested, and either one takes back the whole object including its root.
  if (r != BIP_BLD_DONE || w.full) {
    w.rewind(start);
    return BIP_BLD_BAD_OBJECT;
  }
  return BIP_BLD_DONE;
}

// Bounds a header object's text. Header objects are not continued over packets, so one that does
// not fit fails as a bad object.
constexpr uint16_t BIP_HDR_TEXT_MAX = 1024;

uint8_t add_desc_hdr(BT_HDR *p_pkt, const char *text) {
  return OBX_AddByteStrHdr(p_pkt, BIP_HI_IMG_DESC, reinterpret_cast<const uint8_t *>(text),
                           static_cast<uint16_t>(strlen(text)))
             ? BIP_BLD_DONE
             : BIP_BLD_BAD_OBJECT;
}

// The text is built in a scratch buffer and reaches the packet only when complete, so a failed
// object adds no header. The buffer is freed on success and on failure alike.
template <typename F>
uint8_t to_header(BT_HDR *p_pkt, F make) {
  auto *text = static_cast<char *>(GKI_getbuf(BIP_HDR_TEXT_MAX));
  if (text == nullptr) return BIP_BLD_BAD_OBJECT;
  text[0] = '\0';
  uint8_t r = make(text, text + BIP_HDR_TEXT_MAX);
  if (r == BIP_BLD_DONE) r = add_desc_hdr(p_pkt, text);
  GKI_freebuf(text);
  return r;
}

// From A to B gives "A-B", an empty `to` gives "A", and an empty `from` gives "-B".
void range_text(char *out, size_t size, const char *from, const char *to) {
  char f[BIP_TIMESTAMP_SIZE], t[BIP_TIMESTAMP_SIZE];
  bip_copy_text(f, sizeof f, from, strnlen(from, BIP_TIMESTAMP_SIZE));
  bip_copy_text(t, sizeof t, to, strnlen(to, BIP_TIMESTAMP_SIZE));
  if (t[0]) snprintf(out, size, "%s-%s", f, t);
  else snprintf(out, size, "%s", f);
}

// Copies a record's text field, ended within its size whatever the caller left in it.
struct Field {
  // Attr entries point straight at this array, so the Field must outlive the call that writes
  // them.
  char s[BIP_NAME_SIZE];
  Field(const char *src, size_t size) { bip_copy_text(s, sizeof s, src, strnlen(src, size)); }
};

}  // namespace

// Writes attributes and the close but no tag name: the caller opens the element first. That lets
// one writer serve "image", "variant" and "preferred-format".
uint8_t bip_bld_img_desc_elm(char **pp, char *p_end, const tBIP_IMAGE_DESC *p_desc, uint8_t options) {
  return desc_elm(pp, p_end, p_desc, options, true, "img-desc");
}

// Also expects an open tag, here "native" or "image-formats". No transformation is written, so
// size is the last attribute it can have.
uint8_t bip_bld_image_fmt_elm(char **pp, char *p_end, const tBIP_IMAGE_DESC *p_desc, uint8_t options) {
  BIP_TRACE_DEBUG("bip_bld_image_fmt_elm: %s, option:x%x", p_desc ? p_desc->encoding : "", options);
  return desc_elm(pp, p_end, p_desc, options, false, "img-fmt");
}

uint8_t bip_txt_img_descriptor(char *p, char *p_end, const tBIP_IMAGE_DESC *p_desc, uint8_t options) {
  return header_object(p, p_end, "image-descriptor", [&](W &w) -> uint8_t {
    // Without a descriptor the object is still complete: a root with its version and no image
    // element.
    if (p_desc == nullptr) return BIP_BLD_DONE;
    w.open("image");
    return bip_bld_img_desc_elm(&w.p, w.end, p_desc, options);
  });
}

uint8_t bip_txt_img_hdl_desc(char *p, char *p_end, const tBIP_IMG_HDL_DESC *d) {
  // No filter bit gives an empty text and counts as done, so bip_bld_img_hdl_desc then adds a
  // header of length 0 instead of failing.
  if (d->filter == 0) {
    if (p < p_end) *p = '\0';
    return BIP_BLD_DONE;
  }
  return header_object(p, p_end, "image-handles-descriptor", [&](W &w) -> uint8_t {
    char created[40], modified[40], enc[BIP_ENCODING_SIZE], pixel[48];
    Attr a[4];
    int n = 0;
    w.open("filtering-parameters");
    if (d->filter & BIP_FILTER_CREATED) {
      range_text(created, sizeof created, d->created_from, d->created_to);
      a[n++] = {"created", created};
    }
    if (d->filter & BIP_FILTER_MODIFIED) {
      range_text(modified, sizeof modified, d->modified_from, d->modified_to);
      a[n++] = {"modified", modified};
    }
    if (d->filter & BIP_FILTER_ENCODING) {
      bip_copy_text(enc, sizeof enc, d->encoding, strnlen(d->encoding, sizeof d->encoding));
      a[n++] = {"encoding", enc};
    }
    if (d->filter & BIP_FILTER_PIXEL) {
      // Both second dimensions are needed for a range. Width 640 with height 0 and a second size
      // of 1280*1024 gives "640**-1280*1024"; with neither a height nor a range the pixel
      // attribute is left out.
      bool range = d->width2 != 0 && d->height2 != 0;
      pixel[0] = '\0';
      if (d->height != 0) {
        if (range) snprintf(pixel, sizeof pixel, "%d*%d-%d*%d", d->width, d->height, d->width2, d->height2);
        else snprintf(pixel, sizeof pixel, "%d*%d", d->width, d->height);
      } else if (range) {
        snprintf(pixel, sizeof pixel, "%d**-%d*%d", d->width, d->width2, d->height2);
      } else {
        BIP_TRACE_ERROR("bad pixel");
      }
      BIP_TRACE_DEBUG("pixel: %s, h:%d, %d, w:%d,%d", pixel, d->height, d->height2, d->width, d->width2);
      if (pixel[0]) a[n++] = {"pixel", pixel};
    }
    // Compares pointers, not text: true when the last attribute added is the pixel one, which then
    // carries the close. A filter on created alone ends with an empty close.
    w.fin(a, n, n && a[n - 1].value == pixel);
    return BIP_BLD_DONE;
  });
}

uint8_t bip_txt_att_desc(char *p, char *p_end, const tBIP_ATTACH_DESC *d) {
  if (d->present == 0) {
    if (p < p_end) *p = '\0';
    return BIP_BLD_DONE;
  }
  return header_object(p, p_end, "attachment-descriptor", [&](W &w) -> uint8_t {
    Field ct(d->content_type, sizeof d->content_type), cs(d->charset, sizeof d->charset),
        nm(d->name, sizeof d->name), cr(d->created, sizeof d->created);
    char size[16];
    Attr a[5];
    int n = 0;
    w.open("attachment");
    if (ct.s[0]) a[n++] = {"content-type", ct.s};
    if (cs.s[0]) a[n++] = {"charset", cs.s};
    if (nm.s[0]) a[n++] = {"name", nm.s};
    if (d->size) {
      snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(d->size));
      a[n++] = {"size", size};
    }
    if (cr.s[0]) a[n++] = {"created", cr.s};
    // created is added after the others, so its presence alone decides whether the last attribute
    // closes the element.
    w.fin(a, n, cr.s[0] != '\0');
    return BIP_BLD_DONE;
  });
}

uint8_t bip_bld_img_descriptor(BT_HDR *p_pkt, const tBIP_IMAGE_DESC *p_desc, uint8_t options) {
  return to_header(p_pkt, [&](char *p, char *e) { return bip_txt_img_descriptor(p, e, p_desc, options); });
}

uint8_t bip_bld_img_hdl_desc(BT_HDR *p_pkt, const tBIP_IMG_HDL_DESC *p_desc) {
  return to_header(p_pkt, [&](char *p, char *e) { return bip_txt_img_hdl_desc(p, e, p_desc); });
}

uint8_t bip_bld_att_desc(BT_HDR *p_pkt, const tBIP_ATTACH_DESC *p_desc) {
  return to_header(p_pkt, [&](char *p, char *e) { return bip_txt_att_desc(p, e, p_desc); });
}

// ---- Body objects -------------------------------------------------------------------------
namespace {

// Ends a piece: complete, or continued when something of it was written, else bad (an item
// too long for an empty piece would never fit).
uint8_t piece_end(bool done, char *start, char *p, uint16_t *p_len, bool progressed) {
  *p_len = static_cast<uint16_t>(p - start);
  if (done) return BIP_BLD_DONE;
  // Callers also pass `progressed` as false on purpose to report a bad record, because trying it
  // again in the next packet would fail the same way.
  if (!progressed) {
    BIP_TRACE_ERROR("bip: an element does not fit an empty packet");
    return BIP_BLD_BAD_OBJECT;
  }
  return BIP_BLD_CONTINUE;
}

// Writes one item with `f`; on a refused piece rewinds and returns false.
template <typename F>
bool item(W &w, F f) {
  // `f` may move w.p through a nested builder, so the start is kept here. After a refusal the
  // elements written before this one stand and can still be sent.
  char *mark = w.p;
  w.full = false;
  bool ok = f(w);
  if (!ok || w.full) {
    w.rewind(mark);
    w.full = false;
    return false;
  }
  return true;
}

bool write_root(W &w, tBIP_BLD_CONT *c, const char *root, const Attr *extra, int n_extra) {
  // A later piece of the same object must not repeat the root. `started` is set only after the
  // whole root fitted, so a refused root leaves the object unstarted.
  if (c->started) return true;
  return item(w, [&](W &x) {
    x.open(root);
    // Version takes one of the three slots, so n_extra may be at most 2.
    Attr a[3] = {{"version", "1.0"}};
    int n = 1;
    for (int i = 0; i < n_extra; i++) a[n++] = extra[i];
    x.attrs(a, n, XML_ATTR_LAST);
    return true;
  }) && (c->started = 1);
}

}  // namespace

uint8_t bip_txt_img_list(tBIP_BLD_CONT *c, char *p, char *p_end, const tBIP_IMAGE_LIST_ENTRY *p_list,
                         uint16_t count, uint16_t *p_len) {
  BIP_TRACE_DEBUG("bip_bld_img_list nb_ret_hdl:%d", count);
  W w{p, p_end};
  if (p < p_end) *p = '\0';
  // On a continued call write_root returns true without writing, so the position is compared too.
  // `progressed` then stays false until this piece holds an element of its own.
  bool progressed = write_root(w, c, "images-listing", nullptr, 0) && w.p != p;
  if (!c->started) return piece_end(false, p, w.p, p_len, false);
  BIP_TRACE_DEBUG("start:%d", c->index);
  // The index lives in `c` and moves on only past an entry that was written or skipped. With 5
  // entries of which 3 fit, the call returns BIP_BLD_CONTINUE with index 3 and the next one starts
  // at p_list[3]. A null list gives an empty listing.
  for (; p_list && c->index < count; c->index++) {
    const tBIP_IMAGE_LIST_ENTRY &e = p_list[c->index];
    Field h(e.handle, sizeof e.handle), cr(e.created, sizeof e.created), md(e.modified, sizeof e.modified);
    if (h.s[0] == '\0') continue;
    bool ok = item(w, [&](W &x) {
      Attr a[3];
      int n = 0;
      a[n++] = {"handle", h.s};
      if (cr.s[0]) a[n++] = {"created", cr.s};
      if (md.s[0]) a[n++] = {"modified", md.s};
      x.open("image");
      x.fin(a, n, md.s[0] != '\0');
      return true;
    });
    if (!ok) return piece_end(false, p, w.p, p_len, progressed);
    progressed = true;
  }
  // The end tag can be refused like an element. The piece then ends as continued, and the next
  // call finds the index at `count` and writes just the tag.
  if (!item(w, [&](W &x) { x.close_tag("images-listing"); return true; }))
    return piece_end(false, p, w.p, p_len, progressed);
  return piece_end(true, p, w.p, p_len, true);
}

uint8_t bip_txt_img_props(tBIP_BLD_CONT *c, char *p, char *p_end, const tBIP_IMAGE_PROPS *pr, uint16_t *p_len) {
  W w{p, p_end};
  if (p < p_end) *p = '\0';
  Field h(pr->handle, sizeof pr->handle), fn(pr->friendly_name, sizeof pr->friendly_name);
  // Without a handle there is no object: the result is complete with length 0, and the
  // continuation state is not touched.
  if (h.s[0] == '\0') return piece_end(true, p, w.p, p_len, true);
  enum : uint8_t { VARIANTS = 1, ATTACHMENTS = 2 };
  bool progressed = false;
  if (!c->started) {
    // Root and native format form one item, so the first packet must hold both. A refusal here
    // fails the object instead of continuing it.
    bool ok = item(w, [&](W &x) {
      Attr a[2] = {{"handle", h.s}, {"friendly-name", fn.s}};
      x.open("image-properties");
      Attr all[3] = {{"version", "1.0"}, a[0], a[1]};
      x.attrs(all, fn.s[0] ? 3 : 2, XML_ATTR_LAST);
      x.open("native");
      return bip_bld_image_fmt_elm(&x.p, x.end, &pr->native, BIP_BO_PIXEL_REQUIRED | BIP_BO_RANGE | BIP_BO_SIZE) ==
             BIP_BLD_DONE;
    });
    if (!ok) {
      BIP_TRACE_ERROR("Failed to build the native format for image-properties object");
      *p_len = 0;
      return BIP_BLD_BAD_OBJECT;
    }
    c->started = 1;
    // The groups still to write are fixed with the first piece, and later calls go by these bits
    // and the index. The caller must therefore pass the same record until the object is done.
    c->elems = static_cast<uint8_t>((pr->num_variants && pr->p_variants ? VARIANTS : 0) |
                                    (pr->num_attachments && pr->p_attachments ? ATTACHMENTS : 0));
    c->index = 0;
    progressed = true;
  }
  BIP_TRACE_DEBUG("bip_bld_img_props elems:%x, start:%d", c->elems, c->index);
  if (c->elems & VARIANTS) {
    for (; c->index < pr->num_variants; c->index++) {
      // Kept outside the lambda because item reports only false. A bad variant ends the whole
      // object even when earlier elements were written, while a lack of room continues it in the
      // next packet.
      uint8_t r = BIP_BLD_DONE;
      bool ok = item(w, [&](W &x) {
        x.open("variant");
        r = bip_bld_img_desc_elm(&x.p, x.end, &pr->p_variants[c->index], BIP_BO_PIXEL_REQUIRED | BIP_BO_RANGE);
        return r == BIP_BLD_DONE;
      });
      if (r == BIP_BLD_BAD_OBJECT) return piece_end(false, p, w.p, p_len, false);
      if (!ok) return piece_end(false, p, w.p, p_len, progressed);
      progressed = true;
    }
    // Clearing the bit keeps a later call from writing the variants again, and the index must
    // return to 0 because the attachments count with it too.
    c->elems &= static_cast<uint8_t>(~VARIANTS);
    c->index = 0;
  }
  if (c->elems & ATTACHMENTS) {
    for (; c->index < pr->num_attachments; c->index++) {
      const tBIP_ATTACH_ITEM &at = pr->p_attachments[c->index];
      Field ct(at.content_type, sizeof at.content_type), cs(at.charset, sizeof at.charset),
          nm(at.name, sizeof at.name), cr(at.created, sizeof at.created), md(at.modified, sizeof at.modified);
      char size[16];
      bool ok = item(w, [&](W &x) {
        Attr a[6];
        int n = 0;
        // content-type and name are written even when empty; the other attributes appear only when
        // they hold something.
        a[n++] = {"content-type", ct.s};
        a[n++] = {"name", nm.s};
        if (cs.s[0]) a[n++] = {"charset", cs.s};
        if (at.size) {
          snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(at.size));
          a[n++] = {"size", size};
        }
        if (cr.s[0]) a[n++] = {"created", cr.s};
        if (md.s[0]) a[n++] = {"modified", md.s};
        x.open("attachment");
        x.fin(a, n, md.s[0] != '\0');
        return true;
      });
      if (!ok) return piece_end(false, p, w.p, p_len, progressed);
      progressed = true;
    }
    c->elems &= static_cast<uint8_t>(~ATTACHMENTS);
  }
  if (!item(w, [&](W &x) { x.close_tag("image-properties"); return true; }))
    return piece_end(false, p, w.p, p_len, progressed);
  return piece_end(true, p, w.p, p_len, true);
}

uint8_t bip_txt_img_caps(tBIP_BLD_CONT *c, char *p, char *p_end, const tBIP_IMAGING_CAPS *cp, uint16_t *p_len) {
  W w{p, p_end};
  if (p < p_end) *p = '\0';
  bool progressed = false;
  if (!c->started) {
    if (!write_root(w, c, "imaging-capabilities", nullptr, 0)) return piece_end(false, p, w.p, p_len, false);
    // The two format groups are chosen by their counts and pointers, not by `present`; only the
    // other three groups take their bits from there.
    c->elems = static_cast<uint8_t>((cp->present & (BIP_CAPS_PREF_FMT | BIP_CAPS_FILTER | BIP_CAPS_DPOF)) |
                                    (cp->num_img_fmts && cp->p_img_fmts ? BIP_CAPS_IMG_FMTS : 0) |
                                    (cp->num_att_fmts && cp->p_att_fmts ? BIP_CAPS_ATT_FMTS : 0));
    c->index = 0;
    progressed = true;
  }
  BIP_TRACE_DEBUG("bip_bld_img_caps elems:%x, start:%d", c->elems, c->index);
  if (c->elems & BIP_CAPS_PREF_FMT) {
    uint8_t r = BIP_BLD_DONE;
    bool ok = item(w, [&](W &x) {
      x.open("preferred-format");
      // A pixel is not required here, so a format without one passes. As BIP_BO_SIZE is not given,
      // a size comes out as "maxsize".
      r = bip_bld_img_desc_elm(&x.p, x.end, &cp->preferred, BIP_BO_RANGE);
      return r == BIP_BLD_DONE;
    });
    if (r == BIP_BLD_BAD_OBJECT) return piece_end(false, p, w.p, p_len, false);
    if (!ok) return piece_end(false, p, w.p, p_len, progressed);
    progressed = true;
    c->elems &= static_cast<uint8_t>(~BIP_CAPS_PREF_FMT);
  }
  if (c->elems & BIP_CAPS_IMG_FMTS) {
    for (; c->index < cp->num_img_fmts; c->index++) {
      uint8_t r = BIP_BLD_DONE;
      bool ok = item(w, [&](W &x) {
        x.open("image-formats");
        r = bip_bld_image_fmt_elm(&x.p, x.end, &cp->p_img_fmts[c->index], BIP_BO_RANGE);
        return r == BIP_BLD_DONE;
      });
      if (r == BIP_BLD_BAD_OBJECT) return piece_end(false, p, w.p, p_len, false);
      if (!ok) return piece_end(false, p, w.p, p_len, progressed);
      progressed = true;
    }
    c->elems &= static_cast<uint8_t>(~BIP_CAPS_IMG_FMTS);
    c->index = 0;
  }
  if (c->elems & BIP_CAPS_ATT_FMTS) {
    for (; c->index < cp->num_att_fmts; c->index++) {
      const tBIP_ATTACH_FMT &f = cp->p_att_fmts[c->index];
      Field ct(f.content_type, sizeof f.content_type), cs(f.charset, sizeof f.charset);
      // Such an entry is passed over and not treated as a failure; `continue` still steps
      // c->index, so it is not met again.
      if (ct.s[0] == '\0') {
        BIP_TRACE_ERROR("content type is required (img-caps:attfmt)");
        continue;
      }
      bool ok = item(w, [&](W &x) {
        Attr a[2] = {{"content-type", ct.s}, {"charset", cs.s}};
        x.open("attachment-formats");
        x.fin(a, cs.s[0] ? 2 : 1, cs.s[0] != '\0');
        return true;
      });
      if (!ok) return piece_end(false, p, w.p, p_len, progressed);
      progressed = true;
    }
    c->elems &= static_cast<uint8_t>(~BIP_CAPS_ATT_FMTS);
    c->index = 0;
  }
  if (c->elems & BIP_CAPS_FILTER) {
    bool ok = item(w, [&](W &x) {
      Attr a[4];
      int n = 0;
      // A flag that is off is left out, not written as "0". With none set, attrs closes the
      // element empty.
      if (cp->filter_created) a[n++] = {"created", "1"};
      if (cp->filter_modified) a[n++] = {"modified", "1"};
      if (cp->filter_encoding) a[n++] = {"encoding", "1"};
      if (cp->filter_pixel) a[n++] = {"pixel", "1"};
      x.open("filtering-parameters");
      x.attrs(a, n, XML_ATTR_ETAG);
      return true;
    });
    if (!ok) return piece_end(false, p, w.p, p_len, progressed);
    progressed = true;
    c->elems &= static_cast<uint8_t>(~BIP_CAPS_FILTER);
  }
  if (c->elems & BIP_CAPS_DPOF) {
    char sets[8];
    bool ok = item(w, [&](W &x) {
      // One slot for each possible option. Trimming comes last, so it alone can carry the close.
      Attr a[7];
      int n = 0;
      if (cp->dpof_standard) a[n++] = {"standard-print", "1"};
      if (cp->dpof_index) a[n++] = {"index-print", "1"};
      if (cp->dpof_multiple) a[n++] = {"multiple-image-print", "1"};
      if (cp->dpof_specific_size) a[n++] = {"specific-size-print", "1"};
      if (cp->dpof_number_sets) {
        snprintf(sets, sizeof sets, "%d", cp->dpof_number_sets);
        a[n++] = {"number-sets", sets};
      }
      if (cp->dpof_char_stamp) a[n++] = {"character-stamp", "1"};
      if (cp->dpof_trimming) a[n++] = {"trimming", "1"};
      x.open("DPOF-options");
      x.fin(a, n, cp->dpof_trimming != 0);
      return true;
    });
    if (!ok) return piece_end(false, p, w.p, p_len, progressed);
    progressed = true;
    c->elems &= static_cast<uint8_t>(~BIP_CAPS_DPOF);
  }
  if (!item(w, [&](W &x) { x.close_tag("imaging-capabilities"); return true; }))
    return piece_end(false, p, w.p, p_len, progressed);
  return piece_end(true, p, w.p, p_len, true);
}

// ---- Body objects into a response packet ------------------------------------------------------
namespace {

// Writes the next piece as the packet's Body (0x20: End-of-Body) header; a bad object adds
// nothing.
template <typename F>
uint8_t to_body(BT_HDR *p_pkt, F make) {
  uint16_t room = 0;
  uint8_t *b = OBX_AddBodyStart(p_pkt, &room);
  // The object is written straight into the packet's body space, and `make` reports through `len`
  // how much of `room` it used. After BIP_BLD_CONTINUE the caller repeats the call with the same
  // `c` and a new packet.
  if (b == nullptr || room == 0) return BIP_BLD_BAD_OBJECT;
  uint16_t len = 0;
  char *p = reinterpret_cast<char *>(b);
  uint8_t r = make(p, p + room, &len);
  if (r != BIP_BLD_BAD_OBJECT) OBX_AddBodyEnd(p_pkt, b, len, r == BIP_BLD_DONE);
  return r;
}

}  // namespace

uint8_t bip_bld_img_list(BT_HDR *p_pkt, tBIP_BLD_CONT *c, const tBIP_IMAGE_LIST_ENTRY *p_list, uint16_t count) {
  return to_body(p_pkt, [&](char *p, char *e, uint16_t *n) { return bip_txt_img_list(c, p, e, p_list, count, n); });
}

uint8_t bip_bld_img_props(BT_HDR *p_pkt, tBIP_BLD_CONT *c, const tBIP_IMAGE_PROPS *p_props) {
  return to_body(p_pkt, [&](char *p, char *e, uint16_t *n) { return bip_txt_img_props(c, p, e, p_props, n); });
}

uint8_t bip_bld_img_caps(BT_HDR *p_pkt, tBIP_BLD_CONT *c, const tBIP_IMAGING_CAPS *p_caps) {
  return to_body(p_pkt, [&](char *p, char *e, uint16_t *n) { return bip_txt_img_caps(c, p, e, p_caps, n); });
}

// The framework's PR and VORPO codecs. Every read is bounded by the bytes left.
#include "fw_pr_codec.h"

#include <cstring>

namespace {

// Builds requests and reads events as flat little-endian records in which a field is known only by
// its position, so the order of the calls below is the format. Encoders append to an out and
// return its bytes. The PR decoders walk an in, whose ok flag stays false after the first read
// past the end while later reads give zeros or empty text; they can therefore read a run of fields
// and test once, and they also demand that the cursor ends exactly at n. The two VORPO decoders
// check total lengths and index directly.
struct out {
  fw_bytes b;
  void u8(uint8_t v) { b.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 32; i += 8) u8(static_cast<uint8_t>(v >> i));
  }
  void raw(const void *p, size_t n) {
    const uint8_t *q = static_cast<const uint8_t *>(p);
    b.insert(b.end(), q, q + n);
  }
  void text(const std::string &s, size_t field) {  // NUL-padded, at most field - 1 characters
    // With field 32, "A4" gives 2 characters and 30 zeros, and 40 characters give 31 and one zero.
    // field must be at least 1, or field - 1 wraps.
    const size_t n = s.size() < field ? s.size() : field - 1;
    raw(s.data(), n);
    b.insert(b.end(), field - n, 0);
  }
  // The length counts the closing NUL, so 0 is free to mean absent: nullopt is 0, an empty string
  // is 1 and one NUL, "ab" is 3, 'a', 'b', NUL.
  void str(const std::optional<std::string> &s) {
    if (!s) {
      u32(0);
      return;
    }
    u32(static_cast<uint32_t>(s->size() + 1));
    raw(s->data(), s->size());
    u8(0);
  }
};

struct in {
  const uint8_t *p;
  size_t n, at = 0;
  bool ok = true;
  bool need(size_t k) {
    // Compares with n - at, since at + k could wrap for a huge k; at never passes n, so the
    // subtraction cannot. A failed check moves nothing.
    if (!ok || k > n - at) ok = false;
    return ok;
  }
  uint8_t u8() { return need(1) ? p[at++] : 0; }
  uint16_t u16() {
    if (!need(2)) return 0;
    const uint16_t v = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[at + i]) << (8 * i);
    at += 4;
    return v;
  }
  std::string text(size_t field) {
    if (!need(field)) return {};
    const uint8_t *s = p + at;
    // The whole field is consumed whatever the text's length; a field without a NUL yields all of
    // its bytes.
    at += field;
    size_t l = 0;
    while (l < field && s[l] != 0) ++l;
    return std::string(reinterpret_cast<const char *>(s), l);
  }
  // nullopt stands for both an absent string and one that runs past the end; ok tells them apart.
  std::optional<std::string> str() {
    const uint32_t l = u32();
    if (!ok || l == 0) return std::nullopt;
    if (!need(l)) return std::nullopt;
    std::string s(reinterpret_cast<const char *>(p + at), l - 1);
    at += l;
    // Text stops at an earlier NUL, but the cursor has moved by the full length: 5 with "ab", NUL,
    // 'c', NUL gives "ab".
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
  }
  void skip(size_t k) {
    if (need(k)) at += k;
  }
};

void enc_addr(out &o, const uint8_t a[6]) {
  o.u32(6);
  o.raw(a, 6);
}

fw_pr_img_fmt dec_img(in &r) {
  fw_pr_img_fmt f;
  f.size = r.u32();
  f.width = r.u16();
  f.height = r.u16();
  f.width2 = r.u16();
  f.height2 = r.u16();
  f.encoding = r.text(10);
  f.transformation = r.u8();
  r.skip(1);
  return f;
}

}  // namespace

fw_bytes fw_pr_enc_get_caps(const uint8_t addr[6], uint32_t services) {
  out o;
  enc_addr(o, addr);
  o.u32(services);
  return o.b;
}
fw_bytes fw_pr_enc_auth_rsp(const std::optional<std::string> &password, const std::optional<std::string> &user) {
  out o;
  o.str(password);
  o.str(user);
  return o.b;
}
fw_bytes fw_pr_enc_print(const fw_pr_print_req &r) {
  out o;
  enc_addr(o, r.addr);
  o.u32(r.services);
  o.u8(r.format);
  o.str(r.mime);
  o.str(r.path);
  o.u32(0);
  o.u32(r.image ? 1 : 0);
  if (r.image) {
    const fw_pr_image_parms &i = *r.image;
    o.u32(i.size);
    o.u16(i.width);
    o.u16(i.height);
    o.u16(i.width2);
    o.u16(i.height2);
    o.u8(i.encoding);
    o.u8(i.transform);
    o.b.insert(o.b.end(), 10, 0);
  }
  o.u32(r.job ? 1 : 0);
  if (r.job) {
    const fw_pr_job_parms &j = *r.job;
    o.u32(j.copies);
    o.u32(j.number_up);
    o.text(j.media_size, 32);
    o.u16(j.media_type);
    o.u16(j.orientation);
    o.u16(j.sides);
    o.u16(j.quality);
    o.u8(j.use_ref_obj);
    o.u8(j.precise_job);
    o.u16(0);
  }
  return o.b;
}
fw_bytes fw_pr_enc_path(const std::optional<std::string> &path) {
  out o;
  o.str(path);
  return o.b;
}

// *c is reset and filled as the reading goes, so its contents count only when the result is true.
bool fw_pr_dec_caps(const uint8_t *p, size_t n, fw_pr_caps *c) {
  in r{p, n};
  *c = fw_pr_caps{};
  const size_t start = r.at;
  c->services = r.u32();
  c->bpp_formats = r.u32();
  c->opp_formats = r.u32();
  c->bi_features = r.u16();
  r.skip(2);
  const uint32_t has_bi = r.u32(), has_bp = r.u32();
  // The fixed head is 212 bytes; 24 have been read here, so 188 are skipped. After a short read
  // fewer than 24 were taken and the difference still cannot wrap.
  r.skip(212 - (r.at - start));
  if (!r.ok) return false;
  if (has_bi) {
    fw_pr_bi_caps b;
    b.preferred = dec_img(r);
    const uint32_t img_slot = r.u32(), att_slot = r.u32();
    for (uint8_t &f : b.filter) f = r.u8();
    b.present = r.u8();
    const uint8_t ni = r.u8(), na = r.u8();
    for (uint8_t &d : b.dpof) d = r.u8();
    b.truncated = r.u8();
    r.skip(1);
    // The slot words matter only as zero or not: a list with entries needs a nonzero slot and an
    // empty one a zero slot.
    if ((ni > 0) != (img_slot != 0) || (na > 0) != (att_slot != 0)) return false;
    for (int i = 0; i < ni && r.ok; ++i) b.img_fmts.push_back(dec_img(r));
    for (int i = 0; i < na && r.ok; ++i) {
      fw_pr_att_fmt a;
      a.content_type = r.text(21);
      a.charset = r.text(11);
      b.att_fmts.push_back(a);
    }
    c->bi = b;
  }
  if (has_bp) {
    fw_pr_bp_attr a;
    a.result = r.u8();
    r.skip(1);
    a.op_status = r.u16();
    a.max_copies = r.u32();
    a.max_number_up = r.u32();
    a.queued_jobs = r.u32();
    a.text_width = r.u32();
    a.text_height = r.u32();
    a.num_ld_media = r.u32();
    a.media_types[0] = r.u32();
    a.media_types[1] = r.u32();
    for (uint8_t &x : a.char_rep) x = r.u8();
    const uint16_t id_len = r.u16();
    // The text lies in a fixed field of 301 bytes, so a larger length would take in bytes of the
    // next fields.
    if (r.ok && id_len > 300) return false;
    if (r.need(301)) a.id_1284.assign(reinterpret_cast<const char *>(r.p + r.at), id_len);
    r.skip(301);
    r.skip(1);
    const uint32_t name_slot = r.u32(), loc_slot = r.u32();
    for (uint32_t &t : a.ld_media_type) {
      t = r.u32();
      r.skip(4);
    }
    a.state = r.u16();
    a.state_reason = r.u16();
    a.sides = r.u16();
    a.qualities = r.u16();
    a.orientations = r.u16();
    a.color = r.u8();
    a.enhanced_layout = r.u8();
    uint32_t heads[3];
    for (uint32_t &h : heads) h = r.u32();
    for (auto &t : a.ld_media_text) t = r.str();
    a.name = r.str();
    a.location = r.str();
    if (r.ok && (a.name.has_value() != (name_slot != 0) || a.location.has_value() != (loc_slot != 0))) return false;
    std::vector<std::string> *lists[3] = {&a.doc_formats, &a.media_sizes, &a.image_formats};
    for (int l = 0; l < 3; ++l) {
      // The head tells whether a first node follows; in each node the first word tells whether
      // another does, and the second whether its text is kept.
      bool more = heads[l] != 0;
      while (more && r.ok) {  // each node takes at least 12 bytes, so this ends
        more = r.u32() != 0;
        const uint32_t text_slot = r.u32();
        std::optional<std::string> t = r.str();
        if (r.ok && text_slot != 0) lists[l]->push_back(t.value_or(""));
      }
    }
    c->bp = a;
  }
  return r.ok && r.at == n;
}

bool fw_pr_dec_auth(const uint8_t *p, size_t n, fw_pr_auth *a) {
  in r{p, n};
  *a = fw_pr_auth{};
  a->has_realm = r.u32() != 0;
  const uint8_t len = r.u8();
  a->realm_charset = r.u8();
  a->userid_required = r.u8();
  r.skip(212 - 7);
  // The length comes twice, as a byte in the 212-byte head and as this word; they must agree.
  const uint32_t k = r.u32();
  if (!r.ok || k != len || !r.need(k)) return false;
  a->realm.assign(r.p + r.at, r.p + r.at + k);
  r.at += k;
  return r.at == n;
}

bool fw_pr_dec_get_obj(const uint8_t *p, size_t n, bool *has_request, std::optional<std::string> *name) {
  in r{p, n};
  *has_request = r.u32() != 0;
  r.skip(208);
  *name = r.str();
  return r.ok && r.at == n;
}

bool fw_vorpo_dec_connected(const uint8_t *p, size_t n, fw_vorpo_connected *c) {
  // 254 is the 6 address bytes and a name field of 248, which may be full without a NUL.
  if (n != 254) return false;
  std::memcpy(c->addr, p, 6);
  size_t l = 0;
  while (6 + l < n && p[6 + l] != 0) ++l;
  c->name.assign(reinterpret_cast<const char *>(p + 6), l);
  return true;
}

bool fw_vorpo_dec_status(const uint8_t *p, size_t n, fw_vorpo_status *s) {
  if (n < 11) return false;
  *s = fw_vorpo_status{};
  s->kind = p[8];
  switch (s->kind) {
    case 0:
    case 1:
      if (n != 266) return false;
      s->done = static_cast<uint16_t>(p[0] | p[1] << 8);
      s->size = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 | static_cast<uint32_t>(p[6]) << 16 |
                static_cast<uint32_t>(p[7]) << 24;
      return true;
    case 2: s->status = p[9]; return n == 11;
    case 3: {
      if (n != 266) return false;
      s->status = p[9];
      size_t l = 0;
      while (l < 255 && p[10 + l] != 0) ++l;
      if (l == 255) return false;  // no NUL in the field
      s->path.assign(reinterpret_cast<const char *>(p + 10), l);
      return true;
    }
    case 4:
    case 5: s->channel = p[9]; return n == 11;
    default: return false;
  }
}

// OBEX parameter triplets: application parameters by service, authentication
// challenge and response, SESS_PARAM.
//
// A digest is never dumped: its tag and length lines are all it shows, also when
// the packet ends inside it or its length runs past the header.
#include <array>
#include <cstdio>

#include "obxdisp.h"

namespace {

// Indexed directly by tag. Tags here start at 1, so slot 0 holds an empty string that keeps index
// equal to tag; tag 0 then prints with a blank name.
constexpr std::array<const char *, 11> kImagingTags{
    "",
    "(NbReturnedHandles)",
    "(ListStartOffset)",
    "(LatestCapturedImages)",
    "(PartialFileLength)",
    "(PartialFileStartOffset)",
    "(TotalFileSize)",
    "(EndFlag)",
    "(RemoteDisplay)",
    "(ServiceID)",
    "(StoreFlag)",
};
constexpr std::array<const char *, 10> kPhoneBookTags{
    "",           "(Order)",  "(SearchValue)",   "(SearchAttribute)", "(MaxListCount)",
    "(ListStartOffset)", "(Filter)", "(Format)", "(PhoneBookSize)",   "(NewMissedCall)",
};
constexpr std::array<const char *, 5> kPrintingTags{"", "(Offset)", "(Count)", "(JobID)",
                                                    "(FileSize)"};
// This table and those below are indexed from 0, so they have no blank first slot.
constexpr std::array<const char *, 3> kChallengeTags{"(Nonce)", "(Options)", "(Realm)"};
constexpr std::array<const char *, 3> kResponseTags{"(Digest)", "(UserId)", "(Nonce)"};
constexpr std::array<const char *, 7> kSessTags{"(Device Addr)", "(Nonce)",       "(Session ID)",
                                                "(NextSeqNum)",  "(TimeOut)",     "(SessionOpcode)",
                                                "(ObjectOffset)"};
constexpr std::array<const char *, 5> kSessOpcodes{"CreateSession", "CloseSession",
                                                   "SuspendSession", "ResumeSession",
                                                   "SetTimeout"};

// The tag comes straight from the packet, so the bound check keeps it from indexing past the
// table; anything from N up gets other.
template <size_t N>
const char *tag_name(const std::array<const char *, N> &t, uint8_t tag, const char *other = "") {
  return tag < N ? t[tag] : other;
}

enum class Kind { kUnnamed, kImaging, kPhoneBook, kPrinting, kChallenge, kResponse, kSession };

// nullptr means there is no table for this kind, and walk then leaves the name off the line; an
// empty string means the table has no name for this tag.
const char *name_of(Kind k, uint8_t tag) {
  switch (k) {
    case Kind::kImaging: return tag_name(kImagingTags, tag);
    case Kind::kPhoneBook: return tag_name(kPhoneBookTags, tag);
    case Kind::kPrinting: return tag_name(kPrintingTags, tag);
    case Kind::kChallenge: return tag_name(kChallengeTags, tag);
    case Kind::kResponse: return tag_name(kResponseTags, tag);
    case Kind::kSession: return tag_name(kSessTags, tag, "(Unknown)");
    default: return nullptr;
  }
}

// The shared walk. c holds the header's L - 3 triplet bytes (bounded by the
// packet). Returns false when header decoding ends.
bool walk(DispCursor &c, uint16_t header_len, Kind kind) {
  // header_len counts the header's own 3 bytes, so 3 or less leaves no room for a triplet and ends
  // decoding.
  if (header_len <= 3) return false;
  if (c.at_end()) return true;
  int remaining = header_len - 3;
  // Two limits apply: remaining is what the header claims, the cursor is what the packet holds.
  // With header_len 9, remaining starts at 6, and one triplet of length 4 uses 2 + 4 and ends the
  // loop. A length past the header makes remaining negative, which ends it too.
  for (int index = 1; remaining > 0 && !c.at_end(); ++index) {
    uint8_t tag, len;
    if (!c.u8(&tag)) {
      obx_disp_truncated("Tag");
      return false;
    }
    const char *name = name_of(kind, tag);
    if (name)
      disp_line("%13s%1d):%4s : %3d (0x%02X) %s", "(", index, "Tag", tag, tag, name);
    else
      disp_line("%13s%1d):%4s : %3d (0x%02X)", "(", index, "Tag", tag, tag);
    if (!c.u8(&len)) {
      obx_disp_truncated("len");
      return false;
    }
    disp_line("%20s : %3d (0x%02X)", "len", len, len);
    remaining -= len + 2;
    // Must stay ahead of the dump below: the digest is stepped over without its bytes being
    // printed. If fewer than len bytes are left, the cut is recorded and decoding ends.
    if (kind == Kind::kResponse && tag == 0) {
      if (c.skip_upto(len) < len) {
        c.set_cut();
        return false;
      }
      continue;
    }
    if (kind == Kind::kSession && tag == 5) {
      uint8_t op;
      if (!c.u8(&op)) {
        obx_disp_truncated("00");
        return false;
      }
      disp_line("%20s : %02X (%s)", "00", op, tag_name(kSessOpcodes, op, "Unknown"));
      continue;  // the opcode is one byte whatever the length says
    }
    // Shows what is there before reporting the cut: with len 16 and 5 bytes left, 5 are dumped,
    // then the truncated line follows and decoding stops.
    const size_t have = len < c.left() ? len : c.left();
    obx_disp_header_dump(c.here(), static_cast<int>(have));
    c.skip_upto(have);
    if (have < len) {
      obx_disp_truncated("len");
      c.set_cut();
      return false;
    }
  }
  return true;
}

}  // namespace

bool disp_obx_header_app_params(uint8_t encoding, DispCursor &c, uint16_t header_len) {
  if (encoding != 1) {
    disp_line("APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence",
              encoding);
    return false;
  }
  disp_line("%20s : length %d", "APP PARAMS", header_len > 3 ? header_len - 3 : 0);
  // Must run before the switch, which reads the service this call stores. For a service other than
  // the three listed, tags print without names.
  obx_disp_find_serv_by_conn_id();
  Kind kind = Kind::kUnnamed;
  switch (obx_disp_cb.obx_disp_cur_service) {
    case OBX_DISP_SERV_IMAGING: kind = Kind::kImaging; break;
    case OBX_DISP_SERV_PHONEBOOK: kind = Kind::kPhoneBook; break;
    case OBX_DISP_SERV_PRINTING: kind = Kind::kPrinting; break;
    default: break;
  }
  return walk(c, header_len, kind);
}

bool obx_disp_auth_req_header_triplets(DispCursor &c, uint16_t header_len) {
  return walk(c, header_len, Kind::kChallenge);
}

bool obx_disp_auth_rsp_header_triplets(DispCursor &c, uint16_t header_len) {
  return walk(c, header_len, Kind::kResponse);
}

bool obx_disp_sess_param_triplets(DispCursor &c, uint16_t header_len) {
  return walk(c, header_len, Kind::kSession);
}

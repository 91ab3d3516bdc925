// Matrixing of the SBC analysis: S[k] = 1/2 sum cos((k + 1/2)(i - M/2) pi / M) Y[i]. The
// cosine's symmetries fold the 2M window outputs into an M-point DCT-III, split into its
// even and odd halves.
#include "sbc_enc_int.h"

namespace {

// Constants in Q30, rounded: in Q15 and cut, sin pi/16 alone is 1.2e-4 off, which leaks
// about -78 dB between the subbands a rotation pairs.
constexpr int kQ = 30;
consteval int64_t q30(double v) { return static_cast<int64_t>(v * (int64_t{1} << kQ) + 0.5); }
constexpr int64_t kCos4 = q30(0.70710678118654752);     // cos pi/4
constexpr int64_t kCos8 = q30(0.92387953251128676);     // cos pi/8
constexpr int64_t kSin8 = q30(0.38268343236508977);     // sin pi/8
constexpr int64_t kCos16 = q30(0.98078528040323044);    // cos pi/16
constexpr int64_t kSin16 = q30(0.19509032201612826);    // sin pi/16
constexpr int64_t kCos3_16 = q30(0.83146961230254524);  // cos 3pi/16
constexpr int64_t kSin3_16 = q30(0.55557023301960218);  // sin 3pi/16

// Window outputs are at most 2^31 and sums of two 2^32, so each product fits 63 bits.
constexpr int64_t mul(int64_t v, int64_t c) { return (v * c) >> kQ; }

// Subband samples are s32; a saturated extreme only costs precision, never a wrap.
constexpr int32_t to_s32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void SBC_FastIDCT8(const int32_t *y, int32_t *out) {
  // Y[12] sits where every cosine is 0.
  const int64_t a0 = y[4];
  const int64_t a1 = int64_t{y[5]} + y[3];
  const int64_t a2 = int64_t{y[6]} + y[2];
  const int64_t a3 = int64_t{y[7]} + y[1];
  const int64_t a4 = int64_t{y[8]} + y[0];
  const int64_t a5 = int64_t{y[9]} - y[15];
  const int64_t a6 = int64_t{y[10]} - y[14];
  const int64_t a7 = int64_t{y[11]} - y[13];

  const int64_t t0 = a0 + mul(a4, kCos4);
  const int64_t t1 = a0 - mul(a4, kCos4);
  const int64_t u0 = mul(a2, kCos8) + mul(a6, kSin8);
  const int64_t u1 = mul(a2, kSin8) - mul(a6, kCos8);
  const int64_t e0 = t0 + u0, e3 = t0 - u0, e1 = t1 + u1, e2 = t1 - u1;

  const int64_t o0 = mul(a1, kCos16) + mul(a3, kCos3_16) + mul(a5, kSin3_16) + mul(a7, kSin16);
  const int64_t o1 = mul(a1, kCos3_16) - mul(a3, kSin16) - mul(a5, kCos16) - mul(a7, kSin3_16);
  const int64_t o2 = mul(a1, kSin3_16) - mul(a3, kCos16) + mul(a5, kSin16) + mul(a7, kCos3_16);
  const int64_t o3 = mul(a1, kSin16) - mul(a3, kSin3_16) + mul(a5, kCos3_16) - mul(a7, kCos16);

  // The halving of the matrix, and the window's Q17 brought to the samples' scale.
  constexpr int shift = 1 + SBC_WINDOW8_SHIFT - 15;
  out[0] = to_s32((e0 + o0) >> shift);
  out[7] = to_s32((e0 - o0) >> shift);
  out[1] = to_s32((e1 + o1) >> shift);
  out[6] = to_s32((e1 - o1) >> shift);
  out[2] = to_s32((e2 + o2) >> shift);
  out[5] = to_s32((e2 - o2) >> shift);
  out[3] = to_s32((e3 + o3) >> shift);
  out[4] = to_s32((e3 - o3) >> shift);
}

void SBC_FastIDCT4(const int32_t *y, int32_t *out) {
  // Y[6] sits where every cosine is 0.
  const int64_t a0 = y[2];
  const int64_t a1 = int64_t{y[3]} + y[1];
  const int64_t a2 = int64_t{y[4]} + y[0];
  const int64_t a3 = int64_t{y[5]} - y[7];

  const int64_t t0 = a0 + mul(a2, kCos4);
  const int64_t t1 = a0 - mul(a2, kCos4);
  const int64_t u0 = mul(a1, kCos8) + mul(a3, kSin8);
  const int64_t u1 = mul(a1, kSin8) - mul(a3, kCos8);
  constexpr int shift = 1 + SBC_WINDOW4_SHIFT - 15;
  out[0] = to_s32((t0 + u0) >> shift);
  out[3] = to_s32((t0 - u0) >> shift);
  out[1] = to_s32((t1 + u1) >> shift);
  out[2] = to_s32((t1 - u1) >> shift);
}

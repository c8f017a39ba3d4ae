// Eight bytes at a time in plain integer arithmetic: copying a short text,
// whole or up to its first comma or control character, or changing the
// case of its letters, without a loop step per byte; the commas of a line
// found 64 bytes a step (sixteen a step where the processor has SSE2);
// decimal digits written three at a time; and a block for another
// processor copied past this one's caches. Words are assembled
// little-endian from the bytes, so the byte at the lowest address is the
// lowest byte of the word on every host. Every such trick of the kit lives here,
// behind a name that says what it does; the code that uses them reads as
// plain loops over texts.
#ifndef USERKIT_SHARED_BYTE_SCAN_H_
#define USERKIT_SHARED_BYTE_SCAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace userkit::bytescan {

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

inline std::uint64_t Load64(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return std::uint64_t(p[0]) | (std::uint64_t(p[1]) << 8) |
         (std::uint64_t(p[2]) << 16) | (std::uint64_t(p[3]) << 24) |
         (std::uint64_t(p[4]) << 32) | (std::uint64_t(p[5]) << 40) |
         (std::uint64_t(p[6]) << 48) | (std::uint64_t(p[7]) << 56);
}

inline void Store64(void* at, std::uint64_t word) {
  // Compilers merge the loads above into one, but not these stores.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &word, sizeof word);
  } else {
    auto* p = static_cast<unsigned char*>(at);
    for (int i = 0; i < 8; ++i) {
      p[i] = static_cast<unsigned char>(word >> (8 * i));
    }
  }
}

// 0x80 in each byte of the word that is 0, 0 in every other byte. Exact: no
// carry crosses from one byte into the next.
inline std::uint64_t ZeroBytes(std::uint64_t word) {
  return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// 0x80 in each byte of the word that equals c, 0 in every other byte.
inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
  return ZeroBytes(word ^ (kOnes * c));
}

// The bytes that a mask of BytesEqual marks as the low eight bits, bit i
// for byte i. The multiplication moves the mark of byte i, at bit 8i + 7,
// to bit 56 + i; no two of its products meet, so nothing carries.
inline std::uint64_t MarkedBits(std::uint64_t mask) {
  return (mask * 0x0002040810204081u) >> 56;
}

// Bit i set when byte i of the 64 bytes at `at` equals c: eight words, each
// marked and gathered into its eight bits.
inline std::uint64_t EqualBits64Wordwise(const void* at, unsigned char c) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  std::uint64_t bits = 0;
  for (std::size_t word = 0; word < 8; ++word) {
    bits |= MarkedBits(BytesEqual(Load64(bytes + 8 * word), c)) << (8 * word);
  }
  return bits;
}

#if defined(__SSE2__)
// The same, sixteen bytes a step with SSE2, which every x86-64 processor
// has: one comparison and one gathering move for what takes twenty
// operations a word above.
inline std::uint64_t EqualBits64(const void* at, unsigned char c) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
  std::uint64_t bits = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
    const auto marks = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted)));
    bits |= std::uint64_t{marks} << (16 * part);
  }
  return bits;
}
#else
inline std::uint64_t EqualBits64(const void* at, unsigned char c) {
  return EqualBits64Wordwise(at, c);
}
#endif

// 'a' to 'z' become 'A' to 'Z' in all eight bytes; bytes from 128 up stay.
inline std::uint64_t UpperCase(std::uint64_t word) {
  const std::uint64_t low = word & kLow7;
  const std::uint64_t from_a = low + kOnes * (0x80 - 'a');
  const std::uint64_t past_z = low + kOnes * (0x80 - 'z' - 1);
  const std::uint64_t lower = from_a & ~past_z & ~word & kHigh;
  return word ^ (lower >> 2);  // 0x80 >> 2 is the case bit
}

// The classic test for a byte below limit (at most 128): nonzero exactly
// when some byte of the word is, though the marks above the lowest such byte
// may be wrong. Marks of several words ORed together tell whether any has
// one.
inline std::uint64_t BelowMarks(std::uint64_t word, unsigned char limit) {
  return (word - kOnes * limit) & ~word & kHigh;
}

// BelowMarks for commas and control characters (NUL included) together, in
// one test: XOR with 0x0C keeps the bytes 0 to 31 below 32 and turns the
// comma, alone of all other bytes, into 32.
inline std::uint64_t CommaOrControlMarks(std::uint64_t word) {
  return BelowMarks(word ^ (kOnes * 0x0C), 0x21);
}

// memcpy of a short text, a word a step, the last word ending where the
// text ends (it may overlap the one before). A copy of unknown size that a
// compiler expands in place starts slowly for the few bytes of most texts,
// and a text read back a word at a time straight after is read as it was
// stored.
inline void CopyBytes(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (size < 8) {
    if (size >= 4) {
      // Two words of four, the second ending where the text ends.
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, in, 4);
      std::memcpy(&tail, in + size - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + size - 4, &tail, 4);
      return;
    }
    if (size != 0) std::memcpy(out, in, size);
    return;
  }
  for (std::size_t at = 0; at + 8 < size; at += 8) {
    Store64(out + at, Load64(in + at));
  }
  Store64(out + size - 8, Load64(in + size - 8));
}

// memcpy into a block that a thread on another processor reads next, to
// hand to the file: with SSE2, sixteen bytes a step straight to memory,
// past this processor's caches. A block written through the caches is
// pulled into the reading processor's caches, and filling it again later
// must first take every line back from there; on a virtual machine whose
// processors lie far apart that wait doubled a run's time. For to on a
// 16-byte boundary and size a multiple of 16; any other copy is a plain
// memcpy. EndCopiesPastCaches must come before the block is handed over.
inline void CopyPastCaches(void* to, const void* from, std::size_t size) {
#if defined(__SSE2__)
  if (reinterpret_cast<std::uintptr_t>(to) % 16 == 0 && size % 16 == 0) {
    auto* out = static_cast<__m128i*>(to);
    const auto* in = static_cast<const __m128i*>(from);
    for (std::size_t i = 0; i < size / 16; ++i) {
      _mm_stream_si128(out + i, _mm_loadu_si128(in + i));
    }
    return;
  }
#endif
  std::memcpy(to, from, size);
}

// The bytes of every CopyPastCaches before it are in memory, in order with
// the stores after it, as another thread will see them.
inline void EndCopiesPastCaches() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// UpperCase over size bytes at bytes, a word a step. The last word may
// overlap the one before it: a byte upper-cased twice is the same as once.
inline void UpperCaseBytes(char* bytes, std::size_t size) {
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = char(bytes[i] - 32);
    }
    return;
  }
  for (std::size_t at = 0;; at += 8) {
    if (at + 8 > size) at = size - 8;
    Store64(bytes + at, UpperCase(Load64(bytes + at)));
    if (at + 8 == size) return;
  }
}

// Copies the size bytes at from to to up to the first comma or control
// character (a byte below 32, NUL included) and returns their number: the
// offset of that byte, or size when there is none. Sixteen bytes a step
// where the processor has SSE2, then a word a step while eight bytes are
// left, each step stored whole before it is tested, so the bytes at to from
// the returned offset up to size may change too; nothing past size bytes is
// read or written. The lowest mark of CommaOrControlMarks is exact, and the
// lowest byte of a word is the first in memory.
inline std::size_t CopyToCommaOrControl(void* to, const void* from,
                                        std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (size < 8) {
    for (std::size_t offset = 0; offset < size; ++offset) {
      if (in[offset] == ',' || in[offset] < 0x20) return offset;
      out[offset] = in[offset];
    }
    return size;
  }
  std::size_t offset = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step while as many are left: a byte is a comma, or at
  // most 31 when the unsigned minimum of it and 31 is itself.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; offset + 16 <= size; offset += 16) {
    const __m128i block =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + offset));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + offset), block);
    const __m128i marked =
        _mm_or_si128(_mm_cmpeq_epi8(block, comma),
                     _mm_cmpeq_epi8(_mm_min_epu8(block, last_control), block));
    if (const int marks = _mm_movemask_epi8(marked)) {
      return offset + std::size_t(std::countr_zero(unsigned(marks)));
    }
  }
  if (offset == size) return size;
#endif
  // The last word ends where the bytes end; the bytes it shares with the
  // word before hold no mark, so its first mark is still the first byte.
  for (;; offset += 8) {
    if (offset + 8 > size) offset = size - 8;
    const std::uint64_t word = Load64(in + offset);
    Store64(out + offset, word);
    if (const std::uint64_t marks = CommaOrControlMarks(word)) {
      return offset + std::size_t(std::countr_zero(marks)) / 8;
    }
    if (offset + 8 == size) return size;
  }
}

// "000" to "999", each with how many digits the number needs without its
// leading zeros, for WriteDecimalDigits.
struct DigitTriple {
  char digits[3];
  char significant;
};
struct DigitTriples {
  DigitTriple entries[1000];
};
constexpr DigitTriples MakeDigitTriples() {
  DigitTriples table{};
  for (int i = 0; i < 1000; ++i) {
    DigitTriple& entry = table.entries[i];
    entry.digits[0] = static_cast<char>('0' + i / 100);
    entry.digits[1] = static_cast<char>('0' + i / 10 % 10);
    entry.digits[2] = static_cast<char>('0' + i % 10);
    entry.significant = static_cast<char>(i >= 100 ? 3 : i >= 10 ? 2 : 1);
  }
  return table;
}
inline constexpr DigitTriples kDigitTriples = MakeDigitTriples();

// The decimal digits of the number written at out, which has room for 10,
// three a step from the table: one division by 1000 for each three digits.
// Returns how many. The bytes up to out + 4 may change even when the number
// needs fewer: a number below 1000, as most columns hold, is moved as four
// bytes (past the digits lie the entry's count and the next entry's
// digits).
inline std::size_t WriteDecimalDigits(std::uint32_t number, char* out) {
  if (number >= 1000) {
    const std::size_t size = WriteDecimalDigits(number / 1000, out);
    std::memcpy(out + size, kDigitTriples.entries[number % 1000].digits, 3);
    return size + 3;
  }
  const DigitTriple& entry = kDigitTriples.entries[number];
  const auto size = static_cast<std::size_t>(entry.significant);
  std::memcpy(out, entry.digits + 3 - size, 4);
  return size;
}

// The offsets of all the bytes equal to c among the size bytes at at (size
// at most 255, so that an offset fits a byte), written in order from
// offsets[0], which has room for size entries; returns how many. Reads only
// the size bytes and writes only the entries it returns. All are found in
// one pass, 64 bytes a step as EqualBits64 marks them, each taken with one
// bit scan, so a reader of columns takes each column's end with one load.
// A last part block is marked in the 64 bytes that end where the bytes end,
// shifted so that its first bit is the part's first byte; only bytes fewer
// than 64 are searched in a copy.
inline std::size_t AllByteOffsets(const void* at, std::size_t size,
                                  unsigned char c, std::uint8_t* offsets) {
  const auto* bytes = static_cast<const unsigned char*>(at);
  std::size_t found = 0;
  for (std::size_t start = 0; start < size; start += 64) {
    const std::size_t part = size - start;
    std::uint64_t bits;
    if (part >= 64) {
      bits = EqualBits64(bytes + start, c);
    } else if (size >= 64) {
      bits = EqualBits64(bytes + size - 64, c) >> (64 - part);
    } else {
      unsigned char last[64] = {};
      std::memcpy(last, bytes, size);
      bits = EqualBits64(last, c) & ((std::uint64_t{1} << size) - 1);
    }
    for (; bits != 0; bits &= bits - 1) {
      offsets[found++] = static_cast<std::uint8_t>(
          start + std::size_t(std::countr_zero(bits)));
    }
  }
  return found;
}

// Each byte equal to from among the size bytes at bytes becomes to; every
// other byte stays. Reads and writes only those size bytes. A word a step,
// as UpperCaseBytes goes: BytesEqual marks exactly the bytes to change, and
// each mark, moved down to the byte's lowest bit, times from ^ to turns
// that byte into to. The last word may overlap the one before it: a byte
// changed already is to, and stays to.
inline void ReplaceBytes(unsigned char* bytes, std::size_t size,
                         unsigned char from, unsigned char to) {
  if (size < 8) {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] == from) bytes[i] = to;
    }
    return;
  }
  const std::uint64_t flip = from ^ to;
  for (std::size_t at = 0;; at += 8) {
    if (at + 8 > size) at = size - 8;
    const std::uint64_t word = Load64(bytes + at);
    Store64(bytes + at, word ^ ((BytesEqual(word, from) >> 7) * flip));
    if (at + 8 == size) return;
  }
}

}  // namespace userkit::bytescan

#endif  // USERKIT_SHARED_BYTE_SCAN_H_

/*
 * Builds the record by laying fields over zeroed bytes through four small writers, each placing
 * one value at its field's offset. The numeric writers keep only a value's low bits, so where a
 * ceiling is wanted, RecordOfRow applies it before the call.
 */
#include "formats/ng_user_row.h"

#include <algorithm>
#include <cstring>

#include "shared/coding.h"

namespace userkit::ngdb {

namespace {

// The shorter of text and field decides the length. A short text relies on the zeros already there
// for its padding; one that fills the field gets no closing NUL.
void PutText(MaximusRecord& record, maximus::Field field,
             const std::string& text) {
  std::memcpy(record.data() + field.offset, text.data(),
              std::min(text.size(), field.width));
}

void PutByte(MaximusRecord& record, maximus::Field field, std::int64_t value) {
  // The value wraps: 300 is stored as 44, -1 as 255.
  record[field.offset] = static_cast<std::uint8_t>(value);
}

void PutWord(MaximusRecord& record, maximus::Field field, std::int64_t value) {
  EncodeFixed16(record.data() + field.offset,
                static_cast<std::uint16_t>(value));
}

void PutDword(MaximusRecord& record, maximus::Field field,
              std::int64_t value) {
  EncodeFixed32(record.data() + field.offset,
                static_cast<std::uint32_t>(value));
}

}  // namespace

MaximusRecord RecordOfRow(const UserRow& row,
                          const access::ClassTable& classes) {
  MaximusRecord record{};
  PutText(record, maximus::kName, row.name);
  PutText(record, maximus::kCity, row.city);
  PutText(record, maximus::kPhone, row.phone);
  PutText(record, maximus::kPassword, row.pwd);
  // Without the cap 70000 calls would wrap to 4464. Only the top is held: a negative count still
  // wraps.
  PutWord(record, maximus::kWord11, std::min<std::int64_t>(row.times, 0xFFFF));
  PutByte(record, maximus::kAnsi, row.video);
  PutByte(record, maximus::kByte7, row.nulls);
  std::uint8_t bits = static_cast<std::uint8_t>(row.bits);
  // The bit is added and never cleared, so a row whose bits already hold it stays marked when
  // pwd_encrypted is 0.
  if (row.pwd_encrypted != 0) bits |= maximus::kDigestPasswordBit;
  record[maximus::kPasswordBits.offset] = bits;
  PutByte(record, maximus::kIbmBits, row.bits2);
  PutWord(record, maximus::kLevel, classes.ClassOf(row.priv));
  // By this code UserFileKindOf takes the record for Maximus 2.x.
  record[maximus::kLengthCode.offset] = maximus::kLengthCodeMaximus2;
  PutByte(record, maximus::kDeleteBits, row.delflag);
  PutByte(record, maximus::kByte10, row.width);
  PutByte(record, maximus::kByte17, row.len);
  PutWord(record, maximus::kWord19, row.credit);
  PutWord(record, maximus::kWord20, row.debit);
  // The four key bytes, lowest first.
  PutByte(record, maximus::kByte5, row.xkeys);
  // Each shift brings the next 8 bits down to where PutByte keeps them. A negative value shifts in
  // its sign, so -1 and 4294967295 both give four bytes of 255.
  PutByte(record, maximus::kByte6, row.xkeys >> 8);
  PutByte(record, maximus::kByte12, row.xkeys >> 16);
  PutByte(record, maximus::kByte13, row.xkeys >> 24);
  PutByte(record, maximus::kCode, row.def_proto);
  PutDword(record, maximus::kKilobytes15,
           std::min<std::int64_t>(row.up, 0xFFFFFFFF));
  PutDword(record, maximus::kKilobytes14,
           std::min<std::int64_t>(row.down, 0xFFFFFFFF));
  return record;
}

}  // namespace userkit::ngdb

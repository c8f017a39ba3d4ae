// One row of the users table of a Maximus NG user database turned into the
// Maximus 2.x user record it stands for, so that it goes through the same
// conversion as a USER.BBS record. Pure: values in, 240 bytes out.
#ifndef USERKIT_FORMATS_NG_USER_ROW_H_
#define USERKIT_FORMATS_NG_USER_ROW_H_

#include <array>
#include <cstdint>
#include <string>

#include "formats/access_classes.h"
#include "formats/maximus_record.h"

namespace userkit::ngdb {

using MaximusRecord = maximus::RecordBytes;

// The columns the record needs, by their names in the table. A NULL reads as
// 0 or as an empty text.
struct UserRow {
  std::int64_t id = 0;  // NG's own user number, from 0
  std::string name;
  std::string city;
  std::string phone;
  std::string pwd;  // the password, or its MD5 digest
  std::int64_t pwd_encrypted = 0;  // not 0: pwd is a digest
  std::int64_t priv = 0;           // the level, 0 to 65535
  std::int64_t times = 0;
  std::int64_t video = 0;
  std::int64_t nulls = 0;
  std::int64_t bits = 0;  // bit 6: pwd is a digest
  std::int64_t bits2 = 0;
  std::int64_t delflag = 0;
  std::int64_t width = 0;
  std::int64_t len = 0;
  std::int64_t credit = 0;
  std::int64_t debit = 0;
  std::int64_t xkeys = 0;
  std::int64_t def_proto = 0;
  std::int64_t up = 0;
  std::int64_t down = 0;
};

// The 2.x record: texts cut to their fields; the call count held at 65535
// and the upload and download counts at what their fields hold, as the
// counts of USER.BBS are; the other numbers cut to their low bytes (the
// keys' 32 bits kept however the database stores them); the class of the
// level in the level word; the 2.x length code; and bit 6 of byte 135 set
// when the password is a digest (as a 3.x record marks it). Every byte the
// conversion does not read is 0.
MaximusRecord RecordOfRow(const UserRow& row,
                          const access::ClassTable& classes);

}  // namespace userkit::ngdb

#endif  // USERKIT_FORMATS_NG_USER_ROW_H_

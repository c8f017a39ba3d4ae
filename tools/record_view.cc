/*
 * Decodes the fixed-offset bytes of Maximus and TBBS user records into labelled lines of text. The
 * offsets come from tools/layouts.h; small helpers cut out a field, turn it into a number or
 * quoted text and pad the label, and the Describe functions join the lines into one string for the
 * caller to print. For a user log record, checks run alongside the formatting and gather their
 * findings in a list that is printed last, so an odd byte is reported without stopping the dump.
 * No state is kept between calls, and offsets are not checked at run time, so the layout table
 * must stay within the record sizes.
 */
#include "tools/record_view.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "tools/layouts.h"

namespace usergen {

namespace {

// Low byte first: 0x34 0x12 gives 0x1234. Putting the bytes together by hand makes the result
// independent of the host's byte order and of alignment.
std::uint16_t Word(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before its shift, since p[3] << 24 done in int would run into the sign bit
// for 0x80 and above. Callers that want a signed number cast the result.
std::uint32_t Long(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
         (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

std::string Hex(std::uint8_t byte) {
  // "0x", two digits and the NUL fill all five characters.
  char text[5];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

std::string HexBytes(const std::uint8_t* p, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    // Room for a blank, two digits and the NUL. The first byte gets no blank, so 0 and 255 come
    // out as "00 FF".
    char text[4];
    std::snprintf(text, sizeof text, "%s%02X", i == 0 ? "" : " ", p[i]);
    out += text;
  }
  return out;
}

// The last offset is included: {64, 3} gives "bytes 64-66" and {69, 1} gives "byte 69". The width
// must be at least 1.
std::string Range(Span span) {
  if (span.width == 1) return "byte " + std::to_string(span.offset);
  return "bytes " + std::to_string(span.offset) + "-" +
         std::to_string(span.offset + span.width - 1);
}

// A view into the record, not a copy, so the record must outlive it. It covers the full width,
// NULs included.
std::string_view Bytes(const std::uint8_t* p, Span span) {
  return {reinterpret_cast<const char*>(p + span.offset), span.width};
}

// A NUL-padded field without its padding; a NUL with text after it stays.
std::string_view WithoutPadding(std::string_view field) {
  while (!field.empty() && field.back() == '\0') field.remove_suffix(1);
  // A field of nothing but NULs comes out empty; trailing blanks are kept.
  return field;
}

std::string Line(std::string_view label, std::string_view value) {
  std::string out = "  ";
  out += label;
  // Values line up in one column after a label of up to 12 characters. Without the test a longer
  // label would make the unsigned subtraction wrap to a huge count.
  if (label.size() < 12) out.append(12 - label.size(), ' ');
  out += value;
  out += '\n';
  return out;
}

// The 64-bit values hold both the unsigned 32-bit numbers of a Maximus record and the signed
// counts of a user log record without loss.
std::string Numbers(
    std::initializer_list<std::pair<std::string_view, std::int64_t>> items) {
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out += "  ";
    out += name;
    out += ' ';
    out += std::to_string(value);
  }
  return out;
}

// Gives one part more than there are NULs, so at least one: "A", NUL, "B" gives two parts, and
// empty input gives one empty part. The parts are views into the input.
std::vector<std::string_view> SplitAtNul(std::string_view bytes) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t nul = bytes.find('\0');
    parts.push_back(bytes.substr(0, nul));
    // This must come before the prefix is removed: npos + 1 is 0, so nothing would be cut off and
    // the loop would not end.
    if (nul == std::string_view::npos) return parts;
    bytes.remove_prefix(nul + 1);
  }
}

// Also true for empty input, which is how a name/city field with a NUL as its very last byte
// passes the check for blanks.
bool AllAre(std::string_view bytes, char value) {
  return bytes.find_first_not_of(value) == std::string_view::npos;
}

}  // namespace

std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    // Where char is signed, a byte such as 0x80 would be negative and %02X would format it as
    // FFFFFF80, cut short by the buffer.
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < ' ' || byte > '~' || c == '"' || c == '\\') {
      char text[5];
      std::snprintf(text, sizeof text, "\\x%02X", byte);
      out += text;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string DescribeMaximusRecord(const MaximusRecord& record) {
  const std::uint8_t* r = record.data();
  std::string out;
  out += Line("Name", Quote(WithoutPadding(Bytes(r, maximus::kName))));
  out += Line("City", Quote(WithoutPadding(Bytes(r, maximus::kCity))));
  out += Line("Password", Quote(WithoutPadding(Bytes(r, maximus::kPassword))));
  out += Line("Phone", Quote(WithoutPadding(Bytes(r, maximus::kPhone))));
  // The same 16 bits read as signed: 0xFFFF is -1, and a level below 0 is marked as barred.
  const auto level = static_cast<std::int16_t>(Word(r + maximus::kLevel));
  out += Line("Level", std::to_string(level) + (level < 0 ? "  (barred)" : ""));
  // Only bit 0 decides, so 0x03 still reads "yes"; the whole byte is printed beside it to keep the
  // other bits visible.
  const std::uint8_t deleted = r[maximus::kDeleteBits];
  out += Line("Deleted",
              std::string((deleted & maximus::kDeletedBit) ? "yes" : "no") +
                  "  (byte 164 " + Hex(deleted) + ")");
  // The two flags are tested differently: any non-zero byte means ANSI, while IBM depends on bit 1
  // alone, so 0x01 in byte 138 reads NOIBM.
  const std::uint8_t ansi = r[maximus::kAnsi];
  const std::uint8_t ibm = r[maximus::kIbmBits];
  out += Line("Flags", std::string(ansi != 0 ? "ANSI" : "NOANSI") + " " +
                           ((ibm & maximus::kIbmBit) ? "IBM" : "NOIBM") +
                           "  (byte 133 " + Hex(ansi) + ", byte 138 " +
                           Hex(ibm) + ")");
  out += Line("Bytes", Numbers({{"Byte5", r[maximus::kByte5]},
                                {"Byte6", r[maximus::kByte6]},
                                {"Byte7", r[maximus::kByte7]},
                                {"Byte10", r[maximus::kByte10]},
                                {"Byte12", r[maximus::kByte12]},
                                {"Byte13", r[maximus::kByte13]},
                                {"Byte17", r[maximus::kByte17]}}));
  out += Line("Words", Numbers({{"Word11", Word(r + maximus::kWord11)},
                                {"Word19", Word(r + maximus::kWord19)},
                                {"Word20", Word(r + maximus::kWord20)}}));
  // Shown by number, not by position: ByteCount14 lies at offset 206, after ByteCount15 at 202.
  out += Line("Kilobytes",
              Numbers({{"ByteCount14", Long(r + maximus::kKilobytes14)},
                       {"ByteCount15", Long(r + maximus::kKilobytes15)}}));
  out += Line("Code", std::to_string(r[maximus::kCode]));
  return out;
}

// The counts come from file_size alone; the header supplies only bytes 250-255. A file of 1300
// bytes is 2 records, so 1 user, with 276 bytes left over.
std::string DescribeUserLogFile(const UserLogRecord& header,
                                std::uint64_t file_size) {
  std::string out;
  const std::uint64_t records = file_size / kUserLogRecordSize;
  const std::uint64_t rest = file_size % kUserLogRecordSize;
  out += "Length      " + std::to_string(file_size) + " bytes: ";
  // Leaving here keeps records - 1 from wrapping below, and keeps the tail of a header that was
  // never fully read out of the output.
  if (records == 0) {
    out += "shorter than one record; no header record\n";
    return out;
  }
  out += std::to_string(records) + " records of 512, the header record and " +
         std::to_string(records - 1) + " users";
  if (rest != 0) {
    out += "; NOT whole: " + std::to_string(rest) + " bytes left over";
  } else {
    out += "; whole";
  }
  out += '\n';
  const Span tail = userlog::kHeaderClearedTail;
  const std::string_view tail_bytes = Bytes(header.data(), tail);
  out += "Header      bytes 250-255: " +
         HexBytes(header.data() + tail.offset, tail.width) +
         (AllAre(tail_bytes, '\0')
              ? "  (cleared, as a new log has them)"
              : "  (not cleared: an old log, or not written by the importer)") +
         '\n';
  return out;
}

std::string DescribeUserLogRecord(const UserLogRecord& record,
                                  const UserLogRecord& header) {
  const std::uint8_t* r = record.data();
  std::vector<std::string> problems;
  std::string out;

  // A NUL ends each text, but a text may hold NULs of its own; then the
  // split is a guess, and the raw bytes are shown instead.
  const std::string_view name_city = Bytes(r, userlog::kNameCity);
  // Searched from the end, because the last NUL closes the city and only blanks should follow it.
  // With "ANN", NUL, "RENO", NUL it is found at 8, and the bytes before it split into the two
  // texts.
  const std::size_t last_nul = name_city.rfind('\0');
  if (last_nul == std::string_view::npos) {
    out += Line("Name+City", Quote(name_city));
    problems.push_back("name/city holds no NUL");
  } else {
    // The closing NUL is left out of the split; with it, an empty third text would appear and the
    // count of two would fail.
    const std::vector<std::string_view> texts =
        SplitAtNul(name_city.substr(0, last_nul));
    if (texts.size() == 2) {
      out += Line("Name", Quote(texts[0]));
      out += Line("City", Quote(texts[1]));
    } else {
      out += Line("Name+City", Quote(name_city.substr(0, last_nul)) +
                                   "  (the texts hold NUL bytes)");
    }
    if (!AllAre(name_city.substr(last_nul + 1), ' ')) {
      problems.push_back(
          "name/city: the bytes after the last NUL are not all blanks");
    }
  }

  out += Line("Password", Quote(WithoutPadding(Bytes(r, userlog::kPassword))));
  out += Line("Level", std::to_string(r[userlog::kLevel]));
  const std::uint8_t flags = r[userlog::kFlags];
  out += Line("Flags",
              std::string((flags & userlog::kAnsiBit) ? "ANSI" : "NOANSI") +
                  " " + ((flags & userlog::kIbmBit) ? "IBM" : "NOIBM") +
                  "  (byte 62 " + Hex(flags) + ")");
  // Bits 0 and 1 belong to the user and are masked out; the other six must equal the header's. A
  // header byte of 0xFC and a user byte of 0xFE agree, as both give 0xFC.
  const std::uint8_t kOtherBits = 0xFC;
  if ((flags & kOtherBits) != (header[userlog::kFlags] & kOtherBits)) {
    problems.push_back("flag bits 2-7 differ from the header record's");
  }
  out += Line("Bytes", Numbers({{"Byte5", r[userlog::kByte5]},
                                {"Byte6", r[userlog::kByte6]},
                                {"Byte7", r[userlog::kByte7]},
                                {"Byte10", r[userlog::kByte10]},
                                {"Byte12", r[userlog::kByte12]},
                                {"Byte13", r[userlog::kByte13]},
                                {"Byte17", r[userlog::kByte17]}}));
  out += Line("Words", Numbers({{"Word11", Word(r + userlog::kWord11)},
                                {"Word19", Word(r + userlog::kWord19)},
                                {"Word20", Word(r + userlog::kWord20)}}));
  // Unlike the Maximus kilobyte fields, these are signed, so 0xFFFFFFFF is printed as -1.
  out +=
      Line("Counts",
           Numbers({{"ByteCount14",
                     static_cast<std::int32_t>(Long(r + userlog::kCount14))},
                    {"ByteCount15",
                     static_cast<std::int32_t>(Long(r + userlog::kCount15))}}));
  out += Line("Time", std::to_string(Word(r + userlog::kMinutes)) + " min " +
                          std::to_string(r[userlog::kSeconds]) + " s");
  out += Line("Codes", Numbers({{"Code21", r[userlog::kCode21]},
                                {"Code22", r[userlog::kCode22]}}));

  out += Line("Text18", Quote(WithoutPadding(Bytes(r, userlog::kText18))));

  // Stripping the trailing NULs also drops empty texts at the end of the list, so fewer than seven
  // parts is normal, and the loop below shows the absent ones as "".
  const std::string_view list_bytes = Bytes(r, userlog::kTextList);
  const std::vector<std::string_view> list =
      SplitAtNul(WithoutPadding(list_bytes));
  // A text is named by its position in the list, so this order must match the order of the texts
  // in the record.
  static constexpr std::string_view kListNames[] = {
      "Text23", "Text24", "Text25", "Text26", "Text27", "Phone", "Text29"};
  if (list.size() <= std::size(kListNames)) {
    std::string list_line;
    for (std::size_t i = 0; i < std::size(kListNames); ++i) {
      if (i > 0) list_line += "  ";
      list_line += kListNames[i];
      list_line += ' ';
      list_line += Quote(i < list.size() ? list[i] : std::string_view());
    }
    out += Line("Text list", list_line);
  } else {
    out += Line("Text list", Quote(WithoutPadding(list_bytes)) +
                                 "  (the texts hold NUL bytes)");
  }
  // Tested on the full field, since the stripped view has lost the closing NUL. The byte looked at
  // is 383.
  if (list_bytes.back() != '\0') {
    problems.push_back("the text list does not end in a NUL");
  }

  // Shown but not checked: no conversion writes these two bytes, so no value in them counts as
  // unexpected.
  out += Line("Bytes 384", HexBytes(r + userlog::kLeftOpen.offset,
                                    userlog::kLeftOpen.width));

  // The views compare by length and content, NULs included, so one differing byte is enough to
  // report the whole range.
  for (const Span& span : userlog::kFromHeader) {
    if (Bytes(r, span) != Bytes(header.data(), span)) {
      problems.push_back(Range(span) + ": not the header record's");
    }
  }
  for (const Span& span : userlog::kAlwaysZero) {
    if (!AllAre(Bytes(r, span), '\0')) {
      problems.push_back(Range(span) + ": not all 0");
    }
  }
  // The "ok" line stands only for an empty list; otherwise each finding gets a line of its own, in
  // the order the checks ran.
  if (problems.empty()) {
    out += Line("Check",
                "ok: header bytes match record 0, zero bytes are 0, blanks "
                "and NULs where they belong");
  } else {
    for (const std::string& problem : problems)
      out += Line("Unexpected", problem);
  }
  return out;
}

}  // namespace usergen

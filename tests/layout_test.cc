// The programs' own record headers against the layouts of docs/formats.md
// that the tests build their records and oracles from (tools/layouts.h and
// the test-side table of maximus_builder.h). The end-to-end tests catch a
// wrong offset by its effect; this names the field.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/maximus_record.h"
#include "formats/userlog_record.h"
#include "tests/fixtures/maximus_builder.h"
#include "tools/layouts.h"
#include "tools/usergen.h"

namespace userkit {
namespace {

namespace mx = testing::mx;
namespace ul = usergen::userlog;

// Compares the field positions the programs compile in with those the test fixtures and tools use
// to write records. Each test pairs the two by field in a list of Placed entries and hands it to
// ExpectSamePlaces, then compares values that have no offset and width, such as record sizes and
// flag bits. The importer test goes on to mark, byte by byte, which bytes the format takes from
// the header record or sets to zero, and holds the program's area table to those marks. Only
// constants and local vectors are involved, so the tests share no state.
struct Placed {
  const char* name;
  std::size_t program_offset;
  std::size_t program_width;
  std::size_t offset;
  std::size_t width;
};

// Offset and width are separate, non-fatal checks, so one run lists every misplaced field instead
// of stopping at the first.
void ExpectSamePlaces(const std::vector<Placed>& fields) {
  for (const Placed& f : fields) {
    EXPECT_EQ(f.program_offset, f.offset) << f.name << ": offset";
    EXPECT_EQ(f.program_width, f.width) << f.name << ": width";
  }
}

TEST(RecordLayouts, ExporterHeaderPlacesEveryFieldAsTheFormatSays) {
  namespace p = maximus;
// One name is pasted into both namespaces, so a field cannot be paired with a different one by
// mistake. This works only while both headers spell the field alike; the importer test has pairs
// such as kScaledLevel and kLevel, so its rows are written out.
#define FIELD(name) {#name, p::name.offset, p::name.width, mx::name.offset, \
                     mx::name.width}
  ExpectSamePlaces({
      FIELD(kName),        FIELD(kCity),       FIELD(kUnused72),
      FIELD(kPhone),       FIELD(kUnused108),  FIELD(kPassword),
      FIELD(kWord11),      FIELD(kUnused130),  FIELD(kAnsi),
      FIELD(kByte7),       FIELD(kPasswordBits), FIELD(kUnused136),
      FIELD(kIbmBits),     FIELD(kUnused139),  FIELD(kLevel),
      FIELD(kUnused142),   FIELD(kLengthCode), FIELD(kUnused162),
      FIELD(kDeleteBits),  FIELD(kUnused165),  FIELD(kByte10),
      FIELD(kByte17),      FIELD(kWord19),     FIELD(kWord20),
      FIELD(kUnused180),   FIELD(kByte5),      FIELD(kByte6),
      FIELD(kByte12),      FIELD(kByte13),     FIELD(kUnused200),
      FIELD(kCode),        FIELD(kKilobytes15), FIELD(kKilobytes14),
      FIELD(kUnused210),
  });
#undef FIELD
  // This has to be fatal: the loop below indexes both tables with the same i, and a shorter
  // program table would be read past its end.
  ASSERT_EQ(p::kLayout.size(), mx::kLayout.size());
  for (std::size_t i = 0; i < mx::kLayout.size(); ++i) {
    EXPECT_EQ(p::kLayout[i].offset, mx::kLayout[i].offset) << "field " << i;
  }
  // The expected values are literals, so a wrong number shared by both headers would still show.
  EXPECT_EQ(p::kRecordSize, 240u);
  EXPECT_EQ(p::kRecordSize3, 460u);
  EXPECT_EQ(p::kIbmBit, 0x02);
  EXPECT_EQ(p::kDeletedBit, 0x01);
  EXPECT_EQ(p::kDigestPasswordBit, 0x40);
  EXPECT_EQ(p::kLengthCodeMaximus1, 0);
  EXPECT_EQ(p::kLengthCodeMaximus2, 12);
  EXPECT_EQ(p::kLengthCodeMaximus3, 23);
}

TEST(RecordLayouts, ImporterHeaderPlacesEveryFieldAsTheFormatSays) {
  namespace p = userlog;
  // Where the tools header has only a bare offset, the width is given as a number: 1 for a byte, 2
  // for a word, 4 for a count.
  ExpectSamePlaces({
      {"NameCity", p::kNameCity.offset, p::kNameCity.width,
       ul::kNameCity.offset, ul::kNameCity.width},
      {"Password", p::kPassword.offset, p::kPassword.width,
       ul::kPassword.offset, ul::kPassword.width},
      {"ScaledLevel", p::kScaledLevel.offset, p::kScaledLevel.width,
       ul::kLevel, 1},
      {"Byte5", p::kByte5.offset, p::kByte5.width, ul::kByte5, 1},
      {"Byte6", p::kByte6.offset, p::kByte6.width, ul::kByte6, 1},
      {"Byte7", p::kByte7.offset, p::kByte7.width, ul::kByte7, 1},
      {"Flags", p::kFlags.offset, p::kFlags.width, ul::kFlags, 1},
      {"Byte10", p::kByte10.offset, p::kByte10.width, ul::kByte10, 1},
      {"Word11", p::kWord11.offset, p::kWord11.width, ul::kWord11, 2},
      {"Byte12", p::kByte12.offset, p::kByte12.width, ul::kByte12, 1},
      {"Byte13", p::kByte13.offset, p::kByte13.width, ul::kByte13, 1},
      {"ByteCount14", p::kByteCount14.offset, p::kByteCount14.width,
       ul::kCount14, 4},
      {"ByteCount15", p::kByteCount15.offset, p::kByteCount15.width,
       ul::kCount15, 4},
      {"Time16", p::kTime16.offset, p::kTime16.width, ul::kMinutes, 3},
      {"Byte17", p::kByte17.offset, p::kByte17.width, ul::kByte17, 1},
      {"Text18", p::kText18.offset, p::kText18.width, ul::kText18.offset,
       ul::kText18.width},
      {"Word19", p::kWord19.offset, p::kWord19.width, ul::kWord19, 2},
      {"Word20", p::kWord20.offset, p::kWord20.width, ul::kWord20, 2},
      {"Code21", p::kCode21.offset, p::kCode21.width, ul::kCode21, 1},
      {"Code22", p::kCode22.offset, p::kCode22.width, ul::kCode22, 1},
      {"TextList", p::kTextList.offset, p::kTextList.width,
       ul::kTextList.offset, ul::kTextList.width},
      {"Reserved384", p::kReserved384.offset, p::kReserved384.width,
       ul::kLeftOpen.offset, ul::kLeftOpen.width},
      {"HeaderClearedTail", p::kHeaderClearedTail.offset,
       p::kHeaderClearedTail.width, ul::kHeaderClearedTail.offset,
       ul::kHeaderClearedTail.width},
  });
  // Time16 is checked above as three bytes from kMinutes on, so this puts the seconds in the last
  // of the three.
  EXPECT_EQ(ul::kSeconds, ul::kMinutes + 2);
  EXPECT_EQ(p::kRecordSize, usergen::kUserLogRecordSize);
  EXPECT_EQ(p::kAnsiBit, ul::kAnsiBit);
  EXPECT_EQ(p::kIbmBit, ul::kIbmBit);

  // Every byte the header areas take from the header record or clear is one
  // the format says so of.
  std::vector<int> from_header(p::kRecordSize, 0);
  // Both maps hold one entry per record byte, 0 until a span claims it. A byte claimed by neither
  // must lie in an area with some other source.
  std::vector<int> zero(p::kRecordSize, 0);
  for (const usergen::Span& span : ul::kFromHeader) {
    // The span indexes the vector directly, so it must end within kRecordSize.
    for (std::size_t i = 0; i < span.width; ++i) from_header[span.offset + i] = 1;
  }
  for (const usergen::Span& span : ul::kAlwaysZero) {
    for (std::size_t i = 0; i < span.width; ++i) zero[span.offset + i] = 1;
  }
  // Bytes the format leaves open are counted as zero bytes, so the program's table has to clear
  // them as well. Without this step a kZero area over them would fail below.
  for (std::size_t i = 0; i < ul::kLeftOpen.width; ++i) {
    zero[ul::kLeftOpen.offset + i] = 1;
  }
  // Only bytes that some area covers are visited.
  for (const p::Area& area : p::kLayout) {
    for (std::size_t i = area.field.offset;
         i < area.field.offset + area.field.width; ++i) {
      // The comparison works both ways: a kHeader area over an unmarked byte fails, and so does a
      // marked byte under another source. A byte marked in both maps fails whatever its area's
      // source is.
      EXPECT_EQ(area.source == p::Source::kHeader, from_header[i] == 1)
          << "byte " << i;
      EXPECT_EQ(area.source == p::Source::kZero, zero[i] == 1)
          << "byte " << i;
    }
  }
  EXPECT_EQ(p::kPointerFileSize, usergen::kPointerFileSize);
  EXPECT_EQ(p::kPointerMarkOffset, 8u);
  EXPECT_EQ(p::kPointerMark, 2);
}

}  // namespace
}  // namespace userkit

#include "shared/console.h"

#include <cstring>

#include "platform/platform.h"
#include "shared/fatal.h"
#include "shared/text.h"

namespace userkit {

namespace {

constexpr std::uint64_t kProgressIntervalMillis = 100;
constexpr std::size_t kProgressWidth = 8;
// The clock is read once per this many counts; records come far faster than
// that many per 100 ms.
constexpr unsigned kCountsPerClockReading = 32;

// Everything on its way to the screen. A progress count is held apart: a
// newer count replaces it, and since each count covers the whole field and
// returns the cursor to its start, dropping the older one changes nothing
// that stays visible.
struct Screen {
  char buffer[4096];
  std::size_t size = 0;
  std::int32_t progress = 0;
  bool progress_pending = false;
  unsigned counts_since_clock = 0;
  std::uint64_t last_flush = 0;
};

Screen screen;

bool quiet = false;

// What the screen is sent beside text.
enum class Escapes { kUndecided, kNone, kNoColour, kAll };
Escapes escapes = Escapes::kUndecided;
// A colour went out since the last reset.
bool colour_changed = false;

Escapes ScreenEscapes() {
  if (escapes == Escapes::kUndecided) {
    if (!platform::ConsoleTakesEscapes()) {
      escapes = Escapes::kNone;
    } else if (!platform::EnvironmentValue("NO_COLOR").empty()) {
      escapes = Escapes::kNoColour;
    } else {
      escapes = Escapes::kAll;
    }
  }
  return escapes;
}

bool ColoursApply() { return !quiet && ScreenEscapes() == Escapes::kAll; }

void SendBuffer() {
  if (screen.size > 0) platform::ConsoleWrite({screen.buffer, screen.size});
  screen.size = 0;
}

void Emit(std::string_view bytes) {
  if (bytes.empty()) return;
  if (screen.size + bytes.size() > sizeof screen.buffer) SendBuffer();
  if (bytes.size() > sizeof screen.buffer) {
    platform::ConsoleWrite(bytes);
    return;
  }
  std::memcpy(screen.buffer + screen.size, bytes.data(), bytes.size());
  screen.size += bytes.size();
}

// The count is composed only when it goes to the screen.
void EmitPendingProgress() {
  if (!screen.progress_pending) return;
  screen.progress_pending = false;
  char field[2 * kProgressWidth];
  const Text count = PadRight(IntToText(screen.progress), kProgressWidth, ' ');
  std::memcpy(field, count.data(), kProgressWidth);
  std::memset(field + kProgressWidth, '\b', kProgressWidth);
  Emit({field, sizeof field});
}

// Maps the 16-colour text palette (blue before red) onto ANSI's order.
int AnsiColourIndex(int colour) {
  static constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOrder[colour & 7];
}

}  // namespace

void SetQuiet(bool is_quiet) { quiet = is_quiet; }

void Write(std::string_view text) {
  if (!quiet) WriteNotice(text);
}

void WriteLine(std::string_view text) {
  if (!quiet) WriteNoticeLine(text);
}

void WriteNotice(std::string_view text) {
  EmitPendingProgress();
  Emit(text);
}

void WriteNoticeLine(std::string_view text) {
  WriteNotice(text);
  Emit("\n");
  FlushConsole();
}

void FlushConsole() {
  EmitPendingProgress();
  SendBuffer();
  screen.last_flush = platform::MonotonicMillis();
}

void SetBackgroundColour(int colour) {
  if (!ColoursApply()) return;
  colour_changed = true;
  Text sequence("\x1b[");
  sequence.Append(IntToText((colour & 8 ? 100 : 40) + AnsiColourIndex(colour)));
  sequence.Append('m');
  Write(sequence);
}

void SetTextColour(int colour) {
  if (!ColoursApply()) return;
  colour_changed = true;
  Text sequence("\x1b[");
  sequence.Append(IntToText((colour & 8 ? 90 : 30) + AnsiColourIndex(colour)));
  sequence.Append('m');
  Write(sequence);
}

void ClearScreen() {
  if (quiet || ScreenEscapes() == Escapes::kNone) return;
  Write("\x1b[2J\x1b[H");
}

void ResetColours() {
  if (!colour_changed) return;
  colour_changed = false;
  WriteNotice("\x1b[0m");
}

void ShowProgress(std::int32_t record_counter) {
  if (quiet) return;
  screen.progress = record_counter;
  screen.progress_pending = true;
  if (++screen.counts_since_clock < kCountsPerClockReading) return;
  screen.counts_since_clock = 0;
  if (platform::MonotonicMillis() - screen.last_flush >=
      kProgressIntervalMillis) {
    FlushConsole();
  }
}

void CheckAbortKeyNow() {
  int key = platform::PollKey();
  if (key == 3 || key == 27) AbortRun();
}

}  // namespace userkit

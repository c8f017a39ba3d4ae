// The platform layer for Windows, on the Win32 API alone. The programs above
// it expect a single-user DOS console: a screen that is never standard output,
// a keyboard that can be polled without waiting, file names without letter
// case and the DOS error numbers. A Windows console program is most of that
// already; this file fills the gaps. Names go through the ANSI ("A") calls,
// so every byte of a name reaches the system as the program holds it.
#include <windows.h>
// After windows.h: these would rename the functions of platform.h.
#undef DeleteFile

#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos_names.h"
#include "platform/platform.h"
#include "platform/windows_words.h"

namespace platform {

namespace {

using dos::AsciiLower;
using dos::EqualIgnoringAsciiCase;
using dos::HasWildcard;
using dos::PathOf;

// ---------------------------------------------------------------- state

std::vector<std::string> g_words;  // the words after the program name
bool g_started = false;

// The screen: the console's output buffer when the process has a console,
// otherwise standard error (a null device when that was missing at start).
HANDLE g_screen = INVALID_HANDLE_VALUE;
bool g_screen_is_console = false;
WORD g_found_attributes = 7;  // the colours the console had at start
DWORD g_saved_output_mode = 0;
bool g_output_mode_saved = false;

// The keyboard: the console's input buffer, or none.
HANDLE g_keyboard = INVALID_HANDLE_VALUE;
DWORD g_saved_input_mode = 0;
bool g_input_mode_saved = false;

// Written by the console control handler, which Windows runs on a thread of
// its own; TakeQuietPoll reads it too.
std::atomic<int>& g_stop_requested = quiet_polls::stop_requested;
void (*g_stop_handler)() = nullptr;
bool g_stop_handled = false;  // the handler has been called; the run is ending

// The thread that makes the file calls, and whether one of them may be
// waiting on a pipe or a device right now; the control handler cancels such a
// wait so the run can end.
HANDLE g_main_thread = nullptr;
volatile LONG g_waiting_call = 0;

// Keys read from the console but not yet handed out. One read takes whatever
// was typed since the last one, and each PollKey hands out a single key.
constexpr std::size_t kKeyBufferSize = 64;
unsigned char g_keys[kKeyBufferSize];
std::size_t g_key_next = 0;
std::size_t g_key_end = 0;
std::uint64_t g_last_key_read = 0;
// PollKey runs for every record; looking at the console that often would cost
// a system call per record, while a person cannot tell 10 ms of delay.
constexpr std::uint64_t kKeyReadIntervalMs = 10;
// Without a keyboard, PollKey is called once per this many polls.
constexpr unsigned kQuietPollsWithoutKeyboard = 1u << 16;

// An escape sequence cut by the end of one ConsoleWrite, completed by the
// next.
std::string g_pending_escape;

// ---------------------------------------------------------------- handles

bool IsUsable(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode;
  return IsUsable(handle) && GetConsoleMode(handle, &mode) != 0;
}

// A handle whose calls can wait for another process: a pipe, a console or
// another character device.
bool IsWaitingKind(HANDLE handle) {
  return GetFileType(handle) != FILE_TYPE_DISK;
}

HANDLE HandleOf(File file) { return reinterpret_cast<HANDLE>(file.handle); }

// A program started with standard input, output or error missing would write
// its screen (standard error when there is no console) nowhere or, worse,
// through a stale handle value that a data file opened later is given. The
// null device takes each missing one first.
void ReplaceMissingStandardHandles() {
  static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE,
                                        STD_ERROR_HANDLE};
  for (DWORD which : kStandard) {
    if (IsUsable(GetStdHandle(which))) continue;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null_device = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inherit, OPEN_EXISTING, 0, nullptr);
    if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(which, null_device);
  }
}

// ---------------------------------------------------------------- console

void RestoreConsole() {
  if (g_input_mode_saved) SetConsoleMode(g_keyboard, g_saved_input_mode);
  if (g_output_mode_saved) SetConsoleMode(g_screen, g_saved_output_mode);
}

void OpenConsole() {
  const HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (output != INVALID_HANDLE_VALUE &&
      GetConsoleScreenBufferInfo(output, &info)) {
    g_screen = output;
    g_screen_is_console = true;
    g_found_attributes = info.wAttributes;
    // Line feeds and backspaces must move the cursor as on the DOS console.
    if (GetConsoleMode(output, &g_saved_output_mode)) {
      g_output_mode_saved = true;
      SetConsoleMode(output, g_saved_output_mode | ENABLE_PROCESSED_OUTPUT |
                                 ENABLE_WRAP_AT_EOL_OUTPUT);
    }
  } else {
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    g_screen = GetStdHandle(STD_ERROR_HANDLE);
  }

  const HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return;
  if (!GetConsoleMode(input, &g_saved_input_mode)) {
    CloseHandle(input);
    return;
  }
  g_keyboard = input;
  // Polls counted as quiet without a keyboard are not quiet with one.
  quiet_polls::count = 0;
  g_input_mode_saved = true;
  // Single keys without echo; Ctrl-C arrives as a key, as on the console the
  // programs were written for. Ctrl-Break still comes as a control event.
  SetConsoleMode(input,
                 g_saved_input_mode &
                     ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                         ENABLE_PROCESSED_INPUT));
  // A safety net for a plain exit(); EndProcess restores by itself.
  std::atexit(RestoreConsole);
}

// Ctrl-C, Ctrl-Break, a closed console window, logoff and shutdown all ask
// the run to stop; the next poll reads Ctrl-C. Runs on a thread of its own.
BOOL WINAPI OnControlEvent(DWORD event) {
  g_stop_requested.store(1);
  // A call waiting on a pipe would not come back to poll: cancel the wait.
  // The call may be just about to start, so try a few times.
  for (int attempt = 0; attempt < 20 && g_waiting_call != 0; ++attempt) {
    if (g_main_thread != nullptr) CancelSynchronousIo(g_main_thread);
    Sleep(25);
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // For a closed window, logoff or shutdown, Windows ends the process as
  // soon as this returns: give the run time to end itself, with its message
  // and its files closed. Windows ends it anyway after its own time limit.
  Sleep(INFINITE);
  return TRUE;
}

// The one colour attribute of the console: 4 bits of text, 4 of background.
WORD ConsoleColour(int ansi_index) {
  static constexpr WORD kFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kFromAnsi[ansi_index & 7];
}

WORD CurrentAttributes() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_screen, &info)) return g_found_attributes;
  return info.wAttributes;
}

void SetColours(const std::vector<int>& parameters) {
  WORD attributes = CurrentAttributes();
  for (int p : parameters) {
    if (p == 0) {
      attributes = g_found_attributes;
    } else if (p >= 30 && p <= 37) {
      attributes = static_cast<WORD>((attributes & ~0x0F) | ConsoleColour(p));
    } else if (p >= 90 && p <= 97) {
      attributes =
          static_cast<WORD>((attributes & ~0x0F) | ConsoleColour(p) | 8);
    } else if (p >= 40 && p <= 47) {
      attributes =
          static_cast<WORD>((attributes & ~0xF0) | ConsoleColour(p) << 4);
    } else if (p >= 100 && p <= 107) {
      attributes =
          static_cast<WORD>((attributes & ~0xF0) | (ConsoleColour(p) | 8) << 4);
    }
  }
  SetConsoleTextAttribute(g_screen, attributes);
}

// Blanks the whole buffer in the current colours, and shows its top.
void ClearConsole() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_screen, &info)) return;
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done;
  FillConsoleOutputCharacterA(g_screen, ' ', cells, COORD{0, 0}, &done);
  FillConsoleOutputAttribute(g_screen, info.wAttributes, cells, COORD{0, 0},
                             &done);
  const SHORT height =
      static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top);
  const SHORT width =
      static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left);
  SMALL_RECT top{0, 0, width, height};
  SetConsoleWindowInfo(g_screen, TRUE, &top);
}

// Row and column counted from 1 at the window's top-left corner.
void MoveCursor(int row, int column) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_screen, &info)) return;
  const int x = std::clamp(info.srWindow.Left + std::max(column, 1) - 1, 0,
                           info.dwSize.X - 1);
  const int y = std::clamp(info.srWindow.Top + std::max(row, 1) - 1, 0,
                           info.dwSize.Y - 1);
  SetConsoleCursorPosition(g_screen,
                           COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)});
}

void EraseToEndOfLine() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(g_screen, &info)) return;
  const DWORD cells =
      static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
  DWORD done;
  FillConsoleOutputCharacterA(g_screen, ' ', cells, info.dwCursorPosition,
                              &done);
  FillConsoleOutputAttribute(g_screen, info.wAttributes, cells,
                             info.dwCursorPosition, &done);
}

// The few terminal sequences the console services send (colours, clearing,
// cursor home), done through the console's own calls: escape sequences mixed
// with those calls would confuse the console's idea of the cursor.
void RunEscapeSequence(std::string_view sequence) {
  if (sequence.size() < 3 || sequence[1] != '[') return;
  const char command = sequence.back();
  std::vector<int> parameters;
  int value = 0;
  bool any = false;
  for (char c : sequence.substr(2, sequence.size() - 3)) {
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + (c - '0'), 9999);
      any = true;
    } else if (c == ';') {
      parameters.push_back(any ? value : 0);
      value = 0;
      any = false;
    } else {
      return;  // private or unknown parameters: not ours
    }
  }
  parameters.push_back(any ? value : 0);
  switch (command) {
    case 'm':
      SetColours(parameters);
      break;
    case 'J':
      if (parameters[0] == 2) ClearConsole();
      break;
    case 'H':
    case 'f':
      MoveCursor(parameters[0], parameters.size() > 1 ? parameters[1] : 1);
      break;
    case 'K':
      if (parameters[0] == 0) EraseToEndOfLine();
      break;
    default:
      break;
  }
}

void WriteToConsole(std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 14));
    DWORD written = 0;
    if (!WriteConsoleA(g_screen, text.data(), chunk, &written, nullptr) ||
        written == 0) {
      return;  // a lost screen must not stop the run
    }
    text.remove_prefix(written);
  }
}

// Where the escape sequence starting at bytes[0] ends (one past its final
// byte), or npos when the bytes end first.
std::size_t EscapeSequenceEnd(std::string_view bytes) {
  if (bytes.size() < 2) return std::string_view::npos;
  if (bytes[1] != '[') return 2;  // ESC and one byte
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
  }
  return std::string_view::npos;
}

void ConsoleWriteTranslated(std::string_view bytes) {
  std::string joined;
  if (!g_pending_escape.empty()) {
    joined = std::move(g_pending_escape);
    g_pending_escape.clear();
    joined.append(bytes);
    bytes = joined;
  }
  while (!bytes.empty()) {
    const std::size_t escape = bytes.find('\x1b');
    WriteToConsole(bytes.substr(0, escape));
    if (escape == std::string_view::npos) return;
    bytes.remove_prefix(escape);
    const std::size_t end = EscapeSequenceEnd(bytes);
    if (end == std::string_view::npos) {
      g_pending_escape.assign(bytes);
      return;
    }
    RunEscapeSequence(bytes.substr(0, end));
    bytes.remove_prefix(end);
  }
}

// Keys that are only held with another key make no key press of their own.
bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// The character a key-down event gives, as the DOS console gave it: Esc as
// 27 (some consoles give it character 0), a key with Alt and a cursor or
// function key as 0 (an extended key, which never aborts), nothing for a
// modifier alone (-1).
int KeyOf(const KEY_EVENT_RECORD& key) {
  if (IsModifierKey(key.wVirtualKeyCode)) return -1;
  const bool alt =
      (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl =
      (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const unsigned char c = static_cast<unsigned char>(key.uChar.AsciiChar);
  // AltGr is Ctrl with right Alt; it types ordinary characters.
  const bool alt_gr =
      (key.dwControlKeyState & RIGHT_ALT_PRESSED) != 0 && ctrl && c != 0;
  if (alt && !alt_gr) return 0;
  if (key.wVirtualKeyCode == VK_ESCAPE) return 27;
  return c;
}

void AddKey(int key) {
  if (key >= 0 && g_key_end < kKeyBufferSize) {
    g_keys[g_key_end++] = static_cast<unsigned char>(key);
  }
}

void ReadConsoleKeys() {
  g_key_next = g_key_end = 0;
  if (WaitForSingleObject(g_keyboard, 0) != WAIT_OBJECT_0) return;
  INPUT_RECORD records[kKeyBufferSize];
  DWORD count = 0;
  if (!ReadConsoleInputA(g_keyboard, records, kKeyBufferSize, &count)) return;
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (!key.bKeyDown) continue;
    const int value = KeyOf(key);
    for (WORD r = 0; r < std::max<WORD>(key.wRepeatCount, 1); ++r) {
      AddKey(value);
    }
  }
}

// ---------------------------------------------------------------- files

enum class Access { kReading, kWriting };

// After a call was cut short: a stop request ends the run through the
// handler (it does not return).
void EndIfStopRequested() {
  if (!g_stop_requested || g_stop_handled || g_stop_handler == nullptr) return;
  g_stop_handled = true;
  g_stop_handler();
}

// Before a call on handle that may wait: a stop already requested ends the
// run now, and once the run is ending such calls are not made at all (false).
bool MayWaitOn(HANDLE handle) {
  if (!g_stop_requested || !IsWaitingKind(handle)) return true;
  EndIfStopRequested();
  return false;
}

// Marks a call that may wait, so the control handler can cancel it.
class WaitingCall {
 public:
  explicit WaitingCall(HANDLE handle) : marked_(IsWaitingKind(handle)) {
    if (marked_) InterlockedExchange(&g_waiting_call, 1);
  }
  ~WaitingCall() {
    if (marked_) InterlockedExchange(&g_waiting_call, 0);
  }
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;

 private:
  bool marked_;
};

// The DOS result for a failed system call. The Windows error numbers below
// 100 are the DOS numbers already (2 file not found, 3 path not found, 4 too
// many open files, 5 access denied, 6 invalid handle, 15 invalid drive, 17
// not same device, ...) and pass through; the rest is mapped here and
// nowhere else:
//
//   Windows error                                result
//   -------------------------------------------  -----------------------
//   ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS        5  access denied
//   ERROR_INVALID_NAME, ERROR_BAD_PATHNAME,        3  path not found
//     ERROR_FILENAME_EXCED_RANGE, ERROR_DIRECTORY
//   ERROR_BROKEN_PIPE, ERROR_NO_DATA,             29  write fault
//     ERROR_OPERATION_ABORTED while writing
//   the same while reading                        30  read fault
//   ERROR_HANDLE_DISK_FULL, ERROR_DISK_FULL,     101  disk full
//     ERROR_FILE_TOO_LARGE
//   anything else from 100 on                      1  invalid function
IoResult ResultOf(DWORD error, Access access) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return io::kAccessDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return io::kPathNotFound;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_OPERATION_ABORTED:
      return access == Access::kWriting ? io::kWriteFault : io::kReadFault;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return io::kDiskFull;
    default:
      if (error == 0) return io::kInvalidFunction;  // failed, but said nothing
      return error < 100 ? static_cast<IoResult>(error) : io::kInvalidFunction;
  }
}

IoResult LastResult(Access access) { return ResultOf(GetLastError(), access); }

// Where the last part of a name starts: after its last '\', '/' or drive
// colon.
std::size_t LastPartStart(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? 0 : separator + 1;
}

// The attributes of the named entry, or INVALID_FILE_ATTRIBUTES with the
// error left for GetLastError.
DWORD AttributesOf(const std::string& path) {
  return GetFileAttributesA(path.c_str());
}

// Checked here rather than left to the system, so a read-only file is
// refused the same way whatever the account (some let an administrator write
// one, and Wine lets root).
IoResult RefuseReadOnlyOrDirectory(const std::string& path) {
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return io::kOk;  // open decides
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    return io::kAccessDenied;
  }
  return io::kOk;
}

// Another process may read, write, rename or delete the file while it is
// open, as on DOS without SHARE.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenExisting(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Opens the named entry for looking at it only: a directory too, without
// waiting for anyone.
HANDLE OpenForInformation(const std::string& path) {
  return CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IdentityOf(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  return handle != INVALID_HANDLE_VALUE &&
         GetFileInformationByHandle(handle, info) != 0;
}

bool IdentityOf(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  if (path.empty() || HasWildcard(path)) return false;
  const HANDLE handle = OpenForInformation(path);
  const bool known = IdentityOf(handle, info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return known;
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a,
                  const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A device name such as \\.\PIPE\x is never a plain file, and opening it
// even to look could take a pipe instance from its owner.
bool IsDeviceNamespace(std::string_view path) {
  return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/') && path[2] == '.' &&
         (path[3] == '\\' || path[3] == '/');
}

// A word as the ANSI calls take it: the names go through the "A" calls.
std::string AnsiOf(const std::wstring& word) {
  if (word.empty()) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, word.data(),
                                       static_cast<int>(word.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_ACP, 0, word.data(), static_cast<int>(word.size()),
                      bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

// Not in platform.h: visible to platform_win32_test.cc, which declares them.
namespace internal {

IoResult ResultOfError(unsigned long error, bool writing) {
  return ResultOf(error, writing ? Access::kWriting : Access::kReading);
}

// What the console delivers to the control handler.
void ControlEvent(unsigned long event) { OnControlEvent(event); }

}  // namespace internal

// ---------------------------------------------------------------- process

void StartProcess(int, char**) {
  // Split from the wide line, so a backslash or quote byte inside a
  // double-byte character cannot split a word.
  const wchar_t* line = GetCommandLineW();
  g_words.clear();
  for (const std::wstring& word : windows::SplitCommandLine(
           std::wstring_view(line != nullptr ? line : L""))) {
    g_words.push_back(AnsiOf(word));
  }
  if (g_started) return;
  g_started = true;
  ReplaceMissingStandardHandles();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                  &g_main_thread, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // The control handler goes in before the keyboard stops producing Ctrl-C
  // as an event, so no moment exists in which Ctrl-C is lost.
  SetConsoleCtrlHandler(OnControlEvent, TRUE);
  OpenConsole();
}

std::vector<std::string> CommandWords() { return g_words; }

Conventions HostConventions() {
  return {.slash_switches = true, .line_end = "\r\n"};
}

std::string EnvironmentValue(std::string_view name) {
  const std::string key(name);
  const DWORD size = GetEnvironmentVariableA(key.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::string value(size, '\0');
  const DWORD got = GetEnvironmentVariableA(key.c_str(), value.data(), size);
  value.resize(got < size ? got : 0);
  return value;
}

void SetStopHandler(void (*handler)()) { g_stop_handler = handler; }

void EndRunIfStopRequested() { EndIfStopRequested(); }

bool SecureRandom(void* buffer, std::size_t size) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ULONG chunk =
        static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (BCryptGenRandom(nullptr, bytes, chunk,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return false;
    }
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

void EndProcess(std::uint8_t exit_code) {
  RestoreConsole();
  ExitProcess(exit_code);
}

// ---------------------------------------------------------------- console

bool ConsoleIsTerminal() { return g_screen_is_console; }

bool TextOutputIsUtf8() { return GetConsoleOutputCP() == CP_UTF8; }

// The console's own calls do what the sequences ask, whatever TERM says.
bool ConsoleTakesEscapes() { return g_screen_is_console; }

bool StandardOutputIsScreen() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!IsUsable(output)) return false;
  if (g_screen_is_console) return IsConsoleHandle(output);
  if (output == g_screen) return true;
  BY_HANDLE_FILE_INFORMATION output_info;
  BY_HANDLE_FILE_INFORMATION screen_info;
  return IdentityOf(output, &output_info) &&
         IdentityOf(g_screen, &screen_info) &&
         SameIdentity(output_info, screen_info);
}

bool StandardOutputIsTerminal() {
  return IsConsoleHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

void ConsoleWrite(std::string_view bytes) {
  if (g_screen_is_console) {
    ConsoleWriteTranslated(bytes);
    return;
  }
  if (!IsUsable(g_screen)) return;
  while (!bytes.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(g_screen, bytes.data(), chunk, &written, nullptr) ||
        written == 0) {
      return;  // a lost screen must not stop the run
    }
    bytes.remove_prefix(written);
  }
}

constexpr DWORD kKeyWaitSliceMs = 200;

int PollKey() {
  // Kept set once raised: the abort path may poll again (a pause, a prompt),
  // and a stop request must win every time.
  if (g_stop_requested) {
    g_stop_handled = true;
    return 3;
  }
  if (g_key_next < g_key_end) return g_keys[g_key_next++];
  if (g_keyboard == INVALID_HANDLE_VALUE) {
    // No key can come: every poll is quiet until the count runs out.
    quiet_polls::count = kQuietPollsWithoutKeyboard;
    return -1;
  }
  const std::uint64_t now = MonotonicMillis();
  if (now - g_last_key_read < kKeyReadIntervalMs) return -1;
  g_last_key_read = now;
  ReadConsoleKeys();
  if (g_key_next < g_key_end) return g_keys[g_key_next++];
  return -1;
}

int WaitKey() {
  for (;;) {
    if (g_stop_requested) {
      g_stop_handled = true;
      return 3;
    }
    if (g_key_next < g_key_end) return g_keys[g_key_next++];
    if (g_keyboard == INVALID_HANDLE_VALUE) return -1;
    // A stop from the console's control thread breaks no wait: the limit
    // bounds how late it is seen.
    WaitForSingleObject(g_keyboard, kKeyWaitSliceMs);
    ReadConsoleKeys();
  }
}

// The performance counter rather than GetTickCount64: the tick count moves
// in steps of 10 to 16 ms, and under Wine it can lag far behind. The counter
// never fails on any Windows this runs on.
std::uint64_t MonotonicMillis() {
  static const std::uint64_t frequency = [] {
    LARGE_INTEGER f;
    return QueryPerformanceFrequency(&f) && f.QuadPart > 0
               ? static_cast<std::uint64_t>(f.QuadPart)
               : 1000u;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
  return ticks / frequency * 1000u + ticks % frequency * 1000u / frequency;
}

// ---------------------------------------------------------------- files

IoResult OpenFile(std::string_view name, OpenMode mode, File* file) {
  *file = File{};
  const std::string path = PathOf(name);
  if (HasWildcard(path)) return io::kFileNotFound;

  HANDLE handle;
  if (mode == OpenMode::kCreate || mode == OpenMode::kCreatePrivate ||
      mode == OpenMode::kCreatePrivateAsSpelled) {
    // New files take their directory's permissions here, so a private file
    // is made like any other.
    IoResult refused = RefuseReadOnlyOrDirectory(path);
    if (refused != io::kOk) return refused;
    // Opened and then emptied, rather than made anew, so an existing file
    // keeps its attributes and permissions as on POSIX.
    handle = CreateFileA(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                         kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastResult(Access::kWriting);
    if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) {
      const IoResult result = LastResult(Access::kWriting);
      CloseHandle(handle);
      return result;
    }
  } else {
    const bool writing = mode == OpenMode::kReadWrite;
    if (writing) {
      IoResult refused = RefuseReadOnlyOrDirectory(path);
      if (refused != io::kOk) return refused;
    }
    handle = OpenExisting(
        path, writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ);
    if (handle == INVALID_HANDLE_VALUE) {
      return LastResult(writing ? Access::kWriting : Access::kReading);
    }
  }
  file->handle = reinterpret_cast<std::intptr_t>(handle);
  return io::kOk;
}

IoResult ReadFile(File file, void* buffer, std::size_t size, std::size_t* got) {
  std::size_t unused;
  if (got == nullptr) got = &unused;
  *got = 0;
  char* bytes = static_cast<char*>(buffer);
  const HANDLE handle = HandleOf(file);
  while (*got < size) {
    if (!MayWaitOn(handle)) return io::kReadFault;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - *got, 1u << 30));
    DWORD count = 0;
    BOOL ok;
    {
      WaitingCall waiting(handle);
      ok = ::ReadFile(handle, bytes + *got, chunk, &count, nullptr);
    }
    if (!ok) {
      const DWORD error = GetLastError();
      // The writing end of a pipe went away: the end of the data.
      if (error == ERROR_BROKEN_PIPE) break;
      if (error == ERROR_OPERATION_ABORTED) {
        EndIfStopRequested();
        if (!g_stop_requested) continue;
      }
      return ResultOf(error, Access::kReading);
    }
    if (count == 0) break;
    *got += count;
  }
  return io::kOk;
}

IoResult WriteFile(File file, const void* data, std::size_t size,
                   std::size_t* written) {
  std::size_t unused;
  if (written == nullptr) written = &unused;
  *written = 0;
  const char* bytes = static_cast<const char*>(data);
  const HANDLE handle = HandleOf(file);
  if (size == 0) {
    // Even an empty write reaches the system, so a full disk or a bad handle
    // is reported as DOS reported it; on a pipe it would be read as the end,
    // so there the handle is only checked.
    if (!IsUsable(handle)) return io::kInvalidHandle;
    if (IsWaitingKind(handle)) return io::kOk;
    DWORD count = 0;
    if (!::WriteFile(handle, bytes, 0, &count, nullptr)) {
      return LastResult(Access::kWriting);
    }
    return io::kOk;
  }
  while (*written < size) {
    if (!MayWaitOn(handle)) return io::kWriteFault;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - *written, 1u << 30));
    DWORD count = 0;
    BOOL ok;
    {
      WaitingCall waiting(handle);
      ok = ::WriteFile(handle, bytes + *written, chunk, &count, nullptr);
    }
    *written += count;
    if (!ok) {
      const DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) {
        EndIfStopRequested();
        if (!g_stop_requested) continue;
      }
      return ResultOf(error, Access::kWriting);
    }
    if (count == 0) return io::kDiskFull;
  }
  return io::kOk;
}

bool IsPipeOrDevice(File file) { return IsWaitingKind(HandleOf(file)); }

IoResult WriteUntilStop(File file, const void* data, std::size_t size,
                        std::size_t* written, bool* stopped) {
  *written = 0;
  *stopped = false;
  const char* bytes = static_cast<const char*>(data);
  const HANDLE handle = HandleOf(file);
  while (*written < size) {
    if (g_stop_requested) {
      *stopped = true;
      return io::kOk;
    }
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - *written, 1u << 30));
    DWORD count = 0;
    BOOL ok;
    {
      WaitingCall waiting(handle);
      ok = ::WriteFile(handle, bytes + *written, chunk, &count, nullptr);
    }
    *written += count;
    if (!ok) {
      const DWORD error = GetLastError();
      // Cancelled by the control handler: the loop's test sees the stop.
      if (error == ERROR_OPERATION_ABORTED) continue;
      return ResultOf(error, Access::kWriting);
    }
    if (count == 0) return io::kDiskFull;
  }
  return io::kOk;
}

IoResult WriteAfterStop(File file, const void* data, std::size_t size,
                        std::size_t* written, unsigned idle_limit_ms,
                        bool* idle) {
  *written = 0;
  *idle = false;
  const char* bytes = static_cast<const char*>(data);
  const HANDLE handle = HandleOf(file);
  // A pipe cannot be asked whether it has room: a watchdog cancels the
  // write once the reader has taken nothing for the limit, and again every
  // little while after, in case the write had not yet started.
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t last_taken = MonotonicMillis();
  bool done = false;
  bool cancelled = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    while (!done) {
      const std::uint64_t waited = MonotonicMillis() - last_taken;
      if (waited >= idle_limit_ms) {
        cancelled = true;
        if (g_main_thread != nullptr) CancelSynchronousIo(g_main_thread);
        changed.wait_for(lock, std::chrono::milliseconds(25));
      } else {
        changed.wait_for(lock,
                         std::chrono::milliseconds(idle_limit_ms - waited));
      }
    }
  });
  IoResult result = io::kOk;
  while (*written < size) {
    // Small pieces, so that a reader taking some of them counts as alive.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(size - *written, 4096));
    DWORD count = 0;
    const BOOL ok = ::WriteFile(handle, bytes + *written, chunk, &count, nullptr);
    *written += count;
    std::unique_lock lock(mutex);
    if (count > 0) last_taken = MonotonicMillis();
    if (cancelled) {
      *idle = *written < size;
      break;
    }
    if (!ok) {
      const DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) continue;
      result = ResultOf(error, Access::kWriting);
      break;
    }
    if (count == 0) {
      result = io::kDiskFull;
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  return result;
}

// Console control events come on a thread the system makes for them, so
// no thread of ours needs to refuse them.
std::thread StartBackgroundThread(std::function<void()> work) {
  return std::thread(std::move(work));
}

IoResult FileLength(File file, std::uint64_t* length) {
  const HANDLE handle = HandleOf(file);
  if (!IsUsable(handle)) return io::kInvalidHandle;
  // A pipe or a device holds nothing yet, as POSIX reports it.
  if (IsWaitingKind(handle)) {
    *length = 0;
    return io::kOk;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return LastResult(Access::kReading);
  *length = static_cast<std::uint64_t>(size.QuadPart);
  return io::kOk;
}

// Windows tells no caller whether a handle was opened for appending only, so
// every write is taken to land at the position; callers then only lose the
// chance to cut back a failed write, never a byte of someone else's data.
bool WritesAtEnd(File) { return false; }

IoResult FilePosition(File file, std::uint64_t* position) {
  const HANDLE handle = HandleOf(file);
  if (!IsUsable(handle)) return io::kInvalidHandle;
  // A pipe or a device has no position; POSIX says ESPIPE, result 1.
  if (IsWaitingKind(handle)) return io::kInvalidFunction;
  LARGE_INTEGER now;
  if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &now, FILE_CURRENT)) {
    return LastResult(Access::kReading);
  }
  *position = static_cast<std::uint64_t>(now.QuadPart);
  return io::kOk;
}

IoResult SeekFile(File file, std::uint64_t position) {
  const HANDLE handle = HandleOf(file);
  if (!IsUsable(handle)) return io::kInvalidHandle;
  if (IsWaitingKind(handle)) return io::kInvalidFunction;
  if (position >
      static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return io::kReadPastEnd;
  }
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(position);
  if (!SetFilePointerEx(handle, target, nullptr, FILE_BEGIN)) {
    return LastResult(Access::kReading);
  }
  return io::kOk;
}

IoResult TruncateFile(File file, std::uint64_t length) {
  const HANDLE handle = HandleOf(file);
  if (!IsUsable(handle)) return io::kInvalidHandle;
  if (IsWaitingKind(handle)) return io::kInvalidFunction;
  if (length >
      static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return io::kDiskFull;
  }
  // The end is set at the position, which is also where the next write
  // lands, so nothing is left between what was kept and what follows.
  LARGE_INTEGER target;
  target.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle)) {
    return LastResult(Access::kWriting);
  }
  return io::kOk;
}

IoResult CloseFile(File file) {
  if (!CloseHandle(HandleOf(file))) return LastResult(Access::kWriting);
  return io::kOk;
}

File StandardOutput() {
  return File{reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE))};
}

namespace {

// A file system without security (FAT) has nothing to give or take.
bool KeepsNoSecurity(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Two DACLs grant the same when they hold the same entries in the same
// order, whether each was inherited or set on the file itself.
bool SameEntries(PACL a, PACL b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->AceCount != b->AceCount) return false;
  for (DWORD i = 0; i < a->AceCount; ++i) {
    void* one = nullptr;
    void* other = nullptr;
    if (!GetAce(a, i, &one) || !GetAce(b, i, &other)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(one);
    const auto* other_header = static_cast<const ACE_HEADER*>(other);
    if (header->AceType != other_header->AceType ||
        header->AceSize != other_header->AceSize ||
        ((header->AceFlags ^ other_header->AceFlags) & ~INHERITED_ACE) != 0 ||
        std::memcmp(header + 1, other_header + 1,
                    header->AceSize - sizeof *header) != 0) {
      return false;
    }
  }
  return true;
}

// The file's DACL as it is now, or nullptr; *descriptor is to be freed.
PACL DaclOf(HANDLE handle, PSECURITY_DESCRIPTOR* descriptor) {
  PACL dacl = nullptr;
  *descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, &dacl, nullptr,
                      descriptor) != ERROR_SUCCESS) {
    return nullptr;
  }
  return dacl;
}

// The entries of the DACL, every one the file's own: what was inherited
// where the old file lies is kept whatever the new file's folder grants.
DWORD SetOwnEntries(HANDLE handle, PACL dacl) {
  std::vector<unsigned char> copy(dacl->AclSize);
  std::memcpy(copy.data(), dacl, dacl->AclSize);
  const auto own = reinterpret_cast<PACL>(copy.data());
  for (DWORD i = 0; i < own->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(own, i, &ace)) {
      static_cast<ACE_HEADER*>(ace)->AceFlags &= ~INHERITED_ACE;
    }
  }
  return SetSecurityInfo(
      handle, SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, own, nullptr);
}

// The DACL set as the old file holds it, inheritance as there. What the new
// file then inherits from its folder may differ from what the old file
// inherited (it was moved in, or the folder changed since); then the old
// entries are made the file's own, so it is never open to more accounts.
DWORD SetDaclAsOn(HANDLE handle, PACL dacl, bool is_protected) {
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION | (is_protected
                                       ? PROTECTED_DACL_SECURITY_INFORMATION
                                       : UNPROTECTED_DACL_SECURITY_INFORMATION);
  DWORD error =
      SetSecurityInfo(handle, SE_FILE_OBJECT, what, nullptr, nullptr, dacl,
                      nullptr);
  if (error != ERROR_SUCCESS || is_protected) return error;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const PACL now = DaclOf(handle, &descriptor);
  const bool same = now != nullptr && SameEntries(dacl, now);
  LocalFree(descriptor);
  if (!same && dacl != nullptr) error = SetOwnEntries(handle, dacl);
  return error;
}

}  // namespace

// The DACL says who may read the file; owner and group change hands only
// with privileges a sysop's run does not hold, and the DACL is what keeps
// the passwords from other accounts. An inherited DACL stays inherited
// while the folder grants what it did.
IoResult CopyPermissions(std::string_view from, File file) {
  const std::string path = PathOf(from);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return KeepsNoSecurity(error) ? io::kOk : ResultOf(error, Access::kReading);
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // The handle was opened to write data; changing the DACL needs a handle
  // of its own, which the new file's owner is always given.
  const HANDLE handle =
      ReOpenFile(HandleOf(file), WRITE_DAC | READ_CONTROL, kShareAll, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    error = SetDaclAsOn(handle, dacl, (control & SE_DACL_PROTECTED) != 0);
    CloseHandle(handle);
  }
  LocalFree(descriptor);
  if (error != ERROR_SUCCESS && !KeepsNoSecurity(error)) {
    return ResultOf(error, Access::kWriting);
  }
  return io::kOk;
}

IoResult SyncFile(File file) {
  const HANDLE handle = HandleOf(file);
  if (!IsUsable(handle)) return io::kInvalidHandle;
  // A console or a pipe keeps nothing that could be flushed.
  if (IsWaitingKind(handle)) return io::kOk;
  if (!FlushFileBuffers(handle)) return LastResult(Access::kWriting);
  return io::kOk;
}

IoResult SyncNamedFile(std::string_view name) {
  const std::string path = PathOf(name);
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return LastResult(Access::kWriting);
  }
  // Flushing needs a handle that may write; a read-only file cannot be
  // opened so, and was not written by this run either.
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    return io::kOk;
  }
  const HANDLE handle = OpenExisting(path, GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) return LastResult(Access::kWriting);
  IoResult result = io::kOk;
  if (GetFileType(handle) == FILE_TYPE_DISK && !FlushFileBuffers(handle)) {
    result = LastResult(Access::kWriting);
  }
  CloseHandle(handle);
  return result;
}

// Renames are made with MOVEFILE_WRITE_THROUGH and new files are flushed by
// handle: Windows offers no flush of a directory.
IoResult SyncDirectoryOf(std::string_view) { return io::kOk; }

bool DirectoryWritable(std::string_view) {
  // Windows decides by the file's own DACL and the directory's together;
  // the calls themselves tell, and a read-only attribute on a directory
  // means nothing there.
  return true;
}

bool MayWrite(std::string_view name) {
  const DWORD attributes = AttributesOf(PathOf(name));
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
             0;
}

// Windows has no such attributes; its read-only, system and hidden ones are
// looked at where the files are.
ChangeLock ChangeLockOf(std::string_view) { return ChangeLock::kNone; }

bool LastWritten(std::string_view name, LocalTime* when) {
  const std::string path = PathOf(name);
  WIN32_FILE_ATTRIBUTE_DATA data;
  FILETIME local;
  SYSTEMTIME parts;
  if (path.empty() || HasWildcard(path) || IsDeviceNamespace(path) ||
      !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
      !FileTimeToSystemTime(&local, &parts)) {
    return false;
  }
  *when = {parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute};
  return true;
}

// Windows has no call that swaps two names.
IoResult ExchangeNames(std::string_view, std::string_view) {
  return io::kInvalidFunction;
}

std::string FileIdentity(std::string_view name) {
  const std::string path = PathOf(name);
  if (path.empty() || HasWildcard(path)) return {};
  // The entry itself: a link is not followed.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = IdentityOf(handle, &info);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (!known) return {};
  return std::to_string(info.dwVolumeSerialNumber) + ":" +
         std::to_string(info.nFileIndexHigh) + ":" +
         std::to_string(info.nFileIndexLow);
}

// A file here has its directory's permissions, which the kit leaves alone.
IoResult MakePrivate(File) { return io::kOk; }

namespace {


EntryKind KindOf(std::string_view name) {
  const std::string path = PathOf(name);
  if (path.empty() || HasWildcard(path)) return EntryKind::kMissing;
  // A name such as \\.\PIPE\x is a device or a pipe; opening it even to
  // look could take a pipe instance from its owner.
  if (IsDeviceNamespace(path)) return EntryKind::kPipeOrDevice;
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kPipeOrDevice;
  // Reserved names (NUL, CON, COM1, ...) exist in every directory and look
  // like files to GetFileAttributes; opened, they are character devices.
  const HANDLE handle = OpenForInformation(path);
  if (handle == INVALID_HANDLE_VALUE) return EntryKind::kMissing;
  const DWORD type = GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION info;
  const bool directory =
      IdentityOf(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return EntryKind::kPipeOrDevice;
  return directory ? EntryKind::kDirectory : EntryKind::kPlainFile;
}

}  // namespace

bool IsPipeOrDevice(std::string_view name) {
  return KindOf(name) == EntryKind::kPipeOrDevice;
}

bool IsDirectory(std::string_view name) {
  return KindOf(name) == EntryKind::kDirectory;
}

Entry LookAtEntry(std::string_view name) {
  Entry entry;
  const std::string path = PathOf(name);
  const DWORD attributes =
      path.empty() || HasWildcard(path) || IsDeviceNamespace(path)
          ? INVALID_FILE_ATTRIBUTES
          : AttributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    entry.kind = EntryKind::kLink;
    return entry;
  }
  entry.kind = KindOf(name);
  entry.read_only = entry.kind == EntryKind::kPlainFile &&
                    (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return entry;
}

std::vector<std::string> CaseVariants(std::string_view name) {
  const std::string path = PathOf(name);
  std::vector<std::string> variants;
  const std::size_t start = LastPartStart(path);
  const std::string_view last = std::string_view(path).substr(start);
  if (last.empty() || last == "." || last == ".." || HasWildcard(path)) {
    return variants;
  }
  // Names are looked up without regard to case already, so a search for the
  // name itself finds the one entry there can be. It also finds an entry by
  // its short 8.3 name, or by a case rule wider than ASCII: those differ in
  // more than letter case and are left out.
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return variants;
  FindClose(search);
  if (EqualIgnoringAsciiCase(entry.cFileName, last)) {
    variants.push_back(path.substr(0, start) + entry.cFileName);
  }
  return variants;
}

IoResult ChangeDirectory(std::string_view name) {
  const std::string path = PathOf(name);
  if (!SetCurrentDirectoryA(path.c_str())) {
    return LastResult(Access::kReading);
  }
  return io::kOk;
}

IoResult DeleteFile(std::string_view name) {
  const std::string path = PathOf(name);
  if (HasWildcard(path)) return io::kFileNotFound;
  const DWORD attributes = AttributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return LastResult(Access::kWriting);
  }
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) {
    return io::kAccessDenied;
  }
  if (!DeleteFileA(path.c_str())) return LastResult(Access::kWriting);
  return io::kOk;
}

IoResult RenameFile(std::string_view from, std::string_view to) {
  const std::string source = PathOf(from);
  const std::string target = PathOf(to);
  if (HasWildcard(source) || HasWildcard(target)) return io::kFileNotFound;
  if (AttributesOf(source) == INVALID_FILE_ATTRIBUTES) {
    return LastResult(Access::kWriting);
  }
  // DOS never replaces a file, nor does a rename here: MoveFileEx without
  // MOVEFILE_REPLACE_EXISTING refuses one that appears after this check too.
  if (AttributesOf(target) != INVALID_FILE_ATTRIBUTES) {
    return io::kAccessDenied;
  }
  // Write-through: the move is on the disk when the call returns, as a
  // directory sync makes it on POSIX.
  if (!MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return LastResult(Access::kWriting);
  }
  return io::kOk;
}

bool FindFirst(std::string_view name) {
  const std::string path = PathOf(name);
  if (path.empty()) return false;
  // The system's own directory search: '*' and '?' match as in DOS, and a
  // name without a dot matches "*.*" and "NAME.*".
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const std::string_view entry_name(entry.cFileName);
    found = entry_name != "." && entry_name != "..";
  } while (!found && FindNextFileA(search, &entry));
  FindClose(search);
  return found;
}

bool SameFile(std::string_view a, std::string_view b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return IdentityOf(PathOf(a), &first) && IdentityOf(PathOf(b), &second) &&
         SameIdentity(first, second);
}

namespace {

// The full path the system makes of a name; empty when it cannot.
std::string FullPathOf(const std::string& name) {
  char full[MAX_PATH];
  const DWORD size = GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
  if (size == 0 || size >= MAX_PATH) return {};
  return std::string(full, size);
}

}  // namespace

// Links are rare here, and a name differs from another only by its letters
// or the way its path is written.
bool SameEntry(std::string_view a, std::string_view b) {
  const std::string first = FullPathOf(PathOf(a));
  return !first.empty() &&
         EqualIgnoringAsciiCase(first, FullPathOf(PathOf(b)));
}

bool SameFile(File file, std::string_view name) {
  BY_HANDLE_FILE_INFORMATION open_info;
  BY_HANDLE_FILE_INFORMATION named_info;
  return IdentityOf(HandleOf(file), &open_info) &&
         IdentityOf(PathOf(name), &named_info) &&
         SameIdentity(open_info, named_info);
}

}  // namespace platform

// Tests of the Windows platform layer, run under Wine in the cross build.
// Each test works in its own temporary directory, made the current directory
// for the test. Files are made and read back with plain Win32 calls, so the
// code under test builds none of the state it is checked against.
#include <windows.h>
// After windows.h: these would rename the functions of platform.h.
#undef DeleteFile

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace internal {
// Defined in platform_win32.cc for this test.
IoResult ResultOfError(unsigned long error, bool writing);
void ControlEvent(unsigned long event);
}  // namespace internal

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

class Win32Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    for (unsigned attempt = 0; directory_.empty() && attempt < 100; ++attempt) {
      const std::string name = std::string(temp) + "platform_win32_test." +
                               std::to_string(GetCurrentProcessId()) + "." +
                               std::to_string(GetTickCount64() + attempt);
      if (CreateDirectoryA(name.c_str(), nullptr)) directory_ = name;
    }
    ASSERT_FALSE(directory_.empty());
    char previous[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof previous, previous), 0u);
    previous_ = previous;
    ASSERT_TRUE(SetCurrentDirectoryA(directory_.c_str()));
  }

  void TearDown() override {
    if (directory_.empty()) return;
    SetCurrentDirectoryA(previous_.c_str());
    // Read-only files cannot be removed as they are.
    std::error_code ignored;
    for (const auto& entry :
         fs::recursive_directory_iterator(directory_, ignored)) {
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(directory_, ignored);
  }

  static void MakeFile(const std::string& name, const std::string& bytes,
                       DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    const HANDLE handle =
        CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << name << ": " << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(handle, bytes.data(),
                            static_cast<DWORD>(bytes.size()), &written,
                            nullptr));
    ASSERT_EQ(written, bytes.size());
    ASSERT_TRUE(CloseHandle(handle));
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), attributes));
  }

  static void MakeDirectory(const std::string& name) {
    ASSERT_TRUE(CreateDirectoryA(name.c_str(), nullptr))
        << name << ": " << GetLastError();
  }

  static std::string Contents(const std::string& name) {
    const HANDLE handle =
        CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[256];
    DWORD count = 0;
    while (::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) &&
           count > 0) {
      bytes.append(buffer, count);
    }
    CloseHandle(handle);
    return bytes;
  }

  static bool Exists(const std::string& name) {
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // A handle value that was valid a moment ago and is closed now.
  static File ClosedFile() {
    const HANDLE handle =
        CreateFileA("CLOSED.TMP", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    return File{reinterpret_cast<std::intptr_t>(handle)};
  }

  std::string directory_;
  std::string previous_;
};

std::string ReadAll(File file, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  EXPECT_EQ(ReadFile(file, bytes.data(), size, &got), io::kOk);
  bytes.resize(got);
  return bytes;
}

void Write(File file, std::string_view bytes) {
  std::size_t written = 0;
  EXPECT_EQ(WriteFile(file, bytes.data(), bytes.size(), &written), io::kOk);
  EXPECT_EQ(written, bytes.size());
}

// ---------------------------------------------------------------- errors

TEST(ErrorTable, WindowsNumbersBelowOneHundredAreTheDosNumbers) {
  const struct {
    DWORD error;
    bool writing;
    IoResult result;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, false, io::kFileNotFound},
      {ERROR_PATH_NOT_FOUND, false, io::kPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, false, io::kTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, true, io::kAccessDenied},
      {ERROR_INVALID_HANDLE, false, io::kInvalidHandle},
      {ERROR_INVALID_ACCESS, false, io::kInvalidAccessCode},
      {ERROR_INVALID_DRIVE, false, io::kInvalidDrive},
      {ERROR_CURRENT_DIRECTORY, true, io::kCurrentDirectory},
      {ERROR_NOT_SAME_DEVICE, true, io::kNotSameDevice},
      {ERROR_WRITE_FAULT, true, io::kWriteFault},
      {ERROR_READ_FAULT, false, io::kReadFault},
      {ERROR_SHARING_VIOLATION, true, 32},
      {ERROR_HANDLE_DISK_FULL, true, io::kDiskFull},
      {ERROR_DISK_FULL, true, io::kDiskFull},
      {ERROR_FILE_EXISTS, true, io::kAccessDenied},
      {ERROR_ALREADY_EXISTS, true, io::kAccessDenied},
      {ERROR_INVALID_NAME, false, io::kPathNotFound},
      {ERROR_FILENAME_EXCED_RANGE, false, io::kPathNotFound},
      {ERROR_BROKEN_PIPE, true, io::kWriteFault},
      {ERROR_NO_DATA, true, io::kWriteFault},
      {ERROR_BROKEN_PIPE, false, io::kReadFault},
      {ERROR_CALL_NOT_IMPLEMENTED, false, io::kInvalidFunction},
      {ERROR_INVALID_PARAMETER, true, 87},
      {ERROR_NOT_ENOUGH_QUOTA, true, io::kInvalidFunction},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::ResultOfError(c.error, c.writing), c.result)
        << "Windows error " << c.error;
  }
}

TEST_F(Win32Directory, FailedCallsGiveTheirDosNumbers) {
  MakeDirectory("SUB");
  MakeFile("THERE.DAT", "x");
  File file;
  EXPECT_EQ(OpenFile("NOFILE.DAT", OpenMode::kRead, &file), io::kFileNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(OpenFile("NODIR\\X.DAT", OpenMode::kRead, &file),
            io::kPathNotFound);
  EXPECT_EQ(OpenFile("NODIR/X.DAT", OpenMode::kCreate, &file),
            io::kPathNotFound);
  for (OpenMode mode :
       {OpenMode::kRead, OpenMode::kReadWrite, OpenMode::kCreate}) {
    EXPECT_EQ(OpenFile("SUB", mode, &file), io::kAccessDenied);
  }
  // Wildcards name no file, even where one would match.
  EXPECT_EQ(OpenFile("THERE.*", OpenMode::kRead, &file), io::kFileNotFound);
  EXPECT_EQ(OpenFile("THER?.DAT", OpenMode::kCreate, &file), io::kFileNotFound);
  EXPECT_EQ(DeleteFile("NOFILE.DAT"), io::kFileNotFound);
  EXPECT_EQ(DeleteFile("NODIR\\X.DAT"), io::kPathNotFound);
  EXPECT_EQ(DeleteFile("SUB"), io::kAccessDenied);
  EXPECT_EQ(DeleteFile("THERE.*"), io::kFileNotFound);
  EXPECT_EQ(RenameFile("NOFILE.DAT", "NEW.DAT"), io::kFileNotFound);
  EXPECT_EQ(RenameFile("THERE.DAT", "NODIR\\NEW.DAT"), io::kPathNotFound);
  EXPECT_EQ(Contents("THERE.DAT"), "x");
}

TEST_F(Win32Directory, ClosedHandleIsAHandleError) {
  const File closed = ClosedFile();
  char byte;
  std::size_t count = 99;
  EXPECT_EQ(ReadFile(closed, &byte, 1, &count), io::kInvalidHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(WriteFile(closed, "x", 1, &count), io::kInvalidHandle);
  // An empty write still reaches the system.
  EXPECT_EQ(WriteFile(closed, "", 0, &count), io::kInvalidHandle);
  std::uint64_t value;
  EXPECT_EQ(FileLength(closed, &value), io::kInvalidHandle);
  EXPECT_EQ(FilePosition(closed, &value), io::kInvalidHandle);
  EXPECT_EQ(CloseFile(closed), io::kInvalidHandle);
}

// ---------------------------------------------------------------- read-only

TEST_F(Win32Directory, ReadOnlyFileIsReadButNeverWrittenDeletedOrEmptied) {
  MakeFile("LOCKED.BBS", "keep", FILE_ATTRIBUTE_READONLY);
  File file;
  ASSERT_EQ(OpenFile("LOCKED.BBS", OpenMode::kRead, &file), io::kOk);
  EXPECT_EQ(ReadAll(file, 16), "keep");
  EXPECT_EQ(CloseFile(file), io::kOk);
  // Checked by the layer itself: Wine lets root write a read-only file, and
  // so does Windows for some accounts.
  EXPECT_EQ(OpenFile("LOCKED.BBS", OpenMode::kReadWrite, &file),
            io::kAccessDenied);
  EXPECT_EQ(OpenFile("locked.bbs", OpenMode::kCreate, &file),
            io::kAccessDenied);
  EXPECT_EQ(OpenFile("LOCKED.BBS", OpenMode::kCreatePrivate, &file),
            io::kAccessDenied);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(DeleteFile("LOCKED.BBS"), io::kAccessDenied);
  EXPECT_EQ(Contents("LOCKED.BBS"), "keep");
  // A rename was allowed on DOS; the attribute goes with the file.
  EXPECT_EQ(RenameFile("LOCKED.BBS", "LOCKED.BAK"), io::kOk);
  EXPECT_EQ(GetFileAttributesA("LOCKED.BAK") & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

// ---------------------------------------------------------------- case

TEST_F(Win32Directory, NamesInAnyCaseReachTheFileSpelledInAnother) {
  MakeDirectory("Sub");
  MakeFile("Sub\\UserLog.Bbs", "log");
  MakeFile("OTHER.BBS", "other");
  File file;
  ASSERT_EQ(OpenFile("SUB\\USERLOG.BBS", OpenMode::kRead, &file), io::kOk);
  EXPECT_EQ(ReadAll(file, 16), "log");
  EXPECT_TRUE(SameFile(file, "sub/userlog.bbs"));
  EXPECT_FALSE(SameFile(file, "OTHER.BBS"));
  EXPECT_EQ(CloseFile(file), io::kOk);

  // The one entry, in its real spelling, after the directory part as given.
  EXPECT_EQ(CaseVariants("sub\\USERLOG.BBS"),
            std::vector<std::string>{"sub\\UserLog.Bbs"});
  EXPECT_EQ(CaseVariants("other.bbs"), std::vector<std::string>{"OTHER.BBS"});
  EXPECT_TRUE(CaseVariants("missing.bbs").empty());
  EXPECT_TRUE(CaseVariants("*.BBS").empty());
  EXPECT_TRUE(CaseVariants("sub\\..").empty());

  EXPECT_TRUE(SameFile("Sub\\UserLog.Bbs", "SUB/USERLOG.BBS"));
  EXPECT_FALSE(SameFile("OTHER.BBS", "SUB\\USERLOG.BBS"));
  EXPECT_FALSE(SameFile("OTHER.BBS", "MISSING.BBS"));
  EXPECT_FALSE(SameFile("OTHER.*", "OTHER.BBS"));
  EXPECT_TRUE(FindFirst("sub\\userlog.bbs"));
  EXPECT_FALSE(IsPipeOrDevice("sub\\userlog.bbs"));
}

// ---------------------------------------------------------------- rename

TEST_F(Win32Directory, RenameNeverReplacesAFile) {
  MakeFile("USERLOG.BBS", "new");
  MakeFile("ULOGBBS.BAK", "old");
  EXPECT_EQ(RenameFile("USERLOG.BBS", "ULOGBBS.BAK"), io::kAccessDenied);
  EXPECT_EQ(RenameFile("USERLOG.BBS", "ulogbbs.bak"), io::kAccessDenied);
  EXPECT_EQ(Contents("USERLOG.BBS"), "new");
  EXPECT_EQ(Contents("ULOGBBS.BAK"), "old");

  EXPECT_EQ(DeleteFile("ulogbbs.bak"), io::kOk);
  EXPECT_FALSE(Exists("ULOGBBS.BAK"));
  EXPECT_EQ(RenameFile("userlog.bbs", "ULOGBBS.BAK"), io::kOk);
  EXPECT_FALSE(Exists("USERLOG.BBS"));
  EXPECT_EQ(Contents("ULOGBBS.BAK"), "new");
}

// ---------------------------------------------------------------- syncs

// FlushFileBuffers needs a handle that may write: one that may only read is
// refused, which shows each sync reached the system rather than returning
// at once.
TEST_F(Win32Directory, SyncsFlushTheFileThroughTheSystem) {
  File file;
  ASSERT_EQ(OpenFile("OUT.TXT", OpenMode::kCreate, &file), io::kOk);
  Write(file, "durable");
  EXPECT_EQ(SyncFile(file), io::kOk);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(SyncNamedFile("out.txt"), io::kOk);
  EXPECT_EQ(SyncNamedFile("NOFILE.TXT"), io::kFileNotFound);
  ASSERT_EQ(OpenFile("OUT.TXT", OpenMode::kRead, &file), io::kOk);
  EXPECT_EQ(SyncFile(file), io::kAccessDenied);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(SyncFile(ClosedFile()), io::kInvalidHandle);
  EXPECT_EQ(SyncDirectoryOf("OUT.TXT"), io::kOk);
  EXPECT_EQ(Contents("OUT.TXT"), "durable");
}

// No call swaps two names here, so --restore goes in renames, and tells
// where a stopped one got to by the files' identities.
TEST_F(Win32Directory, NamesAreSwappedInStepsAndFilesKnownByIdentity) {
  MakeFile("USERLOG.BBS", "new");
  MakeFile("ULOGBBS.BAK", "old");
  EXPECT_EQ(ExchangeNames("USERLOG.BBS", "ULOGBBS.BAK"), io::kInvalidFunction);
  const std::string log = FileIdentity("USERLOG.BBS");
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(FileIdentity("userlog.bbs"), log);
  EXPECT_NE(FileIdentity("ULOGBBS.BAK"), log);
  EXPECT_EQ(FileIdentity("NOFILE.TXT"), "");
  EXPECT_EQ(RenameFile("USERLOG.BBS", "ULOGBBS.TMP"), io::kOk);
  EXPECT_EQ(FileIdentity("ULOGBBS.TMP"), log);
}

// ---------------------------------------------------------------- positions

TEST_F(Win32Directory, TruncateCutsAndTheNextWriteFollowsOn) {
  File file;
  ASSERT_EQ(OpenFile("OUT.TXT", OpenMode::kCreate, &file), io::kOk);
  Write(file, "abcdefghij");
  std::uint64_t value = 0;
  EXPECT_EQ(FileLength(file, &value), io::kOk);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(TruncateFile(file, 4), io::kOk);
  EXPECT_EQ(FilePosition(file, &value), io::kOk);
  EXPECT_EQ(value, 4u);
  Write(file, "XY");
  EXPECT_EQ(FileLength(file, &value), io::kOk);
  EXPECT_EQ(value, 6u);
  EXPECT_FALSE(WritesAtEnd(file));
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Contents("OUT.TXT"), "abcdXY");
}

TEST_F(Win32Directory, CreateEmptiesAnExistingFileAndKeepsItsAttributes) {
  MakeFile("OUT.TXT", "old contents", FILE_ATTRIBUTE_HIDDEN);
  File file;
  ASSERT_EQ(OpenFile("out.txt", OpenMode::kCreate, &file), io::kOk);
  Write(file, "new");
  EXPECT_EQ(CopyPermissions("OUT.TXT", file), io::kOk);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Contents("OUT.TXT"), "new");
  EXPECT_NE(GetFileAttributesA("OUT.TXT") & FILE_ATTRIBUTE_HIDDEN, 0u);
  // A private file is made as any other here.
  ASSERT_EQ(OpenFile("PRIVATE.TXT", OpenMode::kCreatePrivate, &file), io::kOk);
  Write(file, "secret");
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Contents("PRIVATE.TXT"), "secret");
}

TEST_F(Win32Directory, ReadsStopShortOnlyAtTheEndAndSeekMovesThePosition) {
  MakeFile("DATA.BIN", std::string("0123456789"));
  File file;
  ASSERT_EQ(OpenFile("DATA.BIN", OpenMode::kReadWrite, &file), io::kOk);
  EXPECT_EQ(ReadAll(file, 4), "0123");
  EXPECT_EQ(SeekFile(file, 8), io::kOk);
  EXPECT_EQ(ReadAll(file, 4), "89");
  EXPECT_EQ(ReadAll(file, 4), "");
  EXPECT_EQ(SeekFile(file, 2), io::kOk);
  Write(file, "ab");
  std::uint64_t position = 0;
  EXPECT_EQ(FilePosition(file, &position), io::kOk);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(SeekFile(file, UINT64_MAX), io::kReadPastEnd);
  EXPECT_EQ(CloseFile(file), io::kOk);
  EXPECT_EQ(Contents("DATA.BIN"), "01ab456789");
}

// ---------------------------------------------------------------- pipes

TEST(Pipes, HaveNoPositionAndEndWhenTheWriterGoes) {
  HANDLE read_end;
  HANDLE write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const File reader{reinterpret_cast<std::intptr_t>(read_end)};
  const File writer{reinterpret_cast<std::intptr_t>(write_end)};
  Write(writer, "abc");
  // An empty write is not sent down a pipe: the reader would take it for
  // the end.
  std::size_t count = 0;
  EXPECT_EQ(WriteFile(writer, "", 0, &count), io::kOk);
  std::uint64_t value = 99;
  EXPECT_EQ(FileLength(writer, &value), io::kOk);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(FilePosition(writer, &value), io::kInvalidFunction);
  EXPECT_EQ(SeekFile(reader, 0), io::kInvalidFunction);
  EXPECT_EQ(TruncateFile(writer, 0), io::kInvalidFunction);
  EXPECT_EQ(CloseFile(writer), io::kOk);
  EXPECT_EQ(ReadAll(reader, 10), "abc");
  EXPECT_EQ(CloseFile(reader), io::kOk);

  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  EXPECT_EQ(WriteFile(File{reinterpret_cast<std::intptr_t>(write_end)}, "x", 1,
                      &count),
            io::kWriteFault);
  CloseHandle(write_end);
}

// ---------------------------------------------------------------- lookups

TEST_F(Win32Directory, PipesAndDevicesAreNeitherFilesNorDirectories) {
  MakeFile("PLAIN.TXT", "x");
  MakeDirectory("DIR");
  EXPECT_TRUE(IsPipeOrDevice("NUL"));
  EXPECT_TRUE(IsPipeOrDevice("nul"));
  const char* pipe_name = "\\\\.\\pipe\\userkit_platform_test";
  const HANDLE pipe = CreateNamedPipeA(pipe_name, PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(IsPipeOrDevice(pipe_name));
  CloseHandle(pipe);
  EXPECT_FALSE(IsPipeOrDevice("PLAIN.TXT"));
  EXPECT_FALSE(IsPipeOrDevice("DIR"));
  EXPECT_FALSE(IsPipeOrDevice("MISSING.TXT"));
  EXPECT_FALSE(IsPipeOrDevice("*.TXT"));
  EXPECT_FALSE(IsPipeOrDevice(""));
}

TEST_F(Win32Directory, FindFirstSearchesAsDosDid) {
  EXPECT_FALSE(FindFirst("*"));  // "." and ".." are not entries
  EXPECT_FALSE(FindFirst(""));
  MakeFile("NODOT", "");
  MakeFile("USERS.TXT", "");
  MakeDirectory("SUB");
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"*.*", true},         {"NODOT.*", true},   {"nodot", true},
      {"USERS.TXT", true},   {"users.???", true}, {"U*.TXT", true},
      {"SUB", true},         {"X*.*", false},     {"USERS.BBS", false},
      {"NODIR\\*.*", false}, {"SUB\\*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFirst(c.name), c.found) << c.name;
  }
}

// ---------------------------------------------------------------- handles

// Runs only as the child of the test below: starts the platform layer, writes
// a data file between screen lines and ends. With "stale", it first gives its
// standard handles the value of a handle it has just closed, which is the
// value its next file is most likely to get, as a parent can hand a program
// a handle value that names nothing in it.
TEST(StandardHandlesChild, WritesDataBetweenScreenLines) {
  char directory[MAX_PATH];
  char how[16] = "";
  if (GetEnvironmentVariableA("USERKIT_CHILD_DIRECTORY", directory,
                              sizeof directory) == 0) {
    GTEST_SKIP() << "run as a child process only";
  }
  GetEnvironmentVariableA("USERKIT_CHILD_HANDLES", how, sizeof how);
  SetCurrentDirectoryA(directory);
  // "stale N": the last of N handles just closed, so that whatever the
  // platform layer opens for itself first, one of the runs gives the data
  // file that value.
  if (std::string_view(how).starts_with("stale")) {
    std::vector<HANDLE> opened;
    for (int i = std::atoi(how + 5); i > 0; --i) {
      opened.push_back(CreateFileA("NUL", GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    }
    for (HANDLE handle : opened) CloseHandle(handle);
    const HANDLE closed = opened.back();
    for (DWORD which :
         {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      SetStdHandle(which, closed);
    }
  }
  StartProcess(0, nullptr);
  ConsoleWrite("screen before\n");
  File file;
  if (OpenFile("DATA.TXT", OpenMode::kCreate, &file) != io::kOk) {
    EndProcess(10);
  }
  ConsoleWrite("screen between\n");
  std::size_t written = 0;
  WriteFile(file, "data", 4, &written);
  WriteFile(StandardOutput(), "output\r\n", 8, &written);
  ConsoleWrite("screen after\n");
  CloseFile(file);
  EndProcess(0);
}

// A program started with its standard handles missing, or holding values
// that name nothing in it, writes its screen and standard output nowhere,
// never into a file it opens later. (Wine hands a child no handle at all for
// one it cannot carry over, so the stale values are made by the child.)
TEST_F(Win32Directory, MissingStandardHandlesNeverReachADataFile) {
  char program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  ASSERT_TRUE(
      SetEnvironmentVariableA("USERKIT_CHILD_DIRECTORY", directory_.c_str()));
  for (const char* how : {"missing", "stale1", "stale2", "stale3", "stale4"}) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(SetEnvironmentVariableA("USERKIT_CHILD_HANDLES", how));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process{};
    std::string line = std::string("\"") + program +
                       "\" --gtest_filter=StandardHandlesChild.*";
    ASSERT_TRUE(CreateProcessA(program, line.data(), nullptr, nullptr, FALSE,
                               DETACHED_PROCESS, nullptr, nullptr, &startup,
                               &process));
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Contents("DATA.TXT"), "data");
    DeleteFileA("DATA.TXT");
  }
  SetEnvironmentVariableA("USERKIT_CHILD_DIRECTORY", nullptr);
  SetEnvironmentVariableA("USERKIT_CHILD_HANDLES", nullptr);
}

// ---------------------------------------------------------------- stop

// Runs only as the child of the test below: a Ctrl-C event arrives while the
// process waits to read a pipe that stays empty, or to write one that stays
// full. Ends with 42 from the stop handler, or with 100 plus the read's or
// write's result and 50 more when the keyboard then reads Ctrl-C.
TEST(StopChild, WaitsOnAPipeWhenCtrlCArrives) {
  char how[16] = "";
  if (GetEnvironmentVariableA("USERKIT_CHILD_STOP", how, sizeof how) == 0) {
    GTEST_SKIP() << "run as a child process only";
  }
  StartProcess(0, nullptr);
  const std::string_view mode(how);
  if (mode.ends_with("handler")) SetStopHandler([] { EndProcess(42); });
  HANDLE read_end;
  HANDLE write_end;
  if (!CreatePipe(&read_end, &write_end, nullptr, 4096)) EndProcess(1);
  const HANDLE event_thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        Sleep(300);
        internal::ControlEvent(CTRL_C_EVENT);
        return 0;
      },
      nullptr, 0, nullptr);
  if (event_thread == nullptr) EndProcess(2);
  IoResult result;
  std::size_t count = 0;
  if (mode.starts_with("read")) {
    char buffer[16];
    result = ReadFile(File{reinterpret_cast<std::intptr_t>(read_end)}, buffer,
                      sizeof buffer, &count);
  } else {
    static char block[1 << 20];
    result = WriteFile(File{reinterpret_cast<std::intptr_t>(write_end)}, block,
                       sizeof block, &count);
  }
  EndProcess(
      static_cast<std::uint8_t>(100 + result + (PollKey() == 3 ? 50 : 0)));
}

// A stop that arrives while a file call waits on a pipe cancels the wait:
// the stop handler ends the run, or without one the call fails and the next
// poll reads Ctrl-C, as the stop signals do on POSIX.
TEST(StopEvent, BreaksAWaitOnAPipe) {
  char program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, program, sizeof program), 0u);
  const struct {
    const char* how;
    DWORD code;
  } cases[] = {
      {"read-handler", 42},
      {"write-handler", 42},
      {"read", 100 + io::kReadFault + 50},
      {"write", 100 + io::kWriteFault + 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    ASSERT_TRUE(SetEnvironmentVariableA("USERKIT_CHILD_STOP", c.how));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line =
        std::string("\"") + program + "\" --gtest_filter=StopChild.*";
    ASSERT_TRUE(CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process));
    const DWORD waited = WaitForSingleObject(process.hProcess, 10000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "still waiting on the pipe";
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, c.code);
  }
  SetEnvironmentVariableA("USERKIT_CHILD_STOP", nullptr);
}

// ---------------------------------------------------------------- process

TEST(SecureRandom, FillsTheBufferWithFreshBytes) {
  unsigned char first[32] = {};
  unsigned char second[32] = {};
  ASSERT_TRUE(SecureRandom(first, sizeof first));
  ASSERT_TRUE(SecureRandom(second, sizeof second));
  EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
  EXPECT_TRUE(SecureRandom(nullptr, 0));
}

TEST(StandardOutput, IsTheProcessesOwnOutputHandle) {
  EXPECT_EQ(StandardOutput().handle,
            reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
  EXPECT_TRUE(StandardOutput().IsOpen());
}

TEST(Clock, NeverGoesBack) {
  const std::uint64_t first = MonotonicMillis();
  Sleep(20);
  const std::uint64_t second = MonotonicMillis();
  EXPECT_GE(second, first + 10);
}

}  // namespace
}  // namespace platform

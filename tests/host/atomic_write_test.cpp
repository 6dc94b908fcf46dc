/*
 * Runs write_file_atomically against real files in a temporary folder. An empty return string
 * means success, and other text is the error. The tests cover replacement, kept permissions,
 * several ways to fail, and a writer killed part-way; in the last two the earlier content has to
 * survive whole, unless the killed writer had already finished replacing it.
 */
#include "atomic_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace fs = std::filesystem;

TEST(AtomicWrite, CreatesAndReplacesLeavingNoTemporaryFiles) {
  TempDir tmp;
  const std::string file = tmp / "board.pinwhirl";
  ASSERT_EQ(pinwhirl::write_file_atomically(file, "first"), "");
  EXPECT_EQ(read_text(file), "first");
  const std::string big(3 * 1024 * 1024, 'z');
  ASSERT_EQ(pinwhirl::write_file_atomically(file, big), "");
  EXPECT_EQ(read_text(file), big);
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would end after "a".
  ASSERT_EQ(pinwhirl::write_file_atomically(file, std::string("a\0b", 3)), "");
  EXPECT_EQ(read_text(file), std::string("a\0b", 3));
  int entries = 0;
  // The comma expression adds 1 for each entry, and the void cast keeps the unused e from causing
  // a warning. A total of 1 means only the target is left.
  for (const auto& e : fs::directory_iterator(tmp.path())) entries += (void(e), 1);
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, KeepsThePermissionsOfTheReplacedFile) {
  TempDir tmp;
  const std::string file = tmp / "private.json";
  write_text(file, "old");
  chmod(file.c_str(), 0600);
  ASSERT_EQ(pinwhirl::write_file_atomically(file, "new"), "");
  struct stat st;
  stat(file.c_str(), &st);
  // The mask removes the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureLeavesTheOldContentIntact) {
  TempDir tmp;
  const std::string file = tmp / "board.pinwhirl";
  write_text(file, "precious");
  // The target is a folder: the final rename cannot replace it.
  fs::create_directories(tmp / "folder/child");
  EXPECT_NE(pinwhirl::write_file_atomically(tmp / "folder", "data"), "");
  // The folder cannot be written into.
  fs::create_directories(tmp / "readonly");
  write_text(tmp / "readonly/board.pinwhirl", "kept");
  // Mode 0500 lets the folder be read and entered, but no entry can be created or renamed in it,
  // although the file inside stays writable itself.
  chmod((tmp / "readonly").c_str(), 0500);
  if (geteuid() != 0) {  // root ignores folder permissions
    EXPECT_NE(pinwhirl::write_file_atomically(tmp / "readonly/board.pinwhirl", "lost?"), "");
    EXPECT_EQ(read_text(tmp / "readonly/board.pinwhirl"), "kept");
  }
  // Write permission is given back so that the folder's content can be deleted again.
  chmod((tmp / "readonly").c_str(), 0700);
  EXPECT_NE(pinwhirl::write_file_atomically(tmp / "no/such/folder/x", "data"), "");
  EXPECT_EQ(read_text(file), "precious");
  // No temporary files are left behind by the failed attempts.
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// The three delays aim to stop the child at different stages of a 64 MiB write. Either full
// content is accepted because timing varies; the very different sizes make a partial file easy to
// recognise in the failure message.
TEST(AtomicWrite, AKilledWriterLeavesTheOldOrTheNewFileNeverAMix) {
  TempDir tmp;
  const std::string file = tmp / "board.pinwhirl";
  const std::string old_content(1024 * 1024, 'o');
  const std::string new_content(64 * 1024 * 1024, 'n');
  write_text(file, old_content);
  for (int delay_ms : {0, 5, 40}) {
    const pid_t child = fork();
    if (child == 0) {
      pinwhirl::write_file_atomically(file, new_content);
      // _exit leaves without running the destructor of the child's copy of tmp or the exit
      // handlers inherited from the test program.
      _exit(0);
    }
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    kill(child, SIGKILL);
    // Waiting ensures the child is gone before the file is read, and frees its process entry.
    // Until then the pid cannot be reused, so the kill above is harmless even if the child has
    // already finished.
    waitpid(child, nullptr, 0);
    const std::string seen = read_text(file);
    EXPECT_TRUE(seen == old_content || seen == new_content)
        << "size " << seen.size() << " after " << delay_ms << " ms";
    write_text(file, old_content);
  }
}

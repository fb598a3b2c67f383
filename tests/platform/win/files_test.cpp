/*
 * Exercises the win file helpers on a POSIX host. It covers path normalisation, existence checks,
 * whole-file reads and writes, private copies that will not go through links, and the naming of
 * temp folders and temp files. FilesTest gives each test its own folder made by mkdtemp and
 * deletes it afterwards. ScopedEnv lets the temp-folder tests change tmp, temp and TMPDIR and puts
 * them back when it goes out of scope. Several tests replay the random sequence with Randomize to
 * know a temp name in advance, or run writes under a small file size limit so that they fail part
 * way.
 */
#include "platform/win/files.h"

#include "platform/win/random.h"
#include "tests/support/file_limits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace win;

// A private folder per test, removed with everything in it.
class FilesTest : public ::testing::Test {
protected:
    // mkdtemp overwrites the six X's in place, so pattern itself becomes the new folder's name. A
    // null result stops the test before m_dir is set.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "files_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern + "/";
    }
    // rm -rf also removes the FIFOs, links, folders and mode-0 files the tests leave behind. The
    // single quotes keep a path that contains spaces as one argument.
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    // Only builds the name inside the test's folder; nothing is created on disk.
    std::string path(const char* name) const { return m_dir + name; }

    // Always ends in '/', so path() and the tests can append a bare file name to it.
    std::string m_dir;
};

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
public:
    // Each call pushes the variable's state from before the call, so setting one name several
    // times saves several entries. A null value unsets the variable instead of setting it.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The getenv result is copied into a std::string at once, because the setenv or unsetenv
        // below may invalidate that pointer.
        m_saved.push_back({name, old != nullptr, old ? old : ""});
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores in reverse order. When one name was set several times, its earliest saved entry,
    // the state from before the scope, is applied last and wins.
    ~ScopedEnv() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        // Separates "unset" from "set to empty", since value is "" in both cases.
        bool had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

// Each case pairs an input with the expected output. Backslashes become '/', surrounding spaces
// are trimmed, and repeated separators are reduced, with the exceptions that the inline notes
// give. A string that is blank after trimming gives "".
TEST(NormalizePath, LinuxRule) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/home/user/pic.png", "/home/user/pic.png"},
        {"\\home\\user\\pic.png", "/home/user/pic.png"},
        {"  /tmp/a.png  ", "/tmp/a.png"},
        {"/home//user///pic.png", "/home/user/pic.png"},
        {"\\home\\\\user\\pic.png", "/home/user/pic.png"},
        {"////server/share/a", "//server/share/a"},
        {"\\\\\\\\server\\share", "//server/share"},
        {"//server//share", "//server/share"},
        {"a//b", "a//b"}, // the first two characters are kept as they are
        {"ab//c//d", "ab/c/d"},
        {"///", "///"}, // three characters or fewer are left alone
        {"////", "//"},
        {"a\\\\", "a//"},
        {"", ""},
        {"   ", ""},
        {"relative\\dir//f", "relative/dir/f"},
    };
    // The input is printed in quotes, so a failing blank or space-only case can still be seen in
    // the message.
    for (const auto& c : cases)
        EXPECT_EQ(NormalizePath(c.in), c.out) << '"' << c.in << '"';
}

// FileExists returns its argument for a file it accepts and "" for anything else, so every check
// compares against the path or against "".
TEST_F(FilesTest, FileExistsOnlyForReadableRegularFilesBelowTwoGiB) {
    std::string small = path("small.bin");
    ASSERT_TRUE(writeWholeFile(small, "abc", 3));
    EXPECT_EQ(FileExists(small), small);
    EXPECT_EQ(FileExists(path("missing")), "");
    EXPECT_EQ(FileExists(m_dir), "") << "a directory";
    EXPECT_EQ(FileExists(""), "");

    std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading with no writer would block, so this check also shows the test
    // does not hang.
    EXPECT_EQ(FileExists(fifo), "") << "must neither block nor accept a FIFO";

    // Sparse files, so the size costs no disk.
    for (int64_t size : {(int64_t{1} << 31) - 1, int64_t{1} << 31}) {
        std::string big = path("big");
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate grows the file with a hole instead of real data. Where that fails, the file
        // descriptor is closed and the whole test is skipped rather than failed.
        if (::ftruncate(fd, size) != 0) {
            ::close(fd);
            GTEST_SKIP() << "no sparse files here";
        }
        ::close(fd);
        // The two sizes are 2^31 - 1 = 2147483647, which is accepted, and 2^31 = 2147483648, which
        // is refused. So the limit sits exactly at 2 GiB.
        EXPECT_EQ(FileExists(big).empty(), size >= (int64_t{1} << 31)) << size;
    }

    // Root can read a file whose mode is 0, so the unreadable-file case only runs for other users.
    if (::geteuid() != 0) {
        std::string locked = path("locked");
        ASSERT_TRUE(writeWholeFile(locked, "x", 1));
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(FileExists(locked), "");
    }
}

TEST_F(FilesTest, DeleteQuietlyReadWriteAndCopy) {
    std::string a = path("a"), b = path("b");
    // Each byte is i * 7 cut to 8 bits. A copy that lost, repeated or shifted a block of the
    // 200000 bytes would not compare equal.
    std::vector<uint8_t> content(200000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(writeWholeFile(a, content));
    EXPECT_EQ(fileSize(a), 200000);
    ASSERT_TRUE(writeWholeFile(b, "old content that is longer", 26));
    // b already holds 26 old bytes. The comparison of the whole vector below shows the copy
    // replaced all of b rather than writing into it.
    ASSERT_TRUE(copyToPrivateFile(a, b));
    std::vector<uint8_t> read;
    ASSERT_TRUE(readWholeFile(b, read));
    EXPECT_EQ(read, content) << "copy replaces the whole destination";

    EXPECT_FALSE(copyToPrivateFile(a, a)) << "copy onto itself";
    // "./a" names the same file as a with a different spelling. Comparing the two strings alone
    // would not catch it.
    EXPECT_FALSE(copyToPrivateFile(a, m_dir + "./a"));
    ASSERT_TRUE(readWholeFile(a, read));
    EXPECT_EQ(read.size(), content.size()) << "and leaves the file intact";
    EXPECT_FALSE(copyToPrivateFile(path("missing"), b));
    EXPECT_FALSE(readWholeFile(path("missing"), read));
    // A failed read leaves the vector empty instead of keeping the 200000 bytes from the read
    // before.
    EXPECT_TRUE(read.empty());
    // Writing into a folder that does not exist fails, so writeWholeFile does not create missing
    // folders.
    EXPECT_FALSE(writeWholeFile(path("no/such/dir"), "x", 1));

    // deleteFileQuietly reports whether it removed a file. A second delete, a folder and "" all
    // give false, and fileSize reports -1 for the file that is gone.
    EXPECT_TRUE(deleteFileQuietly(a));
    EXPECT_FALSE(deleteFileQuietly(a));
    EXPECT_FALSE(deleteFileQuietly(m_dir)) << "never a directory";
    EXPECT_FALSE(deleteFileQuietly(""));
    EXPECT_EQ(fileSize(a), -1);
}

// The order of lookup is tmp, then temp, then TMPDIR, with "/tmp/" when none is usable. Values are
// trimmed and given a trailing '/' when they lack one.
TEST_F(FilesTest, TempFolderOrderAndTrailingSeparator) {
    ScopedEnv env;
    // All three are cleared first, so the host's own environment cannot decide the first result.
    env.set("tmp", nullptr);
    env.set("temp", nullptr);
    env.set("TMPDIR", nullptr);
    EXPECT_EQ(GetTempFolder(), "/tmp/");
    env.set("TMPDIR", "/var/tmp");
    EXPECT_EQ(GetTempFolder(), "/var/tmp/");
    env.set("temp", "  ");
    EXPECT_EQ(GetTempFolder(), "/var/tmp/") << "a blank value counts as unset";
    // " /t2/ " is trimmed and already ends in '/', so no second separator is added. It wins over
    // TMPDIR because temp comes earlier in the order.
    env.set("temp", " /t2/ ");
    EXPECT_EQ(GetTempFolder(), "/t2/");
    env.set("tmp", "/t1");
    EXPECT_EQ(GetTempFolder(), "/t1/");
}

// Each name is the temp folder followed by a decimal number below 100000000. The file is created
// at once, empty and with mode 0600, so later calls see the name as taken.
TEST_F(FilesTest, TempNamesAreDecimalCreatedExclusivelyAndPrivate) {
    ScopedEnv env;
    env.set("tmp", m_dir.c_str());
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string name = MakeTempFileName();
        // rfind(m_dir, 0) == 0 means the name starts with the folder. The leaf after it must then
        // be digits only.
        ASSERT_EQ(name.rfind(m_dir, 0), 0u) << name;
        std::string leaf = name.substr(m_dir.size());
        ASSERT_FALSE(leaf.empty());
        EXPECT_EQ(leaf.find_first_not_of("0123456789"), std::string::npos) << leaf;
        // The check above leaves only digits in leaf, so stoll parses the whole of it.
        EXPECT_LT(std::stoll(leaf), 100000000);
        struct stat info {};
        ASSERT_EQ(::stat(name.c_str(), &info), 0) << "the name is taken at once";
        // & 0777 drops the file-type bits, so only the permission bits are compared.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        // insert's second is false for a duplicate, which catches a name handed out twice in the
        // 50 calls.
        EXPECT_TRUE(names.insert(name).second) << "a taken name is never given again";
    }

    // With the sequence replayed, the names already present are skipped, not reused.
    Randomize(42);
    // Both calls start from seed 42 and so draw the same first candidate. first's file already
    // exists, so the second call must move on to another number.
    std::string first = MakeTempFileName();
    Randomize(42);
    std::string second = MakeTempFileName();
    EXPECT_NE(first, second);
    ASSERT_FALSE(second.empty());

    // A temp folder that does not exist gives "" rather than a name in a missing place.
    env.set("tmp", (m_dir + "missing-folder").c_str());
    EXPECT_EQ(MakeTempFileName(), "");
}

// TempFile removes its file when destroyed unless release() handed the path over. In the second
// block, file is also destroyed at the closing brace after being moved from, and it must not
// remove the file either.
TEST_F(FilesTest, TempFileDeletesUnlessReleased) {
    ScopedEnv env;
    env.set("tmp", m_dir.c_str());
    std::string kept;
    {
        TempFile gone = TempFile::create();
        ASSERT_TRUE(gone);
        EXPECT_FALSE(FileExists(gone.path()).empty());
        kept = gone.path();
    }
    EXPECT_EQ(FileExists(kept), "");
    {
        TempFile file = TempFile::create();
        // Moving transfers the file to moved, so only moved's release decides whether the file is
        // kept.
        TempFile moved = std::move(file);
        kept = moved.release();
    }
    EXPECT_EQ(FileExists(kept), kept);
}

// readWholeFile leaves bytes empty when it fails, so a missing file reads as "".
std::string contentOf(const std::string& file) {
    std::vector<uint8_t> bytes;
    readWholeFile(file, bytes);
    return std::string(bytes.begin(), bytes.end());
}

// lstat describes a link itself, not its target. The mask 07777 keeps the permission, setuid,
// setgid and sticky bits, and 0 stands for a path that is absent.
unsigned modeOf(const std::string& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A rewrite reaches the target only once all its content is written. Until then the old file, or
// no file, stays in place.
TEST_F(FilesTest, WholeFileWritesReplaceTheTargetOnlyWhenComplete) {
    std::string target = path("target"), link = path("link"), fresh = path("fresh");
    ASSERT_TRUE(writeWholeFile(target, "old", 3));
    ::chmod(target.c_str(), 0640);
    // The target was set to 0640 first, so the rewrite must carry that mode over to the file that
    // replaces the old one.
    ASSERT_TRUE(writeWholeFile(target, "new content", 11));
    EXPECT_EQ(contentOf(target), "new content");
    EXPECT_EQ(modeOf(target), 0640u) << "a replaced file keeps its permissions";
    {
        // A private file stays private while its new content is written.
        ::chmod(target.c_str(), 0600);
        // The writer's temp file starts out in the target's folder with the target's mode 0600.
        // New content is therefore never readable by others before commit puts it in the target's
        // place.
        AtomicFileWriter writer(target);
        ASSERT_TRUE(writer.ok());
        EXPECT_EQ(writer.tempPath().rfind(m_dir, 0), 0u) << "beside the target";
        EXPECT_EQ(modeOf(writer.tempPath()), 0600u);
        ASSERT_TRUE(writer.write("private", 7));
        ASSERT_TRUE(writer.commit());
        EXPECT_EQ(modeOf(target), 0600u);
        EXPECT_EQ(contentOf(target), "private");
    }

    // A link of our own is written through and stays a link.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(writeWholeFile(link, "through", 7));
    EXPECT_EQ(contentOf(target), "through");
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    // Had the write replaced the link with a regular file, lstat would not report a link here.
    EXPECT_TRUE(S_ISLNK(info.st_mode));

    // Writes that fail part way leave the old file, or none, and no stray file.
    const std::vector<std::string> before = test_support::folderEntries(m_dir);
    const std::vector<uint8_t> big(64 * 1024, 'x');
    // Each 64 KiB write is larger than the 1000-byte file size limit, so both must fail. Bit 1 in
    // the result marks a write to target that succeeded and bit 2 one to fresh, so 0 means neither
    // did.
    EXPECT_EQ(test_support::runWithFileSizeLimit(1000,
                                                 [&] {
                                                     return (writeWholeFile(target, big) ? 1 : 0) |
                                                            (writeWholeFile(fresh, big) ? 2 : 0);
                                                 }),
              0);
    EXPECT_EQ(contentOf(target), "through");
    EXPECT_EQ(FileExists(fresh), "");
    // An unchanged listing shows that no half-written temp file was left and that fresh was never
    // created.
    EXPECT_EQ(test_support::folderEntries(m_dir), before);
}

TEST_F(FilesTest, TargetsThatAreNoRegularFileAreRefused) {
    std::string fifo = path("fifo"), folder = path("folder"), dangling = path("dangling");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader keeps a write that wrongly opens the FIFO from blocking the test.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(path("nowhere").c_str(), dangling.c_str()), 0);
    const std::vector<std::string> before = test_support::folderEntries(m_dir);
    // nul holds an embedded '\0'. An API that took it as a C string would see only path("a"), and
    // the last check below would find a file named a.
    const std::string nul = path("a") + std::string(1, '\0') + "b";
    for (const std::string& target :
         {fifo, folder, folder + "/", dangling, std::string("/dev/null"), nul, std::string()}) {
        // Both the one-call write and the writer's constructor must refuse every target in the
        // list.
        EXPECT_FALSE(writeWholeFile(target, "x", 1)) << target;
        AtomicFileWriter writer(target);
        EXPECT_FALSE(writer.ok()) << target;
    }
    char byte = 0;
    // With no data waiting, read on the non-blocking reader returns 0 or -1, so a value of at most
    // 0 shows no byte arrived.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(::lstat(dangling.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(test_support::folderEntries(m_dir), before) << "nothing made, nothing replaced";
    EXPECT_EQ(FileExists(path("a")), "") << "a NUL never cuts the name short";
}

// copyToPrivateFile may replace only a missing name or a stale regular file. A link, to victim or
// to nowhere, and a folder at that name are refused. In every case victim must keep its content,
// and planted must not appear.
TEST_F(FilesTest, PrivateFilesNeverGoThroughALink) {
    std::string victim = path("victim"), source = path("source");
    ASSERT_TRUE(writeWholeFile(victim, "victim", 6));
    ASSERT_TRUE(writeWholeFile(source, "image bytes", 11));
    struct Case {
        const char* what;
        bool made;
    } cases[] = {{"nothing", true},
                 {"stale copy of ours", true},
                 {"link to victim", false},
                 {"dangling link", false},
                 {"folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = path("1234");
        // Each case starts clean, because the case before it may have left a file, link or folder
        // at "1234", or created planted.
        std::system(("rm -rf '" + name + "' '" + path("planted") + "'").c_str());
        const std::string what = c.what;
        if (what == "stale copy of ours") {
            ASSERT_TRUE(writeWholeFile(name, "stale", 5));
        }
        if (what == "link to victim") {
            ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
        }
        if (what == "dangling link") {
            ASSERT_EQ(::symlink(path("planted").c_str(), name.c_str()), 0);
        }
        if (what == "folder") {
            ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
        }

        EXPECT_EQ(copyToPrivateFile(source, name), c.made);
        EXPECT_EQ(contentOf(victim), "victim");
        // planted is the dangling link's target, so it would appear if the copy had followed that
        // link.
        EXPECT_EQ(FileExists(path("planted")), "");
        if (c.made) {
            EXPECT_EQ(contentOf(name), "image bytes");
            // The copy is private whatever file stood at the name before.
            EXPECT_EQ(modeOf(name), 0600u);
        }
    }

    // Only root can make a file of another user; there it is neither removed nor written.
    if (::geteuid() == 0) {
        std::string name = path("4321");
        ASSERT_TRUE(writeWholeFile(name, "theirs", 6));
        // 65534 is a uid and gid other than the running root's 0, which makes the file and the
        // link belong to another user.
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(copyToPrivateFile(source, name));
        EXPECT_EQ(contentOf(name), "theirs");

        std::string link = path("their-link");
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(writeWholeFile(link, "x", 1)) << "another user's link is not followed";
        EXPECT_EQ(contentOf(victim), "victim");
    }

    // A copy that fails part way is not left behind.
    std::vector<uint8_t> big(64 * 1024, 'x');
    ASSERT_TRUE(writeWholeFile(source, big));
    std::string copy = path("copy");
    // The lambda's false result comes back as 0. The 64 KiB source cannot fit under the 1000-byte
    // limit, so the copy has to fail part way.
    EXPECT_EQ(
        test_support::runWithFileSizeLimit(1000, [&] { return copyToPrivateFile(source, copy); }),
        0);
    EXPECT_EQ(FileExists(copy), "");
}

TEST_F(FilesTest, TempFilesWithContentSkipAPlantedLinkAndLeaveNoPartialFile) {
    ScopedEnv env;
    env.set("tmp", m_dir.c_str());
    std::string victim = path("victim");
    ASSERT_TRUE(writeWholeFile(victim, "victim", 6));
    Randomize(7);
    // This call shows which name seed 7 gives first. That file is then swapped for a link to
    // victim, and the same seed is replayed so that MakeTempFileWith meets the link on its first
    // try.
    std::string predicted = MakeTempFileName();
    ASSERT_FALSE(predicted.empty());
    ASSERT_EQ(::unlink(predicted.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), predicted.c_str()), 0);

    Randomize(7);
    std::string made = MakeTempFileWith("data", 4);
    ASSERT_FALSE(made.empty());
    // A different name shows the planted link was skipped rather than written through. victim's
    // unchanged content below confirms it.
    EXPECT_NE(made, predicted);
    EXPECT_EQ(contentOf(made), "data");
    EXPECT_EQ(modeOf(made), 0600u);
    EXPECT_EQ(contentOf(victim), "victim");

    const std::vector<std::string> before = test_support::folderEntries(m_dir);
    std::vector<uint8_t> big(64 * 1024, 'x');
    EXPECT_EQ(test_support::runWithFileSizeLimit(
                  1000, [&] { return MakeTempFileWith(big.data(), big.size()).empty() ? 0 : 1; }),
              0);
    // The same listing as before the limited write shows the temp file that could not be filled
    // was removed again.
    EXPECT_EQ(test_support::folderEntries(m_dir), before);
}

} // namespace

// A list saved whole or not at all: every failure of a save (a read-only
// folder, a full file system, the folder removed while saving) and a save
// called off leave no part of the new file and the earlier file as it was.

#include "support/TempTree.h"

#include "listops/ListFile.h"
#include "scan/Errors.h"
#include "scan/Stopped.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing_support::TempDir;

namespace {

// count lines "line k" of about width bytes each.
listops::ListLines Lines(std::size_t count, std::size_t width = 40)
{
    listops::ListLines lines;
    lines.count = count;
    lines.header = "header\n";
    lines.maker = [width] {
        return [width](std::size_t k, std::string& out) {
            std::string line = "line " + std::to_string(k) + " ";
            line.resize(width - 1, 'x');
            out += line + "\n";
        };
    };
    return lines;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A small file system of its own at folder (as root): tmpfs of size bytes.
bool MountSmall(const std::string& folder, std::size_t size, bool readOnly = false)
{
    if (geteuid() != 0)
        return false;
    const std::string options = "size=" + std::to_string(size);
    return mount("tmpfs", folder.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

} // namespace

TEST(SaveListFile, WritesEveryLineInOrderAndKeepsTheEarlierFilesPermissions)
{
    TempDir t;
    const std::string path = t / "list \xff\xfe.csv"; // a name of bytes that are not UTF-8
    std::ofstream(path) << "earlier";
    chmod(path.c_str(), 0640);
    std::vector<std::size_t> progress;
    listops::SaveListFile(path, Lines(300000), [&](std::size_t k) { progress.push_back(k); }, {});
    const std::string saved = testing_support::ReadWhole(path);
    ASSERT_EQ(saved.size(), 7 + 300000u * 40);
    EXPECT_EQ(saved.substr(0, 7 + 40), "header\nline 0 " + std::string(32, 'x') + "\n");
    EXPECT_EQ(saved.substr(7 + 299999u * 40, 12), "line 299999 ");
    EXPECT_EQ(progress.back(), 300000u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"list \xff\xfe.csv"})) << "no temporary file is left";
}

// Each way a save can fail says why, leaves no half file and the earlier
// file as it was.
TEST(SaveListFile, AFailedSaveSaysWhyAndLeavesTheEarlierFileAsItWas)
{
    struct Case {
        const char* what;
        const char* reason; // in the message
        // Makes the failure happen, in folder; false: cannot be made here.
        std::function<bool(const std::string& folder)> before;
        // Runs while the save is under way.
        std::function<void(const std::string& folder)> during;
        bool folderStays = true;
    };
    const std::vector<Case> cases = {
        {"a read-only folder", geteuid() == 0 ? "Read-only file system" : "Permission denied",
         [](const std::string& folder) {
             if (geteuid() != 0)
                 return chmod(folder.c_str(), 0555) == 0;
             // Root writes into any folder: a file system mounted read-only stops it.
             if (!MountSmall(folder, 1 << 20))
                 return false;
             std::ofstream(folder + "list.csv") << "earlier";
             return mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
         },
         nullptr},
        {"a full file system", "No space left on device",
         [](const std::string& folder) {
             return MountSmall(folder, 256 * 1024) && (std::ofstream(folder + "list.csv") << "earlier", true);
         },
         nullptr},
        {"the folder removed while saving", "No such file or directory", nullptr,
         [](const std::string& folder) { testing_support::RemoveTree(folder); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const std::string folder = t / "out/";
        mkdir(folder.c_str(), 0755);
        std::ofstream(folder + "list.csv") << "earlier";
        if (c.before && !c.before(folder)) {
            std::printf("skipped: %s cannot be made here (needs root)\n", c.what);
            continue;
        }
        bool ran = false;
        const auto progress = [&](std::size_t) {
            if (c.during && !ran)
                c.during(folder);
            ran = true;
        };
        try {
            listops::SaveListFile(folder + "list.csv", Lines(400000), progress, {});
            ADD_FAILURE() << "the save went through";
        } catch (const scan::Exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(folder + "list.csv"), std::string::npos) << e.what();
        }
        if (c.folderStays) {
            EXPECT_EQ(Names(folder), (std::vector<std::string>{"list.csv"}));
            EXPECT_EQ(testing_support::ReadWhole(folder + "list.csv"), "earlier");
        } else {
            EXPECT_NE(access(folder.c_str(), F_OK), 0);
        }
        umount2(folder.c_str(), MNT_DETACH);
        chmod(folder.c_str(), 0755);
    }
}

// A save called off while under way leaves nothing of it.
TEST(SaveListFile, ASaveCalledOffLeavesNothingOfIt)
{
    TempDir t;
    const std::string path = t / "list.tsv";
    std::ofstream(path) << "earlier";
    std::stop_source stop;
    EXPECT_THROW(listops::SaveListFile(path, Lines(400000), [&](std::size_t) { stop.request_stop(); }, stop.get_token()),
                 scan::Stopped);
    EXPECT_EQ(Names(t.path()), (std::vector<std::string>{"list.tsv"}));
    EXPECT_EQ(testing_support::ReadWhole(path), "earlier");
}

/*
 * End-to-end tests that drive a running agent from the monitor side of the shared block. Each test
 * posts a request (ADD, DELETE, START, STOP, MAKE, CLEAR, UPDATE, REINIT or OPEN) and calls Sync
 * to collect the agent's reports. It then checks the list's sections and values, the version files
 * under the home folder's backup tree, and the agent's printed output. A version may be made on a
 * folder's watch thread rather than by the request itself, so several tests wait for VersionNum to
 * reach a value before checking. Two parameterized tables cover when a request is echoed and which
 * UPDATE records are refused.
 */
#include "AgentFixture.h"
#include "common/TestSupport.h"
#include "platform/NamedMapping.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace morvane;
using namespace morvane::e2e;
namespace fs = std::filesystem;

namespace {

// True when the list holds a section named exactly by path. Folders are looked up with their
// trailing slash, as the tests pass them.
bool Listed(const test::TestEnv& env, const std::string& path)
{
    const auto sections = ListSections(env);
    return std::find(sections.begin(), sections.end(), path) != sections.end();
}

// Version files below an item's backup folder.
std::vector<std::string> VersionFiles(const test::TestEnv& env, const std::string& fileId)
{
    // Returns the sorted full paths of every regular file below backup/<fileId> in the home
    // folder, or an empty vector when that folder does not exist. The tests read the sorted order
    // as oldest version first.
    std::vector<std::string> files;
    const fs::path root = env.Home() + "backup/" + fileId;
    if (!fs::exists(root))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// True when a line of a program's output tells of a box whose text holds both parts.
bool BoxNaming(const std::string& output, const std::string& part, const std::string& other)
{
    // Scans one line at a time, and the last line needs no newline. Both parts must share a line
    // with the BOX marker: a path on one BOX line and the reason on the next gives false.
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        if (line.find("BOX ") != std::string::npos && line.find(part) != std::string::npos &&
            line.find(other) != std::string::npos)
            return true;
        // Step past the newline. When end equals output.size(), this ends the loop.
        start = end + 1;
    }
    return false;
}

// Adds a helper to AgentTest, whose env, mon and agent members every test here uses.
class Requests : public AgentTest
{
protected:
    // The first version comes from the folder's watch thread after the ADD answer; a test
    // that saves again before it is made finds the second save in the first version.
    TMonItemRecord AddWithFirstVersion(const std::string& name, const std::string& text)
    {
        // EXPECT rather than ASSERT: a missing first version marks the test failed, but the record
        // is still returned to the caller.
        const TMonItemRecord rec = Add(MakeFile(name, text));
        EXPECT_TRUE(test::WaitUntil([&] { return ListValue(env, rec.Path.Get(), "VersionNum") == "1"; }));
        return rec;
    }
};

// Watched folders scan as soon as they change.
class RequestsWithScans : public Requests
{
protected:
    // Only this fixture sets folderWait to 0; the plain Requests tests keep the AgentTest value.
    RequestsWithScans() { folderWait = 0; }
};

} // namespace

TEST_F(Requests, AddFileIsStoredStartedAndEchoed)
{
    const std::string file = MakeFile("docs/a.txt");
    const TMonItemRecord echoed = Add(file);
    EXPECT_EQ(echoed.Path.Get(), file);
    EXPECT_TRUE(echoed.Monitored);
    EXPECT_FALSE(echoed.FileID.Empty());
    // List checks come after Sync; only the echoed record is read before it.
    Sync();
    EXPECT_TRUE(Listed(env, file));
    EXPECT_TRUE(Listed(env, env.Work() + "docs/")) << "the file's folder item is made";
    EXPECT_EQ(VersionFiles(env, echoed.FileID.Get()).size(), 1u) << "a first version on adding";
}

TEST_F(Requests, AddFolderIsStoredAsFolder)
{
    // The folder must exist before its ADD. It is passed with a trailing slash, and the list
    // stores IsFolder as the text 1.
    fs::create_directories(env.Work() + "tree");
    const TMonItemRecord echoed = Add(env.Work() + "tree/");
    EXPECT_TRUE(echoed.IsFolder);
    Sync();
    EXPECT_EQ(ListValue(env, env.Work() + "tree/", "IsFolder"), "1");
}

// A name with brackets is a path like any other now; only the home and backup folders are refused.
TEST_F(Requests, AddOfHomeOrBackupPathIsRefusedWithTheBox)
{
    // Four paths: a file in home, a file under backup, the backup folder itself, and a bracketed
    // name in home. The last is refused for lying in home, not for its brackets.
    const std::string refused[] = {env.Home() + "mvlist.srv", env.Home() + "backup/x.txt",
                                   env.Home() + "backup/", env.Home() + "odd[1].txt"};
    for (const std::string& path : refused)
        mon.RequestRecord(MsgAdd, ItemRecordFor(path));
    const auto reports = Sync();
    EXPECT_TRUE(mon.ReportsOf(MsgAdd).empty());
    for (const std::string& path : refused)
        EXPECT_FALSE(Listed(env, path)) << path;
    const std::string out = agent->Output();
    // Counts every occurrence of the warning by restarting the search one byte past each hit. One
    // box per refused path gives 4.
    std::size_t boxes = 0;
    for (std::size_t at = out.find("BOX warning: The folders that hold Morvane's own data");
         at != std::string::npos;
         at = out.find("BOX warning: The folders that hold Morvane's own data", at + 1))
        ++boxes;
    EXPECT_EQ(boxes, 4u) << out;
}

TEST_F(Requests, RefusalComparesWholeFolderNames)
{
    // Points BackupPath at work/backup/ and applies it with REINIT. This makes backupx/ share the
    // prefix but not the whole folder name, so only a whole-name comparison accepts it.
    test::WriteFile(env.Home() + "kelvrim.ini", "[Basic]\nBackupPath=" + env.Work() + "backup/\n");
    mon.Post(MsgReinit);
    const std::string beside = MakeFile("backupx/a.txt");
    const std::string inside = MakeFile("backup/a.txt");
    // Add waits for the echo of the accepted path; the refused path is sent without waiting for
    // one.
    EXPECT_EQ(Add(beside).Path.Get(), beside);
    mon.RequestRecord(MsgAdd, ItemRecordFor(inside));
    Sync();
    EXPECT_TRUE(Listed(env, beside));
    EXPECT_FALSE(Listed(env, inside));
}

TEST_F(Requests, AddWithEmptyPathDoesNothing)
{
    // An empty path gives no report at all.
    mon.RequestRecord(MsgAdd, ItemRecordFor(""));
    EXPECT_TRUE(Sync().empty());
}

TEST_F(Requests, BulkAddTakesEveryUsableLineOfTheList)
{
    const std::string a = MakeFile("bulk/a.txt");
    const std::string b = MakeFile("bulk/b.txt");
    fs::create_directories(env.Work() + "bulk/sub");
    // The list mixes CRLF and LF endings and holds an empty line, a folder named without its
    // slash, a 301-byte line, the ini file in home and a second file. Only a, the folder (with a
    // slash added) and b may be echoed, in that order.
    const std::string text = a + "\r\n\r\n" + env.Work() + "bulk/sub\r\n/" + std::string(300, 'q') + "\n" +
                             env.Home() + "kelvrim.ini\n" + b + "\n";
    {
        // The list goes in the MV_Temp mapping with its NUL end. The scope closes the mapping only
        // after Sync, so it exists while the agent reads it.
        NamedMapping list = NamedMapping::Create("MV_Temp", text.size() + 1);
        std::memcpy(list.Data(), text.c_str(), text.size() + 1);
        // wParam 1 on ADD makes the agent read the list instead of the block's record.
        mon.Post(MsgAdd, 1);
        Sync();
    }
    const auto adds = mon.ReportsOf(MsgAdd);
    std::vector<std::string> paths;
    for (const auto& r : adds)
        paths.push_back(r.Record.Path.Get());
    EXPECT_EQ(paths, (std::vector<std::string>{a, env.Work() + "bulk/sub/", b}));
    // The folder line comes back as a whole-folder item.
    EXPECT_TRUE(adds[1].Record.IsFolder);
    EXPECT_TRUE(adds[1].Record.IsWholeFolder);
    EXPECT_FALSE(Listed(env, env.Home() + "kelvrim.ini"));
    const std::string out = agent->Output();
    EXPECT_NE(out.find("longer than 255 bytes: skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("BOX warning: The folders that hold Morvane's own data"), std::string::npos);
}

TEST_F(Requests, BulkAddWithoutListSaysFailedAndAddsNothing)
{
    // With no MV_Temp mapping, the bulk ADD adds nothing and reports Failed in a box.
    mon.Post(MsgAdd, 1);
    EXPECT_TRUE(Sync().empty());
    EXPECT_TRUE(agent->WaitOutput("BOX information: Failed"));
}

TEST_F(Requests, RepeatedBulkAddWithoutListIsLoggedNotBoxedEachTime)
{
    // Three bulk ADDs without a list give only one box, but each attempt is logged with the text
    // list exists.
    for (int i = 0; i < 3; ++i)
        mon.Post(MsgAdd, 1);
    Sync();
    const std::string out = agent->Output();
    auto count = [&out](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("BOX information: Failed"), 1u) << out;
    EXPECT_EQ(count("list exists"), 3u) << out;
}

TEST_F(Requests, DeleteFileRemovesItsItemAndVersions)
{
    const TMonItemRecord rec = Add(MakeFile("del/a.txt"));
    Sync();
    // ASSERT, so the later emptiness check cannot pass just because no version was ever made.
    ASSERT_FALSE(VersionFiles(env, rec.FileID.Get()).empty());
    // DELETE takes only the path; the version files under backup/<FileID> go with the item, while
    // the file itself stays.
    mon.RequestPath(MsgDelete, rec.Path.Get());
    Sync();
    EXPECT_FALSE(Listed(env, rec.Path.Get()));
    EXPECT_TRUE(VersionFiles(env, rec.FileID.Get()).empty());
    EXPECT_TRUE(fs::exists(rec.Path.Get())) << "the monitored file itself stays";
}

TEST_F(Requests, DeleteFolderEchoesFirstThenRemovesItsMembers)
{
    const std::string a = MakeFile("gone/a.txt");
    Add(a);
    // Clearing after the ADD leaves only the DELETE's reports. Exactly one report is expected, for
    // the folder, so its members' removals are not echoed one by one.
    mon.ClearReports();
    mon.RequestPath(MsgDelete, env.Work() + "gone/");
    const auto reports = Sync();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Index, MsgDelete);
    EXPECT_EQ(reports[0].Record.Path.Get(), env.Work() + "gone/");
    EXPECT_FALSE(Listed(env, a));
    EXPECT_FALSE(Listed(env, env.Work() + "gone/"));
}

TEST_F(Requests, StopAndStartSwitchMonitoring)
{
    const std::string file = MakeFile("sw/a.txt");
    Add(file);
    // STOP sets both Monitored and MonStatus to 0 and START sets both back to 1. The folder's STOP
    // is checked for Monitored only.
    mon.RequestPath(MsgStop, file);
    Sync();
    EXPECT_EQ(ListValue(env, file, "Monitored"), "0");
    EXPECT_EQ(ListValue(env, file, "MonStatus"), "0");
    mon.RequestPath(MsgStart, file);
    Sync();
    EXPECT_EQ(ListValue(env, file, "Monitored"), "1");
    EXPECT_EQ(ListValue(env, file, "MonStatus"), "1");
    mon.RequestPath(MsgStop, env.Work() + "sw/");
    Sync();
    EXPECT_EQ(ListValue(env, env.Work() + "sw/", "Monitored"), "0");
}

TEST_F(Requests, MakeForcesAVersionUnlessTheDateIsUnchanged)
{
    const TMonItemRecord rec = Add(MakeFile("mk/a.txt"));
    Sync();
    mon.ClearReports();
    // The changed text and date make the first MAKE write a second version file. The second MAKE,
    // with no change, writes none but still answers VERSION, so the answers reach 2 while the
    // files stay at 2.
    ReplaceFile(rec.Path.Get(), "two", 5);
    mon.RequestPath(MsgMake, rec.Path.Get());
    ASSERT_TRUE(mon.WaitReports(MsgVersion, 1));
    EXPECT_EQ(VersionFiles(env, rec.FileID.Get()).size(), 2u);
    // Same date again: nothing is written, yet the monitor still hears of it.
    mon.RequestPath(MsgMake, rec.Path.Get());
    ASSERT_TRUE(mon.WaitReports(MsgVersion, 2));
    EXPECT_EQ(VersionFiles(env, rec.FileID.Get()).size(), 2u);
    // A path the list does not hold does nothing.
    mon.RequestPath(MsgMake, env.Work() + "mk/unknown.txt");
    const auto reports = Sync();
    // Still two VERSION answers in total: the unknown path added none.
    EXPECT_EQ(
        std::count_if(reports.begin(), reports.end(), [](const auto& r) { return r.Index == MsgVersion; }),
        2);
}

TEST_F(Requests, AForcedVersionThatCannotReadTheFileSaysWhyAndAnswers)
{
    // Each case spoils the file in its own way before MAKE. A removed file is answered with STOP
    // and wParam 1 plus a cannot-be-found box. An unreadable file is answered with VERSION and
    // wParam 0 plus a permission box.
    const struct
    {
        const char* name;
        std::function<void(const std::string&)> spoil;
        std::string box;
        MessageIndex answer;
        std::uint32_t answerWParam;
    } cases[] = {
        {"mv/gone.txt", [](const std::string& p) { fs::remove(p); }, "can not be found", MsgStop, 1},
        {"mv/locked.txt", [](const std::string& p) { fs::permissions(p, fs::perms::none); },
         " was made: Permission denied.", MsgVersion, 0},
    };
    for (const auto& c : cases) {
        if (c.answer == MsgVersion && geteuid() == 0)
            continue; // permissions do not bind the superuser
        // Version 1 exists before the MAKE, so the final count of 1 shows the failed MAKE wrote
        // nothing.
        const TMonItemRecord rec = AddWithFirstVersion(c.name, "v1");
        const std::string path = rec.Path.Get();
        Sync();
        mon.ClearReports();
        TouchFile(path, 5); // a change since the last version: a version is due
        // The file is spoiled after the touch, so the agent sees a due version that it cannot
        // read.
        c.spoil(path);
        mon.RequestPath(MsgMake, path);
        const auto reports = Sync();
        const auto answered = std::find_if(reports.begin(), reports.end(), [&](const auto& r) {
            return r.Index == c.answer && r.WParam == c.answerWParam && r.Record.Path.Get() == path;
        });
        EXPECT_NE(answered, reports.end()) << c.name;
        // The box text may appear after the reports arrive, hence the wait.
        EXPECT_TRUE(test::WaitUntil([&] { return BoxNaming(agent->Output(), path, c.box); }))
            << c.name << "\n"
            << agent->Output();
        EXPECT_EQ(VersionFiles(env, rec.FileID.Get()).size(), 1u) << c.name;
    }
}

TEST_F(Requests, ABlockFileCutShortNeitherEndsTheAgentNorItsService)
{
    // Truncates the shared block's backing file in the runtime folder to zero bytes. The agent
    // must report it as cut short, and AgentWnd turning nonzero again shows it has a usable block.
    ASSERT_EQ(::truncate((env.Runtime() + kSharedBlockName + ".shm").c_str(), 0), 0);
    ASSERT_TRUE(agent->WaitOutput("cut short")) << agent->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return mon.Block()->AgentWnd != 0; }));
    EXPECT_TRUE(agent->Running());
    // The monitor does not register again: the agent still knows it, and echoes the ADD.
    const TMonItemRecord rec = Add(MakeFile("cut/a.txt"));
    // The list's FileID matches the echoed one, so the echo came from this agent's handling of the
    // ADD.
    EXPECT_EQ(ListValue(env, rec.Path.Get(), "FileID"), rec.FileID.Get());
}

TEST_F(Requests, ClearDeletesVersionsOlderThanTheLastChangeAndAnswersVersion)
{
    // Builds three versions: v1, then v2 with an earlier date. Next, every version file is touched
    // to a time before v3's change, and then v3 is written. CLEAR must keep only the version
    // holding v3.
    const TMonItemRecord rec = AddWithFirstVersion("cl/a.txt", "v1");
    ReplaceFile(rec.Path.Get(), "v2", -50);
    mon.RequestPath(MsgMake, rec.Path.Get());
    ASSERT_TRUE(test::WaitUntil([&] { return ListValue(env, rec.Path.Get(), "VersionNum") == "2"; }));
    Sync();
    // The first two versions were made long before the file's next change.
    for (const auto& entry : fs::directory_iterator(env.Home() + "backup/" + rec.FileID.Get()))
        TouchFile(entry.path().string(), -100);
    ReplaceFile(rec.Path.Get(), "v3", -10);
    mon.RequestPath(MsgMake, rec.Path.Get());
    Sync();
    // The folder's watch thread may have taken the change first; its report (which moves
    // LastTime) comes from the main thread a moment later.
    ASSERT_TRUE(test::WaitUntil([&] { return ListValue(env, rec.Path.Get(), "VersionNum") == "3"; }));
    Sync();
    ASSERT_EQ(VersionFiles(env, rec.FileID.Get()).size(), 3u);
    mon.ClearReports();
    // The monitor is closed before CLEAR, and the VERSION answer must arrive anyway.
    mon.BecomeMonitor(false);
    mon.RequestPath(MsgClear, rec.Path.Get());
    ASSERT_TRUE(mon.WaitReports(MsgVersion, 1)) << "answered whether or not the monitor runs";
    EXPECT_EQ(mon.ReportsOf(MsgVersion)[0].Record.Path.Get(), rec.Path.Get());
    const auto left = VersionFiles(env, rec.FileID.Get());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(test::ReadFile(left[0]), "v3");
}

TEST_F(Requests, UpdateWithDefaultsFlagWritesDefaultSettingsAndTheItem)
{
    // wParam 1 on UPDATE also writes the record's settings into _Default settings, without a
    // FileID. wParam 0 changes only the item, so the defaults keep 7 while the item gets 9.
    TMonItemRecord rec = Add(MakeFile("up/a.txt"));
    Sync();
    rec.MonModeNumber = 7;
    rec.FolderWait = 4;
    mon.RequestRecord(MsgUpdate, rec, 1);
    Sync();
    EXPECT_EQ(ListValue(env, "_Default settings", "MonModeNumber"), "7");
    EXPECT_EQ(ListValue(env, rec.Path.Get(), "MonModeNumber"), "7");
    EXPECT_EQ(ListValue(env, rec.Path.Get(), "FolderWait"), "4");
    EXPECT_EQ(ListValue(env, "_Default settings", "FileID"), "") << "the defaults name no item's history";

    rec.MonModeNumber = 9;
    mon.RequestRecord(MsgUpdate, rec, 0);
    Sync();
    EXPECT_EQ(ListValue(env, "_Default settings", "MonModeNumber"), "7");
    EXPECT_EQ(ListValue(env, rec.Path.Get(), "MonModeNumber"), "9");
}

TEST_F(RequestsWithScans, UpdateWithAnOldRecordNeitherMovesNumberingBackNorRepeatsAVersion)
{
    // The record the monitor holds was taken before the second version was made.
    TMonItemRecord rec = AddWithFirstVersion("vn/a.txt", "one");
    ReplaceFile(rec.Path.Get(), "second", 10);
    mon.RequestPath(MsgMake, rec.Path.Get());
    // The folder's watch thread may take the change before the request does.
    ASSERT_TRUE(test::WaitUntil([&] { return ListValue(env, rec.Path.Get(), "VersionNum") == "2"; }));
    Sync();
    // An UPDATE carrying VersionNum 0 must not lower the list's count of 2.
    rec.VersionNum = 0;
    mon.RequestRecord(MsgUpdate, rec, 0);
    Sync();
    EXPECT_EQ(ListValue(env, rec.Path.Get(), "VersionNum"), "2");
    // The scan a new file starts finds the file as its last version holds it. The new
    // file comes whole, in one step: made and then written, a scan between the two
    // would rightly give it two versions.
    const std::string other = env.Work() + "vn/other.txt";
    fs::rename(MakeFile("other.txt"), other);
    ASSERT_TRUE(test::WaitUntil([&] { return ListValue(env, other, "VersionNum") == "1"; }));
    Sync();
    // The scan started by the new file must not version a.txt again, since its last version
    // already holds second.
    EXPECT_EQ(VersionFiles(env, rec.FileID.Get()).size(), 2u) << "the same state was versioned again";

    ReplaceFile(rec.Path.Get(), "third", 20);
    mon.RequestPath(MsgMake, rec.Path.Get());
    ASSERT_TRUE(test::WaitUntil([&] { return ListValue(env, rec.Path.Get(), "VersionNum") == "3"; }));
    const auto files = VersionFiles(env, rec.FileID.Get());
    ASSERT_EQ(files.size(), 3u);
    // The sorted files hold one, second and third, so each version got a file of its own.
    EXPECT_EQ(test::ReadFile(files[0]), "one") << "no version was overwritten";
    EXPECT_EQ(test::ReadFile(files[1]), "second");
    EXPECT_EQ(test::ReadFile(files[2]), "third");
}

TEST_F(Requests, UpdateToAnotherPathMovesTheHistory)
{
    // The file is renamed on disk first. An UPDATE then carries the same FileID with the new path,
    // which moves the list section while the single version stays under that FileID.
    TMonItemRecord rec = Add(MakeFile("mv/old.txt"));
    Sync();
    const std::string newPath = env.Work() + "mv2/new.txt";
    fs::create_directories(env.Work() + "mv2");
    fs::rename(rec.Path.Get(), newPath);
    rec.Path.Set(newPath);
    mon.RequestRecord(MsgUpdate, rec, 0);
    Sync();
    EXPECT_FALSE(Listed(env, env.Work() + "mv/old.txt"));
    ASSERT_TRUE(Listed(env, newPath));
    EXPECT_EQ(ListValue(env, newPath, "FileID"), rec.FileID.Get());
    EXPECT_EQ(VersionFiles(env, rec.FileID.Get()).size(), 1u);
}

TEST_F(Requests, UpdateOfFolderKeepsItsOwnFileId)
{
    fs::create_directories(env.Work() + "uf");
    TMonItemRecord rec = Add(env.Work() + "uf/");
    Sync();
    const std::string own = ListValue(env, env.Work() + "uf/", "FileID");
    // A folder's UPDATE with a foreign FileID keeps the folder's own FileID, yet other fields such
    // as FolderWait still apply.
    rec.FileID.Set("999999999");
    rec.FolderWait = 6;
    mon.RequestRecord(MsgUpdate, rec, 0);
    Sync();
    EXPECT_EQ(ListValue(env, env.Work() + "uf/", "FileID"), own);
    EXPECT_EQ(ListValue(env, env.Work() + "uf/", "FolderWait"), "6");
}

TEST_F(Requests, ReinitReloadsSettingsAndKeepsTheMonitor)
{
    // The ini is rewritten and applied with REINIT. The block's Settings then carry the new
    // values, and MonitorRunning stays set.
    test::WriteFile(env.Home() + "kelvrim.ini", "[ExplorerMenu]\nLimitShowNumber=33\nShowDate=0\n");
    mon.Post(MsgReinit);
    Sync();
    EXPECT_EQ(mon.Block()->Settings.LimitShowNumber, 33);
    EXPECT_FALSE(mon.Block()->Settings.ShowDate);
    EXPECT_TRUE(mon.Block()->MonitorRunning);
}

// A monitor that takes over writes the marker over a path its dead predecessor left: the
// agent drops the marker at its turn, and never a path written after that turn.
TEST_F(Requests, ATakeOverDropsTheMarkerButNotALaterPath)
{
    // First turn: the block holds only the marker, and a takeover REINIT clears it.
    ASSERT_TRUE(mon.Block()->SetPathArg(kTakeOverMarker));
    mon.Post(MsgReinit, kReinitTakeOver);
    EXPECT_TRUE(test::WaitUntil([&] { return mon.Block()->PathArgText().empty(); }));

    // Second turn: the sentinel path replaces the marker before the REINIT. The CLEAR posted right
    // after must still find that path and answer VERSION with it.
    ASSERT_TRUE(mon.Block()->SetPathArg(sentinel));
    mon.Post(MsgReinit, kReinitTakeOver);
    mon.Post(MsgClear);
    ASSERT_TRUE(mon.WaitReports(MsgVersion, 1)) << "the path went with the marker's turn";
    EXPECT_EQ(mon.ReportsOf(MsgVersion).back().Record.Path.Get(), sentinel);
}

namespace {

// One row of the echo table: the request, whether it targets the folder or the file, the origin
// byte sent with it, whether the monitor runs, and whether exactly one answer is expected.
struct EchoCase
{
    MessageIndex Request;
    bool Folder;
    std::uint8_t Origin;
    bool Running;
    bool Echoed;
};

class EchoTable : public AgentTest, public ::testing::WithParamInterface<EchoCase>
{
};

} // namespace

TEST_P(EchoTable, EchoFollowsOriginAndMonitorState)
{
    const EchoCase& c = GetParam();
    const std::string file = MakeFile("echo/a.txt");
    Add(file);
    // For START the item is stopped first, so that START has something to change.
    const std::string path = c.Folder ? env.Work() + "echo/" : file;
    if (c.Request == MsgStart)
        mon.RequestPath(MsgStop, path);
    Sync();
    mon.ClearReports();
    // The monitor state is set after the setup Sync and ClearReports, so only the request under
    // test is judged.
    mon.BecomeMonitor(c.Running);
    mon.RequestPath(c.Request, path, c.Origin);
    const auto reports = Sync();
    if (c.Echoed) {
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Index, c.Request);
        // An echo carries wParam 0 and the path the request named.
        EXPECT_EQ(reports[0].WParam, 0u);
        EXPECT_EQ(reports[0].Record.Path.Get(), path);
    } else {
        EXPECT_TRUE(reports.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Agent, EchoTable,
    // The monitor's own requests (origin 2) are answered as well: it changes its views
    // only on the answer.
    ::testing::Values(EchoCase{MsgStart, false, 0, true, true}, EchoCase{MsgStart, false, 2, true, true},
                      EchoCase{MsgStart, false, 0, false, false}, EchoCase{MsgStart, true, 0, true, true},
                      EchoCase{MsgStart, true, 2, true, true}, EchoCase{MsgStop, false, 0, true, true},
                      EchoCase{MsgStop, false, 2, true, true}, EchoCase{MsgStop, false, 0, false, false},
                      EchoCase{MsgStop, true, 1, true, true}, EchoCase{MsgDelete, false, 0, true, true},
                      EchoCase{MsgDelete, false, 2, true, true}, EchoCase{MsgDelete, false, 0, false, false},
                      // A folder's DELETE is always answered.
                      EchoCase{MsgDelete, true, 2, true, true}, EchoCase{MsgDelete, true, 0, false, true}),
    [](const auto& info) {
        // Builds test names such as StartFileOrigin0Running from the row's fields.
        const EchoCase& c = info.param;
        const char* request = c.Request == MsgStart ? "Start" : c.Request == MsgStop ? "Stop" : "Delete";
        return std::string(request) + (c.Folder ? "Folder" : "File") + "Origin" + std::to_string(c.Origin) +
               (c.Running ? "Running" : "Closed");
    });

TEST_F(Requests, AddEchoDependsOnlyOnTheMonitorRunning)
{
    // With the monitor closed, an ADD from origin 0 is stored but not answered. Once the monitor
    // runs, an ADD from origin 2 is answered.
    mon.BecomeMonitor(false);
    mon.RequestRecord(MsgAdd, ItemRecordFor(MakeFile("quiet/a.txt")), 0, 0);
    EXPECT_TRUE(Sync().empty());
    EXPECT_TRUE(Listed(env, env.Work() + "quiet/a.txt"));
    mon.BecomeMonitor(true);
    mon.RequestRecord(MsgAdd, ItemRecordFor(MakeFile("loud/a.txt")), 0, 2);
    Sync();
    EXPECT_EQ(mon.ReportsOf(MsgAdd).size(), 1u);
}

TEST_F(Requests, OpenPassesAFileNameWithQuotesAndShellSyntaxAsOneArgument)
{
    // The agent is restarted with MORVANE_ARGV_FILE in its environment. The monitor detaches from
    // the old block first and attaches again only after the new agent is ready.
    const std::string record = env.Work() + "argv.out";
    // The agent runs the helper; the helper finds where to write in the agent's
    // environment, set before the agent started.
    agent.reset();
    mon.Detach();
    agent = std::make_unique<AgentProcess>(env, autoAnswer);
    agent->SetEnv("MORVANE_ARGV_FILE", record);
    agent->Start();
    ASSERT_TRUE(agent->WaitReady());
    ASSERT_TRUE(mon.Attach());

    const std::string folder = env.Work() + "open dir/";
    // The name holds a double quote, a semicolon, command substitution, backticks, single quotes
    // and an escaped quote. Any shell parsing the command line would run touch and make pwned or
    // pwned2.
    const std::string file = folder + "a\"b;$(touch pwned) `touch pwned2` 'c' \\\".txt";
    test::WriteFile(file, "content");
    // PathArg is the helper's path followed by the quoted file name, and the agent must split it
    // into a program and one argument.
    mon.Block()->SetPathArg(test::HelperPath("argv_recorder") + " \"" + file + "\"");
    ASSERT_TRUE(mon.Post(MsgOpen)) << "the request never reached the agent";
    ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(record); })) << agent->Output();
    const std::string text = test::ReadFile(record);
    std::vector<std::string> parts;
    // The recorder writes NUL-ended parts: first the working folder without its trailing slash,
    // then each argument.
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    ASSERT_EQ(parts.size(), 2u) << "working folder and exactly one argument";
    EXPECT_EQ(parts[0] + "/", folder);
    EXPECT_EQ(parts[1], file);
    for (const std::string& dir : {folder, env.Work(), env.Home()}) {
        EXPECT_FALSE(fs::exists(dir + "pwned")) << "no shell ever saw the name";
        EXPECT_FALSE(fs::exists(dir + "pwned2"));
    }
}

namespace {

// One bad UPDATE: its name for the test id, whether the folder item is used, and a function that
// puts one invalid value into the record.
struct BadUpdateCase
{
    const char* Name;
    bool Folder;
    std::function<void(TMonItemRecord&, const std::string& work)> Spoil;
};

class BadUpdate : public AgentTest, public ::testing::WithParamInterface<BadUpdateCase>
{
};

} // namespace

TEST_P(BadUpdate, IsRefusedWholeLoggedAndVersioningGoesOn)
{
    const TMonItemRecord file = Add(MakeFile("bad/a.txt"));
    fs::create_directories(env.Work() + "tree");
    const TMonItemRecord folder = Add(env.Work() + "tree/");
    Sync();
    TMonItemRecord rec = GetParam().Folder ? folder : file;
    const std::string path = rec.Path.Get();
    const std::string number = ListValue(env, path, "MonModeNumber");
    const std::string defaults = ListValue(env, "_Default settings", "MonModeNumber", "<none>");
    rec.MonModeNumber = 77; // a good change beside the bad value: it must not land either
    GetParam().Spoil(rec, env.Work());
    // wParam 1 would also write the defaults, so the defaults check shows the refusal covers them
    // as well.
    mon.RequestRecord(MsgUpdate, rec, 1);
    Sync();
    EXPECT_TRUE(agent->WaitOutput("refused: "));
    EXPECT_EQ(ListValue(env, path, "MonModeNumber"), number);
    EXPECT_EQ(ListValue(env, "_Default settings", "MonModeNumber", "<none>"), defaults);

    // The list is still written, from records that were never touched.
    ReplaceFile(file.Path.Get(), "two", 10);
    // A later MAKE makes the agent write the list again, and the refused values must not surface
    // then either.
    mon.RequestPath(MsgMake, file.Path.Get());
    ASSERT_TRUE(test::WaitUntil([&] { return ListValue(env, file.Path.Get(), "VersionNum") == "2"; }));
    EXPECT_EQ(ListValue(env, path, "MonModeNumber"), number);
    // The spoiled Templates never reach the list.
    EXPECT_EQ(ListValue(env, path, "Templates"), "");
    EXPECT_TRUE(Listed(env, path));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadUpdate,
                         ::testing::Values(BadUpdateCase{"TemplatesWithLineBreak", false,
                                                         [](TMonItemRecord& r, const std::string&) {
                                                             r.Templates.Set("*.txt\n*.doc");
                                                         }},
                                           BadUpdateCase{"ExecuterWithReturn", false,
                                                         [](TMonItemRecord& r, const std::string&) {
                                                             r.Executer.Set("/bin/ed\r");
                                                         }},
                                           BadUpdateCase{"PathWithLineBreak", false,
                                                         [](TMonItemRecord& r, const std::string& work) {
                                                             r.Path.Set(work + "bad/x\ny.txt");
                                                         }},
                                           BadUpdateCase{"ModeOutOfRange", false,
                                                         [](TMonItemRecord& r, const std::string&) {
                                                             // 9 falls outside the TMonMode values the agent
                                                             // accepts.
                                                             r.MonMode = static_cast<TMonMode>(9);
                                                         }},
                                           BadUpdateCase{"FolderTemplatesWithZeroByte", true,
                                                         [](TMonItemRecord& r, const std::string&) {
                                                             // The explicit length of 3 keeps the NUL inside the
                                                             // string.
                                                             r.Templates.Set(std::string("a\0b", 3));
                                                         }},
                                           BadUpdateCase{"FolderNegativeWait", true,
                                                         [](TMonItemRecord& r, const std::string&) {
                                                             r.FolderWait = -5;
                                                         }}),
                         [](const auto& info) { return std::string(info.param.Name); });

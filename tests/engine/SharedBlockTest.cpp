/*
 * Tests that pin the shared block's byte layout, its path argument rules and its message and text
 * tables. They also cover how the mapping is made and joined, and how byte Booleans read and are
 * stored. Layout tests copy a heap SharedBlock into bytes and read fields back at fixed offsets,
 * as little-endian words or length-prefixed strings. Mapping tests use a TestEnv and named mutexes
 * to play both agent and monitor in one process.
 */
#include "engine/SharedBlock.h"

#include "common/TestSupport.h"
#include "engine/ItemRecordIO.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace morvane {
namespace {

// Assembles the four bytes at offset, lowest first: 44 33 22 11 gives 0x11223344.
std::uint32_t Le32At(const std::vector<unsigned char>& raw, std::size_t offset)
{
    return std::uint32_t(raw[offset]) | std::uint32_t(raw[offset + 1]) << 8 |
           std::uint32_t(raw[offset + 2]) << 16 | std::uint32_t(raw[offset + 3]) << 24;
}

// Reads a length-prefixed string: the byte at offset gives the length and the text follows. For
// example, 3 f 1 2 gives f12.
std::string TextAt(const std::vector<unsigned char>& raw, std::size_t offset)
{
    return std::string(reinterpret_cast<const char*>(&raw[offset + 1]), raw[offset]);
}

class SharedBlockLayout : public ::testing::Test
{
protected:
    // Copies the whole block, so checks read the same bytes a process sharing the mapping would
    // see.
    std::vector<unsigned char> Raw() const
    {
        std::vector<unsigned char> raw(sizeof(SharedBlock));
        std::memcpy(raw.data(), m_block.get(), raw.size());
        return raw;
    }
    std::unique_ptr<SharedBlock> m_block = std::make_unique<SharedBlock>();
};

TEST_F(SharedBlockLayout, FieldsSitAtTheirFixedByteOffsets)
{
    SharedBlock& b = *m_block;
    b.MonitorWnd = 0x11223344;
    b.Settings.LimitShowNumber = 0x01020304;
    b.Settings.DateFormat.Set("dd/mm/yyyy");
    b.MessageIds[MsgStart] = 0xC00A;
    b.MessageIds[MsgActivate] = 0xC0FF;
    b.AgentWnd = 0xA1B2C3D4;
    b.ItemRecord.FileID.Set("f12");
    b.ItemRecord.LastTime = 1.5;
    b.ItemRecord.IsFolder = true;
    b.Texts[TxtStatusBarNoFiles].Set("none");
    b.AddHandshake = true;
    ASSERT_TRUE(b.SetPathArg("/a/b"));

    const std::vector<unsigned char> raw = Raw();
    // Offsets are absolute within the block, and any reader of the same bytes relies on them.
    EXPECT_EQ(Le32At(raw, 4), 0x11223344u);
    EXPECT_EQ(Le32At(raw, 780), 0x01020304u);
    EXPECT_EQ(TextAt(raw, 521), "dd/mm/yyyy");
    EXPECT_EQ(Le32At(raw, 1052), 0xC00Au);
    EXPECT_EQ(Le32At(raw, 1088), 0xC0FFu);
    EXPECT_EQ(Le32At(raw, 1092), 0xA1B2C3D4u);
    EXPECT_EQ(TextAt(raw, 1609), "f12");
    double lastTime = 0;
    // Copies the eight bytes out rather than reinterpreting the vector's storage as a double.
    std::memcpy(&lastTime, &raw[2184], sizeof lastTime);
    EXPECT_EQ(lastTime, 1.5);
    EXPECT_EQ(raw[2192], 1);
    EXPECT_EQ(TextAt(raw, 9632), "none");
    EXPECT_EQ(raw[10145], 1);
    // PathArg is NUL-ended text starting at 10146, right after the AddHandshake byte at 10145.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&raw[10146])), "/a/b");
}

TEST_F(SharedBlockLayout, PathArgumentMustFitWithItsEnd)
{
    SharedBlock& b = *m_block;
    ASSERT_TRUE(b.SetPathArg("/kept"));
    // 1024 bytes leave no room for the NUL, and an embedded NUL is refused. Both failures leave
    // the earlier /kept untouched.
    EXPECT_FALSE(b.SetPathArg(std::string(1024, 'p')));
    EXPECT_FALSE(b.SetPathArg(std::string("/a\0b", 4)));
    EXPECT_EQ(b.PathArgText(), "/kept");

    const std::string longest(1023, 'p');
    // 1023 bytes plus the NUL fill the field exactly.
    ASSERT_TRUE(b.SetPathArg(longest));
    EXPECT_EQ(b.PathArgText(), longest);
    ASSERT_TRUE(b.SetPathArg("/x"));
    EXPECT_EQ(b.PathArgText(), "/x") << "the rest of an earlier, longer path must not show";

    // A writer that left no NUL: the text ends with the field.
    std::memset(b.PathArg, 'q', sizeof b.PathArg);
    EXPECT_EQ(b.PathArgText(), std::string(1024, 'q'));
}

TEST(SharedBlockTables, MessagesAndTextSlotsKeepTheirOrder)
{
    EXPECT_STREQ(kMessageNames[MsgAdd], "PELLARY_MESSAGE_ADD");
    // A monitor picks START or STOP by index: 3 minus the wanted state.
    EXPECT_STREQ(kMessageNames[3 - 1], "PELLARY_MESSAGE_START");
    EXPECT_STREQ(kMessageNames[3 - 0], "PELLARY_MESSAGE_STOP");
    EXPECT_STREQ(kMessageNames[MsgActivate], "PELLARY_MESSAGE_ACTIVATE");
    // No two message names are equal.
    EXPECT_EQ(std::set<std::string>(kMessageNames.begin(), kMessageNames.end()).size(), kMessageNames.size());

    std::set<std::string> keys;
    // Every slot has a default that fits a short text. Every slot but the two reserved ones has a
    // unique key, and those two have none.
    for (int slot = 0; slot < kTextSlotCount; ++slot) {
        const TextSlotInfo& info = kTextSlots[slot];
        ASSERT_NE(info.Default, nullptr);
        EXPECT_TRUE(FitsShortText(info.Default));
        if (slot == TxtReserved24 || slot == TxtReserved25) {
            EXPECT_EQ(info.Key, nullptr);
            continue;
        }
        ASSERT_NE(info.Key, nullptr) << slot;
        EXPECT_TRUE(keys.insert(info.Key).second) << info.Key;
    }
    EXPECT_STREQ(kTextSlots[TxtStatusBarNoFiles].Key, "StatusBarNoFiles");
    // rfind with position 0 returns 0 only when the default begins with the given text.
    EXPECT_EQ(std::string(kTextSlots[TxtStatusBarFiles].Default).rfind("  N", 0), 0u);
    EXPECT_EQ(std::string(kTextSlots[TxtMesBrokenFile].Default).rfind(" c", 0), 0u);
}

class SharedBlockMappingTest : public ::testing::Test
{
protected:
    test::TestEnv m_env;
};

TEST_F(SharedBlockMappingTest, AgentCreatesAZeroBlockThatAMonitorOpensOnlyWhileTheAgentLives)
{
    // Before Create there is no mapping to open.
    EXPECT_FALSE(SharedBlockMapping::OpenExisting());
    bool existed = true;
    // existed starts true, so the test sees Create set it to false.
    SharedBlockMapping agent = SharedBlockMapping::Create(&existed);
    EXPECT_FALSE(existed);
    const auto* bytes = reinterpret_cast<const unsigned char*>(agent.Block());
    for (std::size_t i = 0; i < sizeof(SharedBlock); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;

    // The mapping alone is not enough: OpenExisting also needs the agent mutex held, which the
    // test then takes itself.
    EXPECT_FALSE(SharedBlockMapping::OpenExisting()) << "no agent mutex held";
    auto mutex = NamedMutex::TryAcquire(kAgentMutexName);
    ASSERT_TRUE(mutex);
    auto monitor = SharedBlockMapping::OpenExisting();
    ASSERT_TRUE(monitor);
    // Both handles see one memory: a write through either is read through the other.
    agent->AgentWnd = 0x5151;
    EXPECT_EQ((*monitor)->AgentWnd, 0x5151u);
    (*monitor)->MonitorRunning = true;
    EXPECT_TRUE(agent->MonitorRunning);
}

// A new agent that joins a block it did not make (a client kept it, or the killed agent's
// hold has not gone yet) keeps no dead request, and a monitor's entry only while a monitor
// runs.
TEST_F(SharedBlockMappingTest, AJoiningAgentClearsWhatADeadAgentLeft)
{
    // Runs once without and once with the monitor mutex held.
    for (const bool monitorRuns : {false, true}) {
        SCOPED_TRACE(monitorRuns ? "a monitor runs" : "no monitor");
        // kept stands for a block a client still holds, filled as a dead agent and its monitor
        // left it.
        SharedBlockMapping kept = SharedBlockMapping::Create();
        kept->AgentWnd = 0x5151;
        kept->RequestOrigin = kOriginMonitor;
        kept->MonitorWnd = 0x6161;
        kept->MonitorRunning = true;
        ASSERT_TRUE(kept->SetPathArg("/a/file.txt"));
        std::optional<NamedMutex> monitor;
        if (monitorRuns)
            monitor = NamedMutex::TryAcquire(kMonitorMutexName);
        std::optional<NamedMutex> instance;
        std::optional<SharedBlockMapping> agent = SharedBlockMapping::CreateForAgent(instance);
        ASSERT_TRUE(agent && instance);
        EXPECT_EQ((*agent)->AgentWnd, 0u);
        EXPECT_EQ((*agent)->RequestOrigin, 0);
        EXPECT_EQ((*agent)->PathArgText(), "");
        // The monitor's window and running flag survive only while the monitor mutex is held.
        EXPECT_EQ((*agent)->MonitorWnd, monitorRuns ? 0x6161u : 0u);
        EXPECT_EQ(bool((*agent)->MonitorRunning), monitorRuns);
    }
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// Another program may leave any byte in a Boolean: every byte but 0 is true, and the list
// stores it as 1.
TEST(SharedBlockBooleans, AnyNonZeroByteReadsTrueAndIsStoredAsOne)
{
    // Member pointers let one loop set and check each flag, and the names are the list's keys.
    const std::pair<const char*, ByteBool TMonItemRecord::*> recordFlags[] = {
        {"Monitored", &TMonItemRecord::Monitored},
        {"MonModeConfirmation", &TMonItemRecord::MonModeConfirmation},
        {"MonModeCompare", &TMonItemRecord::MonModeCompare},
        {"MonModeSize", &TMonItemRecord::MonModeSize},
        {"IsFolder", &TMonItemRecord::IsFolder},
        {"AddNewFiles", &TMonItemRecord::AddNewFiles},
        {"UseTemplates", &TMonItemRecord::UseTemplates},
        {"IsWholeFolder", &TMonItemRecord::IsWholeFolder},
        {"FolderMonHidden", &TMonItemRecord::FolderMonHidden},
        {"FolderMonSystem", &TMonItemRecord::FolderMonSystem},
    };
    const ByteBool SharedBlock::*blockFlags[] = {&SharedBlock::MonitorRunning, &SharedBlock::AgentBusy,
                                                 &SharedBlock::AddHandshake};
    const ByteBool SharedSettings::*settingFlags[] = {
        &SharedSettings::ShowDate, &SharedSettings::ShowFileName, &SharedSettings::LimitShow,
        &SharedSettings::ShowBaloon};
    test::TestEnv env;
    for (const unsigned char byte : {0x00, 0x01, 0x02, 0x80, 0xFF}) {
        const bool expected = byte != 0;
        auto block = std::make_unique<SharedBlock>();
        // Filling the whole block with one byte sets every flag to that byte.
        std::memset(block.get(), byte, sizeof(SharedBlock));
        for (const auto flag : blockFlags)
            EXPECT_EQ(block.get()->*flag, expected) << int(byte);
        for (const auto flag : settingFlags)
            EXPECT_EQ(block->Settings.*flag, expected) << int(byte);

        TMonItemRecord record = EmptyItemRecord();
        record.Path.Set("/d/a.txt");
        for (const auto& [name, flag] : recordFlags)
            std::memset(static_cast<void*>(&(record.*flag)), byte, 1);
        IniFile::ClearCache();
        {
            IniFile list(env.Home() + "list");
            WriteItemRecord(record, list, nullptr);
            list.Flush();
        }
        const IniFile list(env.Home() + "list");
        for (const auto& [name, flag] : recordFlags) {
            // Compared through ! so any nonzero byte counts as true. The stored text must be
            // exactly 1 or 0.
            EXPECT_EQ(!(record.*flag), !expected) << name << " " << int(byte);
            EXPECT_EQ(list.ReadString("/d/a.txt", name, ""), expected ? "1" : "0")
                << name << " " << int(byte);
        }
    }
}

} // namespace
} // namespace morvane

// Start-up and close of the monitor program, in this process over a fake agent.
#include "monitor/MonitorProgram.h"

#include "FakeAgent.h"
#include "common/TestSupport.h"
#include "monitor/ListView.h"
#include "monitor/TForm1.h"
#include "platform/IniFile.h"
#include "platform/NamedMutex.h"
#include "support/components/MessageBoxes.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// Drives a MonitorProgram through Start and close and checks what it leaves behind: the message
// boxes it showed, the fields it set in the agent's shared block, the monitor mutex it holds and
// the layout file it writes. The fixture constructor runs before each test, so queued box answers
// and cached ini contents from one test cannot reach the next. Tests that need a running agent
// build a FakeAgent over the test home before making the program. The tests without an agent
// expect Start to return false.
class MonitorProgramTest : public ::testing::Test
{
protected:
    MonitorProgramTest()
    {
        MessageBoxes::Reset();
        IniFile::ClearCache();
    }

    void WriteAgentNotFoundText(const std::string& text)
    {
        // The settings file selects English and the language file supplies MesAgentNotFound, so
        // the test can check that the box shows exactly this text.
        WriteFile(env.Home() + "kelvrim.ini", "[Basic]\nLanguage=English\n");
        WriteFile(env.Home() + "Langs/English.ini", "[SystemMessages]\nMesAgentNotFound=" + text + "\n");
    }

    TestEnv env;
};

TEST_F(MonitorProgramTest, WithoutAnAgentTheUserIsAskedAndNothingStarts)
{
    WriteAgentNotFoundText("No agent here. Start it?");
    // Answering No to the question starts no agent, so Start fails and no form is made.
    MessageBoxes::PushAnswer(BoxAnswer::No);
    monitor::MonitorProgram program;
    EXPECT_FALSE(program.Start());
    EXPECT_EQ(program.Form(), nullptr);
    EXPECT_EQ(MessageBoxes::TakeShownTexts(), std::vector<std::string>{"No agent here. Start it?"});
}

TEST_F(MonitorProgramTest, AnAgentThatCannotBeStartedIsSaid)
{
    // Yes asks for the agent to be started; Ok answers the second box, which reports that starting
    // failed.
    MessageBoxes::PushAnswer(BoxAnswer::Yes);
    MessageBoxes::PushAnswer(BoxAnswer::Ok);
    monitor::MonitorProgram program;
    EXPECT_FALSE(program.Start());
    const auto shown = MessageBoxes::TakeShownTexts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "Agent may not be started yet. Do you want to start it?");
    // The test program's folder holds no agent.
    EXPECT_NE(shown[1].find("quennet"), std::string::npos);
}

TEST_F(MonitorProgramTest, StartPublishesTheMonitorAndCloseWithdrawsIt)
{
    FakeAgent agent(env.Home());
    monitor::MonitorProgram program;
    ASSERT_TRUE(program.Start());
    SharedBlock* block = agent.Block();
    EXPECT_EQ(block->MonitorRunning, 1);
    EXPECT_NE(block->MonitorWnd, 0u);
    EXPECT_TRUE(program.Form()->isVisible());
    EXPECT_TRUE(program.Form()->Hooked());
    // While the program runs it holds the monitor mutex, so another acquire attempt gets nothing.
    EXPECT_FALSE(NamedMutex::TryAcquire(kMonitorMutexName).has_value());

    // Closing the form clears MonitorRunning and saves the layout; Form1.Visible must not be
    // written, so the default "none" comes back.
    program.Form()->close();
    EXPECT_EQ(block->MonitorRunning, 0);
    IniFile layout(program.LayoutFile());
    for (const char* section : {"Form1", "ToolBar1", "FileList", "VerList", "StatusBar1", "CoolBar1"})
        EXPECT_TRUE(layout.SectionExists(section)) << section;
    EXPECT_EQ(layout.ReadString("Form1", "Form1.Visible", "none"), "none");
}

TEST_F(MonitorProgramTest, TheLayoutComesBackAtTheNextStart)
{
    FakeAgent agent(env.Home());
    {
        monitor::MonitorProgram program;
        ASSERT_TRUE(program.Start());
        // These clicks change both lists' view styles, and the FileList checkboxes must be off
        // afterwards; the second start has to restore all of it.
        program.Form()->Icons1Click();
        program.Form()->List2Click();
        program.Form()->close();
    }
    // Without clearing the cache the second program could read the layout from memory rather than
    // from the file.
    IniFile::ClearCache();
    monitor::MonitorProgram program;
    ASSERT_TRUE(program.Start());
    EXPECT_EQ(program.Form()->FileList()->ViewStyle(), monitor::ListView::vsIcon);
    EXPECT_FALSE(program.Form()->FileList()->Checkboxes());
    EXPECT_EQ(program.Form()->VerList()->ViewStyle(), monitor::ListView::vsList);
    program.Form()->close();
}

TEST_F(MonitorProgramTest, ASecondStartBringsTheFirstToTheFront)
{
    FakeAgent agent(env.Home());
    monitor::MonitorProgram first;
    ASSERT_TRUE(first.Start());
    // Hiding the first form lets the test see the second start make it visible again.
    first.Form()->hide();
    {
        monitor::MonitorProgram second;
        EXPECT_FALSE(second.Start());
        EXPECT_EQ(second.Form(), nullptr);
    }
    EXPECT_TRUE(WaitUntil([&] { return first.Form()->isVisible(); }));
    first.Form()->close();
}

// A dead monitor's path whose message never left would hold back every later path
// request: the taking over has the agent drop it in turn.
TEST_F(MonitorProgramTest, AFlagLeftByADeadMonitorDoesNotBlockTheStart)
{
    FakeAgent agent(env.Home());
    // Stale values as a dead monitor would leave them: running flag set, a window handle, and a
    // pending path the agent will not take.
    agent.Block()->MonitorRunning = 1;
    agent.Block()->MonitorWnd = 0x12345678;
    ASSERT_TRUE(agent.Block()->SetPathArg("/left/by/the/dead/monitor.txt"));
    agent.TakesPaths = false;
    monitor::MonitorProgram program;
    ASSERT_TRUE(program.Start());
    // The new monitor replaces the stale handle and sends MsgReinit with kReinitTakeOver, after
    // which the agent's last path arg is kTakeOverMarker.
    EXPECT_NE(agent.Block()->MonitorWnd, 0x12345678u);
    EXPECT_EQ(agent.Block()->MonitorRunning, 1);
    const std::optional<WindowMessage> takeOver = agent.WaitFor(MsgReinit);
    ASSERT_TRUE(takeOver);
    EXPECT_EQ(takeOver->WParam, kReinitTakeOver);
    EXPECT_STREQ(agent.LastPathArg(), kTakeOverMarker);
    program.Form()->close();
}

TEST_F(MonitorProgramTest, TheAgentsCloseEndsTheMonitor)
{
    FakeAgent agent(env.Home());
    monitor::MonitorProgram program;
    ASSERT_TRUE(program.Start());
    // A MsgClose from the agent must hide the form and clear MonitorRunning without the test
    // calling close.
    ASSERT_TRUE(agent.Report(MsgClose));
    EXPECT_TRUE(WaitUntil([&] { return !program.Form()->isVisible(); }));
    EXPECT_EQ(agent.Block()->MonitorRunning, 0);
}

} // namespace
} // namespace morvane::test

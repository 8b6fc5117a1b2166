/*
 * Runs a table of command lines through CNorvoCmdLineInfo and compares what each leaves behind.
 * The parser reports in three ways: the user level goes into the global configuration, the
 * switches into a flags struct, and the dump requests to callbacks. Each callback appends a word
 * to a string, so one comparison checks which actions ran and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/NorvoCmdLineInfo.h"
#include "gui/services/GuiConfig.h"

namespace {

struct Case {
    const char* name;
    std::vector<const char*> args;
    int level;
    bool console, shiftTest, safety;
    std::string actions;  // the dump actions called, in order
};

}  // namespace

// A switch matches when it begins with a keyword, whatever its case, so "-UL_SERVICEX" still gives
// level 3. "/UL_" is shorter than the level keywords and changes nothing. "/DUMP_BALLOON_LIST_TEX"
// also begins with the keyword of the CSV list, so the longer one has to be tried first.
TEST(CommandLine, SwitchesTakeTheFirstKeywordThatIsTheirPrefix) {
    const Case cases[] = {
            {"service level in lower case", {"/ul_service"}, 3, false, false, false, ""},
            {"level key with more letters", {"-UL_SERVICEX"}, 3, false, false, false, ""},
            {"later level wins", {"/UL_SERVICE", "/UL_PT"}, 1, false, false, false, ""},
            {"console with more letters", {"/CONSOLEmore"}, 0, true, false, false, ""},
            {"plain parameters are ignored", {"CONSOLE", "image.kqf"}, 0, false, false, false, ""},
            {"all flags in order",
             {"-SHIFT_TEST", "/SAFETY_VIZ_TEST", "-console", "/UL_QS"},
             2,
             true,
             true,
             true,
             ""},
            {"TeX balloon list is tested first",
             {"/DUMP_BALLOON_LIST_TEX"},
             0,
             false,
             false,
             false,
             "tex "},
            {"CSV balloon list", {"/dump_balloon_list"}, 0, false, false, false, "csv "},
            {"documentation dumps go on",
             {"/DumpMetaData", "/MetaDataAsText", "/CONSOLE"},
             0,
             true,
             false,
             false,
             "meta text "},
            {"unknown switch", {"/UL_", "/X"}, 0, false, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGuiConfig& config = GetGuiConfig();
        // The configuration outlives the loop pass, so a level set by one case would otherwise
        // leak into the next.
        config.SetUserLevel(0);
        CommandLineFlags flags;
        std::string actions;
        CommandLineActions callbacks;
        callbacks.dumpMetaData = [&] { actions += "meta "; };
        callbacks.dumpMetaDataAsText = [&] { actions += "text "; };
        callbacks.dumpBalloonList = [&](bool tex) { actions += tex ? "tex " : "csv "; };
        CNorvoCmdLineInfo info(config, flags, callbacks);
        // The first entry stands for the program name, as in main; the switches follow it.
        std::vector<char*> argv{const_cast<char*>("Tessaro")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(config.GetUserLevel(), c.level);
        EXPECT_EQ(flags.console, c.console);
        EXPECT_EQ(flags.shiftTest, c.shiftTest);
        EXPECT_EQ(flags.safetyVizTest, c.safety);
        EXPECT_EQ(actions, c.actions);
    }
}

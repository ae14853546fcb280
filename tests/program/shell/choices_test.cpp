// The pluggable choices (front ends, cameras, power backends) each come from one table: --help
// and the environment check at start must say what the table holds, and nothing else. So do the
// headless front end's commands: its help, and README's list of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/camera_providers.h"
#include "program_driver.h"
#include "startup/environment.h"
#include "startup/front_ends.h"
#include "startup/usage.h"
#include "system/power.h"

namespace {

using namespace tavrel;

// The text with every run of blanks and line breaks made one blank: --help wraps its lines.
std::string flowed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

std::string help() {
    const char* argv[] = {"tavrel", "--help"};
    return flowed(startup::informationRequested(2, argv, "/folder").value_or(""));
}

// The commands README's table in its headless section names: the first word of each command in
// the first column ("`save PATH`, `cancel`" names save and cancel).
std::set<std::string> commandsInReadme() {
    std::ifstream file(TAVREL_README);
    std::string line;
    while (std::getline(file, line) && line != "## The headless front end") {
    }
    std::set<std::string> names;
    while (std::getline(file, line) && !line.starts_with("## ")) {
        if (!line.starts_with("| `")) continue;
        std::string cell = line.substr(2, line.find(" |", 2) - 2);
        for (auto open = cell.find('`'); open != std::string::npos; open = cell.find('`')) {
            const auto close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            const std::string quoted = cell.substr(open + 1, close - open - 1);
            names.insert(quoted.substr(0, quoted.find(' ')));
            cell.erase(0, close + 1);
        }
    }
    return names;
}

std::vector<std::string> problems(const std::string& variable, const std::string& value) {
    return startup::environmentProblems({{variable, value}});
}

TEST(Choices, HelpGivesEveryChoiceOfEachTableWithWhatItDoes) {
    const std::string text = help();
    for (const auto& kind : startup::frontEndKinds()) {
        const std::string said = std::string(kind.name) + " (" + std::string(kind.meaning) + ")";
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    }
    for (const auto& kind : devices::cameraProviderKinds()) {
        const std::string said = std::string(kind.spelling) + " " + std::string(kind.meaning);
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    }
    for (const auto& kind : powerBackendKinds()) {
        const std::string said = std::string(kind.name) + " (" + std::string(kind.meaning) + ")";
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    }
}

TEST(Choices, TheEnvironmentCheckTakesWhatTheTablesHoldAndRefusesTheRestNamingThem) {
    std::string builtFrontEnds;
    for (const auto& kind : startup::frontEndKinds()) {
        const auto found = problems("TAVREL_FRONTEND", std::string(kind.name));
        EXPECT_EQ(found.empty(), kind.built) << kind.name;
        if (kind.built)
            builtFrontEnds +=
                std::string(builtFrontEnds.empty() ? "" : ", ") + std::string(kind.name);
    }
    std::string builtCameras;
    for (const auto& kind : devices::cameraProviderKinds()) {
        using Options = devices::CameraProviderKind::Options;
        const std::string value =
            std::string(kind.name) + (kind.options == Options::Required ? ":/path" : "");
        EXPECT_EQ(problems("TAVREL_CAMERA", value).empty(), kind.built) << value;
        if (kind.built)
            builtCameras +=
                std::string(builtCameras.empty() ? "" : ", ") + std::string(kind.spelling);
    }
    std::string powerBackends;
    for (const auto& kind : powerBackendKinds()) {
        EXPECT_TRUE(problems("TAVREL_POWER", std::string(kind.name)).empty()) << kind.name;
        powerBackends += std::string(powerBackends.empty() ? "" : ", ") + std::string(kind.name);
    }
    const struct {
        const char* variable;
        std::string choices;
    } refusals[] = {
        {"TAVREL_FRONTEND", builtFrontEnds},
        {"TAVREL_CAMERA", builtCameras},
        {"TAVREL_POWER", powerBackends},
    };
    for (const auto& refusal : refusals) {
        const auto found = problems(refusal.variable, "nosuch");
        ASSERT_EQ(found.size(), 1u) << refusal.variable;
        EXPECT_NE(found[0].find("it may be: " + refusal.choices), std::string::npos) << found[0];
    }
}

// Help gives each command of the table as the table has it, by the name a line begins with, and
// README lists the same commands.
TEST(Choices, HeadlessHelpAndReadmeGiveTheCommandsOfTheTable) {
    tavrel::testing::ProgramDriver program;
    program.useCamera();
    program.start();
    program.command("help");
    const auto lines = program.lines();
    const auto helpLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("commands: ");
    });
    ASSERT_NE(helpLine, lines.end());
    // Usages hold bars of their own ("camera on|off"), never one between blanks.
    std::vector<std::string> helped;
    std::string rest = helpLine->substr(std::string("commands: ").size());
    for (auto bar = rest.find(" | "); bar != std::string::npos; bar = rest.find(" | ")) {
        helped.push_back(rest.substr(0, bar));
        rest.erase(0, bar + 3);
    }
    helped.push_back(rest);

    std::vector<std::string> table;
    std::set<std::string> names;
    for (const auto& command : program.frontEnd().commands()) {
        table.push_back(command.usage);
        names.insert(command.name);
        EXPECT_TRUE(command.usage == command.name || command.usage.starts_with(command.name + " "))
            << command.usage;
    }
    EXPECT_EQ(helped, table);
    EXPECT_EQ(commandsInReadme(), names);
}

}  // namespace

// The pluggable choices (front ends, cameras, power backends) each come from one table: --help
// and the environment check at start must say what the table holds, and nothing else.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "devices/camera_providers.h"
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

}  // namespace
